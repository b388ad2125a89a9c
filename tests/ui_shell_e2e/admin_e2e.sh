#!/usr/bin/env bash
# The desktop's elevated runs (ui-admin-probe) with the real kesp beside it, against a running
# memory service: kesp reports on the result pipe, the probe reads the outcome. Root here is
# what elevated means. Usage: admin_e2e.sh BIN_DIR. Exit 77 (skipped) while a program is not
# built or not root.
set -u
# shellcheck source=../cli_e2e/lib.sh
source "$(dirname "$0")/../cli_e2e/lib.sh"

e2e_setup ui-admin "${1:-}" ui-admin-probe
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: an elevated run needs root here"
  exit 77
fi
probe="$bin/ui-admin-probe"
pipe=kt
start_service memory

# expect_probe WANT ARGS...: the probe prints exactly WANT.
expect_probe() {
  local want=$1 got
  got=$("$probe" "${@:2}" 2>"$work/probe.err")
  [ "$got" = "$want" ] || fail "probe ${*:2}: printed '$got', expected '$want' ($(cat "$work/probe.err"))"
}
# expect_mcp ENABLED WRITE: what kesp --json status says of the MCP access.
expect_mcp() {
  local got
  got=$("$kesp" --pipe kt --json status | python3 -c \
    'import json, sys; s = json.load(sys.stdin); print(s["mcp_enabled"], s["mcp_write_enabled"])')
  [ "$got" = "$1 $2" ] || fail "status: MCP '$got', expected '$1 $2'"
}

expect_probe '{"outcome":"success"}' --pipe kt mcp access write
expect_mcp True True
expect_probe '{"outcome":"success"}' --pipe kt mcp access read
expect_mcp True False
# The change was made as the desktop asks: its reason in the change log.
reason=$("$kesp" --pipe kt --json audit --limit 1 | python3 -c \
  'import json, sys; d = json.load(sys.stdin); items = d["items"] if isinstance(d, dict) else d; print(items[-1].get("reason"))')
[ "$reason" = "via kesp-ui" ] || fail "the last change's reason is '$reason'"

# A failed run: the report's message, not the exit code's sentence.
got=$("$probe" --pipe nosuch mcp access read 2>/dev/null)
case "$got" in
  '{"outcome":"failed","message":"kesp service is not reachable on pipe '"'"'nosuch'"'"': '*) ;;
  *) fail "unreachable service: printed '$got'" ;;
esac
# No result socket is left behind.
leftover=$(find "$KESP_PIPE_DIR" -name 'kesp-ui-result-*' | head -1)
[ -z "$leftover" ] || fail "result socket left behind: $leftover"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "ok"
