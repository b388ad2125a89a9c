#!/usr/bin/env bash
# Alerts, the change log, the settings, MCP access and switching kesp back on through kesp
# against kesp-service on the memory backend; MCP access is checked with kesp-mcp itself, and a
# caller that is not elevated runs as another user.
# Usage: admin_e2e.sh BIN_DIR. Exit 77 (skipped) while a program is not built.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_setup admin "${1-}" kesp-mcp

has() {  # has WHAT LINE: $out holds LINE exactly
  printf '%s\n' "$out" | grep -Fxq -- "$2" || fail "$1: no line '$2' in: $out"
}
matches() {  # matches WHAT REGEX: a line of $out matches REGEX
  printf '%s\n' "$out" | grep -Eq -- "$2" || fail "$1: no line like '$2' in: $out"
}
ok_line() {  # ok_line LINE ARGS...: kesp ARGS exits 0 and prints exactly LINE
  local want=$1
  shift
  run "$@"
  expect_rc 0 "$*"
  [ "$out" = "$want" ] || fail "$*: printed '$out', expected '$want'"
}
usage_error() {  # usage_error MESSAGE ARGS...: kesp ARGS exits 2 with MESSAGE, nothing on stdout
  local want=$1
  shift
  run "$@"
  expect_rc 2 "$*"
  [ -z "$out" ] || fail "$* printed on stdout: $out"
  [ "$err" = "error: $want (E_INVALID_ARGUMENT)" ] || fail "$*: stderr '$err'"
}
json_get() {  # json_get JSON PYTHON_EXPRESSION_OF_r
  python3 -c 'import json, sys; r = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"
}
# tool NAME ARGS_JSON: one tools/call through a fresh kesp-mcp; prints "ok" or the error code.
tool() {
  local init='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}}'
  printf '%s\n' "$init" '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"$1\",\"arguments\":$2}}" |
    "$bin/kesp-mcp" --pipe "$pipe" 2>>"$work/mcp.log" | python3 -c '
import json, sys
answers = {m.get("id"): m for m in map(json.loads, sys.stdin.read().splitlines())}
r = answers[2]["result"]
print((r.get("structuredContent") or {}).get("code") if r.get("isError") else "ok")'
}
expect_tool() {  # expect_tool WANT NAME ARGS_JSON
  local got
  got=$(tool "$2" "$3")
  [ "$got" = "$1" ] || fail "tool $2 $3: got '$got', expected '$1'"
}

# 1. Refused before any connection: no service runs yet.
usage_error "give an alert id or --all" alerts ack
usage_error "give an alert id or --all" --reason r alerts --all ack
forms="an RFC 3339 time such as 2026-11-01T00:00:00Z, a date YYYY-MM-DD (a UTC day) or a period back from now such as 90s, 5m, 2h or 7d"
usage_error "invalid time '01.11.2026' for --since (use $forms)" audit --since 01.11.2026
usage_error "invalid time 'later' for --until (use $forms)" audit --since 2026-11-01 --until later
usage_error "--since must be at most 90d (got '91d')" audit --since 91d
for words in "alerts ack a1 --all" "audit --client GUI" "audit --limit 1e3" "mcp write ON" \
  "mcp access full" "settings x" "enable now"; do
  # shellcheck disable=SC2086
  run $words
  expect_rc 2 "$words"
  [ -z "$out" ] || fail "$words printed on stdout: $out"
done

# 2. An open alert: an exception that cannot compile, put in while the service is stopped.
start_service memory --no-downloads
ok_line "(none)" alerts
stop_service
python3 - "$work/data/state.json" <<'PY'
import json, os, sys
path = sys.argv[1]
state = json.load(open(path)) if os.path.exists(path) else {"schema_version": 1}
state.setdefault("settings", {})["notify_exceptions"] = ["C:\\[x]\\*"]
json.dump(state, open(path, "w"), indent=2)
PY
start_service memory --no-downloads
run alerts
expect_rc 0 "alerts with an open alert"
matches "alerts header" '^ID +TIME +KIND +STATE +MESSAGE$'
matches "alerts row" '^[0-9a-f-]{36} +[0-9-]{10} [0-9:]{8} UTC +[a-z_]+ +open +.*C:\\\[x\]\\\*'
[ "$(printf '%s\n' "$out" | wc -l)" -eq 2 ] || fail "alerts: not one row: $out"
run --json alerts
expect_rc 0 "--json alerts"
[ "$(json_get "$out" 'r["items"][0]["state"]')" = "open" ] || fail "--json alerts: $out"
ok_line "acknowledged 1 alert(s)" --reason "seen it" alerts ack --all
ok_line "(none)" alerts
run alerts --all
expect_rc 0 "alerts --all"
matches "alerts --all" '^[0-9a-f-]{36} +[0-9-]{10} [0-9:]{8} UTC +[a-z_]+ +acknowledged +'
run alerts ack 00000000-0000-4000-8000-000000000001
expect_rc 1 "ack of an unknown alert"
printf '%s\n' "$err" | grep -q "(E_NOT_FOUND)$" || fail "ack of an unknown alert: $err"
run --json alerts ack --all
expect_rc 0 "--json alerts ack --all"
[ "$(json_get "$out" 'r["acknowledged"]')" = "0" ] || fail "--json alerts ack: $out"

