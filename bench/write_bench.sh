#!/usr/bin/env bash
# Starts kesp-service on the memory backend with a data directory on disk (so every save is a
# real write and fsync), then runs the write benchmark against it and stops the service.
# Usage: bench/write_bench.sh [BUILD_DIR] [DATA_PARENT]   (a build with -DKESP_BENCH=ON)
set -euo pipefail

build=${1:-build/linux}
parent=${2:-/var/tmp}
source "$(dirname "${BASH_SOURCE[0]}")/service_lib.sh"
require_built "$build" kesp-service bench_write_bench_posix
bench="$build/bin/bench_write_bench_posix"
bench_service "$build" "$parent"

KESP_BENCH_SOCKET="$KESP_PIPE_DIR/bench" "$bench" --benchmark_counters_tabular=true
echo "state.json: $(stat -c %s "$work/data/state.json") bytes"
