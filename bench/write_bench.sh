#!/usr/bin/env bash
# Starts kesp-service on the memory backend with a data directory on disk (so every save is a
# real write and fsync), runs the write benchmark against it over 1,000 rules, then the mixed
# load against services that start on states of 1,000 and of SEEDED (default 50,000; 0 leaves
# it out) rules, and stops the services.
# Usage: bench/write_bench.sh [BUILD_DIR] [DATA_PARENT] [SEEDED]   (a build with -DKESP_BENCH=ON)
set -euo pipefail

build=${1:-build/bench}
parent=${2:-/var/tmp}
seeded=${3:-50000}
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/service_lib.sh"
require_built "$build" kesp-service bench_service
bench="$build/bin/bench_service"
bench_service "$build" "$parent"

KESP_BENCH_SOCKET="$KESP_PIPE_DIR/bench" KESP_BENCH_DATA="$work/data" "$bench" \
  --benchmark_filter='^BM_(CreatesUnderLoad|RulesListWhileWriting|SingleClientCreate)' --benchmark_counters_tabular=true
echo "state.json: $(stat -c %s "$work/data/state.json") bytes"

# The mixed load on a service that starts on exactly 1,000 and then SEEDED stored rules, each
# copied from the first rule the runs above made.
template=$(mktemp "$parent/kesp-bench-template-XXXXXX.json")
cp "$work/data/state.json" "$template"
for count in 1000 $seeded; do
  [ "$count" -gt 0 ] || continue
  seed=$(mktemp "$parent/kesp-bench-seed-XXXXXX.json")
  python3 "$here/seed_state.py" "$template" "$count" >"$seed"
  bench_service_stop
  bench_service "$build" "$parent" "$seed"
  rm -f "$seed"
  echo "mixed load over $count stored rules:"
  KESP_BENCH_SOCKET="$KESP_PIPE_DIR/bench" KESP_BENCH_DATA="$work/data" KESP_BENCH_SEEDED=1 \
    "$bench" --benchmark_filter='^BM_MixedLoad' --benchmark_counters_tabular=true
done
rm -f "$template"
