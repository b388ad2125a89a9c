#!/usr/bin/env bash
# kesp-mcp's command line, exit codes and streams, without a service.
set -uo pipefail
mcp=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KESP_PIPE_DIR=$work/pipes
passed=0
failed=0
check() {  # name, condition result
  if [[ $2 == 0 ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $1"; fi
}
init='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}'

out=$("$mcp" --version </dev/null); rc=$?
[[ $rc == 0 && $out == "kesp-mcp 0.2.0" ]]; check "--version" $?
out=$("$mcp" -V); [[ $out == "kesp-mcp 0.2.0" ]]; check "-V" $?
"$mcp" --help | grep -q -- '--pipe'; check "--help lists --pipe" $?
"$mcp" --pipe </dev/null >"$work/o" 2>"$work/e"; rc=$?
[[ $rc == 2 && ! -s $work/o ]]; check "--pipe without value exits 2" $?
"$mcp" stray </dev/null >/dev/null 2>&1; [[ $? == 2 ]]; check "positional exits 2" $?
"$mcp" --pipe a --pipe b </dev/null >/dev/null 2>&1; [[ $? == 2 ]]; check "--pipe twice exits 2" $?
"$mcp" --pipe ../x </dev/null >"$work/o" 2>"$work/e"; rc=$?
[[ $rc == 2 && ! -s $work/o && $(<"$work/e") == "error: invalid pipe name '../x'" ]]
check "a pipe name that is no plain name exits 2 at start" $?

"$mcp" </dev/null >"$work/o" 2>"$work/e"; rc=$?
[[ $rc == 1 && ! -s $work/o ]] && grep -q '^Error: ' "$work/e"; check "input closed before initialize exits 1" $?

printf '%s\n' "$init" | "$mcp" >"$work/o" 2>"$work/e"; rc=$?
[[ $rc == 0 && $(wc -l <"$work/o") == 1 && ! -s $work/e ]]; check "initialize then end exits 0, stderr quiet" $?

printf '%s\n' "$init" '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"status"}}' \
  | KESP_LOG=debug "$mcp" --pipe=nosuch >"$work/o" 2>"$work/e"; rc=$?
[[ $rc == 0 ]] && grep -q 'DEBUG kesp_mcp::session' "$work/e" && ! grep -q $'\x1b' "$work/e"
check "KESP_LOG=debug logs to stderr without colour" $?
python3 - "$work/o" <<'PY'; check "stdout carries only MCP answers; unreachable service is E_UNAVAILABLE" $?
import json, sys
lines = open(sys.argv[1]).read().splitlines()
msgs = [json.loads(l) for l in lines]
assert [m["id"] for m in msgs] == [1, 2], lines
sc = msgs[1]["result"]["structuredContent"]
assert sc["code"] == "E_UNAVAILABLE" and sc["details"]["pipe"] == "nosuch", sc
PY
printf '%s\n' "$init" | KESP_LOG='not a filter' "$mcp" >/dev/null 2>"$work/e"
[[ ! -s $work/e ]]; check "unreadable KESP_LOG behaves as unset" $?

# A NUL byte is a byte of its line like any other: the line is malformed, the next one is not lost.
{ printf '%s\n' "$init"; printf '{"jsonrpc":"2.0","id":9,"method":"ping"}\0x\n'
  printf '%s\n' '{"jsonrpc":"2.0","id":2,"method":"ping"}'; } | "$mcp" >"$work/o" 2>/dev/null
python3 - "$work/o" <<'PY'; check "a line with a NUL byte gets a parse error and the next is answered" $?
import json, sys
msgs = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()]
assert [m["id"] for m in msgs] == [1, None, 2], msgs
assert msgs[1]["error"]["code"] == -32700, msgs[1]
assert msgs[2]["result"] == {}, msgs[2]
PY

# A line over 16 MiB is refused as it streams in, never held whole; the line after it is served.
python3 - "$mcp" "$init" <<'PY'; check "a 256 MiB line gets a parse error, is not held, and the next is answered" $?
import json, os, resource, subprocess, sys
mcp, init = sys.argv[1], sys.argv[2].encode()
# Under AddressSanitizer freed blocks wait in its quarantine (256 MiB by default) and would count
# as held; a small one leaves the peak to what kesp-mcp itself keeps.
env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=8")
p = subprocess.Popen([mcp], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                     env=env)
p.stdin.write(init + b"\n")
# A valid request but for its length: served whole, it would be answered as id 3.
p.stdin.write(b'{"jsonrpc":"2.0","id":3,"method":"ping","params":{"x":"')
chunk = b"a" * (1 << 20)
for _ in range(256):
    p.stdin.write(chunk)
p.stdin.write(b'"}}\n{"jsonrpc":"2.0","id":4,"method":"ping"}\n')
p.stdin.close()
lines = p.stdout.read().decode().splitlines()
assert p.wait() == 0
msgs = [json.loads(l) for l in lines]
assert [m["id"] for m in msgs] == [1, None, 4], lines
assert msgs[1]["error"] == {"code": -32700, "message": "Parse error: message exceeds 16 MiB"}, msgs[1]
peak_mib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
assert peak_mib < 128, "kesp-mcp peaked at %.0f MiB" % peak_mib
PY

# A host waits for each answer before it writes the next line: answers must not wait for more input.
coproc MCP { "$mcp" 2>/dev/null; }
# bash unsets MCP_PID once it reaps the coprocess, which may be before the wait below.
mcp_pid=$MCP_PID
printf '%s\n' "$init" >&"${MCP[1]}"
answer=""
read -r -t 10 answer <&"${MCP[0]}"
[[ $answer == *'"protocolVersion":"2025-06-18"'* ]]; check "answers while the input stays open" $?
printf '%s\n' '{"jsonrpc":"2.0","id":2,"method":"ping"}' >&"${MCP[1]}"
answer=""
read -r -t 10 answer <&"${MCP[0]}"
[[ $answer == '{"jsonrpc":"2.0","id":2,"result":{}}' ]]; check "second answer while open" $?
exec {MCP[1]}>&-
wait "$mcp_pid"; [[ $? == 0 ]]; check "ends with 0 when the input closes" $?

echo "$passed passed, $failed failed"
((failed == 0))
