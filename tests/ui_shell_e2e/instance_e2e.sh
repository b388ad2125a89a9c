#!/usr/bin/env bash
# The single-instance pipe between processes (ui-shell-probe instance): a second show start hands
# its page over and ends within 2 s, a background one sends nothing, another service pipe runs
# beside, and the socket of a first start that was killed does not stop the next one.
# Usage: instance_e2e.sh BIN_DIR. Exit 77 (skipped) while the probe is not built.
set -u

bin=${1:?usage: instance_e2e.sh BIN_DIR}
probe="$bin/ui-shell-probe"
if [ ! -x "$probe" ]; then
  echo "SKIP: $probe does not exist yet"
  exit 77
fi
work=$(mktemp -d /tmp/kesp-ui-inst-e2e-XXXXXX)
export KESP_PIPE_DIR="$work/pipes" USERNAME=e2e
failures=0
first_pid=""
cleanup() {
  if [ -n "$first_pid" ]; then
    {
      kill -KILL "$first_pid"
      wait "$first_pid"
    } 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# start_first PIPE SECONDS: a first instance in the background, its output in $work/first.out.
start_first() {
  "$probe" instance "$1" --wait "$2" >"$work/first.out" 2>&1 &
  first_pid=$!
  for _ in $(seq 50); do
    grep -q . "$work/first.out" 2>/dev/null && break
    sleep 0.1
  done
  [ "$(head -1 "$work/first.out")" = first ] || fail "first start printed '$(cat "$work/first.out")'"
}
# expect_run WANT ARGS...: a further start prints WANT, exits 0 and takes under 2 s.
expect_run() {
  local want=$1 got rc t0 t1
  t0=$(date +%s%N)
  got=$("$probe" instance "${@:2}" 2>"$work/err")
  rc=$?
  t1=$(date +%s%N)
  [ "$rc" -eq 0 ] || fail "start ${*:2}: exit $rc"
  [ "$got" = "$want" ] || fail "start ${*:2}: printed '$got', expected '$want' ($(cat "$work/err"))"
  [ $(((t1 - t0) / 1000000)) -lt 2000 ] || fail "start ${*:2} took $(((t1 - t0) / 1000000)) ms"
}

start_first kt 3
expect_run exit kt --page alerts
expect_run exit kt --background --page rules
expect_run first other
expect_run exit kt
sleep 0.5
taken=$(tail -n +2 "$work/first.out" | tr '\n' '|')
[ "$taken" = "show alerts|show|" ] || fail "the first start took '$taken'"

# Killed: its socket stays, nobody listens; the next start is a first one.
{
  kill -KILL "$first_pid"
  wait "$first_pid"
} 2>/dev/null
first_pid=""
[ -S "$KESP_PIPE_DIR/kesp-ui-kt-e2e" ] || fail "the killed start left no socket to test with"
start_first kt 2
expect_run exit kt --page network
sleep 0.5
[ "$(tail -n +2 "$work/first.out")" = "show network" ] || fail "after the kill: '$(cat "$work/first.out")'"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "ok"
