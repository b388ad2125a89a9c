#!/usr/bin/env bash
# The network monitor and the blocked-connection history through kesp against kesp-service on
# the memory backend, fed by the dev commands: traffic and connections, blocked attempts and
# their statistics, switching the monitor off and clearing it, both histories after a restart,
# and the dev methods refused on the simulated system firewall.
# Usage: monitor_e2e.sh BIN_DIR. Exit 77 (skipped) while a program is not built.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup monitor "${1-}"

has() {  # has WHAT LINE: $out holds LINE exactly
  printf '%s\n' "$out" | grep -Fxq -- "$2" || fail "$1: no line '$2' in: $out"
}
matches() {  # matches WHAT REGEX: a line of $out matches REGEX
  printf '%s\n' "$out" | grep -Eq -- "$2" || fail "$1: no line like '$2' in: $out"
}
json_get() {  # json_get JSON PYTHON_EXPRESSION_OF_r
  python3 -c 'import json, sys; r = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"
}
# error_of JSON: "CODE|MESSAGE" of an error object printed by rpc.
error_of() {
  json_get "$1" '"%s|%s" % ((r.get("data") or {}).get("code"), r.get("message"))'
}
# poll REGEX ARGS...: runs kesp ARGS until a line of its output matches REGEX (intake happens at
# the service's next tick); leaves $out, $err and $rc of the last run. Fails after ten seconds.
poll() {
  local want=$1
  shift
  for _ in $(seq 100); do
    run "$@"
    printf '%s\n' "$out" | grep -Eq -- "$want" && return 0
    sleep 0.1
  done
  fail "kesp $* never printed a line like '$want': $out; stderr: $err"
  return 1
}

# Checks of what the restart must keep; run before and after it.
traffic_row='^2\.0 MB +1\.5 KB +1 +(new +)?C:\\Apps\\web\.exe$'
connection_row='^[0-9-]+ [0-9:]+ UTC +out +tcp +example\.org \(203\.0\.113\.7\) +443 +2\.0 MB +1\.5 KB +1 +C:\\Apps\\web\.exe$'
blocked_row='^[0-9-]+ [0-9:]+ UTC +4 +out +tcp +203\.0\.113\.5:443 +- +- +C:\\Apps\\x\.exe$'
check_histories() {  # check_histories WHEN
  poll "$traffic_row" traffic
  expect_rc 0 "traffic $1"
  has "traffic $1" "last 24 hour(s): 2.0 MB received, 1.5 KB sent"
  [ -z "$err" ] || fail "traffic $1 wrote on stderr: $err"
  poll "$connection_row" connections
  expect_rc 0 "connections $1"
  matches "connections $1" '^LAST +DIR +PROTO +REMOTE +PORT +RECEIVED +SENT +CONN +PROGRAM$'
  poll "$blocked_row" blocked
  expect_rc 0 "blocked $1"
  matches "blocked $1" '^TIME +N +DIR +PROTO +REMOTE +PID +NOTE +PROGRAM$'
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 2 ] || fail "blocked $1: not one row: $out"
  run blocked --stats
  expect_rc 0 "blocked --stats $1"
  matches "blocked --stats $1" '^[0-9-]+ [0-9:]+ UTC[0-9:+-]* – [0-9-]+ [0-9:]+ UTC[0-9:+-]*: 4 blocked attempts, 1 programs$'
  # The default week: seven hours a bar.
  matches "blocked --stats $1" '^last 168 h  \|.*\|  \(one bar per 7 h, max 4 per 7 h\)$'
  has "blocked --stats $1" "TOP PROGRAMS"
  matches "blocked --stats $1" '^      4  [0-9-]+ [0-9:]+ UTC[0-9:+-]*  C:\\Apps\\x\.exe$'
  has "blocked --stats $1" "TOP REMOTE ADDRESSES"
  matches "blocked --stats $1" '^      4  203\.0\.113\.5 {29}  1 program\(s\)$'
}

# 0. Refused by the command line before any service is asked.
run blocked --hours 24
expect_rc 2 "blocked --hours without --stats"
[ -z "$out" ] || fail "blocked --hours printed on stdout: $out"
run blocked --stats --limit 3
expect_rc 2 "blocked --stats --limit"
run dev inject 'C:\Apps\x.exe' 203.0.113.5 65536
expect_rc 2 "dev inject with port 65536"
run dev foreign-rule r --remove --group g
expect_rc 2 "dev foreign-rule --remove --group"

start_service memory --no-downloads

