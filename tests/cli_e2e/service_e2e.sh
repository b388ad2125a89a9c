#!/usr/bin/env bash
# kesp service against the stand-in service manager: install, start, status, the service started
# by the manager answering on pipe "kesp" with the simulated firewall, stop, restart, the start
# types, a caller without rights, the dispatcher outside the manager, a start that fails, and the
# uninstall with the reset that comes first.
# Runs as root with a private record, data root, pipe folder and firewall.
# Usage: service_e2e.sh BIN_DIR. Exit 77 (skipped) while a program is not built or not root.
set -u

bin=${1:?usage: service_e2e.sh BIN_DIR}
kesp="$bin/kesp"
service="$bin/kesp-service"
for prog in "$kesp" "$service"; do
  if [ ! -x "$prog" ]; then
    echo "SKIP: $prog does not exist yet"
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the service manager's changes need root"
  exit 77
fi

work=$(mktemp -d /tmp/kesp-service-e2e-XXXXXX)
# The status is for everyone: the user without rights must reach the record.
chmod 755 "$work"
mkdir -p "$work/root" "$work/pipes"
export ProgramData="$work/root"
export KESP_SIM_SERVICES="$work/root/kesp-sim-services.json"
export KESP_SIM_FIREWALL="$work/root/kesp-sim-firewall.json"
export KESP_PIPE_DIR="$work/pipes"
record="$KESP_SIM_SERVICES"
data="$work/root/kesp"
failures=0

