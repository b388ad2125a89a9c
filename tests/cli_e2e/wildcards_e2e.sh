#!/usr/bin/env bash
# The wildcards commands of kesp against kesp-service on the memory backend, with a private data
# directory and pipe. Usage: wildcards_e2e.sh BIN_DIR. Exit 77 (skipped) while kesp-service is not
# built.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup wildcards "${1-}"
start_service memory

# No program file exists on this machine under a Windows path, so every wildcard here derives no
# rule and every preview finds nothing.

run wildcards list
expect_rc 0 "wildcards list of none"
[ "$out" = "(none)" ] || fail "wildcards list of none: $out"

# Preview: a folder that does not exist, a broad pattern, and the reply alone with --json.
run wildcards preview 'D:\Work\kesp-e2e\**\bin\*.exe'
expect_rc 0 "wildcards preview"
[ "$out" = "base:  D:\\Work\\kesp-e2e
0 match(es)" ] || fail "wildcards preview: $out"
run wildcards preview 'C:\*\*.exe' --limit 5
expect_rc 0 "wildcards preview of a broad pattern"
[ "$out" = "base:  C:\\
broad: yes (creating it needs --confirm-broad)
0 match(es)" ] || fail "wildcards preview broad: $out"
run --json wildcards preview 'C:\*\*.exe'
expect_rc 0 "wildcards preview --json"
[ "$(printf '%s\n' "$out" | head -n 1)" = "{" ] && [ "$(printf '%s\n' "$out" | tail -n 1)" = "}" ] ||
  fail "wildcards preview --json: not one document: $out"
printf '%s\n' "$out" | grep -Fq '"broad": true' || fail "wildcards preview --json: $out"
printf '%s\n' "$out" | grep -q 'match(es)' && fail "wildcards preview --json printed text: $out"

# Create.
run wildcards add --name build 'D:\Work\kesp-e2e\**\bin\*.exe' --direction OUT --priority=-3 \
  --protocol tcp --remote-ports 443
expect_rc 0 "wildcards add"
id=$(printf '%s\n' "$out" | awk '$1 == "id" { print $2; exit }')
[ -n "$id" ] || fail "wildcards add printed no id line: $out"
printf '%s\n' "$out" | grep -Eq '^name +build$' || fail "wildcards add: no name line: $out"
printf '%s\n' "$out" | grep -Eq '^priority +-3$' || fail "wildcards add: no priority: $out"
printf '%s\n' "$out" | grep -Eq '^enabled +yes$' || fail "wildcards add: not enabled: $out"

run wildcards add --name wide 'C:\*\*.exe'
expect_rc 2 "wildcards add of a broad pattern without --confirm-broad"
printf '%s\n' "$err" | head -n 1 | grep -Eq '\(E_BROAD_PATTERN_UNCONFIRMED\)$' ||
  fail "wildcards add broad: $err"
[ -z "$out" ] || fail "wildcards add broad printed on stdout: $out"
run wildcards add --name wide 'C:\*\*.exe' --confirm-broad --disabled
expect_rc 0 "wildcards add --confirm-broad --disabled"
printf '%s\n' "$out" | grep -Eq '^enabled +no$' || fail "wildcards add --disabled: $out"

# The table.
run wildcards list
expect_rc 0 "wildcards list"
[ "$(printf '%s\n' "$out" | head -n 1)" = \
  "ID                                    NAME   DIR  ACTION  PRIO  ON   DERIVED  PATTERN" ] ||
  fail "wildcards list: header: $out"
printf '%s\n' "$out" |
  grep -Eq "^$id +build +out +allow +-3 +yes +0 +D:\\\\Work\\\\kesp-e2e\\\\\\*\\*\\\\bin\\\\\\*\\.exe$" ||
  fail "wildcards list: no row for build: $out"
printf '%s\n' "$out" | grep -Eq '^[0-9a-f-]{36} +wide +out +allow +0 +no +0 +C:' ||
  fail "wildcards list: no row for wide: $out"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 3 ] || fail "wildcards list: not 3 lines: $out"

# Lookups by name, in any letter case, and by id.
for who in build BUILD "$id"; do
  run wildcards show "$who"
  expect_rc 0 "wildcards show $who"
  printf '%s\n' "$out" | grep -Eq "^id +$id$" || fail "wildcards show $who: $out"
done
run --json wildcards show build
[ "$(printf '%s\n' "$out" | sed -n 2p)" = "  \"id\": \"$id\"," ] ||
  fail "wildcards show --json: id is not the first key: $out"
revision=$(printf '%s\n' "$out" | sed -n 's/^  "revision": \([0-9][0-9]*\),\{0,1\}$/\1/p')
[ -n "$revision" ] || fail "wildcards show --json: no revision: $out"

# Nothing to change: a usage error before any connection, so no service is needed for it.
run wildcards set build
expect_rc 2 "wildcards set with nothing to change"
[ "$err" = "error: nothing to change (E_INVALID_ARGUMENT)" ] || fail "wildcards set empty: $err"
[ -z "$out" ] || fail "wildcards set empty printed on stdout: $out"
"$kesp" --pipe no-such-service wildcards set build --revision 3 --confirm-broad \
  >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 2 ] && [ "$(cat "$work/err")" = "error: nothing to change (E_INVALID_ARGUMENT)" ] ||
  fail "wildcards set empty without a service: exit $rc, $(cat "$work/err")"

