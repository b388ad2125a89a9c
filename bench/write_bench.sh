#!/usr/bin/env bash
# Starts kesp-service on the memory backend with a data directory on disk (so every save is a
# real write and fsync), then runs the write benchmark against it and stops the service.
# Usage: bench/write_bench.sh [BUILD_DIR] [DATA_PARENT]   (a build with -DKESP_BENCH=ON)
set -euo pipefail

build=${1:-build/linux}
parent=${2:-/var/tmp}
service="$build/bin/kesp-service"
bench="$build/bin/bench_write_bench_posix"
for f in "$service" "$bench"; do
  [ -x "$f" ] || { echo "missing $f (cmake --build $build --target kesp-service bench_write_bench_posix)" >&2; exit 1; }
done

work=$(mktemp -d "$parent/kesp-write-bench-XXXXXX")
export KESP_PIPE_DIR="$work/pipes"
mkdir -p "$KESP_PIPE_DIR"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -INT "$pid"; wait "$pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

KESP_LOG=warn "$service" run --console --backend memory --data-dir "$work/data" --pipe bench \
  2>"$work/service.log" &
pid=$!
for _ in $(seq 100); do [ -S "$KESP_PIPE_DIR/bench" ] && break; sleep 0.05; done
[ -S "$KESP_PIPE_DIR/bench" ] || { cat "$work/service.log"; exit 1; }

KESP_BENCH_SOCKET="$KESP_PIPE_DIR/bench" "$bench" --benchmark_counters_tabular=true
echo "state.json: $(stat -c %s "$work/data/state.json") bytes"
