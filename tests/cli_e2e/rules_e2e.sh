#!/usr/bin/env bash
# The rules commands of kesp against kesp-service on the memory backend, with a private data
# directory and pipe. Usage: rules_e2e.sh BIN_DIR. Exit 77 (skipped) while kesp-service is not
# built.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup rules "${1-}"
start_service memory

# Create.
run rules add --name web --direction out --action allow --program 'C:\Apps\web.exe' \
  --protocol tcp --remote-ports 443
expect_rc 0 "rules add"
id=$(printf '%s\n' "$out" | awk '$1 == "id" { print $2; exit }')
[ -n "$id" ] || fail "rules add printed no id line: $out"
printf '%s\n' "$out" | grep -Eq '^name +web$' || fail "rules add: no name line: $out"
printf '%s\n' "$out" | grep -Fiq 'C:\Apps\web.exe' || fail "rules add: no program: $out"
printf '%s\n' "$out" | grep -Eq '^remote_ports +443$' || fail "rules add: no remote ports: $out"

# The table.
run rules list
expect_rc 0 "rules list"
header=$(printf '%s\n' "$out" | head -n 1)
printf '%s\n' "$header" |
  grep -Eq '^ID +OWNER +ORIGIN +DIR +ACTION +ON +PROTO +NAME +PROGRAM$' ||
  fail "rules list: header is '$header'"
printf '%s\n' "$out" |
  grep -Eiq "^$id +kesp +manual +out +allow +yes +tcp +web +C:\\\\Apps\\\\web\\.exe$" ||
  fail "rules list: no row for $id: $out"
printf '%s\n' "$out" | tail -n 1 | grep -Eq '^[0-9]+ of [0-9]+ rule\(s\)$' ||
  fail "rules list: no count line: $out"

# JSON: the reply alone, pretty, in the service's order.
run --json rules list
expect_rc 0 "rules list --json"
[ "$(printf '%s\n' "$out" | head -n 1)" = "{" ] || fail "rules list --json: not one document: $out"
[ "$(printf '%s\n' "$out" | tail -n 1)" = "}" ] || fail "rules list --json: trailing text: $out"
printf '%s\n' "$out" | grep -q ' of .* rule(s)' && fail "rules list --json printed the count line"
printf '%s\n' "$out" | grep -Fq "\"id\": \"$id\"" || fail "rules list --json: no $id: $out"

# One rule, as text and as JSON.
run rules show "$id"
expect_rc 0 "rules show"
printf '%s\n' "$out" | grep -Eq "^id +$id$" || fail "rules show: no id line: $out"
printf '%s\n' "$out" | grep -Eq '^direction +out$' || fail "rules show: no direction: $out"

# The short id of the firewall name "kesp: … [85c02b81]" finds the rule.
run rules show "${id:0:8}"
expect_rc 0 "rules show with the short id"
printf '%s\n' "$out" | grep -Eq "^id +$id$" || fail "rules show ${id:0:8}: $out"
run rules show 00000000
expect_rc 1 "rules show with an unknown short id, as with an unknown full one"
[ "$(printf '%s\n' "$err" | head -n 1)" = "error: no kesp rule has an id beginning with '00000000' (the full ids are in 'kesp rules list') (E_NOT_FOUND)" ] ||
  fail "rules show 00000000: $err"

run rules show "$id" --json
expect_rc 0 "rules show --json"
[ "$(printf '%s\n' "$out" | sed -n 2p)" = "  \"id\": \"$id\"," ] ||
  fail "rules show --json: id is not the first key: $out"
printf '%s\n' "$out" | grep -Fiq '"program": "C:\\Apps\\web.exe"' ||
  fail "rules show --json: program: $out"
revision=$(printf '%s\n' "$out" | sed -n 's/^  "revision": \([0-9][0-9]*\),\{0,1\}$/\1/p')
[ -n "$revision" ] || fail "rules show --json: no revision: $out"

