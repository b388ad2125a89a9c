#!/usr/bin/env bash
# Short ids, the first 8 hex digits of an id as a kesp rule's firewall name shows them in its
# bracket, through kesp and kesp-mcp alike: a rule adopted from the firewall by the bracket it
# carries, wildcards, alerts and notifications by theirs; a short id of nothing is not found,
# as a full one. The simulated system firewall first (adoption), then the memory backend.
# Usage: short_ids_e2e.sh BIN_DIR. Exit 77 (skipped) while a program is not built.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup short_ids "${1-}" kesp-simfw kesp-mcp
simfw="$bin/kesp-simfw"
export KESP_SIM_FIREWALL="$work/firewall.json"

json_get() {  # json_get JSON PYTHON_EXPRESSION_OF_r [ARG...]: the ARGs from sys.argv[3]
  python3 -c 'import json, sys; r = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$@"
}
# mcp TOOL ARGUMENTS_JSON: one tools/call through kesp-mcp; $mcp_out is its structured content,
# prefixed "error " when the result is an error.
mcp() {
  mcp_out=$(python3 - "$bin/kesp-mcp" "$pipe" "$1" "$2" <<'PY'
import json, subprocess, sys
lines = [
    {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-06-18",
     "capabilities": {}, "clientInfo": {"name": "e2e", "version": "1"}}},
    {"jsonrpc": "2.0", "method": "notifications/initialized"},
    {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
     "params": {"name": sys.argv[3], "arguments": json.loads(sys.argv[4])}},
]
p = subprocess.run([sys.argv[1], "--pipe", sys.argv[2]], capture_output=True, text=True, timeout=20,
                   input="".join(json.dumps(l) + "\n" for l in lines))
reply = next(json.loads(l) for l in p.stdout.splitlines() if json.loads(l).get("id") == 2)
result = reply["result"]
print(("error " if result["isError"] else "") + json.dumps(result.get("structuredContent")))
PY
  )
}

# 1. A rule another program named as kesp names its own, with a bracket of no kesp id, is adopted
# at the start under a new id and keeps its name: its bracket finds it.
"$simfw" add '{"name":"kesp: stray [12345678]","description":"","grouping":"kesp","application":"C:\\x.exe","service":null,"direction":"out","action":"block","protocol":256,"local_ports":"","remote_ports":"","remote_addresses":"","enabled":true,"profiles":2147483647}' ||
  fail "kesp-simfw add"
start_service windows --no-downloads
run mcp write on
expect_rc 0 "mcp write on"
run --json rules list --owner kesp
stray=$(json_get "$out" 'next((i["id"] for i in r["items"] if i["firewall_name"] == "kesp: stray [12345678]"), "")')
[ -n "$stray" ] || fail "the stray rule was not adopted: $out"
[ "${stray:0:8}" != 12345678 ] || fail "the adopted rule kept the bracket as its id: $stray"
run rules show 12345678
expect_rc 0 "rules show by the bracket of an adopted rule"
printf '%s\n' "$out" | grep -Eq "^id +$stray$" || fail "rules show 12345678: $out"
mcp get_rule '{"id":"12345678"}'
[ "$(json_get "${mcp_out}" 'r["id"]')" = "$stray" ] || fail "get_rule 12345678: $mcp_out"
# A change names it as kesp names its rules, "kesp: stray [12345678] [<its id>]": the bracket that
# ends the name finds it.
run --reason "by its bracket" rules disable 12345678
expect_rc 0 "rules disable by the bracket"
run --json rules show "${stray:0:8}"
expect_rc 0 "rules show by the short id after the change"
[ "$(json_get "$out" 'r["firewall_name"]')" = "kesp: stray [12345678] [${stray:0:8}]" ] ||
  fail "the changed rule's name: $out"

# 2. Wildcards by their short ids (and still by name); a short id of none is not found.
run --reason "short ids" wildcards add 'C:\Tools\build\**\*.exe' --name tools --direction out \
  --action allow