# The pid the record holds for kesp, or nothing.
recorded_pid() {
  [ -f "$record" ] || return 0
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["services"].get("kesp", {}).get("pid", ""))' \
    "$record" 2>/dev/null
}
kill_service() {
  local pid
  pid=$(recorded_pid)
  if [ -n "$pid" ] && [ "$pid" != 0 ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  fi
}
cleanup() {
  kill_service
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# run ARGS...: kesp ARGS, leaving $out, $err and $rc. run_as_nobody: the same as uid 65534.
run() {
  "$kesp" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
run_as_nobody() {
  setpriv --reuid=65534 --regid=65534 --clear-groups "$kesp" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
expect() {  # expect RC OUT ARGS...: kesp ARGS exits RC and prints exactly OUT
  local want_rc=$1 want_out=$2
  shift 2
  run "$@"
  [ "$rc" -eq "$want_rc" ] || fail "kesp $*: exit $rc, expected $want_rc; stderr: $err"
  [ "$out" = "$want_out" ] || fail "kesp $*: printed '$out', expected '$want_out'"
}
expect_error() {  # expect_error RC STDERR ARGS...
  local want_rc=$1 want_err=$2
  shift 2
  run "$@"
  [ "$rc" -eq "$want_rc" ] || fail "kesp $*: exit $rc, expected $want_rc; stderr: $err"
  [ "$err" = "$want_err" ] || fail "kesp $*: stderr '$err', expected '$want_err'"
}
json_get() {  # json_get JSON PYTHON_EXPRESSION_OF_r
  python3 -c 'import json, sys; r = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"
}
record_get() {  # record_get PYTHON_EXPRESSION_OF_r
  python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' \
    "$record" "$1"
}

# 1. Nothing installed: status answers for everyone.
expect 0 "service 'kesp' is not installed" service status
run --json service status
[ "$rc" -eq 0 ] && [ "$(json_get "$out" 'r == {"installed": False}')" = True ] ||
  fail "status --json without a service: $rc $out"

# 2. A program that is not there: a usage error, and nothing is made.
run service install --binary /nope
[ "$rc" -eq 2 ] || fail "install --binary /nope: exit $rc"
[ "$err" = "error: /nope: No such file or directory (os error 2) (E_INVALID_ARGUMENT)" ] ||
  fail "install --binary /nope: $err"
[ ! -e "$record" ] || fail "install --binary /nope made the record"

# 3. Install beside kesp, once.
program=$(readlink -f "$service")
expect 0 "installed service 'kesp' ($program); start it with 'kesp service start'" service install
# A second install says what is there, with a code of its own.
expect_error 1 "error: the service 'kesp' is already installed (E_CONFLICT)
hint: kesp service status" service install
run --json service install
[ "$(json_get "$out" '(r["error"]["code"], r["error"]["details"]["kind"])')" = "('E_CONFLICT', 'service')" ] ||
  fail "second install --json: $out"
[ "$(stat -c %a "$record")" = 644 ] || fail "record mode $(stat -c %a "$record")"
[ "$(record_get 'r["event_sources"]["kesp"]["TypesSupported"]')" = 7 ] || fail "no event-log key"
expect 0 "service:    kesp
state:      stopped
start type: automatic
binary:     \"$program\" run" service status

# 4. Start: the manager's process serves pipe "kesp" on the simulated firewall.
expect 0 "service started" service start
expect 0 "service is already running" service start
run service status
pid=$(recorded_pid)
printf '%s\n' "$out" | grep -Fxq "state:      running" || fail "status after start: $out"
printf '%s\n' "$out" | grep -Fxq "pid:        $pid" || fail "no pid line for $pid: $out"
run --json service status
[ "$(json_get "$out" '(r["state"], r["start_type"], r["installed"], r["pid"])')" = \
  "('running', 'auto', True, $pid)" ] || fail "status --json: $out"
run --json status
[ "$rc" -eq 0 ] && [ "$(json_get "$out" 'r["backend"]')" = windows ] ||
  fail "kesp --json status on pipe kesp: $rc $out $err"
[ -S "$KESP_PIPE_DIR/kesp" ] || fail "no pipe kesp in $KESP_PIPE_DIR"

# 5. Without rights: status works, start is refused.
run_as_nobody service start
[ "$rc" -eq 4 ] || fail "start as uid 65534: exit $rc"
[ "$err" = "error: 'kesp service' needs administrator rights; run it in an elevated shell (E_ADMIN_REQUIRED)" ] ||
  fail "start as uid 65534: $err"
run_as_nobody service status
[ "$rc" -eq 0 ] && printf '%s\n' "$out" | grep -Fxq "state:      running" ||
  fail "status as uid 65534: $rc $out $err"

# 6. The dispatcher by hand, outside the manager.
"$service" run >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 1 ] || fail "kesp-service run by hand: exit $rc"
grep -q "\. Not started by the service manager? Use 'run --console' instead\.$" "$work/err" ||
  fail "kesp-service run by hand: $(cat "$work/err")"

# 7. Stop, restart and the start types.
expect 0 "service stopped" service stop
expect 0 "service is not running" service stop
[ "$(record_get '(r["services"]["kesp"]["status"]["state"], r["services"]["kesp"]["status"]["win32_exit_code"])')" = \
  "(1, 0)" ] || fail "a clean stop is not recorded as one"
expect 0 "service restarted" service restart
expect 0 "service restarted" service restart
expect 0 "service stopped; start type disabled (it no longer starts with Windows)" service disable
run --json service status
[ "$(json_get "$out" '(r["state"], r["start_type"], "pid" in r)')" = "('stopped', 'disabled', False)" ] ||
  fail "status after disable: $out"
expect 0 "start type automatic; service started" service enable
expect 0 "start type manual" service startup manual
expect 0 "start type automatic" service startup auto
expect 0 "service stopped" service stop

# 8. A start that fails: the state does not parse.
printf 'not json' >"$data/state.json"
expect_error 1 'error: the service did not reach running (it is stopped) (E_INTERNAL)
details: {"target":"running","state":"stopped"}' service start
[ "$(record_get '(r["services"]["kesp"]["status"]["win32_exit_code"], r["services"]["kesp"]["status"]["service_exit_code"])')" = \
  "(1066, 1)" ] || fail "the failed start is not recorded with 1066/1"
log=$(cat "$data"/logs/service-*.log 2>/dev/null)
printf '%s\n' "$log" | grep -q "service stopped with error: " || fail "no stop error in the log: $log"
printf '%s\n' "$log" | grep -q "service failed: " || fail "no failure line in the log: $log"
run service status
printf '%s\n' "$out" | grep -Fxq "state:      stopped" || fail "status after the failed start: $out"

# 9. Uninstall: a reset that fails keeps the service; then the report and the removal.
run service uninstall --yes
[ "$rc" -eq 1 ] || fail "uninstall with an unreadable state.json: exit $rc"
printf '%s\n' "$out" | grep -q "^- $data/state.json left unchanged: " ||
  fail "uninstall with an unreadable state.json: $out"
[ "$(printf '%s\n' "$out" | tail -n 1)" = "kesp stays disabled until 'kesp enable'." ] ||
  fail "uninstall with an unreadable state.json printed no report: $out"
printf '%s\n' "$err" | grep -q "^error: $data/state.json left unchanged: .*(E_INTERNAL)$" ||
  fail "uninstall with an unreadable state.json: $err"
# With --json the report and the error are one document: the report under the error's details.
run --json service uninstall --yes
[ "$rc" -eq 1 ] || fail "uninstall --json with an unreadable state.json: exit $rc"
[ "$(json_get "$out" '(r["error"]["code"], sorted(r["error"]["details"]["partial"]))')" = \
  "('E_INTERNAL', ['notes', 'report'])" ] || fail "uninstall --json with an unreadable state.json: $out"
run --json service status
[ "$(json_get "$out" 'r["installed"]')" = True ] || fail "a failed reset removed the service"
printf 'n\n' | "$kesp" service uninstall >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 2 ] && [ "$(cat "$work/err")" = "Remove all kesp firewall rules, disable kesp and uninstall the service? [y/N] error: aborted (E_INVALID_ARGUMENT)" ] ||
  fail "declined uninstall: $rc $(cat "$work/err")"
rm -f "$data/state.json"
expect 0 "service started" service start
run rules add --name web --direction out --action allow --program 'C:\Apps\web.exe'
[ "$rc" -eq 0 ] || fail "rules add on the managed service: $rc $err"
run service uninstall --yes
[ "$rc" -eq 0 ] || fail "uninstall: exit $rc; $err"
printf '%s\n' "$out" | head -n 2 | grep -Fxq -- "- service disabled via IPC" ||
  fail "uninstall did not disable the service first: $out"
printf '%s\n' "$out" | grep -Eq "^removed [1-9][0-9]* rule\(s\) of group 'kesp'; foreign rules before/after: 0/0$" ||
  fail "uninstall printed no report: $out"
[ "$(printf '%s\n' "$out" | tail -n 1)" = "service removed; data stays in $data" ] ||
  fail "uninstall: $out"
expect 0 "service 'kesp' is not installed" service status
[ -d "$data" ] || fail "uninstall removed the data directory"
expect_error 1 "error: the service 'kesp' is not installed (E_NOT_FOUND)
hint: kesp service install" service start

# 10. Installed and started again after the uninstall's reset: kesp runs disabled, and says so
# until it is enabled.
disabled="kesp is disabled (after a reset): turn it on with 'kesp enable'"
expect 0 "installed service 'kesp' ($program); start it with 'kesp service start'; $disabled once the service runs" \
  service install
expect 0 "service started; $disabled" service start
expect 0 "service is already running; $disabled" service start
run rules add --name web2 --direction out --action allow --program 'C:\Apps\web.exe'
[ "$rc" -eq 1 ] && printf '%s\n' "$err" | grep -Fq "kesp is disabled (after a reset)" ||
  fail "rules add while disabled: $rc $err"
run enable
[ "$rc" -eq 0 ] || fail "kesp enable: $rc $err"
expect 0 "service restarted" service restart
run service uninstall --yes
[ "$rc" -eq 0 ] || fail "second uninstall: exit $rc; $err"

# A second uninstall finds no service and changes nothing: no reset, state.json untouched.
printf '{"schema_version":1,"settings":{"enabled":true}}' >"$data/state.json"
before=$(cat "$data/state.json")
run service uninstall --yes
[ "$rc" -eq 1 ] || fail "uninstall without a service: exit $rc"
[ -z "$out" ] || fail "uninstall without a service printed a report: $out"
[ "$err" = "error: service 'kesp' is not installed; nothing was changed (E_NOT_FOUND)
hint: kesp service install" ] ||
  fail "uninstall without a service: $err"
[ "$(cat "$data/state.json")" = "$before" ] ||
  fail "uninstall without a service changed state.json: $(cat "$data/state.json")"

if [ "$failures" -ne 0 ]; then
  echo "--- service output:"
  cat "$work/root"/kesp-sim-services-kesp.log 2>/dev/null
  echo "$failures failure(s)"
  exit 1
fi
echo "service e2e: all checks passed"
