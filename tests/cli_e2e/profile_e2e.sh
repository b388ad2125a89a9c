#!/usr/bin/env bash
# The profile commands of kesp against kesp-service on the memory backend, with a private data
# directory and pipe. Usage: profile_e2e.sh BIN_DIR. Exit 77 (skipped) while kesp-service is not
# built.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup profile "${1-}"
start_service memory

has() {  # has WHAT LINE: $out holds LINE exactly
  printf '%s\n' "$out" | grep -Fxq -- "$2" || fail "$1: no line '$2' in: $out"
}
not_managed="profile: not managed (kesp does not change firewall on/off or default actions)"

run profile
expect_rc 0 "profile"
has "profile" "$not_managed"
has "profile" "  domain   firewall on   inbound block  outbound allow"
has "profile" "  private  firewall on   inbound block  outbound allow"
has "profile" "  public   firewall on   inbound block  outbound allow"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 4 ] || fail "profile: more than four lines: $out"

run profile set medium
expect_rc 0 "profile set medium"
has "profile set medium" "profile: medium (applied)"
has "profile set medium" "  domain   firewall on   inbound block  outbound block"
printf '%s\n' "$out" |
  grep -Eq "^original state saved [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC \(restored by 'kesp profile release' or 'kesp reset'\)$" ||
  fail "profile set medium: no saved-state line: $out"

run profile set high --for 30m
expect_rc 0 "profile set high --for 30m"
has "profile set high" "profile: high (applied)"
printf '%s\n' "$out" |
  grep -Eq "^  returns to medium at [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC \('kesp profile set high' keeps it\)$" ||
  fail "profile set high --for 30m: no return line: $out"

run rules list
expect_rc 0 "rules list with profile high"
printf '%s\n' "$out" | grep -Fq "kesp: profile high - block all inbound [00000000]" ||
  fail "rules list: no inbound block-all rule: $out"
printf '%s\n' "$out" | grep -Fq "kesp: profile high - block all outbound [00000000]" ||
  fail "rules list: no outbound block-all rule: $out"

# A second time limit is refused for the profile in force, with the service's text and the
# option it concerns.
run profile set high --for 5m
expect_rc 2 "profile set high --for 5m"
[ "$err" = "$(printf 'error: the profile is already high (E_INVALID_ARGUMENT)\noption: --for')" ] ||
  fail "profile set high --for 5m: $err"

run --json profile
expect_rc 0 "profile --json"
printf '%s\n' "$out" | grep -Fq '"to": "medium"' || fail "profile --json: no return: $out"

run profile release
expect_rc 0 "profile release"
has "profile release" "$not_managed"
has "profile release" "  domain   firewall on   inbound block  outbound allow"
has "profile release" "  public   firewall on   inbound block  outbound allow"
printf '%s\n' "$out" | grep -q "original state saved" && fail "profile release kept a snapshot: $out"
run rules list
printf '%s\n' "$out" | grep -Fq "kesp: profile high" && fail "rules list after release: $out"

run profile release
expect_rc 1 "profile release when not managed"
[ "$err" = "error: the profile is not managed by kesp; nothing to release (E_NOT_MANAGED)" ] ||
  fail "second release: $err"

# An invalid time is refused before any connection: a pipe nobody serves would give exit 3.
"$kesp" --pipe nobody-here profile set low --for 0m >"$work/out" 2>"$work/err"
rc=$?
out=$(cat "$work/out")
err=$(cat "$work/err")
expect_rc 2 "profile set low --for 0m"
[ -z "$out" ] || fail "profile set low --for 0m printed on stdout: $out"
printf '%s\n' "$err" | grep -Fq "invalid duration '0m' (use e.g. 90s, 5m, 1h, 24h)" ||
  fail "profile set low --for 0m: $err"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok: kesp profile against kesp-service"
