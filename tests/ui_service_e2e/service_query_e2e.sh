#!/usr/bin/env bash
# The desktop's service query (ui-service-probe) against the stand-in service manager: not
# installed, then stopped after `kesp service install`, running with the manager's pid after
# `kesp service start`, for a user without rights too, stopped again, and the start type.
# Runs as root with a private record, data root, pipe folder and firewall.
# Usage: service_query_e2e.sh BIN_DIR. Exit 77 (skipped) while a program is not built or not root.
set -u

bin=${1:?usage: service_query_e2e.sh BIN_DIR}
kesp="$bin/kesp"
service="$bin/kesp-service"
probe="$bin/ui-service-probe"
for prog in "$kesp" "$service" "$probe"; do
  if [ ! -x "$prog" ]; then
    echo "SKIP: $prog does not exist yet"
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the service manager's changes need root"
  exit 77
fi

work=$(mktemp -d /tmp/kesp-ui-service-e2e-XXXXXX)
chmod 755 "$work"  # the user without rights reads the record
mkdir -p "$work/root" "$work/pipes"
export ProgramData="$work/root"
export KESP_SIM_SERVICES="$work/root/kesp-sim-services.json"
export KESP_SIM_FIREWALL="$work/root/kesp-sim-firewall.json"
export KESP_PIPE_DIR="$work/pipes"
record="$KESP_SIM_SERVICES"
failures=0

recorded_pid() {
  [ -f "$record" ] || return 0
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["services"].get("kesp", {}).get("pid", ""))' \
    "$record" 2>/dev/null
}
cleanup() {
  local pid
  pid=$(recorded_pid)
  if [ -n "$pid" ] && [ "$pid" != 0 ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
kesp_ok() {
  "$kesp" "$@" >"$work/out" 2>"$work/err" || fail "kesp $*: $(cat "$work/err")"
}
# expect_probe WANT [as_nobody]: the probe prints exactly WANT and exits 0.
expect_probe() {
  local want=$1 out rc
  if [ "${2:-}" = as_nobody ]; then
    out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$probe" 2>&1)
  else
    out=$("$probe" 2>&1)
  fi
  rc=$?
  [ "$rc" -eq 0 ] || fail "probe ${2:-}: exit $rc: $out"
  [ "$out" = "$want" ] || fail "probe ${2:-}: printed '$out', expected '$want'"
}

# 1. Nothing installed: an answer, not an error, for everyone.
expect_probe '{"installed":false}'
expect_probe '{"installed":false}' as_nobody

# 2. Installed and stopped: the configured command line with its quotes, no pid.
program=$(readlink -f "$service")
binary=$(python3 -c 'import json, sys; print(json.dumps("\"" + sys.argv[1] + "\" run"))' "$program")
kesp_ok service install
stopped="{\"installed\":true,\"state\":\"stopped\",\"start_type\":\"auto\",\"binary\":$binary}"
expect_probe "$stopped"

# 3. Started by the manager: running with the pid the manager recorded.
kesp_ok service start
pid=$(recorded_pid)
[ -n "$pid" ] && [ "$pid" != 0 ] || fail "no pid recorded after the start"
running="{\"installed\":true,\"state\":\"running\",\"start_type\":\"auto\",\"binary\":$binary,\"pid\":$pid}"
expect_probe "$running"
expect_probe "$running" as_nobody

# 4. Stopped again, then a manual start type.
kesp_ok service stop
expect_probe "$stopped"
kesp_ok service startup manual
expect_probe "{\"installed\":true,\"state\":\"stopped\",\"start_type\":\"manual\",\"binary\":$binary}"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "ok"
