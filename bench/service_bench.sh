#!/usr/bin/env bash
# Starts kesp-service on the memory backend with a private pipe, measures its idle CPU and
# resident memory, then runs the socket benchmark (hello and rules.list against a bare echo
# server for 1, 8 and 64 clients) and stops the service.
# Usage: bench/service_bench.sh [BUILD_DIR]   (a build with -DKESP_BENCH=ON, e.g. build/bench)
set -euo pipefail

build=${1:-build/bench}
service="$build/bin/kesp-service"
bench="$build/bin/bench_service_bench_posix"
for f in "$service" "$bench"; do
  [ -x "$f" ] || { echo "missing $f (cmake --preset linux -B $build -DKESP_BENCH=ON && cmake --build $build --target kesp-service bench_service_bench_posix)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/kesp-bench-XXXXXX)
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

# Idle cost: CPU time over 10 s with nothing to do, and the resident set.
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
sleep 1
c0=$(cpu); t0=$(date +%s.%N)
sleep 10
c1=$(cpu); t1=$(date +%s.%N)
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$ticks" -v rss="$rss" 'BEGIN {
  printf "idle: %.2f%% of one core over %.1f s, RSS %.1f MB\n",
         100 * (c1 - c0) / hz / (t1 - t0), t1 - t0, rss / 1024 }'

KESP_BENCH_SOCKET="$KESP_PIPE_DIR/bench" "$bench" --benchmark_counters_tabular=true
