#!/usr/bin/env bash
# Runs every area's benchmark script (bench/<area>/run.sh) against a release
# build; each prints its own side-by-side table.
set -euo pipefail
build=$(cd "${1:?usage: bench/run.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
status=0
for script in "$here"/*/run.sh; do
  [[ -x $script ]] || continue
  echo "=== $(basename "$(dirname "$script")")"
  "$script" "$build" || status=1
done
exit $status
