#!/usr/bin/env bash
# Program files on a KESP_DRIVES tree through kesp and kesp-service on the simulated system
# firewall (its rules outlive a restart of the service): derived
# rules follow programs as they come and go, and `kesp rules orphans` lists and cleans up managed
# rules whose program is gone. Usage: programs_e2e.sh BIN_DIR. Exit 77 (skipped) while
# kesp-service is not built.
set -u

bin=${1:?usage: programs_e2e.sh BIN_DIR}
kesp="$bin/kesp"
service="$bin/kesp-service"

if [ ! -x "$service" ]; then
  echo "SKIP: $service does not exist yet; this test needs the service program"
  exit 77
fi

work=$(mktemp -d /tmp/kesp-programs-e2e-XXXXXX)
export KESP_PIPE_DIR="$work/pipes"
export KESP_DRIVES="$work/drives"
export KESP_SIM_FIREWALL="$work/firewall.json"
mkdir -p "$KESP_PIPE_DIR" "$work/data" "$KESP_DRIVES/C/Apps/Acme" "$KESP_DRIVES/C/Tools"
pipe="e2e-programs"
svc_pid=""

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
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

run() {
  "$kesp" --pipe "$pipe" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

expect_rc() {  # expect_rc CODE WHAT
  if [ "$rc" -ne "$1" ]; then
    fail "$2: exit $rc, expected $1; stdout: $out; stderr: $err"
  fi
}

start_service() {
  "$service" run --console --backend windows --data-dir "$work/data" --pipe "$pipe" \
    >>"$work/service.log" 2>&1 &
  svc_pid=$!
  for _ in $(seq 100); do
    [ -S "$KESP_PIPE_DIR/$pipe" ] && break
    kill -0 "$svc_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -S "$KESP_PIPE_DIR/$pipe" ]; then
    echo "FAIL: kesp-service did not open its pipe; its output:"
    cat "$work/service.log"
    exit 1
  fi
}

# rpc METHOD PARAMS_JSON: one raw call; prints the reply's result or error as JSON.
rpc() {
  python3 - "$KESP_PIPE_DIR/$pipe" "$1" "$2" <<'PY'
import json, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
s.connect(sys.argv[1])
f = s.makefile("rwb")
def call(i, method, params):
    f.write((json.dumps({"jsonrpc": "2.0", "id": i, "method": method, "params": params}) + "\n").encode())
    f.flush()
    return json.loads(f.readline())
call(1, "hello", {"protocol_version": 1, "client_kind": "cli", "client_name": "e2e"})
reply = call(2, sys.argv[2], json.loads(sys.argv[3]))
print(json.dumps(reply.get("result", reply.get("error"))))
PY
}

# The programs of the derived rules in the listing, one a line.
derived_programs() {
  "$kesp" --pipe "$pipe" --json rules list --limit 5000 |
    python3 -c 'import json,sys
for v in json.load(sys.stdin)["items"]:
    if v.get("origin") == "wildcard": print(v.get("program"))' | LC_ALL=C sort
}

# wait_for WANT: until derived_programs prints WANT (a rescan runs every second here).
wait_for() {
  local got=""
  for _ in $(seq 100); do
    got=$(derived_programs)
    [ "$got" = "$1" ] && return 0
    sleep 0.1
  done
  fail "derived rules: got '$got', expected '$1'"
}

# Rescans every second, and a missing program goes at the first check.
printf '%s\n' '{"schema_version":1,"settings":{"rescan_interval_secs":1,"orphan_grace_secs":0}}' \
  >"$work/data/state.json"
touch "$KESP_DRIVES/C/Apps/Acme/one.exe"
start_service

# A wildcard over files that exist: its rules are derived at once.
created=$(rpc wildcards.create \
  '{"spec":{"name":"acme","pattern":"C:\\Apps\\Acme\\*.exe","direction":"out","action":"allow"},"confirm_broad":true}')
printf '%s\n' "$created" | grep -q '"derived_count": 1' || fail "wildcards.create: $created"
wait_for 'C:\Apps\Acme\one.exe'

# A program installed later is found by the next rescan; names come back in Windows form.
touch "$KESP_DRIVES/C/Apps/Acme/Two.EXE" "$KESP_DRIVES/C/Apps/Acme/notes.txt"
wait_for $'C:\\Apps\\Acme\\Two.EXE\nC:\\Apps\\Acme\\one.exe'

# A file name with a terminal escape becomes a rule like any other, printed harmlessly.
touch "$KESP_DRIVES/C/Apps/Acme/"$'evil\x1b[31m.exe'
wait_for $'C:\\Apps\\Acme\\Two.EXE\nC:\\Apps\\Acme\\evil\x1b[31m.exe\nC:\\Apps\\Acme\\one.exe'
run rules list
LC_ALL=C grep -q $'\x1b' "$work/out" && fail "rules list printed an escape byte: $out"
printf '%s\n' "$out" | grep -q 'evil' || fail "rules list: no row for the odd name: $out"
rm "$KESP_DRIVES/C/Apps/Acme/"$'evil\x1b[31m.exe'

# A program removed is marked by the next rescan and its rule goes at the first missing-program
# check after the grace period (the first tick of the next start).
rm "$KESP_DRIVES/C/Apps/Acme/one.exe"
sleep 2.5
stop_service
start_service
wait_for 'C:\Apps\Acme\Two.EXE'
grep -q 'program missing' "$work/data/audit/"* || fail "no audit entry with why 'program missing'"

# Orphans: a managed rule whose program file is removed.
touch "$KESP_DRIVES/C/Tools/gone.exe"
run rules add --name gone --direction out --action block --program 'c:\tools\GONE.exe'
expect_rc 0 "rules add"
printf '%s\n' "$out" | grep -Fq 'C:\Tools\gone.exe' || fail "rules add: not the file's own name: $out"
run rules add --name kept --direction out --action block --program 'C:\Apps\Acme\Two.EXE'
expect_rc 0 "rules add kept"
run rules orphans
expect_rc 0 "rules orphans, none"
[ "$out" = "(none)" ] || fail "rules orphans with none: $out"
rm "$KESP_DRIVES/C/Tools/gone.exe"
run rules orphans
expect_rc 0 "rules orphans"
printf '%s\n' "$out" | grep -Fq 'C:\Tools\gone.exe' || fail "rules orphans: no row: $out"
printf '%s\n' "$out" | grep -Fq 'Two.EXE' && fail "rules orphans lists a present program: $out"
run rules orphans --cleanup
expect_rc 0 "rules orphans --cleanup"
[ "$out" = "removed 1 orphaned rule(s)" ] || fail "cleanup: $out"
run rules orphans --cleanup
expect_rc 0 "rules orphans --cleanup again"
[ "$out" = "removed 0 orphaned rule(s)" ] || fail "second cleanup: $out"
run rules list
printf '%s\n' "$out" | grep -q ' kept ' || fail "the rule with a present program went: $out"

if [ "$failures" -ne 0 ]; then
  echo "--- service log"
  cat "$work/service.log"
  echo "$failures failure(s)"
  exit 1
fi
echo "programs e2e: all checks passed"
