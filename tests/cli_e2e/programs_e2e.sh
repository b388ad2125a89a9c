#!/usr/bin/env bash
# Program files on a KESP_DRIVES tree through kesp and kesp-service on the simulated system
# firewall (its rules outlive a restart of the service): derived
# rules follow programs as they come and go, and `kesp rules orphans` lists and cleans up managed
# rules whose program is gone. Usage: programs_e2e.sh BIN_DIR. Exit 77 (skipped) while
# kesp-service is not built.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup programs "${1-}"
export KESP_DRIVES="$work/drives"
export KESP_SIM_FIREWALL="$work/firewall.json"
mkdir -p "$KESP_DRIVES/C/Apps/Acme" "$KESP_DRIVES/C/Tools"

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
start_service windows

# A wildcard over files that exist: its rules are derived at once.
created=$(rpc wildcards.create \
  '{"spec":{"name":"acme","pattern":"C:\\Apps\\Acme\\*.exe","direction":"out","action":"allow"},"confirm_broad":true}')
printf '%s\n' "$created" | grep -q '"derived_count": 1' || fail "wildcards.create: $created"
wait_for 'C:\Apps\Acme\one.exe'

# A program installed later is found by the next rescan; names come back in Windows form.
touch "$KESP_DRIVES/C/Apps/Acme/Two.EXE" "$KESP_DRIVES/C/Apps/Acme/notes.txt"
wait_for $'C:\\Apps\\Acme\\Two.EXE\nC:\\Apps\\Acme\\one.exe'

# A file name with a terminal escape becomes a rule like any other, printed harmlessly (run
# fails on an escape byte in what kesp prints).
touch "$KESP_DRIVES/C/Apps/Acme/"$'evil\x1b[31m.exe'
wait_for $'C:\\Apps\\Acme\\Two.EXE\nC:\\Apps\\Acme\\evil\x1b[31m.exe\nC:\\Apps\\Acme\\one.exe'
run rules list
printf '%s\n' "$out" | grep -q 'evil' || fail "rules list: no row for the odd name: $out"
rm "$KESP_DRIVES/C/Apps/Acme/"$'evil\x1b[31m.exe'

# A program removed is marked by the next rescan and its rule goes at the first missing-program
# check after the grace period (the first tick of the next start).
rm "$KESP_DRIVES/C/Apps/Acme/one.exe"
sleep 2.5
stop_service
start_service windows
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
