#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, ASan and UBSan) in a build
# tree of its own and runs each for its share of the seconds given, from its
# seed corpus; any crash, leak or sanitizer report fails the run, and so
# does a target built without coverage counters in the code it calls (it
# would fuzz blind). The runs, executions per second and coverage of each
# are printed at its end.
# usage: run_libfuzzer.sh SOURCE_DIR BUILD_DIR CLANG SECONDS
set -eu
src=$1
build=$2
clang=$3
seconds=$4
case $seconds in
'' | *[!0-9]*)
  echo "usage: run_libfuzzer.sh SOURCE_DIR BUILD_DIR CLANG SECONDS (a whole number)" >&2
  exit 2
  ;;
esac
mkdir -p "$build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$clang" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSILD_SANITIZE=ON -DTESSILD_BENCHMARKS=OFF >"$build/configure.log"
# "name seeds" per line, as the build declares them, the record readers' first.
targets="$build/fuzz-targets.txt"
count=$(wc -l <"$targets")
[ "$count" -ge 1 ] || { echo "no fuzz targets in $targets" >&2; exit 1; }
share=$((seconds / count))
[ "$share" -ge 1 ] || share=1
# shellcheck disable=SC2046
cmake --build "$build" --target $(sed 's/ .*/_fuzz/' "$targets")
# The coverage counters in the files named on standard input, one a line;
# one byte per edge. A file that is missing or unreadable fails the run.
counters() {
  n=0
  while IFS= read -r file; do
    sizes=$(size -A -d "$file") || exit 1
    n=$((n + $(printf '%s\n' "$sizes" | awk '$1 == "__sancov_cntrs" { n += $2 } END { print n + 0 }')))
  done
  echo "$n"
}
while read -r name seeds; do
  # The program, then its own object files, as the build names them.
  files="$build/fuzz-$name.files"
  fuzzer=$(sed -n 1p "$files")
  log="$build/fuzz-$name.log"
  if [ -z "$(sed 1d "$files")" ]; then
    echo "$name: no object files of its own listed in $files" >&2
    exit 1
  fi
  # A target whose counters all come from its own files is blind to the
  # code it calls.
  own=$(sed 1d "$files" | counters) || exit 1
  all=$(printf '%s\n' "$fuzzer" | counters) || exit 1
  if [ "$all" -le "$own" ]; then
    echo "$name: no coverage counters beyond its own files ($all): the code it calls is not instrumented" >&2
    exit 1
  fi
  work="$build/fuzz-work-$name"
  rm -rf "$work"
  mkdir -p "$work"
  echo "== $name: $share s, $all coverage counters ($own in its own files)"
  if ! "$fuzzer" -max_total_time="$share" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/" "$work" "$seeds" </dev/null >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "$name found a fault; its input is in $build" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log"
  grep -E '^#[0-9]+[[:space:]].*cov: ' "$log" | tail -n 1
done <"$targets"
