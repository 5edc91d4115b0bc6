#!/bin/sh
# Runs every fuzz target in $1 for $2 seconds, each with its own corpus folder.
set -eu
dir=$1
seconds=$2
status=0
for f in "$dir"/*_fuzz; do
  # Only the fuzz executables: the corpus folders beside them match the pattern too.
  [ -f "$f" ] && [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$dir/corpus-$name"
  mkdir -p "$corpus"
  echo "== $name ($seconds s)"
  if ! "$f" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 "$corpus" 2>"$dir/$name.log"; then
    echo "FAILED: $name (see $dir/$name.log)"
    status=1
  fi
  grep -E "^(#[0-9]+ *DONE|Done)" "$dir/$name.log" | tail -1 || true
done
exit $status
