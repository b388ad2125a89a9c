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

# A host waits for each answer before it writes the next line: answers must not wait for more input.
coproc MCP { "$mcp" 2>/dev/null; }
printf '%s\n' "$init" >&"${MCP[1]}"
answer=""
read -r -t 10 answer <&"${MCP[0]}"
[[ $answer == *'"protocolVersion":"2025-06-18"'* ]]; check "answers while the input stays open" $?
printf '%s\n' '{"jsonrpc":"2.0","id":2,"method":"ping"}' >&"${MCP[1]}"
answer=""
read -r -t 10 answer <&"${MCP[0]}"
[[ $answer == '{"jsonrpc":"2.0","id":2,"result":{}}' ]]; check "second answer while open" $?
exec {MCP[1]}>&-
wait "$MCP_PID"; [[ $? == 0 ]]; check "ends with 0 when the input closes" $?

echo "$passed passed, $failed failed"
((failed == 0))