expect_rc 0 "wildcards add"
run --json wildcards list
wid=$(json_get "$out" 'r["items"][0]["id"]')
run wildcards show "${wid:0:8}"
expect_rc 0 "wildcards show by the short id"
printf '%s\n' "$out" | grep -Fq "$wid" || fail "wildcards show ${wid:0:8}: $out"
run --reason "short ids" wildcards set "${wid:0:8}" --priority 3
expect_rc 0 "wildcards set by the short id"
run --reason "short ids" wildcards disable tools
expect_rc 0 "wildcards disable by name"
mcp update_wildcard "{\"id\":\"${wid:0:8}\",\"patch\":{\"priority\":4},\"reason\":\"short ids\"}"
[ "$(json_get "${mcp_out}" 'r["priority"]')" = 4 ] || fail "update_wildcard ${wid:0:8}: $mcp_out"
run wildcards show 00000000
expect_rc 1 "wildcards show with a short id of none"
[ "$(printf '%s\n' "$err" | head -n 1)" = "error: no wildcard has an id beginning with '00000000' or that name (the full ids are in 'kesp wildcards') (E_NOT_FOUND)" ] ||
  fail "wildcards show 00000000: $err"

# 3. Alerts: the adoption raised one.
run --json alerts
aid=$(json_get "$out" 'next((a["id"] for a in r["items"] if "stray" in a["message"]), "")')
[ -n "$aid" ] || fail "no alert of the adoption: $out"
run --reason "short ids" alerts ack "${aid:0:8}"
expect_rc 0 "alerts ack by the short id"
[ "$out" = "acknowledged 1 alert(s)" ] || fail "alerts ack ${aid:0:8}: $out"
run --reason "short ids" alerts ack 00000000
expect_rc 1 "alerts ack with a short id of none"
printf '%s\n' "$err" | head -n 1 | grep -Fq '(E_NOT_FOUND)' || fail "alerts ack 00000000: $err"
mcp ack_alerts '{"id":"00000000","reason":"short ids"}'
[ "$(json_get "${mcp_out#error }" 'r["code"]')" = E_NOT_FOUND ] || fail "ack_alerts 00000000: $mcp_out"
stop_service

# 4. Notifications, on the memory backend.
rm -rf "$work/data"
mkdir -p "$work/data"
start_service memory --no-downloads
run mcp write on
run profile set medium
expect_rc 0 "profile set medium"
nids=()
for program in 'C:\Apps\one.exe' 'C:\Apps\two.exe'; do
  run dev inject "$program" 203.0.113.5 443
  expect_rc 0 "dev inject $program"
  nid=""
  for _ in $(seq 100); do
    run --json notifications
    nid=$(json_get "$out" 'next((n["id"] for n in r["items"] if n["program"] == sys.argv[3]), "")' "$program")
    [ -n "$nid" ] && break
    sleep 0.1
  done
  [ -n "$nid" ] || fail "no notification of $program: $out"
  nids+=("$nid")
done
run --reason "short ids" notifications ignore "${nids[0]:0:8}"
expect_rc 0 "notifications ignore by the short id"
mcp decide_notification "{\"id\":\"${nids[1]:0:8}\",\"decision\":\"block\",\"reason\":\"short ids\"}"
[ "$(json_get "${mcp_out}" 'r["rule"]["action"]')" = block ] ||
  fail "decide_notification ${nids[1]:0:8}: $mcp_out"
run --json notifications
[ "$(json_get "$out" 'len(r["items"])')" = 0 ] || fail "both notifications decided: $out"
run --reason "short ids" notifications allow 00000000
expect_rc 1 "notifications allow with a short id of none"
[ "$(printf '%s\n' "$err" | head -n 1)" = "error: no open notification has an id beginning with '00000000' (the full ids are in 'kesp notifications') (E_NOT_FOUND)" ] ||
  fail "notifications allow 00000000: $err"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok: short ids through kesp and kesp-mcp"
