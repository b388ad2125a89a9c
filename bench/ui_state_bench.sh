#!/usr/bin/env bash
# Starts kesp-service on the memory backend with a private pipe and runs the desktop state's
# benchmark of loading 5,000 rules into a main window against it, then stops the service.
# Usage: bench/ui_state_bench.sh [BUILD_DIR]   (a build with -DKESP_BENCH=ON, e.g. build/bench)
set -euo pipefail

build=${1:-build/bench}
service="$build/bin/kesp-service"
bench="$build/bin/bench_ui"
for f in "$service" "$bench"; do
  [ -x "$f" ] || { echo "missing $f (cmake --build $build --target kesp-service bench_ui)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/kesp-ui-state-bench-XXXXXX)
export KESP_PIPE_DIR="$work/pipes"
mkdir -p "$KESP_PIPE_DIR" "$work/appdata"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -INT "$pid"; wait "$pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

KESP_LOG=warn "$service" run --console --backend memory --data-dir "$work/data" --pipe bench \
  --no-downloads 2>"$work/service.log" &
pid=$!
for _ in $(seq 100); do [ -S "$KESP_PIPE_DIR/bench" ] && break; sleep 0.05; done
[ -S "$KESP_PIPE_DIR/bench" ] || { cat "$work/service.log"; exit 1; }

APPDATA="$work/appdata" KESP_BENCH_PIPE=bench "$bench" --benchmark_filter='^BM_LoadRules' --benchmark_counters_tabular=true
