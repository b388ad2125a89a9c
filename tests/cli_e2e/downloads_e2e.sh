#!/usr/bin/env bash
# Filter lists that the service downloads by itself: kesp-service on the memory backend with
# downloads on, its own lists at the local HTTPS test server (tests/fixtures/https_server.py),
# whose certificate it trusts through KESP_TEST_CA_FILE. The built-in lists stay off throughout.
# Usage: downloads_e2e.sh BIN_DIR. Exit 77 (skipped) while a program is not built.
set -u

here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/lib.sh"
e2e_setup downloads "${1-}"

# The test server, on a free port, logging the headers of every request.
mkdir -p "$work/root/k/e2e-secret-key" "$work/certs"
python3 "$here/../fixtures/https_server.py" --root "$work/root" --cert-dir "$work/certs" \
  --log "$work/requests.log" >"$work/server.out" 2>&1 &
srv_pid=$!
trap 'kill "$srv_pid" 2>/dev/null; wait "$srv_pid" 2>/dev/null; cleanup' EXIT
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$work/server.out")
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "FAIL: the test server did not start: $(cat "$work/server.out")"
  exit 1
fi
base="https://127.0.0.1:$port"

export KESP_TEST_CA_FILE="$work/certs/cert.pem"
start_service memory

# until WHAT REGEX: waits up to 15 s for a line of `kesp lists` that matches REGEX.
until_listed() {
  for _ in $(seq 150); do
    run lists
    printf '%s\n' "$out" | grep -Eq -- "$2" && return 0
    sleep 0.1
  done
  fail "$1: no line like '$2' in: $out"
}
# requests_to PATH: the If-None-Match header of each request for PATH, one a line ("-" if none).
requests_to() {
  python3 - "$work/requests.log" "$1" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r["path"] == sys.argv[2]:
        print(r["headers"].get("if-none-match", "-"))
PY
}

# 1. An own list is downloaded within seconds: entries and rules, no conditional request.
printf '# mine\n203.0.113.0/24\n198.51.100.7\n192.0.2.10 - 192.0.2.20\n' >"$work/root/l.txt"
run lists add --name mine "$base/l.txt"
expect_rc 0 "lists add"
until_listed "first download" '^mine +ip +on +ok +3 +2 '
[ "$(requests_to /l.txt)" = "-" ] || fail "the first request was conditional: $(requests_to /l.txt)"
grep -q 'list downloaded list=mine status=200' "$work/service.log" ||
  fail "no 'list downloaded' line: $(cat "$work/service.log")"
rules=$(rpc rules.list '{"owner":"kesp","limit":1000}')
for name in "kesp: list mine in 1/1 [" "kesp: list mine out 1/1 ["; do
  [[ $rules == *"$name"* ]] || fail "rules.list lacks '$name': $rules"
done

# 2. Asked again: the request carries If-None-Match and the list stays as it was.
run lists update mine
expect_rc 0 "lists update mine"
until_listed "unchanged" '^mine +ip +on +ok \(unchanged\) +3 +2 '
etags=$(requests_to /l.txt | tail -n 1)
[ "$etags" != "-" ] || fail "the second request had no If-None-Match: $(cat "$work/requests.log")"

# 3. A list that is not there shows the server's answer.
run lists add --name gone "$base/missing.txt"
expect_rc 0 "lists add gone"
until_listed "404" '^gone +ip +on +error .*error: HTTP 404$'

# 4. A key that goes into the address reaches the server and nothing else.
printf '198.51.100.99\n' >"$work/root/k/e2e-secret-key/l.txt"
run lists add --name keyed --auth-key e2e-secret-key "$base/k/{auth_key}/l.txt"
expect_rc 0 "lists add keyed"
until_listed "keyed" '^keyed +ip +on +ok +1 +2 '
for f in "$work/service.log" "$work/data/state.json"; do
  if grep -q e2e-secret-key "$f"; then fail "$f holds the key"; fi
done
run lists
[[ $out != *e2e-secret-key* ]] || fail "kesp lists shows the key: $out"

if [ "$failures" -ne 0 ]; then
  echo "service log:"
  cat "$work/service.log"
  exit 1
fi
echo "PASS"
