#!/usr/bin/env bash
# The filter-list commands of kesp against kesp-service on the memory backend without downloads:
# list content is handed over with a raw lists.update call, as the memory backend allows. Then
# the same on the simulated system firewall, where another program deletes a list rule.
# Usage: lists_e2e.sh BIN_DIR. Exit 77 (skipped) while a program is not built.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup lists "${1-}" kesp-simfw
# The service program on drive C: of the drive mapping.
export KESP_DRIVES="$work/drives"
mkdir -p "$KESP_DRIVES/C/kesp"
cp "$service" "$KESP_DRIVES/C/kesp/kesp-service"
service="$KESP_DRIVES/C/kesp/kesp-service"
start_service memory --no-downloads

has() {  # has WHAT LINE: $out holds LINE exactly
  printf '%s\n' "$out" | grep -Fxq -- "$2" || fail "$1: no line '$2' in: $out"
}
matches() {  # matches WHAT REGEX: a line of $out matches REGEX
  printf '%s\n' "$out" | grep -Eq -- "$2" || fail "$1: no line like '$2' in: $out"
}
# error_of JSON: "CODE|MESSAGE|FIELD" of an error object printed by rpc.
error_of() {
  python3 -c '
import json, sys
e = json.loads(sys.argv[1])
d = (e.get("data") or {})
print("%s|%s|%s" % (d.get("code"), e.get("message"), (d.get("details") or {}).get("field")))' "$1"
}
expect_error() {  # expect_error WHAT METHOD PARAMS CODE|MESSAGE|FIELD
  local got
  got=$(error_of "$(rpc "$2" "$3")")
  [ "$got" = "$4" ] || fail "$1: got '$got', expected '$4'"
}

# 1. The built-in lists are there, all off.
run lists
expect_rc 0 "lists"
for id in spamhaus-drop-v4 spamhaus-drop-v6 firehol-level1 feodo malwarebazaar; do
  matches "lists" "^$id +(ip|hash) +off +disabled "
done
has "lists" "0 exception(s); 'kesp lists exceptions' shows them"

# 2. An own list, its content, its cache file and its rules.
run lists add --name mine https://127.0.0.1:9/l.txt
expect_rc 0 "lists add"
has "lists add" "added list 'mine'"
content=$'# a list\n203.0.113.0/24\n198.51.100.7\n192.0.2.10 - 192.0.2.20\n10.0.0.9\n'
reply=$(rpc lists.update "$(python3 -c 'import json,sys; print(json.dumps({"id":"mine","content":sys.argv[1]}))' "$content")")
[ "$reply" = '{"queued": ["mine"]}' ] || fail "lists.update with content: $reply"
run lists
matches "lists after content" "^mine +ip +on +ok +[0-9]+ +2 "
# Without downloads an update is refused, and nothing shows as updating.
run lists update mine
expect_rc 1 "lists update without downloads"
[ -z "$out" ] || fail "lists update without downloads printed: $out"
[ "$err" = "error: filter list downloads are switched off (kesp-service runs with --no-downloads); 'kesp dev list-content' supplies a list's content (E_UNSUPPORTED)" ] ||
  fail "lists update without downloads: $err"
