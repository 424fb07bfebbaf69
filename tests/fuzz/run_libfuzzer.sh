#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, ASan and UBSan) in a build
# tree of its own and runs each for its share of the seconds given, from its
# seed corpus; any crash, leak or sanitizer report fails the run. The runs
# and executions per second of each are printed at its end.
# usage: run_libfuzzer.sh SOURCE_DIR BUILD_DIR CLANG SECONDS
set -eu
src=$1
build=$2
clang=$3
seconds=$4
# target:corpus directory, the record readers' first.
targets="record_readers:corpus sse_parser:corpus_sse_parser content_decoder:corpus_content_decoder runtime_message:corpus_runtime_message key_decoder:corpus_key_decoder"
count=$(echo $targets | wc -w)
share=$((seconds / count))
[ "$share" -ge 1 ] || share=1
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$clang" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSILD_SANITIZE=ON -DTESSILD_BENCHMARKS=OFF >"$build.configure.log"
names=""
for t in $targets; do names="$names ${t%%:*}_fuzz"; done
# shellcheck disable=SC2086
cmake --build "$build" --target $names
for t in $targets; do
  name=${t%%:*}
  work="$build/fuzz-work-$name"
  rm -rf "$work"
  mkdir -p "$work"
  log="$build/fuzz-$name.log"
  echo "== $name: $share s"
  if ! "$build/tests/fuzz/${name}_fuzz" -max_total_time="$share" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/" "$work" "$src/tests/fuzz/${t#*:}" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "$name found a fault; its input is in $build" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log"
done
