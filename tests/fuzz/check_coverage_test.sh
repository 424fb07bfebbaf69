#!/bin/sh
# The fuzz run's coverage check on two small libraries: one that carries a
# counters section as the fuzzer's instrumentation writes it, one built blind.
# usage: check_coverage_test.sh CHECK COUNTED BLIND
set -u
check=$1
counted=$2
blind=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

# expect STATUS TEXT LINE...: the check over a list of those lines exits
# with STATUS and prints TEXT (on standard error when it fails).
expect() {
  want=$1
  text=$2
  shift 2
  printf '%s\n' "$@" >"$dir/list"
  out=$(sh "$check" target "$dir/list" 2>&1)
  got=$?
  case $out in
  *"$text"*) ;;
  *) got="$got without \"$text\"" ;;
  esac
  if [ "$got" != "$want" ]; then
    echo "FAIL: $* gave $got: $out"
    failed=1
  fi
}

expect 0 "16 coverage counters, 16 in $(basename "$counted")" "$counted" "$counted"
expect 1 "target: $blind has no coverage counters" "$counted" "$counted" "$blind"
expect 1 "target: $blind has no coverage counters" "$counted" "$blind" "$counted"
expect 1 "target: no library named" "$counted"
expect 1 "target: cannot read $dir/missing.a" "$counted" "$dir/missing.a"
exit "$failed"
