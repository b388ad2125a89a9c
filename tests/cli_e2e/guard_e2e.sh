#!/usr/bin/env bash
# The rule guard through kesp against kesp-service on the simulated system firewall, with
# kesp-simfw as the other program that adds rules behind the service's back. Usage:
# guard_e2e.sh BIN_DIR. Exit 77 (skipped) while kesp-service or kesp-simfw is not built.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup guard "${1-}" kesp-simfw
simfw="$bin/kesp-simfw"
export KESP_SIM_FIREWALL="$work/firewall.json"

rule_json() {  # rule_json NAME GROUP PORT
  printf '{"name":"%s","description":"","grouping":"%s","application":"C:\\\\Other\\\\app.exe",' "$1" "$2"
  printf '"service":null,"direction":"in","action":"allow","protocol":6,"local_ports":"%s",' "$3"
  printf '"remote_ports":"","remote_addresses":"","enabled":true,"profiles":2147483647}'
}

# Two rules of another program before the guard is on.
"$simfw" add "$(rule_json 'Other Agent' 'Other Vendor' 7000)" || fail "kesp-simfw add"
"$simfw" add "$(rule_json 'Other Updater' 'Other Vendor' 7001)" || fail "kesp-simfw add"

start_service windows

run guard
expect_rc 0 "guard (off)"
[ "$(printf '%s\n' "$out" | head -n 1)" = \
  "rule guard: off ('kesp guard on' accepts the current rules and reports later ones)" ] ||
  fail "guard report while off: $out"
printf '%s\n' "$out" | grep -qx 'trusted groups: (none)' || fail "no trusted-groups line: $out"

run guard on
expect_rc 0 "guard on"
[ "$out" = "rule guard on; 2 rule(s) of other programs accepted as they are" ] ||
  fail "guard on: $out"

run guard
expect_rc 0 "guard (on)"
printf '%s\n' "$out" | grep -qx 'rule guard: on, 2 accepted rule(s) of other programs' ||
  fail "guard report while on: $out"
