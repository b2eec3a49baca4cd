#!/usr/bin/env bash
# The IOKit stand-in's call round trip beside a bare socket-pair ping-pong,
# and plug/unplug to callback latency; the program prints the table itself.
. "$(dirname "$0")/../../scripts/common.sh"
use_build "${1:-}"
timeout 300 "$build/bench/IOKit/iokit_bench" --benchmark_counters_tabular=true
