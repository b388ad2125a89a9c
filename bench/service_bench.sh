#!/usr/bin/env bash
# Starts kesp-service on the memory backend with a private pipe, measures its idle CPU and
# resident memory, then runs the socket benchmark (hello and rules.list against a bare echo
# server for 1, 8 and 64 clients) and stops the service.
# Usage: bench/service_bench.sh [BUILD_DIR]   (a build with -DKESP_BENCH=ON, e.g. build/bench)
set -euo pipefail

build=${1:-build/bench}
source "$(dirname "${BASH_SOURCE[0]}")/service_lib.sh"
require_built "$build" kesp-service bench_service
bench="$build/bin/bench_service"
bench_service "$build" /tmp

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

KESP_BENCH_SOCKET="$KESP_PIPE_DIR/bench" "$bench" --benchmark_counters_tabular=true \
  --benchmark_filter='^BM_(EchoHelloLine|HelloVsEcho|ServiceHello|ServiceRulesList)'