[ "$(printf '%s\n' "$out" | sed -n '4,5p')" = "to review:
(none)" ] || fail "nothing should wait for review: $out"

# The other program adds a rule; the pass at the end of guard.set finds it.
"$simfw" add "$(rule_json 'Sneaky Listener' 'Sneaky' 4444)" || fail "kesp-simfw add"
run guard trust 'Trusted Vendor'
expect_rc 0 "guard trust"
[ "$out" = "rules of group 'Trusted Vendor' are accepted automatically" ] || fail "trust: $out"
run guard trust '  trusted vendor '
expect_rc 0 "guard trust again"
[ "$out" = "group 'trusted vendor' was already trusted; its rules are accepted automatically" ] ||
  fail "trust again: $out"

run guard
expect_rc 0 "guard (pending)"
printf '%s\n' "$out" | grep -qx 'trusted groups: Trusted Vendor' || fail "trusted groups: $out"
printf '%s\n' "$out" |
  grep -Eq '^ID +N +SINCE +DIR +ACTION +ON +PROTO +PORTS +GROUP +NAME +PROGRAM$' ||
  fail "no review table header: $out"
row=$(printf '%s\n' "$out" | grep 'Sneaky Listener')
id=$(printf '%s\n' "$row" | awk '{ print $1 }')
printf '%s\n' "$id" | grep -Eq '^review:[0-9a-f]{16}$' || fail "no review id in: $out"
printf '%s\n' "$row" | grep -Fq 'local 4444' || fail "ports cell: $row"
printf '%s\n' "$row" | grep -Fq 'C:\Other\app.exe' || fail "program cell: $row"
printf '%s\n' "$out" | grep -q 'Other Agent' && fail "an accepted rule is listed: $out"

# A rule in a trusted group (another case) is accepted at the next pass, not listed.
"$simfw" add "$(rule_json 'Trusted Thing' 'TRUSTED VENDOR' 5000)" || fail "kesp-simfw add"
audits_before=$("$kesp" --pipe "$pipe" --json audit --limit 1000 | grep -c '"action"')
run guard untrust ' nobody '
expect_rc 0 "guard untrust of an untrusted group"
[ "$out" = "group 'nobody' was not trusted; nothing changed" ] || fail "untrust: $out"
audits_after=$("$kesp" --pipe "$pipe" --json audit --limit 1000 | grep -c '"action"')
[ "$audits_before" = "$audits_after" ] ||
  fail "an untrust that changed nothing was audited ($audits_before, then $audits_after)"
# An empty or blank group is never trusted, so it is refused, naming the field.
for blank in '' '   '; do
  run guard trust "$blank"
  expect_rc 2 "guard trust '$blank'"
  [ -z "$out" ] || fail "guard trust '$blank' printed: $out"
  printf '%s\n' "$err" | grep -Fqx 'error: the group name is empty (E_INVALID_ARGUMENT)' ||
    fail "guard trust '$blank': $err"
  printf '%s\n' "$err" | grep -Fqx 'details: {"field":"group"}' || fail "no field: $err"
done
# Trusting a trusted group again still saves the list, and its pass takes the new rule.
run guard trust 'Trusted Vendor'
expect_rc 0 "guard trust of a trusted group"
run --json guard
printf '%s\n' "$out" | grep -q 'Trusted Thing' && fail "a trusted rule waits for review: $out"
printf '%s\n' "$out" | grep -q '"accepted": 3' || fail "trusted rule not accepted: $out"

# A decision that fails part-way: what was done is printed before the error.
"$simfw" add "$(rule_json 'Good One' 'Other' 7100)" || fail "kesp-simfw add"
run guard trust 'Trusted Vendor'
run --json guard
good=$(printf '%s\n' "$out" | python3 -c '
import json, sys
v = json.load(sys.stdin)
print(next(p["id"] for p in v["pending"] if p["rule"]["name"] == "Good One"))')
run guard disable "$good" review:0000000000000000
expect_rc 1 "guard disable with a missing second id"
# Disabled, a rule has another fingerprint: the line names the id that 'guard enable' takes.
good_off=$("$kesp" --pipe "$pipe" --json guard | python3 -c '
import json, sys
v = json.load(sys.stdin)
print(next(d["id"] for d in v["disabled"] if d["rule"]["name"] == "Good One"))')
[ -n "$good_off" ] && [ "$good_off" != "$good" ] || fail "the disabled rule's id: '$good_off'"
[ "$out" = "1 item(s) disabled (1 firewall rule(s)); their ids are now $good_off; 'kesp guard enable <id>' turns them on again" ] ||
  fail "partial disable printed: $out"
printf '%s\n' "$err" | head -n 1 |
  grep -Fqx "error: pending rule 'review:0000000000000000' not found (E_NOT_FOUND)" ||
  fail "partial disable error: $err"
"$simfw" list | grep 'Good One' | grep -q '"enabled":false' ||
  fail "the first rule of a partial disable is not disabled: $("$simfw" list)"

# Decisions.
run guard disable "$id"
expect_rc 0 "guard disable"
printf '%s\n' "$out" |
  grep -Eqx "1 item\(s\) disabled \(1 firewall rule\(s\)\); their ids are now review:[0-9a-f]{16}; 'kesp guard enable <id>' turns them on again" ||
  fail "disable: $out"
printed_id=$(printf '%s\n' "$out" | grep -o 'review:[0-9a-f]\{16\}')
[ "$printed_id" != "$id" ] || fail "disable printed the id it was given: $out"
"$simfw" list | grep 'Sneaky Listener' | grep -q '"enabled":false' ||
  fail "the rule is not disabled in the store: $("$simfw" list)"
run guard
printf '%s\n' "$out" | grep -qx "disabled by the guard ('kesp guard enable <id>'):" ||
  fail "no disabled section: $out"
off_id=$(printf '%s\n' "$out" | sed -n '/^disabled by the guard/,$p' | grep 'Sneaky Listener' |
  awk '{ print $1 }')
[ -n "$off_id" ] || fail "no disabled entry: $out"
[ "$off_id" = "$printed_id" ] || fail "disable printed $printed_id; 'kesp guard' shows $off_id"
run guard enable "$printed_id"
expect_rc 0 "guard enable"
[ "$out" = "1 item(s) enabled again (1 firewall rule(s))" ] || fail "enable: $out"
"$simfw" list | grep 'Sneaky Listener' | grep -q '"enabled":true' ||
  fail "the rule is not enabled in the store: $("$simfw" list)"

# A text that is no review id is refused before the call, naming what lists the ids; the other
# refusals come from the service, with its texts.
run guard accept 'review:nothex'
expect_rc 2 "guard accept of a bad id"
printf '%s\n' "$err" | grep -Fq "'review:nothex' is not a review id (the ids are review:<16 hex digits> ids, as 'kesp guard' lists them)" || fail "bad id: $err"
run guard accept
expect_rc 2 "guard accept without ids"
run guard accept --all
expect_rc 0 "guard accept --all"
[ "$out" = "0 item(s) accepted" ] || fail "accept --all: $out"
# dev.foreign_rule belongs to the memory backend.
raw=$(rpc dev.foreign_rule '{"remove": "Sneaky Listener"}' |
  python3 -c 'import json, sys; e = json.load(sys.stdin); print(e["data"]["code"], e["message"])')
[ "$raw" = "E_UNSUPPORTED dev.foreign_rule is only available with the memory backend" ] ||
  fail "dev.foreign_rule on the windows backend: $raw"

run guard off
expect_rc 0 "guard off"
[ "$out" = "rule guard off; pending reviews were cleared" ] || fail "guard off: $out"

if [ "$failures" -ne 0 ]; then
  echo "service log:"
  cat "$work/service.log"
  exit 1
fi
echo "PASS"