# Change by name with optimistic locking: the current revision goes through, then it is stale.
run wildcards set Build --name builds --priority 7 --revision "$revision"
expect_rc 0 "wildcards set with the current revision"
printf '%s\n' "$out" | grep -Eq "^id +$id$" || fail "wildcards set: another wildcard: $out"
printf '%s\n' "$out" | grep -Eq '^name +builds$' || fail "wildcards set: not renamed: $out"
printf '%s\n' "$out" | grep -Eq '^priority +7$' || fail "wildcards set: priority: $out"
run wildcards set builds --priority 8 --revision "$revision"
expect_rc 1 "wildcards set with a stale revision"
printf '%s\n' "$err" | head -n 1 | grep -Eq '\(E_CONFLICT\)$' || fail "wildcards set stale: $err"
[ -z "$out" ] || fail "wildcards set stale printed on stdout: $out"
run wildcards set build --priority 8
expect_rc 1 "wildcards set under the old name"
[ "$(printf '%s\n' "$err" | head -n 1)" = "error: wildcard 'build' not found (E_NOT_FOUND)" ] ||
  fail "wildcards set old name: $err"

run wildcards disable builds
expect_rc 0 "wildcards disable"
printf '%s\n' "$out" | grep -Eq '^enabled +no$' || fail "wildcards disable: $out"
run wildcards list
printf '%s\n' "$out" | grep -Eq "^$id +builds +out +allow +7 +no +0 " ||
  fail "wildcards list after disable: $out"
run wildcards enable "$id"
expect_rc 0 "wildcards enable"
printf '%s\n' "$out" | grep -Eq '^enabled +yes$' || fail "wildcards enable: $out"

# A wildcard that is not there: the lookup's error, nothing on stdout.
for sub in show enable disable rm; do
  run wildcards "$sub" nope
  expect_rc 1 "wildcards $sub nope"
  [ "$(printf '%s\n' "$err" | head -n 1)" = "error: wildcard 'nope' not found (E_NOT_FOUND)" ] ||
    fail "wildcards $sub nope: $err"
  [ -z "$out" ] || fail "wildcards $sub nope printed on stdout: $out"
done

# A right-to-left override in a name is shown escaped; JSON carries it as it is.
rlo=$(printf '\342\200\256')
run wildcards add --name "inv${rlo}exe.txt" 'D:\Work\kesp-e2e\x\*.exe'
expect_rc 0 "wildcards add with a bidirectional control"
for args in "wildcards list" "wildcards show inv${rlo}exe.txt" "wildcards rm inv${rlo}exe.txt"; do
  # shellcheck disable=SC2086
  run $args
  expect_rc 0 "kesp $args"
  if LC_ALL=C grep -qF "$rlo" "$work/out" "$work/err"; then
    fail "kesp $args printed a raw U+202E"
  fi
  LC_ALL=C grep -qF 'inv\u{202e}exe.txt' "$work/out" || fail "kesp $args: no escaped U+202E: $out"
done
[ "$out" = 'deleted wildcard inv\u{202e}exe.txt and 0 derived rule(s)' ] ||
  fail "wildcards rm of the escaped name: $out"

# Delete by name: the line names it as typed.
run wildcards rm BUILDS
expect_rc 0 "wildcards rm"
[ "$out" = "deleted wildcard BUILDS and 0 derived rule(s)" ] || fail "wildcards rm: $out"
run wildcards show "$id"
expect_rc 1 "wildcards show after rm"
run --json wildcards rm wide
expect_rc 0 "wildcards rm --json"
[ "$out" = '{
  "deleted": true,
  "derived_removed": 0
}' ] || fail "wildcards rm --json: $out"
run wildcards list
[ "$out" = "(none)" ] || fail "wildcards list after rm: $out"

# Usage errors never reach the service and print nothing on stdout.
for args in "wildcards" "wildcards add D:\\x\\*.exe" "wildcards add --name x" \
  "wildcards preview p --limit -1" "wildcards set x --revision=-1" "wildcards list x" \
  "wildcards add --name x p --priority 2147483648" "wildcards add --name x p --direction both"; do
  # shellcheck disable=SC2086
  run $args
  expect_rc 2 "kesp $args"
  [ -z "$out" ] || fail "kesp $args printed on stdout: $out"
done

# The service gone: unreachable.
expect_unreachable wildcards list

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok: kesp wildcards against kesp-service"
