#!/usr/bin/env bash
# Starts kesp-service on the memory backend with a data directory on disk (so every save is a
# real write and fsync), runs the write benchmark against it over 1,000 rules, then runs the
# mixed load once more against a service that starts on a state of SEEDED (default 50,000)
# rules, and stops the services.
# Usage: bench/write_bench.sh [BUILD_DIR] [DATA_PARENT] [SEEDED]   (a build with -DKESP_BENCH=ON)
set -euo pipefail

build=${1:-build/linux}
parent=${2:-/var/tmp}
seeded=${3:-50000}
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/service_lib.sh"
require_built "$build" kesp-service bench_write_bench_posix
bench="$build/bin/bench_write_bench_posix"
bench_service "$build" "$parent"

KESP_BENCH_SOCKET="$KESP_PIPE_DIR/bench" KESP_BENCH_DATA="$work/data" "$bench" \
  --benchmark_counters_tabular=true
echo "state.json: $(stat -c %s "$work/data/state.json") bytes"

[ "$seeded" -gt 0 ] || exit 0
seed=$(mktemp "$parent/kesp-bench-seed-XXXXXX.json")
python3 "$here/seed_state.py" "$work/data/state.json" "$seeded" >"$seed"
bench_service_stop
bench_service "$build" "$parent" "$seed"
rm -f "$seed"
echo "mixed load over $seeded stored rules:"
KESP_BENCH_SOCKET="$KESP_PIPE_DIR/bench" KESP_BENCH_DATA="$work/data" KESP_BENCH_SEEDED=1 \
  "$bench" --benchmark_filter=BM_MixedLoad --benchmark_counters_tabular=true
echo "state.json: $(stat -c %s "$work/data/state.json") bytes"
