#!/bin/sh
# Runs the micro benchmarks and the load benchmarks; $1 is the Release build folder.
set -eu
build=${1:-build}
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
