#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a fixed time on its seed corpus.
# usage: fuzz-smoke.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1 seconds=$2
manifest=$build/fuzz-targets.txt
[[ -s $manifest ]] || { echo "no fuzz targets in $manifest" >&2; exit 1; }

failed=0 ran=0
while read -r name binary corpus; do
  [[ -n "$name" ]] || continue
  work=$(mktemp -d)
  [[ -d $corpus ]] && cp -r "$corpus"/. "$work"/
  echo "== $name (${seconds}s)"
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$build/fuzz-$name-" "$work" >"$build/fuzz-$name.log" 2>&1; then
    grep -E '^Done [0-9]+ runs' "$build/fuzz-$name.log" || true
    ran=$((ran + 1))
  else
    echo "FAILED: $name (log: $build/fuzz-$name.log)"; tail -40 "$build/fuzz-$name.log"
    failed=$((failed + 1))
  fi
  rm -rf "$work"
done <"$manifest"
echo "fuzz: $ran passed, $failed failed"
[[ $failed -eq 0 ]]
