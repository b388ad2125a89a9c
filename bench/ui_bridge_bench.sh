#!/usr/bin/env bash
# Starts kesp-service on the memory backend with a private pipe and runs the desktop bridge's
# status benchmark against it, then stops the service.
# Usage: bench/ui_bridge_bench.sh [BUILD_DIR]   (a build with -DKESP_BENCH=ON, e.g. build/bench)
set -euo pipefail

build=${1:-build/bench}
source "$(dirname "${BASH_SOURCE[0]}")/service_lib.sh"
require_built "$build" kesp-service bench_ui
bench="$build/bin/bench_ui"
bench_service "$build" /tmp

KESP_BENCH_PIPE=bench "$bench" --benchmark_filter='^BM_BridgeStatusCall' --benchmark_counters_tabular=true
