#!/usr/bin/env bash
# A program file whose SHA-256 is on a hash list, found and blocked by kesp-service on the memory
# backend without downloads: the program tree lies under a temporary KESP_DRIVES, the hash list's
# content is handed over with a raw lists.update call, and the service's hash thread hashes the
# program of an allow rule. Then the user's exception releases it; an agent cannot add one.
# Usage: hashes_e2e.sh BIN_DIR. Exit 77 (skipped) while a program is not built.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup hashes "${1-}"
export KESP_DRIVES="$work/drives"
mkdir -p "$KESP_DRIVES/C/Tools"
printf 'MZ pretend malware\n' >"$KESP_DRIVES/C/Tools/evil.exe"
printf 'MZ harmless\n' >"$KESP_DRIVES/C/Tools/fine.exe"
sha=$(sha256sum "$KESP_DRIVES/C/Tools/evil.exe" | cut -d' ' -f1)
start_service memory --no-downloads

has() {  # has WHAT LINE: $out holds LINE exactly
  printf '%s\n' "$out" | grep -Fxq -- "$2" || fail "$1: no line '$2' in: $out"
}
json_get() {  # json_get JSON PYTHON_EXPRESSION_OF_r
  python3 -c 'import json, sys; r = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"
}
malware_rules() {  # the names of the malware rules in kesp's group, one a line
  json_get "$(rpc rules.list '{"owner":"kesp","limit":1000}')" \
    '"\n".join(sorted(i["name"] for i in r["items"] if i["name"].startswith("kesp: malware")))'
}

# 1. Two allowed programs, then a hash list that names one of them.
for prog in evil fine; do
  reply=$(rpc rules.create "{\"spec\":{\"name\":\"$prog\",\"program\":\"C:\\\\Tools\\\\$prog.exe\",\"direction\":\"out\",\"action\":\"allow\"}}")
  [[ $reply == *'"id"'* ]] || fail "rules.create $prog: $reply"
done
run lists add --name bad --kind hash https://127.0.0.1:9/h.txt
expect_rc 0 "lists add --kind hash"
others=$(for i in $(seq 20); do printf 'e2e %s' "$i" | sha256sum | cut -d' ' -f1; done)
reply=$(rpc lists.update "$(python3 -c 'import json,sys; print(json.dumps({"id":"bad","content":sys.argv[1]}))' "$sha"$'\n'"$others")")
[ "$reply" = '{"queued": ["bad"]}' ] || fail "lists.update with content: $reply"

# 2. Within seconds the program is found, audited, alerted and blocked both ways.
found=""
for _ in $(seq 100); do
  run hashes
  if [[ $out == *'C:\Tools\evil.exe'* ]]; then
    found=yes
    break
  fi
  sleep 0.1
done
[ -n "$found" ] || fail "kesp hashes never listed the match: $out"
expect_rc 0 "hashes"
has "hashes" "21 hashes on enabled lists, 2 files checked, 0 waiting"
has "hashes" "BLOCKED PROGRAMS (malware hash)"
has "hashes" "      sha256 $sha  lists [\"bad\"]"
[[ $out == *'fine.exe'* ]] && fail "the harmless program was matched: $out"
matches=$(json_get "$(rpc hashes.list '{}')" 'json.dumps(r["matches"][0]["path"]) + " " + str(len(r["matches"]))')
[ "$matches" = '"C:\\Tools\\evil.exe" 1' ] || fail "hashes.list: $matches"
audit=$(json_get "$(rpc audit.list '{"action":"hash.match"}')" \
  'json.dumps([(i["object"]["id"], i["details"]) for i in r["items"]])')
[ "$audit" = "[[\"$sha\", {\"program\": \"C:\\\\Tools\\\\evil.exe\", \"lists\": [\"bad\"]}]]" ] ||
  fail "audit of the match: $audit"
alert="C:\\Tools\\evil.exe is on the malware hash list bad (SHA-256 $sha); it has been blocked completely. If this is a false positive, add an exception for exactly this file: kesp hashes allow $sha"
grep -Fq -- "$alert" "$work/service.log" || fail "no alert '$alert' in the service log"
rules=$(malware_rules)
[[ $rules == "kesp: malware evil.exe in ["*$'\n'"kesp: malware evil.exe out ["* ]] ||
  fail "the two block rules are not there: $rules"

# 3. An agent cannot allow the hash, and text that is no SHA-256 changes nothing.
agent=$(json_get "$(rpc_as mcp hashes.allow "{\"sha256\":\"$sha\"}")" \
  'r["data"]["code"] + "|" + r["message"]')
[ "$agent" = "E_ADMIN_REQUIRED|'hashes.allow' must be done by a human (kesp CLI or kesp-ui), not by an agent" ] ||
  fail "an agent's hashes.allow: $agent"
reply=$(rpc hashes.allow "{\"sha256\":\"${sha:0:63}\\u001b[2J\"}")
[[ $reply == *'"expected 64 hexadecimal characters"'* ]] || fail "hashes.allow of no SHA-256: $reply"
[ -n "$(malware_rules)" ] || fail "a refused exception released the program"

# 4. The user's exception releases exactly that program, once.
run --reason "e2e false positive" hashes allow "$sha"
expect_rc 0 "hashes allow"
has "hashes allow" "exception for $sha added; 1 program(s) released"
[ -z "$(malware_rules)" ] || fail "the block rules stayed after the exception: $(malware_rules)"
run hashes
has "hashes after allow" "  (none)"
run hashes allow "$sha"
has "hashes allow again" "exception for $sha added; 0 program(s) released"
# A program path is read as the service reads it: through the drives, names in any case.
run hashes allow 'C:\Tools\evil.exe'
has "hashes allow of the program path" "exception for $sha added; 0 program(s) released"
run lists check 'c:/tools/EVIL.EXE'
expect_rc 0 "lists check of the program path"
[[ $out == "$sha: "* ]] || fail "lists check of the program path: $out"

# 5. Taken back, the program is blocked again at once.
run hashes disallow "$sha"
has "hashes disallow" "exception for $sha removed"
rules=$(malware_rules)
[ "$(printf '%s\n' "$rules" | grep -c .)" = 2 ] || fail "disallow did not block again: $rules"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; service log:"
  cat "$work/service.log"
  exit 1
fi
echo "hashes e2e: all checks passed"