# 3. The change log: a write with a reason, found by action, client kind and today's window.
ok_line "network monitor off; the history stays until it expires" --reason "e2e quiet" monitor off
today=$(date -u +%Y-%m-%d)
for filter in "--action settings.monitor" "--action settings.monitor --client cli" \
  "--action settings.monitor --since $today --until $today --limit 5" \
  "--action settings.monitor --since 2h"; do
  # shellcheck disable=SC2086
  run audit $filter
  expect_rc 0 "audit $filter"
  matches "audit $filter header" '^TIME +CLIENT +ACTION +OBJECT +REASON$'
  matches "audit $filter" "^$today [0-9:]{8} UTC +cli:kesp +settings\.monitor +system +e2e quiet$"
done
ok_line "(none)" audit --action settings.monitor --client mcp
ok_line "(none)" audit --action settings.monitor --until 2000-01-01
run audit --action alerts.ack
matches "audit of the ack" "^$today [0-9:]{8} UTC +cli:kesp +alerts\.ack +system +seen it$"
run --json audit --action settings.monitor
[ "$(json_get "$out" 'r["items"][0]["client"]["name"]')" = "kesp" ] || fail "--json audit: $out"

# 4. MCP access, as kesp-mcp sees it.
ok_line "MCP access is off: kesp refuses its MCP server kesp-mcp" mcp access off
expect_tool E_MCP_OFF status '{}'
ok_line "MCP access is read-only" mcp access read
ok_line "MCP access is read-only (unchanged)" mcp access read
expect_tool ok status '{}'
expect_tool ok list_alerts '{}'
expect_tool E_READ_ONLY set_notifications '{"enabled":true,"reason":"e2e"}'
ok_line "MCP access is read and write" mcp access write
expect_tool ok set_notifications '{"enabled":true,"reason":"e2e"}'
run settings
expect_rc 0 "settings"
matches "settings" '^mcp_enabled +yes$'
matches "settings" '^mcp_write_enabled +yes$'
ok_line "MCP write access is now forbidden" mcp write off
expect_tool E_READ_ONLY set_notifications '{"enabled":true,"reason":"e2e"}'
# A write switch stored while MCP is off must not come back with read access.
ok_line "MCP access is off: kesp refuses its MCP server kesp-mcp" mcp access off
# Stored, but MCP being off overrides it: the line says so.
ok_line "MCP write access is now allowed; MCP access is off, so kesp refuses kesp-mcp all the same ('kesp mcp access write' turns both on)" mcp write on
ok_line "MCP access is off: kesp refuses its MCP server kesp-mcp" mcp access
ok_line "MCP access is read-only" mcp access read
expect_tool E_READ_ONLY set_notifications '{"enabled":true,"reason":"e2e"}'
run --json settings
[ "$(json_get "$out" '(r["mcp_enabled"], r["mcp_write_enabled"])')" = "(True, False)" ] ||
  fail "--json settings after mcp access read: $out"
run --json mcp access read
expect_rc 0 "--json mcp access read"
[ "$(json_get "$out" 'r')" = "{'mcp_enabled': True, 'mcp_write_enabled': False}" ] ||
  fail "--json mcp access read: $out"
run --json mcp access write
[ "$(json_get "$out" '(r["mcp_enabled"], r["mcp_write_enabled"])')" = "(True, True)" ] ||
  fail "--json mcp access write: $out"
# mcp setup works locally (mcp_setup_e2e.sh); with no claude on its PATH it fails as Local.
PATH=/nonexistent "$kesp" --pipe "$pipe" mcp setup claude-code >"$work/out" 2>"$work/err"
rc=$?
err=$(cat "$work/err")
expect_rc 1 "mcp setup"
[ "$err" = "error: the program 'claude' (Claude Code) is not on PATH (E_INTERNAL)" ] ||
  fail "mcp setup: $err"

# 5. A caller that is not elevated may not switch writes.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$work" "$KESP_PIPE_DIR"
  setpriv --reuid=65534 --regid=65534 --clear-groups "$kesp" --pipe "$pipe" mcp write on \
    >"$work/out" 2>"$work/err"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  expect_rc 4 "mcp write on as uid 65534"
  [ -z "$out" ] || fail "mcp write on as uid 65534 printed on stdout: $out"
  [ "$err" = "error: 'settings.set_mcp_write' requires an elevated (administrator) caller (E_ADMIN_REQUIRED)" ] ||
    fail "mcp write on as uid 65534: $err"
  run --json settings
  [ "$(json_get "$out" 'r["mcp_write_enabled"]')" = "True" ] || fail "refused switch changed: $out"
else
  echo "note: not root or no setpriv; the non-elevated caller is not checked"
fi

# 6. kesp switched off (no kesp command does that) and on again.
[ "$(rpc service.set_enabled '{"enabled": false}')" = '{"enabled": false}' ] ||
  fail "service.set_enabled false"
run status
matches "status while off" '^enabled +no$'
ok_line "kesp is enabled; rules are re-applied and programs re-scanned" --reason "back" enable
run status
expect_rc 0 "status after enable"
matches "status after enable" '^enabled +yes$'
run --json enable
expect_rc 0 "--json enable"
[ "$(json_get "$out" 'r')" = "{'enabled': True}" ] || fail "--json enable: $out"
run audit --action service.enable
matches "audit of enable" "^$today [0-9:]{8} UTC +cli:kesp +service\.enable +system +back$"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; service log:"
  cat "$work/service.log"
  exit 1
fi
echo "PASS"
