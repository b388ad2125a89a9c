#!/usr/bin/env bash
# kesp program on the PE fixtures the build makes with mingw-w64, without any service: the text
# lines (labels padded to 18, local times, sizes, sha256 as sha256sum prints it), the JSON keys in
# order, missing files, folders and FIFOs, drive paths through KESP_DRIVES, and path errors.
# Usage: program_e2e.sh BIN_DIR FIXTURES_DIR. Skips (77) only where mingw-w64 is not installed.
set -uo pipefail
bin=${1:?usage: program_e2e.sh BIN_DIR FIXTURES_DIR}
fixtures=${2:?usage: program_e2e.sh BIN_DIR FIXTURES_DIR}
kesp="$(cd "$bin" && pwd)/kesp"

if [ ! -f "$fixtures/tool.exe" ]; then
  if ! command -v x86_64-w64-mingw32-g++ >/dev/null; then
    echo "SKIP: mingw-w64 is not installed; the PE fixtures cannot be built"
    exit 77
  fi
  echo "FAIL: $fixtures/tool.exe is missing although mingw-w64 is installed (build kesp_pe_fixtures)"
  exit 1
fi

work=$(mktemp -d /tmp/kesp-program-e2e-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check_eq() {  # check_eq WHAT GOT WANT
  if [ "$2" != "$3" ]; then fail "$1"$'\n'"--- got:"$'\n'"$2"$'\n'"--- want:"$'\n'"$3"; fi
}

# No service: a pipe folder with nothing in it, and a zone that is not UTC with no summer time.
export KESP_PIPE_DIR="$work/pipes"
mkdir -p "$KESP_PIPE_DIR"
export TZ=Asia/Kolkata
unset KESP_DRIVES

pad() { printf '%-18s%s\n' "$1" "$2"; }
# The local time and its zone as an offset from UTC ("UTC" alone for UTC itself).
local_time() {
  local zone
  zone=$(date -d "@$1" '+%:z')
  [ "$zone" = "+00:00" ] && zone=""
  date -d "@$1" "+%Y-%m-%d %H:%M:%S UTC$zone"
}
# The PE header's time stamp (seconds since 1970).
pe_stamp() {
  python3 -c 'import struct,sys
b=open(sys.argv[1],"rb").read(4096); e=struct.unpack_from("<I",b,60)[0]
print(struct.unpack_from("<I",b,e+8)[0])' "$1"
}
size_text() {
  python3 -c 'import sys
n=int(sys.argv[1]); v=n/1024; u=0
while v>=1024 and u<2: v/=1024; u+=1
print("%.1f %s (%d bytes)" % (v, ["KB","MB","GB"][u], n))' "$1"
}
# The expected lines of a fixture: TYPE, whether it has a link time.
expected_text() {
  local file=$1 type=$2 stamped=$3 birth
  pad path "$file"
  pad version "no version information"
  pad signature "not signed (or not verifiable offline)"
  pad type "$type"
  if [ "$stamped" = yes ]; then pad built "$(local_time "$(pe_stamp "$file")")"; fi
  pad size "$(size_text "$(stat -c %s "$file")")"
  pad modified "$(local_time "$(stat -c %Y "$file")")"
  birth=$(stat -c %W "$file")
  if [ "$birth" != 0 ] && [ "$birth" != - ]; then pad created "$(local_time "$birth")"; fi
  pad sha256 "$(sha256sum "$file" | cut -d' ' -f1)"
}

cp "$fixtures/tool.exe" "$fixtures/gui.exe" "$fixtures/lib.dll" "$work/"
for case in "tool.exe|x64 program, console|yes" "gui.exe|x64 program, gui|no" \
  "lib.dll|x64 DLL, console|yes"; do
  IFS='|' read -r name type stamped <<<"$case"
  got=$("$kesp" --pipe nosuch program "$work/$name")
  rc=$?
  check_eq "kesp program $name (exit $rc)" "$got" "$(expected_text "$work/$name" "$type" "$stamped")"
  [ $rc = 0 ] || fail "kesp program $name exit $rc"
done
if [ "$(pe_stamp "$work/gui.exe")" != 0 ]; then fail "gui.exe carries a time stamp"; fi
# Local time, not UTC: the zone moves the "built" line by five and a half hours.
utc_built=$(TZ=UTC "$kesp" program "$work/tool.exe" | sed -n 's/^built *//p')
check_eq "built in UTC" "$utc_built" "$(TZ=UTC local_time "$(pe_stamp "$work/tool.exe")")"
[ "$utc_built" != "$(local_time "$(pe_stamp "$work/tool.exe")")" ] || fail "built ignores TZ"

# --json: the keys in order, the digest as sha256sum has it.
json=$("$kesp" --json program "$work/tool.exe")
keys=$(python3 -c 'import json,sys
d=json.loads(sys.stdin.read(), object_pairs_hook=lambda p: p)
print(" ".join(k for k,_ in d))
pe=dict(d)["pe"]; print(" ".join(k for k,_ in pe))' <<<"$json")
want_keys="path exists size"
[ "$(stat -c %W "$work/tool.exe")" != 0 ] && want_keys="$want_keys created"
want_keys="$want_keys modified pe signature sha256"$'\n'"machine subsystem dll link_time"
check_eq "json keys" "$keys" "$want_keys"
sha=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["sha256"])' <<<"$json")
check_eq "json sha256" "$sha" "$(sha256sum "$work/tool.exe" | cut -d' ' -f1)"
[[ $json == *$'\n  "exists": true,\n'* ]] || fail "json is not two-space indented: $json"

# A missing file, relative to the current folder: exists no, exit 0.
mkdir -p "$work/a/b"
got=$(cd "$work/a/b" && "$kesp" program nosuch.exe)
rc=$?
check_eq "missing file" "$got" "$(pad path "$work/a/b/nosuch.exe"; pad exists no)"
[ $rc = 0 ] || fail "missing file exit $rc"
got=$(cd "$work/a/b" && "$kesp" --json program ./x/../nosuch.exe)
check_eq "missing file json" "$got" "{
  \"path\": \"$work/a/b/nosuch.exe\",
  \"exists\": false,
  \"signature\": {
    \"status\": \"none\"
  }
}"
# "." and ".." resolve against the current folder.
cp "$work/tool.exe" "$work/a/tool.exe"
got=$(cd "$work/a/b" && "$kesp" program ../tool.exe | head -1)
check_eq "parent folder" "$got" "$(pad path "$work/a/tool.exe")"

