#!/usr/bin/env bash
# Cross-built kesp and kesp-service under wine: install, start, status with the pid, stop, the
# event-log key, and the dispatcher's message for a start from a console. Wine's output is read
# from files: its background processes keep inherited pipes open.
# When the desktop's service probe is built, its answers are checked at each step too.
# Usage: service_wine.sh BIN_DIR WINE_RUN. Exit 77 (skipped) while a program is not built.
set -u

bin=${1:?usage: service_wine.sh BIN_DIR WINE_RUN}
wine_run=${2:?usage: service_wine.sh BIN_DIR WINE_RUN}
for prog in kesp.exe kesp-service.exe; do
  if [ ! -f "$bin/$prog" ]; then
    echo "SKIP: $bin/$prog does not exist yet"
    exit 77
  fi
done
work=$(mktemp -d /tmp/kesp-service-wine-XXXXXX)
failures=0

run() {  # run PROGRAM ARGS...: leaves $rc and $out (without carriage returns)
  "$wine_run" "$@" </dev/null >"$work/out" 2>"$work/err"
  rc=$?
  out=$(tr -d '\r' <"$work/out")
}
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
cleanup() {
  run "$bin/kesp.exe" service stop
  run sc delete kesp
  rm -rf "$work"
}
trap cleanup EXIT

service_path="Z:$(cd "$bin" && pwd | tr / '\\')\\kesp-service.exe"
run sc delete kesp  # a leftover of an earlier run

# probe_is EXPR: the desktop's service query answers so that the Python EXPR of r holds (the
# service's path is `path` there).
probe_is() {
  [ -f "$bin/ui-service-probe.exe" ] || return 0
  run "$bin/ui-service-probe.exe"
  [ "$rc" -eq 0 ] || fail "ui-service-probe: exit $rc: $out"
  python3 -c 'import json, sys; r = json.loads(sys.argv[1]); path = sys.argv[3]; sys.exit(0 if eval(sys.argv[2]) else 1)' \
    "$out" "$1" "$service_path" || fail "ui-service-probe: $out does not hold $1"
}
probe_is 'r == {"installed": False}'

run "$bin/kesp.exe" service install --binary "$service_path"
[ "$rc" -eq 0 ] || fail "install: exit $rc: $(cat "$work/err")"
[ "$out" = "installed service 'kesp' ($service_path); start it with 'kesp service start'" ] ||
  fail "install: $out"
run reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\kesp'
printf '%s\n' "$out" | grep -q "TypesSupported *REG_DWORD *0x7" || fail "no event-log key: $out"

run "$bin/kesp.exe" service start
[ "$rc" -eq 0 ] && [ "$out" = "service started" ] || fail "start: $rc $out $(cat "$work/err")"
run "$bin/kesp.exe" service status
printf '%s\n' "$out" | grep -Fxq "state:      running" || fail "status after start: $out"
printf '%s\n' "$out" | grep -Eq "^pid:        [0-9]+$" || fail "no pid line: $out"
pid=$(printf '%s\n' "$out" | sed -n 's/^pid: *//p')
probe_is "r == {'installed': True, 'state': 'running', 'start_type': 'auto', 'binary': '\"' + path + '\" run', 'pid': ${pid:-0}}"

run "$bin/kesp.exe" service stop
[ "$rc" -eq 0 ] && [ "$out" = "service stopped" ] || fail "stop: $rc $out"
run "$bin/kesp.exe" service status
printf '%s\n' "$out" | grep -Fxq "state:      stopped" || fail "status after stop: $out"
printf '%s\n' "$out" | grep -q "^pid:" && fail "a stopped service has a pid: $out"
probe_is "r == {'installed': True, 'state': 'stopped', 'start_type': 'auto', 'binary': '\"' + path + '\" run'}"

run "$bin/kesp-service.exe" run
[ "$rc" -eq 1 ] || fail "kesp-service run from a console: exit $rc"
tr -d '\r' <"$work/err" | grep -q "^error: IO error in winapi call\. Not started by the service manager? Use 'run --console' instead\.$" ||
  fail "kesp-service run from a console: $(cat "$work/err")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "service under wine: all checks passed"
