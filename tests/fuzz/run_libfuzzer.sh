#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, ASan and UBSan) in a build
# tree of its own and runs each for its share of the seconds given, from its
# seed corpus; any crash, leak or sanitizer report fails the run, and so
# does a target one of whose libraries has no coverage counters (it would
# fuzz that library blind). The runs, executions per second and coverage of
# each are printed at its end.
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
while read -r name seeds; do
  # The program, then the libraries it names, as the build lists them.
  files="$build/fuzz-$name.files"
  fuzzer=$(sed -n 1p "$files")
  log="$build/fuzz-$name.log"
  coverage=$(sh "$(dirname "$0")/check_coverage.sh" "$name" "$files" </dev/null) || exit 1
  work="$build/fuzz-work-$name"
  rm -rf "$work"
  mkdir -p "$work"
  echo "== $name: $share s, $coverage"
  if ! "$fuzzer" -max_total_time="$share" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/" "$work" "$seeds" </dev/null >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "$name found a fault; its input is in $build" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log"
  grep -E '^#[0-9]+[[:space:]].*cov: ' "$log" | tail -n 1
done <"$targets"