# An empty path is a usage error.
err=$("$kesp" program '' 2>&1 >/dev/null)
rc=$?
check_eq "empty path exit" "$rc" 2
[[ $err == *"invalid path '': cannot make an empty path absolute"* ]] || fail "empty path: $err"

# Drive paths name files through KESP_DRIVES; without it no drive exists.
mkdir -p "$work/drives/C/Tools"
cp "$work/tool.exe" "$work/drives/C/Tools/tool.exe"
got=$(KESP_DRIVES="$work/drives" "$kesp" program 'C:/Tools/./old/../tool.exe')
[[ $got == "$(pad path 'C:\Tools\tool.exe')"* ]] || fail "drive path: $got"
[[ $got == *"$(pad sha256 "$(sha256sum "$work/tool.exe" | cut -d' ' -f1)")"* ]] ||
  fail "drive path digest: $got"
# Names in another case find the file, as the service finds it (Windows' file names ignore case).
got=$(KESP_DRIVES="$work/drives" "$kesp" program 'c:\TOOLS\Tool.EXE')
[[ $got == "$(pad path 'c:\TOOLS\Tool.EXE')"* ]] || fail "drive path in another case: $got"
[[ $got == *"$(pad sha256 "$(sha256sum "$work/tool.exe" | cut -d' ' -f1)")"* ]] ||
  fail "drive path in another case, digest: $got"
got=$("$kesp" program 'C:\Tools\tool.exe')
check_eq "no drive without KESP_DRIVES" "$got" "$(pad path 'C:\Tools\tool.exe'; pad exists no)"

# A folder and a FIFO: metadata and a note, nothing read, no waiting for a writer.
got=$("$kesp" program "$work/a")
[[ $got == *"$(pad note 'Is a directory (os error 21)')"* ]] || fail "folder: $got"
[[ $got != *sha256* ]] || fail "folder hashed: $got"
mkfifo "$work/fifo.exe"
got=$(timeout 20 "$kesp" program "$work/fifo.exe")
rc=$?
[ $rc = 0 ] || fail "fifo exit $rc"
[[ $got == *"$(pad note 'not a regular file')"* ]] || fail "fifo: $got"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all program checks passed"