# Optimistic locking: the current revision goes through, the old one afterwards is refused.
run rules set "$id" --remote-ports 8443 --revision "$revision"
expect_rc 0 "rules set with the current revision"
printf '%s\n' "$out" | grep -Eq '^remote_ports +8443$' || fail "rules set: not changed: $out"
run rules set "$id" --remote-ports 9443 --revision "$revision"
expect_rc 1 "rules set with a stale revision"
printf '%s\n' "$err" | head -n 1 | grep -Eq '\(E_CONFLICT\)$' ||
  fail "rules set stale: no E_CONFLICT: $err"
[ -z "$out" ] || fail "rules set stale: printed on stdout: $out"

run rules set "$id"
expect_rc 2 "rules set with nothing to change"
[ "$err" = "error: nothing to change (E_INVALID_ARGUMENT)" ] || fail "rules set empty: $err"

run rules disable "$id"
expect_rc 0 "rules disable"
printf '%s\n' "$out" | grep -Eq '^enabled +no$' || fail "rules disable: $out"

# A rule that is not there, and a text that is no rule id.
gone=00000000-0000-4000-8000-000000000000
run rules show "$gone"
expect_rc 1 "rules show $gone"
[ "$(printf '%s\n' "$err" | head -n 1)" = "error: rule '$gone' not found (E_NOT_FOUND)" ] ||
  fail "rules show $gone: $err"
printf '%s\n' "$err" | sed -n 2p | grep -q '^details: {' || fail "rules show $gone: details: $err"
[ -z "$out" ] || fail "rules show $gone printed on stdout: $out"
run rules show nope
expect_rc 2 "rules show nope"
[ "$err" = "error: 'nope' is not a rule id (the ids are UUIDs, foreign: and unmanaged: ids, or the 8 hex digits in the bracket of a kesp rule's firewall name, as 'kesp rules list' lists them) (E_INVALID_ARGUMENT)" ] ||
  fail "rules show nope: $err"

# Delete.
run rules rm "$id"
expect_rc 0 "rules rm"
[ "$out" = "deleted $id" ] || fail "rules rm: $out"
run rules show "$id"
expect_rc 1 "rules show after rm"

# A right-to-left override in a name is shown escaped in text, so the name cannot pass for another;
# JSON carries it as it is.
rlo=$(printf '\342\200\256')
run rules add --name "invoice${rlo}fdp.exe" --direction out --action block \
  --program 'C:\Apps\x.exe'
expect_rc 0 "rules add with a bidirectional control"
bidi_id=$(printf '%s\n' "$out" | awk '$1 == "id" { print $2; exit }')
for args in "rules show $bidi_id" "rules list" "rules show x${rlo}y"; do
  # shellcheck disable=SC2086
  run $args
  if LC_ALL=C grep -qF "$rlo" "$work/out" "$work/err"; then
    fail "kesp $args printed a raw U+202E"
  fi
  LC_ALL=C grep -qF 'invoice\u{202e}fdp.exe' "$work/out" ||
    LC_ALL=C grep -qF "'x\\u{202e}y' is not a rule id" "$work/err" ||
    fail "kesp $args: no escaped U+202E: $out $err"
done
run rules show "$bidi_id" --json
LC_ALL=C grep -qF "invoice${rlo}fdp.exe" "$work/out" || fail "rules show --json changed the name: $out"
run rules rm "$bidi_id"
expect_rc 0 "rules rm of the rule with a bidirectional control"

# Usage errors never reach the service and print nothing on stdout.
for args in "rules" "rules add --name x --direction out --action allow --for 5w" \
  "rules list --owner KESP" "rules add --name x --direction up --action allow" \
  "rules list --limit 1 --limit 2"; do
  # shellcheck disable=SC2086
  run $args
  expect_rc 2 "kesp $args"
  [ -z "$out" ] || fail "kesp $args printed on stdout: $out"
done

# The service gone: unreachable.
expect_unreachable rules list

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok: kesp rules against kesp-service"
