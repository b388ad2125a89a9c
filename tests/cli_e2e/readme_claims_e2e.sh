#!/usr/bin/env bash
# What the README says beyond its Linux block, shown with commands against a service run as root
# on the simulated firewall: who may change what over the pipe and what the change log names,
# what a drift pass adopts and what it puts back, and which odd files in the data folder stop the
# start. Usage: readme_claims_e2e.sh BIN_DIR. Exit 77 (skipped) while a program is missing or
# when not root (the caller without rights is uid 65534).
set -u

bin=${1:?usage: readme_claims_e2e.sh BIN_DIR}
kesp="$bin/kesp"
service="$bin/kesp-service"
simfw="$bin/kesp-simfw"
for prog in "$kesp" "$service" "$simfw"; do
  if [ ! -x "$prog" ]; then
    echo "SKIP: $prog does not exist yet"
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the elevated service and the caller without rights need root"
  exit 77
fi

work=$(mktemp -d /tmp/kesp-readme-claims-XXXXXX)
chmod 755 "$work"  # uid 65534 reaches the pipe folder below it
mkdir -p "$work/drives/C/Tools/build" "$work/data"
touch "$work/drives/C/Tools/build/app.exe"
export KESP_PIPE_DIR="$work/pipes" KESP_DRIVES="$work/drives" KESP_SIM_FIREWALL="$work/firewall.json"
pipe=claims
data="$work/data"
svc=
failures=0
cleanup() {
  [ -n "$svc" ] && kill "$svc" 2>/dev/null && wait "$svc" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# run [--as-nobody] ARGS...: kesp --pipe claims ARGS, leaving $out, $err and $rc.
run() {
  local prefix=()
  if [ "$1" = --as-nobody ]; then
    prefix=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    shift
  fi
  "${prefix[@]}" "$kesp" --pipe "$pipe" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
json_get() {  # json_get JSON PYTHON_EXPRESSION_OF_r
  python3 -c 'import json, sys; r = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"
}
# start_service: in the background as root, a drift pass every 2 seconds; waits for the pipe.
start_service() {
  rm -f "$KESP_PIPE_DIR/$pipe"
  "$service" run --console --backend windows --data-dir "$data" --pipe "$pipe" --no-downloads \
    2>"$work/service.log" &
  svc=$!
  for _ in $(seq 100); do
    [ -S "$KESP_PIPE_DIR/$pipe" ] && return 0
    kill -0 "$svc" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}
stop_service() {
  kill "$svc" 2>/dev/null
  wait "$svc" 2>/dev/null
  svc=
}
# wait_for_alert TEXT: the alert list shows TEXT within 10 s.
wait_for_alert() {
  for _ in $(seq 50); do
    run alerts
    printf '%s\n' "$out" | grep -Fq -- "$1" && return 0
    sleep 0.2
  done
  return 1
}

echo '{"schema_version":1,"settings":{"reconcile_interval_secs":2}}' >"$data/state.json"
start_service || fail "the service did not start: $(cat "$work/service.log")"

# 1. Any local user who reaches the pipe may change the rules, the guard and the profile; only
# the three elevated-only methods refuse them. The change log names the calling program.
run --as-nobody --reason "by nobody" rules add --name p6 --direction in --action block \
  --program 'C:\Tools\p6.exe' --protocol tcp --local-ports 80
[ "$rc" -eq 0 ] || fail "rules add as uid 65534: exit $rc; $err"
run --as-nobody --reason "by nobody" guard off
[ "$rc" -eq 0 ] || fail "guard off as uid 65534: exit $rc; $err"
run --as-nobody --reason "by nobody" profile set off
[ "$rc" -eq 0 ] || fail "profile set off as uid 65534: exit $rc; $err"
run --json profile
[ "$(json_get "$out" 'r["profile"]')" = off ] || fail "the profile is not off: $out"
run --as-nobody --reason "by nobody" mcp write on
[ "$rc" -eq 4 ] || fail "mcp write on as uid 65534: exit $rc"
[ "$err" = "error: 'settings.set_mcp_write' requires an elevated (administrator) caller (E_ADMIN_REQUIRED)" ] ||
  fail "mcp write on as uid 65534: $err"
run --json audit --action rule.create
[ "$(json_get "$out" '[(e["client"]["kind"], e["client"]["name"], type(e["client"]["pid"]).__name__, e["reason"]) for e in r["items"]]')" = \
  "[('cli', 'kesp', 'int', 'by nobody')]" ] || fail "the change log of the rule: $out"
run --json audit --action write.denied
[ "$(json_get "$out" '[(e["client"]["name"], e["details"]["method"]) for e in r["items"]]')" = \
  "[('kesp', 'settings.set_mcp_write')]" ] || fail "the change log of the refusal: $out"
run --reason "back" profile release
[ "$rc" -eq 0 ] || fail "profile release: exit $rc; $err"

# 2. A manual rule changed outside kesp is adopted; a wildcard's rule is put back.
# fw_get PYTHON_EXPRESSION_OF_rules [ARG]: over the simulated firewall's rules, one per line.
fw_get() {
  "$simfw" list | python3 -c 'import json, sys
rules = [json.loads(l) for l in sys.stdin if l.strip()]
print(eval(sys.argv[1]))' "$@"
}
name=$(fw_get 'next(r["name"] for r in rules if r["name"].startswith("kesp: p6 ["))')
"$simfw" change "$name" '{"action":"allow","local_ports":"1-65535"}' >/dev/null || fail "kesp-simfw change"
wait_for_alert "rule 'p6' was modified outside kesp; change adopted" ||
  fail "no adoption alert for p6: $out"
run --json rules list --text p6
[ "$(json_get "$out" '[(i["action"], i["local_ports"]) for i in r["items"]]')" = \
  "[('allow', '1-65535')]" ] || fail "p6 does not hold the adopted change: $out"
run --reason "a wildcard" wildcards add 'C:\Tools\build\**\*.exe' --name build --direction out \
  --action block
[ "$rc" -eq 0 ] || fail "wildcards add: exit $rc; $err"
derived=$(fw_get 'next(r["name"] for r in rules if r["name"].startswith("kesp: app.exe (build) ["))')
"$simfw" change "$derived" '{"action":"allow"}' >/dev/null || fail "kesp-simfw change of the derived rule"
wait_for_alert 'was changed outside kesp and has been restored' ||
  fail "no restore alert for the wildcard's rule: $out"
[ "$(fw_get 'next(r["action"] for r in rules if r["name"] == sys.argv[2])' "$derived")" = block ] ||
  fail "the wildcard's rule was not put back"
stop_service

# 3. Odd files in the data folder: state.json or alerts.json that is no regular file stops the
# start; the others are passed over, and the start goes on.
mv "$data/alerts.json" "$work/alerts.json"
mkfifo "$data/alerts.json"
timeout 20 "$service" run --console --backend windows --data-dir "$data" --pipe "$pipe" \
  --no-downloads >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "start beside a FIFO alerts.json: exit $rc"
grep -Fxq "error: cannot load state: I/O error: alerts.json is not a regular file" "$work/out" ||
  fail "start beside a FIFO alerts.json: $(cat "$work/out")"
rm "$data/alerts.json"
mv "$work/alerts.json" "$data/alerts.json"
today=$(date -u +%F)
log_file="$data/logs/service-$(date +%F).log"  # named by the local date
rm -f "$data/audit/$today.jsonl" "$log_file"
mkfifo "$data/audit/$today.jsonl" "$log_file"
start_service || fail "the start beside a FIFO day file and log did not go on: $(cat "$work/service.log")"
run --reason "beside a FIFO" rules add --name p7 --direction out --action allow \
  --program 'C:\Tools\p7.exe'
[ "$rc" -eq 0 ] || fail "rules add beside a FIFO day file: exit $rc; $err"
grep -Fq "skipped $data/audit/$today.jsonl: not a regular file" "$work/service.log" ||
  fail "no warning for the FIFO day file: $(cat "$work/service.log")"
stop_service

if [ "$failures" -ne 0 ]; then
  echo "--- service log:"
  cat "$work/service.log"
  echo "$failures failure(s)"
  exit 1
fi
echo "readme claims e2e: all checks passed"
