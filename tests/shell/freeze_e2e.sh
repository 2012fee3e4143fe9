#!/usr/bin/env bash
# The real program whose window thread stops: the watchdog writes the threads' stacks to the error
# file once, and after the counted freeze it says so in the log and ends with code 3 (a development
# run: its launcher starts it again).
set -euo pipefail
[ -n "${DISPLAY:-}" ] || { echo "freeze_e2e: no DISPLAY: run it inside scripts/headless-desktop (scripts/test does)" >&2; exit 1; }
AMBREL_BIN=$1
WORK=$(mktemp -d)
. "$(dirname "$0")/../../scripts/lib/session.sh"
fail() { echo "FAIL: $*" >&2; echo "--- log" >&2; cat "$AMBREL_DATA_DIR/ostrel.log" >&2 || true; exit 1; }
trap 'session_stop; rm -rf "$WORK"' EXIT

session_server
session_account
session_program

start=$SECONDS
"$AMBREL_BIN/freeze-thread" "$AMBREL_PID" 90 >"$WORK/freeze.out" 2>&1 &
FREEZE_PID=$!
session_wait 10 grep -q frozen "$WORK/freeze.out" || {
  rc=0; wait "$FREEZE_PID" || rc=$?
  [ $rc != 77 ] || { echo "skipped: $(cat "$WORK/freeze.out")"; exit 77; }
  fail "the window thread could not be stopped: $(cat "$WORK/freeze.out")"
}

err="$AMBREL_DATA_DIR/ostrel.err"
session_wait 15 grep -q "window thread frozen for" "$err" || fail "no stack report within 15 s of the freeze"
report_at=$((SECONDS - start))
echo "ok: the stacks were written after ${report_at}s"

rc=0
wait "$AMBREL_PID" || rc=$?
AMBREL_PID=
took=$((SECONDS - start))
wait "$FREEZE_PID" || true
[ $rc = 3 ] || fail "the program ended with code $rc after ${took}s (3 wanted)"
[ $took -ge 60 ] || fail "ended after ${took}s, before the counted freeze"
grep -qE "the window has been frozen for [0-9]+s; starting Ambrel again" "$AMBREL_DATA_DIR/ostrel.log" ||
  fail "the log does not say why it started again"
[ "$(grep -c "window thread frozen for" "$err")" = 1 ] || fail "more than one report for one freeze"
# Every thread's stack, not just the one that noticed.
[ "$(grep -c '^--- thread ' "$err")" -ge 2 ] || { cat "$err" >&2; fail "the report lacks the threads' stacks"; }
echo "ok: ended with code 3 after ${took}s, the log says why"
