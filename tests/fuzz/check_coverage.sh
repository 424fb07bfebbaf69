#!/bin/sh
# Checks that a fuzz target can see the code it tests: each library it names
# must carry coverage counters of its own, or inputs that reach new code in
# it look like any other and the fuzzer runs blind there, however many
# counters the rest of the program holds.
# usage: check_coverage.sh NAME FILES
# FILES names the program on its first line, then each library the target
# names, one a line. Prints the program's counters and each library's; fails
# on a library without any, and on a file that is missing or unreadable.
set -eu
name=$1
files=$2

# Counters in a program, object or archive: one byte per edge.
counters() {
  sizes=$(size -A -d "$1") || return 1
  printf '%s\n' "$sizes" | awk '$1 == "__sancov_cntrs" { n += $2 } END { print n + 0 }'
}

program=$(sed -n 1p "$files")
[ -n "$program" ] || { echo "$name: no program named in $files" >&2; exit 1; }
libraries=$(sed 1d "$files")
[ -n "$libraries" ] || { echo "$name: no library named in $files" >&2; exit 1; }
all=$(counters "$program") || { echo "$name: cannot read $program" >&2; exit 1; }
summary="$all coverage counters"
blind=0
while IFS= read -r library; do
  n=$(counters "$library") || { echo "$name: cannot read $library" >&2; exit 1; }
  if [ "$n" -eq 0 ]; then
    echo "$name: $library has no coverage counters: the fuzzer would be blind to the code it tests" >&2
    blind=1
  fi
  summary="$summary, $n in $(basename "$library")"
done <<LIBRARIES
$libraries
LIBRARIES
[ "$blind" -eq 0 ] || exit 1
echo "$summary"
