#!/bin/sh
# Builds the readers' fuzz target with clang (libFuzzer, ASan and UBSan) in a
# build tree of its own and runs it for a bounded time; any crash, leak or
# sanitizer report fails the test.
# usage: run_libfuzzer.sh SOURCE_DIR BUILD_DIR CLANG SECONDS
set -eu
src=$1
build=$2
clang=$3
seconds=$4
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$clang" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSILD_SANITIZE=ON -DTESSILD_BENCHMARKS=OFF >"$build.configure.log"
cmake --build "$build" --target record_readers_fuzz
work="$build/fuzz-work"
rm -rf "$work"
mkdir -p "$work"
exec "$build/tests/fuzz/record_readers_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 \
  -print_final_stats=1 "$work" "$src/tests/fuzz/corpus"
