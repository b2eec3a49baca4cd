#!/usr/bin/env bash
# Runs every area's benchmark script (bench/<area>/run.sh) against a release
# build; each prints its own side-by-side table.
. "$(dirname "$0")/../scripts/common.sh"
use_build "${1:-}"
here=$(cd "$(dirname "$0")" && pwd)
status=0
for script in "$here"/*/run.sh; do
  [[ -x $script ]] || continue
  echo "=== $(basename "$(dirname "$script")")"
  "$script" "$build" || status=1
done
exit $status
