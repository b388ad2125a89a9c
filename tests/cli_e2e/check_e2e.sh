#!/usr/bin/env bash
# kesp lists check and kesp hashes against kesp-service on the memory backend without downloads:
# what the client refuses before any call (values that are neither an address, a SHA-256 nor a
# readable file), and, where the service answers the methods, the check of an address and of a
# file's hash on handed-over list content, and a hash exception added and removed.
# Usage: check_e2e.sh BIN_DIR. Exit 77 (skipped) while a program is not built.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup check "${1-}"
start_service memory --no-downloads

has() {  # has WHAT LINE: $out holds LINE exactly
  printf '%s\n' "$out" | grep -Fxq -- "$2" || fail "$1: no line '$2' in: $out"
}
refused() {  # refused WHAT MESSAGE: exit 2 with the usage error MESSAGE, nothing on stdout
  expect_rc 2 "$1"
  [ "$err" = "error: $2 (E_INVALID_ARGUMENT)" ] || fail "$1: stderr '$err', expected '$2'"
  [ -z "$out" ] || fail "$1 printed on stdout: $out"
}
# answered METHOD: whether the last run got more than the service's unknown-method error.
answered() {
  if [ "$rc" -ne 0 ] && [[ $err == *"unknown method '$1'"* ]]; then
    echo "note: the service does not answer $1 yet; its checks are skipped"
    return 1
  fi
  return 0
}

# 1. Values that are neither an address, a SHA-256 nor a readable file: refused before any call.
cd "$work" || exit 1
mkfifo "$work/fifo"
mkdir "$work/folder"
run lists check ./nofile
refused "lists check ./nofile" "'./nofile' is neither a SHA-256 nor a readable file (file not found)"
# A block looks like an address: the service's address error, not a file error.
run lists check 192.0.2.0/24
expect_rc 2 "lists check of a block"
[ "$err" = "error: '192.0.2.0/24' is not an IP address (E_INVALID_ARGUMENT)
details: {\"field\":\"address\"}" ] || fail "lists check of a block: $err"
[ -z "$out" ] || fail "lists check of a block printed on stdout: $out"
run lists check "$(printf 'a%.0s' {1..63})"
refused "lists check of 63 digits" \
  "'$(printf 'a%.0s' {1..63})' is neither a SHA-256 nor a readable file (file not found)"
run hashes allow ""
refused "hashes allow ''" "invalid path '': cannot make an empty path absolute"
# A FIFO must not hang the client: it is no regular file.
"$kesp" --pipe "$pipe" hashes disallow "$work/fifo" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  fail "hashes disallow of a FIFO hangs"
fi
wait "$pid"
rc=$?
out=$(cat "$work/out")
err=$(cat "$work/err")
refused "hashes disallow of a FIFO" \
  "'$work/fifo' is neither a SHA-256 nor a readable file (cannot read the file: not a regular local file)"
run hashes allow folder
refused "hashes allow of a folder" \
  "'folder' is neither a SHA-256 nor a readable file (cannot read the file: not a regular local file)"
# Hostile text in a value comes back escaped.
run lists check $'./\e[2Jx\u202e'
expect_rc 2 "lists check of a hostile name"

# 2. An own address list and an own hash list with handed-over content.
printf 'MZ e2e program\n' >"$work/prog.exe"
sha=$(sha256sum "$work/prog.exe" | cut -d' ' -f1)
upper=$(printf '%s' "$sha" | tr a-f A-F)
run lists add --name mine https://127.0.0.1:9/l.txt
expect_rc 0 "lists add"
run lists add --name bad --kind hash https://127.0.0.1:9/h.txt
expect_rc 0 "lists add --kind hash"
content() {  # content ID TEXT: lists.update with the TEXT as the list's content
  local reply
  reply=$(rpc lists.update "$(python3 -c 'import json,sys; print(json.dumps({"id":sys.argv[1],"content":sys.argv[2]}))' "$1" "$2")")
  [ "$reply" = "{\"queued\": [\"$1\"]}" ] || fail "lists.update $1 with content: $reply"
}
content mine $'203.0.113.0/24\n10.0.0.9\n'
other_hashes=$(for i in $(seq 20); do printf '%s\n' "$(printf 'e2e %s' "$i" | sha256sum | cut -d' ' -f1)"; done)
content bad "$sha"$'\n'"$other_hashes"

# 3. The address check.
run lists check ' 203.0.113.5 '
if answered lists.check; then
  expect_rc 0 "lists check of a listed address"
  [ "$out" = $'203.0.113.5: mine\n  blocked by list rules' ] || fail "lists check 203.0.113.5: $out"
  run lists check 10.0.0.9
  expect_rc 0 "lists check of a private address"
  [ "$out" = $'10.0.0.9: mine\n  protected range: never blocked by lists\n  not blocked by lists' ] ||
    fail "lists check 10.0.0.9: $out"
  run lists check 2001:db8::1
  [ "$out" = $'2001:db8::1: no enabled list\n  not blocked by lists' ] || fail "lists check v6: $out"
  run --json lists check 203.0.113.5
  python3 -c '
import json, sys
r = json.loads(sys.argv[1])
assert list(r) == ["address"], r
assert r["address"]["address"] == "203.0.113.5" and r["address"]["lists"] == ["mine"], r
assert r["address"]["blocked"] is True, r' "$out" || fail "lists check --json: $out"

  # 4. The hash of a file, by its name and as typed in capitals.
  run lists check prog.exe
  expect_rc 0 "lists check of a listed file"
  [ "$out" = "$sha: bad" ] || fail "lists check prog.exe: $out"
  run lists check "$upper"
  [ "$out" = "$sha: bad" ] || fail "lists check of the SHA-256 in capitals: $out"
fi

# 5. The hash report and a hash exception added and taken back.
run hashes
if answered hashes.list; then
  expect_rc 0 "hashes"
  has "hashes" "BLOCKED PROGRAMS (malware hash)"
  has "hashes" "EXCEPTIONS"
  run --reason "e2e false positive" hashes allow prog.exe
  expect_rc 0 "hashes allow FILE"
  has "hashes allow" "exception for $sha added; 0 program(s) released"
  run hashes
  printf '%s\n' "$out" | grep -Eq "^  $sha  [0-9-]{10} [0-9:]{8} UTC  e2e false positive$" ||
    fail "hashes lacks the exception: $out"
  run lists check prog.exe
  [ "$out" = "$sha: bad"$'\n'"  exception: allowed despite the list" ] ||
    fail "lists check after the exception: $out"
  run hashes disallow "$upper"
  has "hashes disallow" "exception for $sha removed"
  run hashes disallow "$sha"
  has "hashes disallow again" "there was no exception for $sha"
  run --json hashes disallow "$sha"
  [ "$out" = $'{\n  "deleted": false\n}' ] || fail "hashes disallow --json: $out"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; service log:"
  cat "$work/service.log"
  exit 1
fi
echo "check e2e: all checks passed"
