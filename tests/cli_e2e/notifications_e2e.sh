#!/usr/bin/env bash
# Notifications through kesp against kesp-service on the memory backend, fed by kesp dev inject:
# the table and its notes, the four decisions and the rules they make, a service of a shared host,
# ignore, a second decision, learning mode with its excluded programs, the exceptions, the --json
# forms, and a decision while kesp is switched off.
# Usage: notifications_e2e.sh BIN_DIR. Exit 77 (skipped) while a program is not built.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup notifications "${1-}"

has() {  # has WHAT LINE: $out holds LINE exactly
  printf '%s\n' "$out" | grep -Fxq -- "$2" || fail "$1: no line '$2' in: $out"
}
matches() {  # matches WHAT REGEX: a line of $out matches REGEX
  printf '%s\n' "$out" | grep -Eq -- "$2" || fail "$1: no line like '$2' in: $out"
}
json_get() {  # json_get JSON PYTHON_EXPRESSION_OF_r [ARG...]: the ARGs from sys.argv[3]
  python3 -c 'import json, sys; r = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$@"
}
# notification_of PROGRAM [INJECT_ARG...]: injects an outbound attempt of PROGRAM to
# 203.0.113.5:443 (unless INJECT_ARGs give another endpoint) and sets $nid to the id of its
# notification once the service's intake has raised it (at a tick). Fails after ten seconds.
notification_of() {
  local program=$1
  shift
  if [ $# -eq 0 ]; then set -- 203.0.113.5 443; fi
  run dev inject "$program" "$@"
  expect_rc 0 "dev inject $program"
  nid=""
  for _ in $(seq 100); do
    run --json notifications
    nid=$(json_get "$out" \
      'next((n["id"] for n in r["items"] if n["program"] == sys.argv[3]), "")' "$program")
    [ -n "$nid" ] && return 0
    sleep 0.1
  done
  fail "no notification of $program: $out"
}
# rule_of ID: sets $rule to the text of 'kesp rules show ID'.
rule_of() {
  run rules show "$1"
  expect_rc 0 "rules show $1"
  rule=$out
}

start_service memory --no-downloads

run profile set medium
expect_rc 0 "profile set medium"

# 1. The table: "(none)" when empty, then one row with REMOTE and an empty PUBLISHER.
run notifications
expect_rc 0 "notifications (empty)"
[ "$out" = "(none)" ] || fail "empty notifications: $out"
notification_of 'C:\Apps\a.exe'
run notifications
expect_rc 0 "notifications"
matches "notifications" '^ID +LAST +N +REMOTE +PUBLISHER +PROGRAM$'
matches "notifications" "^$nid +[0-9-]+ [0-9:]+ UTC +1 +203\.0\.113\.5:443 +- +C:\\\\Apps\\\\a\.exe$"

# 2. The four decisions, each on its own program, and the rules they leave.
decide() {  # decide PROGRAM DECISION [OPTION...]: decides a fresh notification; sets $rid
  local program=$1 decision=$2
  shift 2
  if [ "$program" != 'C:\Apps\a.exe' ]; then notification_of "$program"; fi
  run notifications "$decision" "$nid" "$@"
  expect_rc 0 "notifications $decision $*"
  rid=$(printf '%s\n' "$out" | sed -nE "s/^$decision: rule '[^']*' \(([0-9a-f-]{36})\)$/\1/p")
  [ -n "$rid" ] || fail "notifications $decision $*: $out"
}
decide 'C:\Apps\a.exe' allow
rule_of "$rid"
printf '%s\n' "$rule" | grep -Eq '^(expires_at|until_restart) ' && fail "a permanent rule expires: $rule"
first=$nid
decide 'C:\Apps\b.exe' allow --for 5m
rule_of "$rid"
printf '%s\n' "$rule" | grep -Eq '^expires_at +[0-9-]+ [0-9:]+ UTC$' || fail "allow --for 5m: $rule"
printf '%s\n' "$rule" | grep -Fxq 'description       allow from a notification (5 min)' ||
  fail "allow --for 5m description: $rule"
decide 'C:\Apps\c.exe' block --for 1h
rule_of "$rid"
printf '%s\n' "$rule" | grep -Eq '^expires_at +[0-9-]+ [0-9:]+ UTC$' || fail "block --for 1h: $rule"
printf '%s\n' "$rule" | grep -Eq '^action +block$' || fail "block --for 1h action: $rule"
decide 'C:\Apps\d.exe' allow --until-restart
rule_of "$rid"
printf '%s\n' "$rule" | grep -Eq '^until_restart +yes$' || fail "allow --until-restart: $rule"

# A service of a shared host names the rule after the service.
notification_of 'C:\Windows\System32\svchost.exe' 203.0.113.7 53 --pid 4711
run notifications block "$nid" --service dnscache
expect_rc 0 "block --service dnscache"
printf '%s\n' "$out" | grep -Eq "^block: rule 'svchost\.exe \(dnscache\)' \([0-9a-f-]{36}\)$" ||
  fail "block --service dnscache: $out"

notification_of 'C:\Apps\e.exe'
run notifications ignore "$nid"
expect_rc 0 "ignore"
[ "$out" = "ignored: no rule, and no notification about this program for 10 minutes (a restart of the service forgets it)" ] ||
  fail "ignore: $out"

# Deciding the same notification again.
run notifications allow "$first"
expect_rc 1 "allow a decided notification"
printf '%s\n' "$err" | grep -Fxq "error: notification '$first' not found (E_NOT_FOUND)" ||
  fail "allow again: $err"
run --json notifications allow "$first" --for 5m --until-restart
expect_rc 2 "--for with --until-restart"

run --json notifications
[ "$(json_get "$out" 'len(r["items"])')" = 0 ] || fail "decided notifications remain: $out"

# Switched off, the table says so first.
run notifications off
expect_rc 0 "notifications off"
[ "$out" = "notifications off" ] || fail "notifications off: $out"
run notifications
[ "$out" = "notifications are off ('kesp notifications on')
(none)" ] || fail "the off line does not come first: $out"
run --json notifications
[ "$(json_get "$out" 'r["enabled"]')" = False ] || fail "--json notifications while off: $out"
printf '%s\n' "$out" | grep -q "notifications are off" && fail "--json printed the note: $out"
run notifications on
expect_rc 0 "notifications on"
[ "$out" = "notifications on" ] || fail "notifications on: $out"

# 3. Learning mode: the note only outside medium, a learned rule, its exclusion and its undoing.
run profile set low
expect_rc 0 "profile set low"
run notifications learn on --hours 24
expect_rc 0 "learn on outside medium"
matches "learn on" '^learning: on until [0-9-]+ [0-9:]+ UTC: signed programs are allowed automatically$'
has "learn on outside medium" "  note: learning only acts in profile medium ('kesp profile set medium')"
run profile set medium
expect_rc 0 "profile set medium again"
run notifications learn on --hours 24
expect_rc 0 "learn on in medium"
matches "learn on in medium" '^learning: on until [0-9-]+ [0-9:]+ UTC: signed programs are allowed automatically$'
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "learn on in medium printed a note: $out"

run dev inject 'C:\Tools\curl.exe' 203.0.113.5 443
expect_rc 0 "dev inject curl"
for _ in $(seq 100); do
  run notifications learn
  printf '%s\n' "$out" | grep -Fxq "1 learned rule(s) ('kesp rules list --origin learning')" && break
  sleep 0.1
done
has "notifications learn" "1 learned rule(s) ('kesp rules list --origin learning')"
printf '%s\n' "$out" | grep -q "never learned" && fail "an exclusion before any deletion: $out"
run --json notifications learn
expect_rc 0 "--json notifications learn"
[ "$(json_get "$out" '(r["learning"], "total" in r, "items" in r)')" = "(True, False, False)" ] ||
  fail "--json notifications learn is not the settings alone: $out"

run --json rules list --origin learning
learned=$(json_get "$out" 'r["items"][0]["id"]')
run rules rm "$learned"
expect_rc 0 "rules rm of the learned rule"
run notifications learn
expect_rc 0 "notifications learn after rm"
has "learn after rm" "0 learned rule(s) ('kesp rules list --origin learning')"
[ "$(printf '%s\n' "$out" | tail -n 2)" = "never learned (their learned rule was deleted):
  C:\\Tools\\curl.exe" ] || fail "the excluded program: $out"
run notifications learn include 'c:/tools/CURL.EXE'
expect_rc 0 "learn include"
run notifications learn
printf '%s\n' "$out" | grep -q "never learned" && fail "learn include kept the exclusion: $out"
run notifications learn include 'C:\x.exe'
expect_rc 2 "learn include of a program that is not excluded"
printf '%s\n' "$err" | grep -Fxq "error: 'C:\\x.exe' is not excluded from learning (E_INVALID_ARGUMENT)" ||
  fail "learn include C:\\x.exe: $err"
run notifications learn off
expect_rc 0 "learn off"
[ "$out" = "learning: off: every new program opens a notification" ] || fail "learn off: $out"

# 4. Exceptions.
run notifications exceptions
expect_rc 0 "exceptions (none)"
[ "$out" = "no notification exceptions ('kesp notifications exceptions add <path or pattern>')" ] ||
  fail "exceptions (none): $out"
run notifications exceptions add 'C:\Games\**'
expect_rc 0 "exceptions add"
[ "$out" = "1 notification exception(s) added" ] || fail "exceptions add: $out"
run notifications exceptions
[ "$out" = "never notify (attempts stay blocked and logged):
  C:\\Games\\**" ] || fail "exceptions: $out"
run --json notifications exceptions
[ "$(json_get "$out" 'r')" = "{'exceptions': ['C:\\\\Games\\\\**']}" ] ||
  fail "--json exceptions: $out"
state_before=$(md5sum <"$work/data/state.json")
run notifications exceptions remove 'C:\Other\**'
expect_rc 2 "exceptions remove of an absent entry"
printf '%s\n' "$err" | grep -Fxq "error: none of these entries is an exception (E_INVALID_ARGUMENT)" ||
  fail "remove absent: $err"
[ -z "$out" ] || fail "remove absent printed: $out"
[ "$(md5sum <"$work/data/state.json")" = "$state_before" ] || fail "remove absent wrote the state"
run notifications exceptions remove ' c:\games\** '
expect_rc 0 "exceptions remove"
[ "$out" = "1 notification exception(s) removed" ] || fail "exceptions remove: $out"
run --json notifications exceptions add 'C:\Games\**'
expect_rc 0 "--json exceptions add"
[ "$(json_get "$out" 'r["notify_exceptions"]')" = "['C:\\\\Games\\\\**']" ] ||
  fail "--json exceptions add: $out"

# 5. kesp switched off: a decision is refused until it is switched on again.
notification_of 'C:\Apps\f.exe'
[ "$(rpc service.set_enabled '{"enabled": false}')" = '{"enabled": false}' ] ||
  fail "service.set_enabled false"
run notifications allow "$nid"
expect_rc 1 "allow while disabled"
[ "$err" = "error: kesp is disabled (after a reset); run 'kesp enable' in an elevated shell (E_DISABLED)" ] ||
  fail "allow while disabled: $err"
[ "$(rpc service.set_enabled '{"enabled": true}')" = '{"enabled": true}' ] ||
  fail "service.set_enabled true"
run notifications allow "$nid"
expect_rc 0 "allow after switching on"

expect_unreachable notifications

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "PASS"
