#!/usr/bin/env bash
# Starts the updater from a build folder.
set -euo pipefail
echo "The updater does not exist yet." >&2
exit 1
