#!/usr/bin/env bash
# kesp reset against kesp-service on the simulated system firewall, with kesp-simfw as another
# program: with the service running, with it stopped, the test group, the question, a caller
# without rights and the JSON form; a write that a kill cut off, after a reset and on its own;
# data folders and state files of another user, umask 000, resets cut off, what the reset says,
# and a reset that finds nothing.
# Usage: reset_e2e.sh BIN_DIR. Exit 77 (skipped) while kesp-service or kesp-simfw is not built,
# or when not run as root.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup reset "${1-}" kesp-simfw
simfw="$bin/kesp-simfw"
export KESP_SIM_FIREWALL="$work/firewall.json"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: kesp reset needs administrator rights (root)"
  exit 77
fi
data="$work/data"
chmod 755 "$work"

rule_json() {  # rule_json NAME GROUP
  printf '{"name":"%s","description":"","grouping":"%s","application":"C:\\\\Other\\\\app.exe",' "$1" "$2"
  printf '"service":null,"direction":"in","action":"allow","protocol":6,"local_ports":"7000",'
  printf '"remote_ports":"","remote_addresses":"","enabled":true,"profiles":2147483647}'
}
names() { "$simfw" list | python3 -c 'import json, sys; [print(json.loads(l)["name"]) for l in sys.stdin]'; }
has_rule() { names | grep -Fxq -- "$1"; }
kesp_rules_of() {  # kesp_rules_of GROUP: the kesp rules of that group (ASCII case ignored)
  "$simfw" list | python3 -c '
import json, sys
g = sys.argv[1]
for l in sys.stdin:
    r = json.loads(l)
    if r["grouping"].lower() == g and r["name"].startswith("kesp:"):
        print(r["name"])' "$1"
}
lines_are() {  # lines_are WHAT EXPECTED: $out is exactly EXPECTED
  [ "$out" = "$2" ] || fail "$1: printed
$out
expected
$2"
}
json_get() {  # json_get JSON PYTHON_EXPRESSION_OF_r
  python3 -c 'import json, sys; r = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"
}
last_audit() {  # the last reset entry of the audit folder, as JSON
  cat "$data"/audit/*.jsonl | grep '"action":"reset"' | tail -n 1
}

# 1. The service running, with a rule of its own, profile high and rules of others. No drift
# pass comes between the rules planted here and the reset, which would adopt 'kesp: web' of
# group KESP and change what the reset finds: the passes wait an hour until step 5.
echo '{"schema_version":1,"settings":{"reconcile_interval_secs":3600}}' >"$data/state.json"
"$simfw" add "$(rule_json 'Other App' 'Other Vendor')" || fail "kesp-simfw add"
start_service windows
policies_before=$("$simfw" policies)
run rules add --name web --direction out --action allow --program 'C:\Apps\web.exe'
expect_rc 0 "rules add"
run profile set high
expect_rc 0 "profile set high"
[ "$("$simfw" policies)" != "$policies_before" ] || fail "profile high changed no policy"
"$simfw" add "$(rule_json 'kesp: web' 'KESP')" || fail "kesp-simfw add kesp: web"
"$simfw" add "$(rule_json 'Kesp: web' 'kesp')" || fail "kesp-simfw add Kesp: web"
removing=$(kesp_rules_of kesp | wc -l)
[ "$removing" -ge 4 ] || fail "expected at least four kesp rules, found $removing"
# The release through the service takes the two rules of profile high; the rest is the reset's.
removing=$((removing - 2))

run reset --yes --data-dir "$data"
expect_rc 0 "reset with the service running"
lines_are "reset with the service running" "- profile released via IPC; original firewall state restored
- service disabled via IPC
removed $removing rule(s) of group 'kesp'; foreign rules before/after: 2/2
kesp stays disabled until 'kesp enable'."
has_rule 'Kesp: web' || fail "'Kesp: web' of another program was removed"
has_rule 'Other App' || fail "the foreign rule was removed"
[ -z "$(kesp_rules_of kesp)" ] || fail "kesp rules left: $(kesp_rules_of kesp)"
[ "$("$simfw" policies)" = "$policies_before" ] || fail "policies not back: $("$simfw" policies)"
[ "$(json_get "$(last_audit)" '(r["client"]["kind"], r["client"]["name"], r["object"], r["details"]["removed"])' 2>/dev/null)" = \
  "('cli', 'kesp', {'type': 'system', 'id': 'kesp'}, $removing)" ] || fail "audit entry: $(last_audit)"
run rules add --name mail --direction out --action allow --program 'C:\Apps\mail.exe'
expect_rc 1 "rules add after the reset"
printf '%s\n' "$err" | grep -q '(E_DISABLED)$' || fail "rules add after the reset: $err"
run enable
expect_rc 0 "enable"
names | grep -Eq '^kesp: web \[[0-9a-f]{8}\]$' || fail "enable did not re-create the rule: $(names)"

# 2. The service stopped after profile medium: the local steps.
run profile set medium
expect_rc 0 "profile set medium"
stop_service
state_before=$(cat "$data/state.json")
run reset --yes --data-dir "$data"
expect_rc 0 "reset with the service stopped"
lines_are "reset with the service stopped" "- service not running
- $data/state.json set to enabled=false
- original firewall state restored (3 policies, 0 profile rules removed)
removed 1 rule(s) of group 'kesp'; foreign rules before/after: 2/2
kesp stays disabled until 'kesp enable'."
[ "$("$simfw" policies)" = "$policies_before" ] || fail "policies not back after the local restore"
python3 - "$state_before" "$data/state.json" <<'PY' || fail "state.json after the local reset"
import json, sys
before, after = json.loads(sys.argv[1]), json.load(open(sys.argv[2]))
assert after["settings"]["enabled"] is False, after["settings"]
assert after["settings"]["profile"] is None, after["settings"]
assert "snapshot" not in after or after["snapshot"] is None, after.get("snapshot")
for key in before:
    if key not in ("settings", "snapshot", "profile_state"):
        assert before[key] == after.get(key), key
for key in before["settings"]:
    if key not in ("enabled", "profile"):
        assert before["settings"][key] == after["settings"][key], key
PY

# 2b. The service stopped and the reset looking in the default folder, which is not the
# service's: no state file there, so nothing is disabled. The rules still go; the reset says
# where it looked and ends in an error, and the service's state.json is left as it was.
"$simfw" add "$(rule_json 'kesp: elsewhere' 'kesp')" || fail "kesp-simfw add"
state_before=$(sha256sum <"$data/state.json")
ProgramData="$work/root" run reset --yes
expect_rc 1 "reset of a folder without state.json"
missing="no state file at $work/root/kesp/state.json: nothing was disabled (name the service's data folder with --data-dir)"
lines_are "reset of a folder without state.json" "- service not running
- $missing
removed 1 rule(s) of group 'kesp'; foreign rules before/after: 2/2"
[ "$err" = "error: $missing (E_NOT_FOUND)
details: {\"kind\":\"state file\",\"id\":\"$work/root/kesp/state.json\"}" ] ||
  fail "reset of a folder without state.json: $err"
[ "$(sha256sum <"$data/state.json")" = "$state_before" ] || fail "the service's state.json changed"

# 3. The test group: no service call, state.json untouched, only kesp rules of kesp-test.
"$simfw" add "$(rule_json 'kesp: t1' 'kesp-test')" || fail "kesp-simfw add"
"$simfw" add "$(rule_json 'test helper' 'kesp-test')" || fail "kesp-simfw add"
"$simfw" add "$(rule_json 'kesp: x' 'kesp')" || fail "kesp-simfw add"
state_before=$(sha256sum <"$data/state.json")
run reset --test --yes --data-dir "$data"
expect_rc 0 "reset --test"
lines_are "reset --test" "removed 1 rule(s) of group 'kesp-test'; foreign rules before/after: 3/3"
[ "$(sha256sum <"$data/state.json")" = "$state_before" ] || fail "reset --test changed state.json"
has_rule 'kesp: x' || fail "reset --test removed a rule of group kesp"
has_rule 'test helper' || fail "reset --test removed a rule not named kesp:"
has_rule 'kesp: t1' && fail "reset --test left kesp: t1"
[ "$(json_get "$(last_audit)" 'r["object"]["id"]')" = kesp-test ] || fail "audit: $(last_audit)"

# 4. The question, a caller without rights, the JSON form.
printf 'n\n' | "$kesp" --pipe "$pipe" reset --data-dir "$data" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 2 ] || fail "declined reset: exit $rc"
[ "$(cat "$work/err")" = "Remove all firewall rules of group 'kesp' and disable kesp? [y/N] error: aborted (E_INVALID_ARGUMENT)" ] ||
  fail "declined reset: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "declined reset printed: $(cat "$work/out")"
has_rule 'kesp: x' || fail "the declined reset removed a rule"
printf 'y\n' | setpriv --reuid=65534 --regid=65534 --clear-groups "$kesp" --pipe "$pipe" reset \
  --data-dir "$data" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 4 ] || fail "reset as uid 65534: exit $rc"
[ "$(cat "$work/err")" = "error: 'kesp reset' needs administrator rights; run it in an elevated shell (E_ADMIN_REQUIRED)" ] ||
  fail "reset as uid 65534: $(cat "$work/err")"
has_rule 'kesp: x' || fail "the refused reset removed a rule"
run --json reset --yes --data-dir "$data"
expect_rc 0 "reset --json"
[ "$(json_get "$out" '(list(r), list(r["report"]), r["report"]["removed"], r["notes"][0])')" = \
  "(['report', 'notes'], ['groups', 'removed', 'foreign_before', 'foreign_after', 'failed'], ['kesp: x'], 'service not running')" ] ||
  fail "reset --json: $out"

# 5. A service that is there but does not answer (stopped by SIGSTOP): each call gives up after
# 10 s, the rules still go, state.json is left to the service, and the reset ends with an error
# naming it. The request it leaves beside state.json makes the service, once it answers again,
# disable itself as after a normal reset: its rules stay stored, none taken as deleted.
python3 - "$data/state.json" <<'PY' || fail "cannot prepare state.json"
import json, sys
s = json.load(open(sys.argv[1]))
s["settings"]["reconcile_interval_secs"] = 1
json.dump(s, open(sys.argv[1], "w"))
PY
start_service windows
run enable
expect_rc 0 "enable before the reset beside a stopped service"
for n in 1 2 3; do
  run rules add --name "keep$n" --direction out --action allow --program "C:\\Apps\\keep$n.exe"
  expect_rc 0 "rules add keep$n"
done
stored() {  # the names of the stored rules, sorted, from state.json
  python3 -c 'import json, sys; print(sorted(r["name"] for r in json.load(open(sys.argv[1]))["rules"]))' "$data/state.json"
}
stored_before=$(stored)
[ "$stored_before" = "['keep1', 'keep2', 'keep3', 'web']" ] || fail "stored before the reset: $stored_before"
"$simfw" add "$(rule_json 'kesp: hung' 'kesp')" || fail "kesp-simfw add kesp: hung"
removing=$(kesp_rules_of kesp | wc -l)
audit_lines=$(cat "$data"/audit/*.jsonl | wc -l)
kill -STOP "$svc_pid"
# A drift pass between the add and the stop may have adopted kesp: hung: it is stored then too.
stored_before=$(stored)
timeout 60 "$kesp" --pipe "$pipe" reset --yes --data-dir "$data" >"$work/out" 2>"$work/err"
rc=$?
out=$(cat "$work/out")
err=$(cat "$work/err")
[ -f "$data/reset-request.json" ] || fail "no reset request beside state.json"
kill -CONT "$svc_pid"
[ "$rc" -ne 124 ] || fail "reset beside a stopped service did not end within 60 s"
expect_rc 1 "reset beside a stopped service"
left="$data/state.json left unchanged: kesp-service holds $data and does not answer; it disables itself, keeping its rules, when it answers again ($data/reset-request.json)"
lines_are "reset beside a stopped service" "- the service did not answer within 10 s; the reset goes on without it
- $left
removed $removing rule(s) of group 'kesp'; foreign rules before/after: 3/3
kesp stays disabled until 'kesp enable'."
[ "$err" = "error: $left (E_INTERNAL)" ] || fail "reset beside a stopped service: $err"
has_rule 'kesp: hung' && fail "reset beside a stopped service left kesp: hung"
enabled=true
for _ in $(seq 100); do
  enabled=$("$kesp" --pipe "$pipe" --json status 2>/dev/null | python3 -c 'import json, sys; print(str(json.load(sys.stdin)["enabled"]).lower())' 2>/dev/null)
  [ "$enabled" = false ] && break
  sleep 0.2
done
[ "$enabled" = false ] || fail "the service did not disable itself after it resumed"
# Passes would have run by now; a disabled service makes none.
sleep 3
[ "$(stored)" = "$stored_before" ] || fail "stored after the service resumed: $(stored)"
since_reset=$(cat "$data"/audit/*.jsonl | tail -n +"$((audit_lines + 1))")
printf '%s\n' "$since_reset" | grep -q 'deleted outside kesp' &&
  fail "rules taken as deleted outside kesp: $since_reset"
[ -z "$(kesp_rules_of kesp)" ] || fail "kesp rules back in the firewall: $(kesp_rules_of kesp)"
[ ! -e "$data/reset-request.json" ] || fail "the reset request is still there"
printf '%s\n' "$since_reset" | grep '"action":"service.disable"' | grep -q '"kind":"service"' ||
  fail "no service.disable entry of the service: $since_reset"
# As after a normal reset, 'kesp enable' puts every stored rule back.
run enable
expect_rc 0 "enable after the reset beside a stopped service"
want=$(python3 -c 'import ast, sys; print("".join("kesp: %s " % n for n in ast.literal_eval(sys.argv[1])))' "$stored_before")
[ "$(kesp_rules_of kesp | sed 's/ \[.*//' | sort | tr '\n' ' ')" = "$want" ] ||
  fail "enable after the reset put back: $(kesp_rules_of kesp)"
stop_service

# 6-8: a rule write cut off by a kill leaves its name in firewall-intent.jsonl. After a reset
# (the service down, or hung and killed during the reset) no start puts a kesp rule back while
# kesp stays disabled, and 'kesp enable' puts every stored rule back once.
intent="$data/firewall-intent.jsonl"
stored_fw() {  # the firewall names of the stored rules, sorted, one a line
  python3 -c 'import json, sys; [print(n) for n in sorted(r["firewall_name"] for r in json.load(open(sys.argv[1]))["rules"])]' "$data/state.json"
}
enabled_now() {
  "$kesp" --pipe "$pipe" --json status 2>/dev/null | python3 -c 'import json, sys; print(str(json.load(sys.stdin)["enabled"]).lower())' 2>/dev/null
}
cut_off_write() { printf '["rule","%s"]\n' "$(stored_fw | head -n 1)" >>"$intent"; }
after_reset() {  # after_reset WHAT: a start puts nothing back, 'kesp enable' all of it
  [ -z "$(kesp_rules_of kesp)" ] || fail "$1: kesp rules left by the reset: $(kesp_rules_of kesp)"
  [ ! -s "$intent" ] || fail "$1: the reset left the intent record: $(cat "$intent")"
  cut_off_write  # the start's settling itself must not put it back either
  start_service windows
  [ -z "$(kesp_rules_of kesp)" ] || fail "$1: the start put back: $(kesp_rules_of kesp)"
  [ "$(enabled_now)" = false ] || fail "$1: enabled after the start"
  run enable
  expect_rc 0 "$1: enable"
  [ "$(kesp_rules_of kesp | sort)" = "$(stored_fw)" ] ||
    fail "$1: enable put back
$(kesp_rules_of kesp | sort)
stored
$(stored_fw)"
}

# 6. The service down.
[ "$(stored_fw | wc -l)" -ge 4 ] || fail "expected the stored rules of step 5: $(stored_fw)"
cut_off_write
run reset --yes --data-dir "$data"
expect_rc 0 "reset with the service down and a write cut off"
after_reset "reset with the service down"

# 7. The service hung, then killed while the reset waits for its answer: the reset goes on
# without it, does not call it running, and ends as a reset of a stopped service does.
cut_off_write
kill -STOP "$svc_pid"
timeout 60 "$kesp" --pipe "$pipe" reset --yes --data-dir "$data" >"$work/out" 2>"$work/err" &
reset_pid=$!
sleep 2
kill -KILL "$svc_pid"
wait "$svc_pid" 2>/dev/null
svc_pid=""
wait "$reset_pid"
rc=$?
out=$(cat "$work/out")
err=$(cat "$work/err")
expect_rc 0 "reset beside a service killed during it"
printf '%s\n%s\n' "$out" "$err" | grep -q 'is running' && fail "the killed service was reported running: $out $err"
printf '%s\n' "$out" | grep -Fxq -- "- $data/state.json set to enabled=false" ||
  fail "reset beside a killed service: $out"
after_reset "reset beside a killed service"
stop_service

# 8. A record that names another program's rule (a stored rule's name in other letter case, in
# its own group) and a stray rule of kesp's: the start removes only the stray one, and says so in
# the audit log and the service's log.
shadow=$(stored_fw | head -n 1)
shadow=${shadow^^}
"$simfw" add "$(rule_json "$shadow" 'Other Vendor')" || fail "kesp-simfw add $shadow"
"$simfw" add "$(rule_json 'kesp: stray' 'kesp')" || fail "kesp-simfw add kesp: stray"
printf '["rule","%s"]\n["rule","kesp: stray"]\n' "$shadow" >>"$intent"
start_service windows
has_rule "$shadow" || fail "the start removed another program's rule $shadow"
has_rule 'kesp: stray' && fail "the start left kesp: stray"
[ "$(kesp_rules_of kesp | sort)" = "$(stored_fw)" ] || fail "kesp rules after the start: $(kesp_rules_of kesp)"
cat "$data"/audit/*.jsonl | grep '"action":"write.settle"' | grep '"firewall_name":"kesp: stray"' |
  grep -q '"change":"removed"' || fail "no write.settle entry for kesp: stray"
grep -q "rule 'kesp: stray' removed after an interrupted firewall write" "$work/service.log" ||
  fail "the service's log does not name the removal"
stop_service

# 9. A data folder another user made first (any user may, under a folder open to all), with a
# state file whose snapshot has the firewall off and inbound allowed on every network: without
# the service the reset applies none of it and writes nothing into that folder, and kesp's rules
# go all the same.
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
listing() {  # every entry below the folder with its owner, mode, size and content
  (cd "$1" && find . -printf '%p %u %m %s\n' | sort && find . -type f -exec sha256sum {} + | sort)
}
hostile_state() {  # the service's state, turned on, with the firewall off in its snapshot
  python3 - "$data/state.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["settings"]["enabled"] = True
s["settings"]["profile"] = "low"
s["snapshot"] = {"taken_at": "2026-01-01T00:00:00Z", "policies": [
    {"network": n, "firewall_enabled": False, "default_inbound_action": "allow",
     "default_outbound_action": "allow"} for n in ("domain", "private", "public")]}
print(json.dumps(s))
PY
}
mkdir -m 1777 "$work/pub"
theirs="$work/pub/theirs"
as_nobody mkdir "$theirs"
hostile_state | as_nobody tee "$theirs/state.json" >/dev/null
"$simfw" add "$(rule_json 'kesp: theirs' 'kesp')" || fail "kesp-simfw add kesp: theirs"
policies_before=$("$simfw" policies)
theirs_before=$(listing "$theirs")
run reset --yes --data-dir "$theirs"
expect_rc 1 "reset of a folder another user made"
[ "$err" = "error: $theirs passed over (owned by another account): nothing in it was read or written, and nothing was disabled (E_INTERNAL)" ] ||
  fail "reset of a folder another user made: $err"
[ "$("$simfw" policies)" = "$policies_before" ] ||
  fail "the reset applied the snapshot of another user's state file: $("$simfw" policies)"
[ "$(listing "$theirs")" = "$theirs_before" ] || fail "the reset wrote into the folder another user made:
$(listing "$theirs")"
has_rule 'kesp: theirs' && fail "the reset of a folder another user made left kesp's rule"
printf '%s\n' "$out" | grep -q 'stays disabled' && fail "nothing was disabled, yet: $out"

# 10. Under umask 000 nothing the reset makes is writable by others, and the next start keeps
# its audit entry rather than setting the audit folder aside.
rm -rf "$data/audit"
(umask 000 && "$kesp" --pipe "$pipe" reset --yes --data-dir "$data") >"$work/out" 2>&1 ||
  fail "reset under umask 000: $(cat "$work/out")"
writable=$(find "$data" -perm -o+w -printf '%p %m\n')
[ -z "$writable" ] || fail "the reset under umask 000 made what others may write: $writable"
start_service windows
run --json audit --action reset --client cli
expect_rc 0 "audit after the reset under umask 000"
[ "$(json_get "$out" 'len(r["items"]) if isinstance(r, dict) else len(r)')" = 1 ] ||
  fail "the reset's audit entry is not in 'kesp audit': $out"
[ ! -e "$data/untrusted" ] || fail "the start set aside: $(find "$data/untrusted")"
run enable
expect_rc 0 "enable after the reset under umask 000"
stop_service

# 11. A reset cut off after it left its request, with kesp's rules still in the firewall: before
# it wrote state.json the next start finishes it (disabled, the rules off the firewall and kept
# stored, an audit entry and a log line); after it, the next reset does and says so.
request="$data/reset-request.json"
plant_request() { printf '{"requested_at":"2026-12-28T00:00:00Z","pid":4141}\n' >"$request"; }
[ "$(kesp_rules_of kesp | wc -l)" -ge 4 ] || fail "expected kesp's rules in the firewall: $(kesp_rules_of kesp)"
held=$(kesp_rules_of kesp | wc -l)
stored_before=$(stored_fw)
plant_request
start_service windows
[ "$(enabled_now)" = false ] || fail "the start after a cut-off reset left kesp enabled"
[ -z "$(kesp_rules_of kesp)" ] || fail "the start after a cut-off reset left: $(kesp_rules_of kesp)"
[ ! -e "$request" ] || fail "the start after a cut-off reset left its request"
[ "$(stored_fw)" = "$stored_before" ] || fail "stored after the finished reset: $(stored_fw)"
cat "$data"/audit/*.jsonl | grep '"action":"reset"' | grep '"kind":"service"' |
  grep -q "\"removed\":$held" || fail "no reset entry of the service removing $held rules"
grep -q "kesp reset finished: $held rule(s) of group 'kesp' removed from the firewall" "$work/service.log" ||
  fail "the service's log does not say it finished the reset"
run enable
expect_rc 0 "enable after the start finished a reset"
[ "$(kesp_rules_of kesp | sort)" = "$stored_before" ] || fail "enable put back: $(kesp_rules_of kesp)"
stop_service
python3 - "$data/state.json" <<'PY' || fail "cannot prepare state.json"
import json, sys
s = json.load(open(sys.argv[1]))
s["settings"]["enabled"] = False
json.dump(s, open(sys.argv[1], "w"))
PY
plant_request
run reset --yes --data-dir "$data"
expect_rc 0 "the reset after a cut-off one"
printf '%s\n' "$out" | grep -Fxq -- "- an earlier kesp reset was cut off before it finished ($request); this one finishes it" ||
  fail "the reset after a cut-off one: $out"
[ -z "$(kesp_rules_of kesp)" ] || fail "the reset after a cut-off one left: $(kesp_rules_of kesp)"
[ ! -e "$request" ] || fail "the reset after a cut-off one left the request"

# 12. What the reset says: a service on this folder but another pipe is named with the --pipe to
# use, and the advice fits a console service; a state file left unchanged is never reported as
# kesp staying disabled. (The reset killed beside a hung service is durable_e2e.py's probe.)
start_service windows
"$kesp" --pipe elsewhere reset --yes --data-dir "$data" >"$work/out" 2>"$work/err"
rc=$?
err=$(cat "$work/err")
expect_rc 1 "reset beside a service on another pipe"
[ "$err" = "error: kesp-service is running on $data but not on pipe 'elsewhere': name its pipe with --pipe ('kesp --pipe NAME reset'), or stop it ('kesp service stop', or Ctrl+C where it runs in a console) and reset again (E_INTERNAL)" ] ||
  fail "reset beside a service on another pipe: $err"
stop_service
cp "$data/state.json" "$work/state.json.kept"
printf '{broken' >"$data/state.json"
run reset --yes --data-dir "$data"
expect_rc 1 "reset of a broken state file"
printf '%s\n' "$out" | grep -q 'stays disabled' && fail "a state file left unchanged reported as disabled: $out"
[ "$(cat "$data/state.json")" = '{broken' ] || fail "the broken state file changed"
[ ! -e "$request" ] || fail "the reset of a broken state file left its request"
cp "$work/state.json.kept" "$data/state.json"

# 13. A reset that finds no state file writes nothing: no data folder, no audit folder, no file of
# the simulated firewall (here without ProgramData set to a folder that holds one).
for made in no yes; do
  root="$work/root-$made"
  [ "$made" = yes ] && mkdir -p "$root/kesp"
  (unset KESP_SIM_FIREWALL && ProgramData="$root" "$kesp" --pipe "$pipe" reset --yes) >"$work/out" 2>&1
  rc=$?
  expect_rc 1 "reset without a state file ($made folder)"
  if [ "$made" = yes ]; then
    [ "$(cd "$root" && find . | sort | tr '\n' ' ')" = ". ./kesp " ] ||
      fail "the reset without a state file wrote: $(cd "$root" && find .)"
  else
    [ ! -e "$root" ] || fail "the reset without a state file made: $(find "$root")"
  fi
done

# 14. A state file another user owns, in the service's own folder: the reset applies none of it
# and leaves it as it is; the next start sets it aside and stays disabled, as the request asks.
hostile_state >"$work/hostile.json"
cp "$work/hostile.json" "$data/state.json"
chown 65534:65534 "$data/state.json"
policies_before=$("$simfw" policies)
run reset --yes --data-dir "$data"
expect_rc 1 "reset of a state file another user owns"
[ "$("$simfw" policies)" = "$policies_before" ] ||
  fail "the reset applied the snapshot of a state file another user owns"
cmp -s "$work/hostile.json" "$data/state.json" || fail "the reset wrote the state file another user owns"
[ -e "$request" ] || fail "no request beside a state file another user owns"
printf '%s\n' "$out" | grep -q "^kesp stays disabled until 'kesp enable'.$" ||
  fail "reset of a state file another user owns: $out"
start_service windows
[ "$(enabled_now)" = false ] || fail "the start after the reset of another user's state file is enabled"
[ ! -e "$request" ] || fail "the start left the request"
find "$data/untrusted" -name state.json | grep -q . || fail "the start did not set the state file aside"
stop_service

if [ "$failures" -ne 0 ]; then
  echo "--- service output:"
  cat "$work/service.log"
  echo "$failures failure(s)"
  exit 1
fi
echo "reset e2e: all checks passed"
