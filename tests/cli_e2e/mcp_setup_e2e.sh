#!/usr/bin/env bash
# kesp mcp setup for one user, without the service: APPDATA, LOCALAPPDATA and USERPROFILE on
# private folders, a fake `claude` on PATH that records its arguments, and Claude Desktop's
# configuration file edited for real.
# Usage: mcp_setup_e2e.sh BIN_DIR. Exit 77 (skipped) while a program is not built.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# No service here: only kesp and kesp-mcp are needed.
bin=${1:?usage: mcp_setup_e2e.sh BIN_DIR}
kesp="$bin/kesp"
for prog in kesp kesp-mcp; do
  [ -x "$bin/$prog" ] || { echo "SKIP: $bin/$prog does not exist yet"; exit 77; }
done
work=$(mktemp -d /tmp/kesp-mcp-setup-e2e-XXXXXX)
pipe="e2e-mcp-setup"
svc_pid=""
failures=0
trap cleanup EXIT

export APPDATA="$work/roaming" LOCALAPPDATA="$work/local" USERPROFILE="$work/home"
mkdir -p "$APPDATA" "$LOCALAPPDATA" "$USERPROFILE" "$work/bin" "$work/empty"
server="$bin/kesp-mcp"
config="$APPDATA/Claude/claude_desktop_config.json"

# kesp runs with its own PATH, $claude_path, where it looks for `claude`.
run() {
  PATH="$claude_path" "$kesp" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
# fake_claude BODY: the `claude` on PATH logs its arguments to $work/calls, then runs BODY.
fake_claude() {
  printf '#!/bin/sh\nPATH=/usr/bin:/bin\necho "$*" >> "%s/calls"\n%s\n' "$work" "$1" >"$work/bin/claude"
  chmod +x "$work/bin/claude"
  rm -f "$work/calls"
}
expect_out() {  # expect_out WHAT TEXT
  [ "$out" = "$2" ] || fail "$1: printed '$out', expected '$2'"
}
expect_err() {  # expect_err WHAT MESSAGE: the error line of a Local failure
  [ "$err" = "error: $2 (E_INTERNAL)" ] || fail "$1: stderr '$err'"
}
json_get() {  # json_get JSON PYTHON_EXPRESSION_OF_r
  python3 -c 'import json, sys; r = json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"
}

# Nothing installed: the values start in column 17.
claude_path="$work/empty"
run mcp setup status
expect_rc 0 "status"
expect_out "status" "kesp-mcp:       $server
Claude Code:    not installed
Claude Desktop: not installed"
run mcp setup claude-code
expect_rc 1 "claude-code without claude"
expect_err "claude-code without claude" "the program 'claude' (Claude Code) is not on PATH"
# A relative PATH entry is the current folder: not searched.
fake_claude "exit 0"
(cd "$work" && PATH="bin" "$kesp" mcp setup status >"$work/out" 2>&1)
grep -Fxq "Claude Code:    not installed" "$work/out" || fail "relative PATH: $(cat "$work/out")"
run mcp setup claude-desktop
expect_rc 1 "claude-desktop without its folder"
expect_err "claude-desktop without its folder" "Claude Desktop is not installed for this user"

# Claude Code: get, then remove, then add with the server path.
claude_path="::$work/bin"
fake_claude '[ "$2" = get ] && exit 1; echo "claude did $2"'
run mcp setup claude-code
expect_rc 0 "claude-code"
expect_out "claude-code" "claude did add"
[ "$(cat "$work/calls")" = "mcp get kesp
mcp remove --scope user kesp
mcp add --scope user kesp -- $server" ] || fail "claude-code calls: $(cat "$work/calls")"
fake_claude '[ "$2" = add ] && { echo refused >&2; exit 2; }; exit 0'
run mcp setup claude-code
expect_rc 1 "claude-code add refused"
expect_err "claude-code add refused" \
  "claude mcp add failed: refused; the earlier registration was removed"
# 1 MiB on standard output does not stall the run.
fake_claude 'head -c 1048576 /dev/zero | tr "\0" x'
run --json mcp setup claude-code --remove
expect_rc 0 "claude-code with 1 MiB of output"
n=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["output"]))' "$work/out")
[ "$n" = 1048576 ] || fail "1 MiB output: $n characters"

# Claude Desktop: the file is edited in place of its other members.
mkdir -p "$APPDATA/Claude"
printf '%s' '{"theme": "dark", "mcpServers": {"other": {"command": "o", "n": 1.50}}, "z": [1e400]}' \
  >"$config"
cp "$config" "$work/original"
run mcp setup claude-desktop
expect_rc 0 "claude-desktop"
expect_out "claude-desktop" "added kesp to $config; restart Claude Desktop to use it"
expected=$(printf '{\n  "theme": "dark",\n  "mcpServers": {\n    "other": {\n      "command": "o",\n      "n": 1.50\n    },\n    "kesp": {\n      "command": "%s",\n      "args": []\n    }\n  },\n  "z": [\n    1e400\n  ]\n}\nEND' "$server")
[ "$(cat "$config"; echo END)" = "$expected" ] || fail "config after register: $(cat "$config")"
cmp -s "$config.bak" "$work/original" || fail "backup: $(cat "$config.bak")"
[ ! -e "$config.kesp-tmp" ] || fail "the temporary file was left"
run --json mcp setup status
expect_rc 0 "--json status"
[ "$(json_get "$out" 'list(r)')" = "['kesp_mcp', 'claude_code', 'claude_desktop']" ] ||
  fail "--json status keys: $out"
[ "$(json_get "$out" 'r["claude_desktop"]')" = "{'available': True, 'registered': True, 'detail': '$server'}" ] ||
  fail "--json status desktop: $out"
[ "$(json_get "$out" 'r["claude_code"]')" = "{'available': True, 'registered': True, 'detail': '$work/bin/claude'}" ] ||
  fail "--json status code: $out"

run mcp setup claude-desktop --remove
expect_rc 0 "remove"
expect_out "remove" "removed kesp from Claude Desktop; restart Claude Desktop"
run mcp setup claude-desktop --remove
expect_rc 0 "remove again"
expect_out "remove again" "kesp was not registered in Claude Desktop"

# mcpServers that is no object: reported, and the file is left as it was.
printf '%s' '{"mcpServers": []}' >"$config"
cp "$config" "$work/list"
not_object="'mcpServers' in the Claude Desktop configuration is not an object"
run mcp setup status
expect_rc 0 "status of a list"
printf '%s\n' "$out" | grep -Fxq "Claude Desktop: unknown ($not_object)" || fail "status of a list: $out"
run mcp setup claude-desktop
expect_rc 1 "register into a list"
expect_err "register into a list" "$not_object"
cmp -s "$config" "$work/list" || fail "the list file changed: $(cat "$config")"

# Registering needs kesp-mcp beside the program; the status still names the path.
mkdir -p "$work/solo"
cp "$kesp" "$work/solo/kesp"
kesp="$work/solo/kesp"
run mcp setup claude-desktop
expect_rc 1 "register without kesp-mcp"
expect_err "register without kesp-mcp" "cannot locate kesp-mcp.exe"
run mcp setup status
expect_rc 0 "status without kesp-mcp"
printf '%s\n' "$out" | grep -Fxq "kesp-mcp:       $work/solo/kesp-mcp" ||
  fail "status without kesp-mcp: $out"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "PASS"
