#!/usr/bin/env bash
# The README's "Trying kesp on Linux" block, run as it stands from the root of the source tree,
# without its first three lines (the packages and the build, which the test run has done). Usage:
# readme_e2e.sh BIN_DIR. Exit 77 (skipped) while a program is missing, when BIN_DIR is not the
# build/linux/bin the block names, or when not root (the block's service manager part needs it).
set -u

bin=${1:?usage: readme_e2e.sh BIN_DIR}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
for prog in kesp kesp-service kesp-mcp kesp-simfw; do
  if [ ! -x "$bin/$prog" ]; then
    echo "SKIP: $bin/$prog does not exist yet"
    exit 77
  fi
done
if [ "$(cd "$bin" && pwd)" != "$root/build/linux/bin" ]; then
  echo "SKIP: the README block runs the programs of build/linux/bin, not of $bin"
  exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the README block's service manager part needs root"
  exit 77
fi

block=$(mktemp /tmp/kesp-readme-XXXXXX.sh)
log=$(mktemp /tmp/kesp-readme-XXXXXX.log)
trap 'rm -f "$block" "$log"' EXIT
python3 - "$root/README.md" >"$block" <<'PY'
import sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
start = lines.index("## Trying kesp on Linux")
begin = lines.index("```sh", start) + 1
end = lines.index("```", begin)
body = lines[begin:end]
skipped = body[:3]
assert skipped[0].startswith("scripts/setup") and all(l.startswith("cmake ") for l in skipped[1:]), skipped
print("\n".join(body[3:]))
PY
[ -s "$block" ] || { echo "FAIL: no block under '## Trying kesp on Linux'"; exit 1; }

# Each command as written; the first one that fails ends the block. A background service is
# stopped and the folder taken away on any exit, so a failure leaves nothing running.
cd "$root"
env -u KESP_PIPE_DIR -u KESP_DRIVES -u KESP_SIM_FIREWALL -u KESP_SIM_SERVICES -u ProgramData \
  bash -e -o pipefail -c '
trap '\''status=$?
  [ -n "${svc-}" ] && { kill "$svc" 2>/dev/null || true; }
  [ -n "${KESP_SIM_SERVICES-}" ] && { kesp service stop >/dev/null 2>&1 || true; }
  [ -n "${try-}" ] && rm -rf "$try"
  exit $status'\'' EXIT
source "$0"' "$block" >"$log" 2>&1
rc=$?
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
[ "$rc" -eq 0 ] || fail "the block ended with exit code $rc"
# What the block shows, in order: the fixed texts its commands are there for.
expect() { grep -Fq -- "$1" "$log" || fail "the block's output lacks: $1"; }
grep -Eq '^backend +windows$' "$log" || fail "the status does not name the windows backend"
grep -Eq '^last_reconcile +[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC$' "$log" ||
  fail "the status does not show last_reconcile as a time text"
expect '"name":"kesp: web ['
expect 'kesp: app.exe (build) ['
expect 'review:'
expect "pattern 'C:\\Tools\\**\\*.exe' is very broad (base 'C:\\Tools'); confirm with --confirm-broad"
expect "a base this close to the drive root needs --confirm-broad"
expect "Other Agent"
expect "filter list downloads are switched off (kesp-service runs with --no-downloads)"
expect "refused: the service runs with --no-downloads"
expect "list 'feodo' enabled; no download: filter list downloads are switched off (kesp-service runs with --no-downloads)"
# The windows backend refuses list content: no text may offer it.
grep -Fq "list-content" "$log" && fail "the block's output offers 'kesp dev list-content'"
grep -Eq '^- /tmp/kesp-try-[^ ]*/data/state\.json set to enabled=false$' "$log" ||
  fail "the reset does not name the state file of the service's data folder"
expect "installed service 'kesp'"
expect "service removed; data stays in /tmp/kesp-try-"
if [ "$failures" -ne 0 ]; then
  echo "--- the block's output:"
  cat "$log"
  exit 1
fi
echo "readme e2e: the Linux block ran as written"
