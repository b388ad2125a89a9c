# Sourced by the benchmarks that need a running service: `bench_service BUILD PARENT [STATE]`
# starts kesp-service on the memory backend in a fresh folder below PARENT, with a private pipe
# "bench" (its socket is "$KESP_PIPE_DIR/bench") and, when STATE is given, that file as its stored
# state; it stops the service and removes the folder when the script exits (or at
# bench_service_stop). Sets `work` (the folder) and `pid` (the service). KESP_BENCH_BACKEND=windows
# runs it on the simulated system firewall instead (a file in the same folder).

# require_built BUILD NAME...: every program exists, else says how to build it.
require_built() {
  local build=$1 f
  shift
  for f in "$@"; do
    [ -x "$build/bin/$f" ] || {
      echo "missing $build/bin/$f (cmake --build $build --target $*)" >&2
      exit 1
    }
  done
}

bench_service() {
  local build=$1 parent=$2 seed=${3:-}
  work=$(mktemp -d "$parent/kesp-bench-XXXXXX")
  if [ -n "$seed" ]; then mkdir -p "$work/data" && cp "$seed" "$work/data/state.json"; fi
  export KESP_PIPE_DIR="$work/pipes"
  mkdir -p "$KESP_PIPE_DIR"
  pid=""
  trap bench_service_stop EXIT
  local backend=${KESP_BENCH_BACKEND:-memory}
  [ "$backend" = memory ] || export KESP_SIM_FIREWALL="$work/firewall.json"
  KESP_LOG=warn "$build/bin/kesp-service" run --console --backend "$backend" --data-dir "$work/data" \
    --pipe bench 2>"$work/service.log" &
  pid=$!
  for _ in $(seq 600); do [ -S "$KESP_PIPE_DIR/bench" ] && break; sleep 0.05; done
  [ -S "$KESP_PIPE_DIR/bench" ] || { cat "$work/service.log"; exit 1; }
}

bench_service_stop() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -INT "$pid"; wait "$pid" || true; fi
  pid=""
  rm -rf "$work"
}