# 1. A traffic sample with a DNS answer: the traffic summary and row, the connection with its host.
run dev traffic 'C:\Apps\web.exe' 203.0.113.7 443 --received 2000000 --sent 1500 --host example.org
expect_rc 0 "dev traffic"
[ "$out" = "queued" ] || fail "dev traffic: $out"
run --json traffic
expect_rc 0 "--json traffic"
json_get "$out" 'r["hours"]' >/dev/null 2>&1 || fail "--json traffic is no reply: $out"

# 2. Two blocked attempts of one program within a minute merge into one record of four.
run dev inject 'C:\Apps\x.exe' 203.0.113.5 443 --count 3
expect_rc 0 "dev inject"
[ "$out" = "queued" ] || fail "dev inject: $out"
poll '^[0-9-]+ [0-9:]+ UTC +3 ' blocked
run dev inject 'C:\Apps\x.exe' 203.0.113.5 443
expect_rc 0 "dev inject again"
check_histories "before the restart"
run --json blocked
items=$(json_get "$out" 'len(r["items"])')
[ "$items" = 1 ] || fail "--json blocked: $items item(s): $out"
run blocked --since 2000-01-01 --limit 5
matches "blocked --since" "$blocked_row"
run blocked --since yesterday
expect_rc 2 "blocked --since yesterday"
[ -z "$out" ] || fail "blocked --since yesterday printed on stdout: $out"
forms="an RFC 3339 time such as 2026-11-01T00:00:00Z, a date YYYY-MM-DD (a UTC day) or a period back from now such as 90s, 5m, 2h or 7d"
printf '%s\n' "$err" | grep -Fxq "error: invalid time 'yesterday' for --since (use $forms) (E_INVALID_ARGUMENT)" ||
  fail "blocked --since yesterday: $err"
run connections --since 0m
expect_rc 2 "connections --since 0m"
printf '%s\n' "$err" | grep -Fxq "error: invalid time '0m' for --since (use $forms) (E_INVALID_ARGUMENT)" ||
  fail "connections --since 0m: $err"
run connections --since 15m --program web --internet
matches "connections --since 15m" "$connection_row"
run connections --since "$(date -u +%Y-%m-%d)" --program web --internet
matches "connections --since today's date" "$connection_row"
run blocked --since 2h --limit 5
matches "blocked --since 2h" "$blocked_row"
for words in "--hours 0" "--hours 169" "--top 0" "--top 51" "--hours -1"; do
  # shellcheck disable=SC2086
  run blocked --stats $words
  expect_rc 2 "blocked --stats $words"
done
run connections --text nothing-matches-this
has "connections --text" "(none)"

# 3. The params the service refuses, through raw calls.
got=$(error_of "$(rpc dev.traffic '{"samples":null}')")
[ "$got" = "E_INVALID_ARGUMENT|invalid params: invalid type: null, expected a sequence" ] ||
  fail "dev.traffic with null samples: $got"
got=$(error_of "$(rpc dev.traffic '{"samples":[["2024-01-01T00:00:00Z",1,"p","tcp","1.2.3.4",1]]}')")
[ "$got" = "E_INVALID_ARGUMENT|invalid params: invalid length 6, expected struct TrafficSample with 12 elements" ] ||
  fail "dev.traffic with a 6-value sample: $got"
got=$(error_of "$(rpc dev.inject_blocked '{}')")
[ "$got" = "E_INVALID_ARGUMENT|invalid params: missing field \`event\`" ] ||
  fail "dev.inject_blocked without an event: $got"

# 4. Both histories survive a restart on the same data directory.
kill -INT "$svc_pid"
wait "$svc_pid" 2>/dev/null
svc_pid=""
ls "$work/data/blocked/"* >/dev/null 2>&1 || fail "no day file in $work/data/blocked"
ls "$work/data/monitor/"* >/dev/null 2>&1 || fail "no day file in $work/data/monitor"
start_service memory --no-downloads
check_histories "after the restart"

# 5. The developer feeds of the rule guard and the filter lists.
run dev foreign-rule 'Other Agent' --ports 7000 --group 'Other Vendor'
expect_rc 0 "dev foreign-rule"
[ "$out" = "added rule 'Other Agent' of another program; the next reconcile sees it" ] ||
  fail "dev foreign-rule: $out"
rules=$(rpc rules.list '{"owner":"foreign","limit":1000}')
[[ $rules == *'"Other Agent"'* ]] || fail "the foreign rule is not listed: $rules"
run dev foreign-rule 'Other Agent' --remove
expect_rc 0 "dev foreign-rule --remove"
[ "$out" = "removed rule 'Other Agent' of another program; the next reconcile sees it" ] ||
  fail "dev foreign-rule --remove: $out"
