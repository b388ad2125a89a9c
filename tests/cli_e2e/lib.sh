# shellcheck shell=bash
# What the kesp end-to-end scripts share: a private work directory, data directory and pipe, a
# kesp-service on them that is stopped on exit, and the helpers of the checks. A script sources
# this file, calls e2e_setup and then start_service when its firewall is ready.

# e2e_setup NAME BIN_DIR [PROGRAM...]: exits 77 (skipped) while kesp-service or one of the
# PROGRAMs in BIN_DIR is not built; sets bin, kesp, service, work, pipe (e2e-NAME) and
# KESP_PIPE_DIR, and creates $work/data.
e2e_setup() {
  local name=$1 prog
  bin=${2:?usage: ${name}_e2e.sh BIN_DIR}
  kesp="$bin/kesp"
  service="$bin/kesp-service"

  if [ ! -x "$service" ]; then
    echo "SKIP: $service does not exist yet; this test needs the service program"
    exit 77
  fi
  for prog in "${@:3}"; do
    if [ ! -x "$bin/$prog" ]; then
      echo "SKIP: $bin/$prog does not exist yet"
      exit 77
    fi
  done
  if [ ! -x "$kesp" ]; then
    echo "FAIL: $kesp does not exist"
    exit 1
  fi

  work=$(mktemp -d "/tmp/kesp-$name-e2e-XXXXXX")
  export KESP_PIPE_DIR="$work/pipes"
  mkdir -p "$KESP_PIPE_DIR" "$work/data"
  pipe="e2e-$name"
  svc_pid=""
  failures=0
  trap cleanup EXIT
}

stop_service() {
  if [ -n "$svc_pid" ] && kill -0 "$svc_pid" 2>/dev/null; then
    kill -TERM "$svc_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$svc_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$svc_pid" 2>/dev/null
  fi
  [ -n "$svc_pid" ] && wait "$svc_pid" 2>/dev/null
  svc_pid=""
}

cleanup() {
  stop_service
  rm -rf "$work"
}

# start_service BACKEND [ARG...]: runs kesp-service on BACKEND (memory or windows) with the
# private data directory and pipe and the further ARGs, its output appended to
# $work/service.log; exits 1 unless its pipe opens.
start_service() {
  "$service" run --console --backend "$1" --data-dir "$work/data" --pipe "$pipe" "${@:2}" \
    >>"$work/service.log" 2>&1 &
  svc_pid=$!
  local answered=""
  for _ in $(seq 100); do
    # The socket of an earlier service stays until this one binds its own, after its start's
    # work: only an answer says that this one is up.
    if [ -S "$KESP_PIPE_DIR/$pipe" ] && "$kesp" --pipe "$pipe" status >/dev/null 2>&1; then
      answered=1
      break
    fi
    kill -0 "$svc_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$answered" ]; then
    echo "FAIL: kesp-service did not open its pipe; its output:"
    cat "$work/service.log"
    exit 1
  fi
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run ARGS...: runs kesp, leaving $out, $err and $rc; kesp never prints an escape byte.
run() {
  "$kesp" --pipe "$pipe" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  if LC_ALL=C grep -q $'\x1b' "$work/out" "$work/err"; then
    fail "kesp $* printed an escape byte"
  fi
}

expect_rc() {  # expect_rc CODE WHAT
  if [ "$rc" -ne "$1" ]; then
    fail "$2: exit $rc, expected $1; stdout: $out; stderr: $err"
  fi
}

# expect_unreachable ARGS...: stops the service and takes its pipe away; kesp ARGS must then exit
# 3 and say the service is not reachable.
expect_unreachable() {
  kill -TERM "$svc_pid" 2>/dev/null
  wait "$svc_pid" 2>/dev/null
  svc_pid=""
  rm -f "$KESP_PIPE_DIR/$pipe"
  run "$@"
  expect_rc 3 "$* without the service"
  printf '%s\n' "$err" | grep -Eq "^error: kesp service is not reachable on pipe '$pipe': .* \(E_UNAVAILABLE\)$" ||
    fail "unreachable: $err"
}

# rpc METHOD PARAMS_JSON: one raw call after the hello; prints the reply's result, or its error,
# as JSON. rpc_as KIND METHOD PARAMS_JSON: the same for a client of another kind (e.g. mcp).
rpc() { rpc_as cli "$@"; }
rpc_as() {
  python3 - "$KESP_PIPE_DIR/$pipe" "$2" "$3" "$1" <<'PY'
import json, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
s.connect(sys.argv[1])
f = s.makefile("rwb")
def call(i, method, params):
    f.write((json.dumps({"jsonrpc": "2.0", "id": i, "method": method, "params": params}) + "\n").encode())
    f.flush()
    return json.loads(f.readline())
call(1, "hello", {"protocol_version": 1, "client_kind": sys.argv[4], "client_name": "e2e"})
reply = call(2, sys.argv[2], json.loads(sys.argv[3]))
print(json.dumps(reply.get("result", reply.get("error"))))
PY
}