updating=$(rpc lists.list '{}' | python3 -c '
import json, sys
print(sorted({i["id"] for i in json.load(sys.stdin)["items"] if i["updating"]}))')
[ "$updating" = "[]" ] || fail "lists updating without downloads: $updating"
# Enabling a list says that none is downloaded and why; the table shows no download due, and
# says why below it.
run lists enable feodo
expect_rc 0 "lists enable without downloads"
[ "$out" = "list 'feodo' enabled; no download: filter list downloads are switched off (kesp-service runs with --no-downloads); 'kesp dev list-content' supplies a list's content" ] ||
  fail "lists enable without downloads: $out"
run lists
matches "lists without downloads" "^feodo +ip +on +waiting +0 +0 +- +- +abuse"
has "lists without downloads" "filter list downloads are switched off (kesp-service runs with --no-downloads); 'kesp dev list-content' supplies a list's content"
run lists disable feodo
expect_rc 0 "lists disable feodo"
# The service runs from a drive folder: the list-updater rule names it by its drive path, and
# its existence is checked through the drive mapping like every program's.
updater=$(rpc rules.list '{"owner":"kesp","limit":1000}' | python3 -c '
import json, sys
r = next(r for r in json.load(sys.stdin)["items"] if r["name"].startswith("kesp: list updates"))
print(r["program"], r["program_exists"])')
[ "$updater" = 'C:\kesp\kesp-service True' ] || fail "the list-updater rule: $updater"
# Configure with nothing to change, as wildcards set: refused, no call.
run lists configure mine
expect_rc 2 "lists configure without options"
[ "$err" = "error: nothing to change (E_INVALID_ARGUMENT)" ] || fail "configure nothing: $err"
want=$'# kesp filter list cache (merged ranges)\n10.0.0.9\n192.0.2.10-192.0.2.20\n198.51.100.7\n203.0.113.0/24'
cache=$(cat "$work/data/lists/mine.txt" 2>/dev/null)
[ "$cache" = "$want" ] || fail "lists/mine.txt does not hold the cache text: $cache"
rules=$(rpc rules.list '{"owner":"kesp","limit":1000}')
for name in "kesp: list mine in 1/1 [" "kesp: list mine out 1/1 [" "kesp: list updates (kesp-service) [00000000]"; do
  [[ $rules == *"$name"* ]] || fail "rules.list lacks '$name': $rules"
done

# Hostile text in a name or address reaches the terminal as text, never as control bytes.
run lists add --name $'evil\e[2J\u202e' 'https://127.0.0.1:9/x.txt?a=$(id)'
run lists
expect_rc 0 "lists after a hostile name"
run lists add --name 'x' $'https://127.0.0.1:9/\e[31m'
run lists

# 3. Exceptions: added, shown, taken away; one that is none is refused.
run lists except 198.51.100.7
expect_rc 0 "lists except"
has "lists except" "exceptions:"
has "lists except" "  198.51.100.7"
run lists exceptions
has "lists exceptions" "exceptions (never blocked by lists):"
has "lists exceptions" "  198.51.100.7"
has "lists exceptions" "protected ranges (always):"
has "lists exceptions" "  10.0.0.0/8"
run lists unexcept 10.0.0.9
expect_rc 2 "lists unexcept of no exception"
[[ $err == *"'10.0.0.9' is not an exception"* ]] || fail "unexcept: $err"
run lists unexcept 198.51.100.7
expect_rc 0 "lists unexcept"
has "lists unexcept" "  (none)"

# 4. The refusals of the list methods, through the service.
expect_error "remove built-in" lists.remove '{"id":"feodo"}' \
  "E_INVALID_ARGUMENT|built-in lists cannot be removed; disable them instead|id"
expect_error "unknown list" lists.remove '{"id":"nope"}' "E_NOT_FOUND|list 'nope' not found|None"
expect_error "keep_days of an ip list" lists.configure '{"id":"mine","keep_days":3}' \
  "E_INVALID_ARGUMENT|only hash lists can accumulate|keep_days"
expect_error "keep_days too long" lists.configure '{"id":"malwarebazaar","keep_days":366}' \
  "E_INVALID_ARGUMENT|must be between 1 and 365|keep_days"
expect_error "bad key" lists.configure '{"id":"mine","auth_key":"a b"}' \
  "E_INVALID_ARGUMENT|the key must have 1 to 200 printable characters without spaces|auth_key"
expect_error "update of a disabled list" lists.update '{"id":"feodo"}' \
  "E_INVALID_ARGUMENT|list 'feodo' is disabled; enable it first|id"
expect_error "content without id" lists.update '{"content":"1.2.3.4"}' \
  "E_INVALID_ARGUMENT|a list id is required with content|id"
expect_error "content for a disabled list" lists.update '{"id":"feodo","content":"1.2.3.4"}' \
  "E_INVALID_ARGUMENT|the list is disabled|id"
expect_error "too many exceptions" lists.set_exceptions \
  "$(python3 -c 'import json; print(json.dumps({"exceptions": ["10.0.0.1"] * 1001}))')" \
  "E_INVALID_ARGUMENT|at most 1000 exceptions|exceptions"
expect_error "a bad exception" lists.set_exceptions '{"exceptions":["10.0.0.1","nonsense"]}' \
  "E_INVALID_ARGUMENT|'nonsense' is not an IP address|exceptions"
expect_error "user information" lists.add '{"name":"x","url":"https://u@example.com/l","kind":"ip","enabled":true}' \
  "E_INVALID_ARGUMENT|addresses with user information are not allowed|url"
run profile set high
expect_error "update under high" lists.update '{}' \
  "E_CONFLICT|updates are paused: profile 'high' blocks all connections, also the downloads of filter lists|None"
run lists
has "lists under high" "updates paused: profile 'high' blocks all connections, also the downloads of filter lists"
run profile release

# 5. After a restart the list is ok from its cache and its rules come back at the first pass.
stop_service
start_service memory --no-downloads
run lists
matches "lists after restart" "^mine +ip +on +ok +[0-9]+ +2 "
rules=$(rpc rules.list '{"owner":"kesp","limit":1000}')
[[ $rules == *"kesp: list mine in 1/1 ["* ]] || fail "no list rule after restart: $rules"

# 6. Removing the list takes its rules and cache file away.
run lists remove mine
expect_rc 0 "lists remove"
has "lists remove" "removed list 'mine'"
[ ! -e "$work/data/lists/mine.txt" ] || fail "the cache file stayed"
rules=$(rpc rules.list '{"owner":"kesp","limit":1000}')
[[ $rules != *"kesp: list mine"* ]] || fail "list rules stayed: $rules"
[[ $rules != *"kesp: list updates"* ]] || fail "the list-updater rule stayed: $rules"

# 7. On the simulated system firewall: content only with the memory backend; a list rule that
# another program deletes is restored from the cache at the next drift pass.
stop_service
export KESP_SIM_FIREWALL="$work/fw.json"
rm -rf "$work/data"
mkdir -p "$work/data/lists"
echo '{"schema_version":1,"settings":{"reconcile_interval_secs":1}}' >"$work/data/state.json"
start_service windows --no-downloads
run lists add --name sim https://127.0.0.1:9/s.txt
expect_error "content on windows" lists.update '{"id":"sim","content":"1.2.3.4"}' \
  "E_UNSUPPORTED|list content can only be supplied with the memory backend|None"
# Here no text offers 'kesp dev list-content', which this backend refuses.
run lists update sim
expect_rc 1 "lists update on windows without downloads"
[ "$err" = "error: filter list downloads are switched off (kesp-service runs with --no-downloads) (E_UNSUPPORTED)" ] ||
  fail "lists update on windows without downloads: $err"
run lists
has "lists on windows without downloads" "filter list downloads are switched off (kesp-service runs with --no-downloads)"
[[ $out != *list-content* ]] || fail "lists on windows offers list-content: $out"
stop_service
printf '203.0.113.0/24\n198.51.100.7\n' >"$work/data/lists/sim.txt"
start_service windows --no-downloads
name=""
for _ in $(seq 50); do
  name=$("$bin/kesp-simfw" list | python3 -c '
import json, sys
print(next((r["name"] for r in map(json.loads, sys.stdin) if r["name"].startswith("kesp: list sim out")), ""))')
  [ -n "$name" ] && break
  sleep 0.2
done
if [ -z "$name" ]; then
  fail "no list rule from the cache on the simulated firewall"
else
  "$bin/kesp-simfw" delete "$name" >/dev/null
  back=""
  for _ in $(seq 50); do
    if "$bin/kesp-simfw" list | grep -Fq "\"name\":\"$name\""; then back=yes; break; fi
    sleep 0.2
  done
  [ -n "$back" ] || fail "the deleted list rule was not restored"
  audit=$(rpc audit.list '{"action":"lists.restore"}')
  [[ $audit == *"lists.restore"* ]] || fail "no lists.restore entry: $audit"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; service log:"
  cat "$work/service.log"
  exit 1
fi
echo "lists e2e: all checks passed"