rules=$(rpc rules.list '{"owner":"foreign","limit":1000}')
[[ $rules != *'"Other Agent"'* ]] || fail "the foreign rule stayed: $rules"
# Gone now: a second removal finds nothing and says so.
run dev foreign-rule 'Other Agent' --remove
expect_rc 1 "dev foreign-rule --remove of a rule that is not there"
[ -z "$out" ] || fail "dev foreign-rule --remove of none printed: $out"
printf '%s\n' "$err" | grep -Fqx "error: rule 'Other Agent' not found (E_NOT_FOUND)" ||
  fail "dev foreign-rule --remove of none: $err"

run lists add --name mine https://127.0.0.1:9/l.txt
expect_rc 0 "lists add"
printf '203.0.113.0/24\n198.51.100.7\n' >"$work/mine.txt"
run dev list-content mine "$work/mine.txt"
expect_rc 0 "dev list-content"
[ "$out" = "applied" ] || fail "dev list-content: $out"
poll '^mine +ip +on +ok +[0-9]+ +2 ' lists
run dev list-content mine "$work/none.txt"
expect_rc 2 "dev list-content of a missing file"
printf '%s\n' "$err" | grep -Fxq "error: cannot read $work/none.txt: No such file or directory (E_INVALID_ARGUMENT)" ||
  fail "dev list-content of a missing file: $err"
printf 'caf\xe9\n' >"$work/latin1.txt"
run dev list-content mine "$work/latin1.txt"
expect_rc 2 "dev list-content of a file that is not UTF-8"

# 6. Off: the history stays and the commands say so; clear deletes it.
run monitor off
expect_rc 0 "monitor off"
[ "$out" = "network monitor off; the history stays until it expires" ] || fail "monitor off: $out"
run traffic
expect_rc 0 "traffic while off"
[ "$err" = "note: the network monitor is off ('kesp monitor on')" ] || fail "traffic note: $err"
has "traffic while off" "last 24 hour(s): 2.0 MB received, 1.5 KB sent"
run connections
[ "$err" = "note: the network monitor is off ('kesp monitor on')" ] || fail "connections note: $err"
run --json traffic
[ -z "$err" ] || fail "--json traffic wrote a note: $err"
run --reason 'e2e test' monitor clear
expect_rc 0 "monitor clear"
[ "$out" = "network monitor history deleted" ] || fail "monitor clear: $out"
audit=$(json_get "$(rpc audit.list '{"action":"monitor.clear"}')" \
  'json.dumps([(sorted(i["details"]), i.get("reason")) for i in r["items"]])')
[ "$audit" = '[[["programs"], "e2e test"]]' ] || fail "audit of monitor clear: $audit"
run traffic
has "traffic after clear" "last 24 hour(s): 0 B received, 0 B sent"
has "traffic after clear" "(none)"
run monitor on
expect_rc 0 "monitor on"
[ "$out" = "network monitor on" ] || fail "monitor on: $out"
run --json monitor on
json_get "$out" 'r' >/dev/null 2>&1 || fail "--json monitor on is no JSON: $out"

# 7. On the simulated system firewall every dev method is refused.
stop_service
export KESP_SIM_FIREWALL="$work/firewall.json"
start_service windows --no-downloads
unsupported() {  # unsupported MESSAGE ARGS...
  local message=$1
  shift
  run "$@"
  expect_rc 1 "$* on the windows backend"
  [ -z "$out" ] || fail "$*: printed on stdout: $out"
  [ "$err" = "error: $message (E_UNSUPPORTED)" ] || fail "$* on the windows backend: $err"
}
unsupported "dev.inject_blocked is only available with the memory backend" \
  dev inject 'C:\Apps\x.exe' 203.0.113.5 443
unsupported "dev.traffic is only available with the memory backend" \
  dev traffic 'C:\Apps\web.exe' 203.0.113.7 443
unsupported "dev.foreign_rule is only available with the memory backend" \
  dev foreign-rule 'Other Agent'
run lists add --name sim https://127.0.0.1:9/s.txt
unsupported "list content can only be supplied with the memory backend" \
  dev list-content sim "$work/mine.txt"

expect_unreachable dev traffic 'C:\Apps\web.exe' 203.0.113.7 443

if [ "$failures" -ne 0 ]; then
  echo "service log:"
  cat "$work/service.log"
  exit 1
fi
echo "PASS"
