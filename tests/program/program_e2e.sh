#!/usr/bin/env bash
# The real program in the headless desktop: two overlapping dictations land in another program's
# text box in the order they were spoken, and with the server gone the offline path runs without a
# crash or a hang.
set -euo pipefail
[ -n "${DISPLAY:-}" ] || { echo "program_e2e: no DISPLAY: run it inside scripts/headless-desktop (scripts/test does)" >&2; exit 1; }
AMBREL_BIN=$1
WORK=$(mktemp -d)
. "$(dirname "$0")/../../scripts/lib/session.sh"
fail() { echo "FAIL: $*" >&2; echo "--- log" >&2; cat "$AMBREL_DATA_DIR/ostrel.log" >&2 || true; exit 1; }
trap 'session_stop; rm -rf "$WORK"' EXIT

SESSION_TEST_API=1 session_server
session_account
# A tiny generated model stands in for the local engine's files (no real weights can be had here).
mkdir -p "$AMBREL_DATA_DIR/models"
model="$AMBREL_DATA_DIR/models/ggml-small.en-q8_0.bin"
"$AMBREL_BIN/whisper-tiny-model" "$model"
printf '{"file": "ggml-small.en-q8_0.bin", "size": %d, "sha256": "%s"}\n' "$(stat -c %s "$model")" \
  "$(sha256sum "$model" | cut -d' ' -f1)" >"$AMBREL_DATA_DIR/models/small.en.json"
session_target
session_program

# The first answer comes late: it must still be typed first.
session_post /_test/next '[{"path": "/v1/transcribe", "delay": 2.5, "status": 200, "json": {"text": "First words."}},
                          {"path": "/v1/transcribe", "status": 200, "json": {"text": "Second words."}}]'
session_dictate "one two three four"
session_dictate "five six seven eight"
session_wait 30 grep -q "Second words" "$WORK/box.txt" || fail "the second dictation never landed: '$(session_box)'"
session_wait 10 grep -q "First words" "$WORK/box.txt" || fail "the first dictation never landed: '$(session_box)'"
box=$(session_box)
first=${box%%First words*}
second=${box%%Second words*}
[ ${#first} -lt ${#second} ] || fail "typed out of order: '$box'"
echo "ok: in spoken order: $box"

# The server goes away: the local engine hears it (a random model gives some words or none), and
# the program carries on.
kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true; SERVER_PID=
before=$(wc -l <"$AMBREL_DATA_DIR/ostrel.log")
session_dictate "nine ten eleven twelve"
session_wait 40 grep -qE "; using the offline engine" "$AMBREL_DATA_DIR/ostrel.log" || fail "no offline fallback"
session_wait 200 bash -c "tail -n +$before '$AMBREL_DATA_DIR/ostrel.log' | grep -qE -- '-> (No words|Cancelled)|ready in .* via local'" \
  || fail "the local engine did not finish the dictation"
if tail -n +$before "$AMBREL_DATA_DIR/ostrel.log" | grep -qE "offline engine not installed yet|local engine failed"; then
  fail "the local engine did not run"
fi
kill -0 "$AMBREL_PID" || fail "the program died"
offlinelog=$(tail -n +$before "$AMBREL_DATA_DIR/ostrel.log" | grep -E 'offline|local|->' | tr '\n' ' ')

# Last, since its window takes the focus: a second copy started by hand asks the running one to
# show its window and leaves; one started at sign-in leaves without a word.
"$AMBREL_BIN/ambrel" >"$WORK/second.out" 2>&1 || fail "a second copy did not exit with 0"
grep -q "another copy is already running; asking it to show its window" "$AMBREL_DATA_DIR/ostrel.log" || fail "no hand-over line"
session_wait 5 bash -c "! test -e '$AMBREL_DATA_DIR/show.flag'" || fail "the running copy did not take the show request"
"$AMBREL_BIN/ambrel" --startup >"$WORK/third.out" 2>&1 || fail "a --startup copy did not exit with 0"
session_wait 2 bash -c "! test -e '$AMBREL_DATA_DIR/show.flag'" || fail "a --startup copy asked for the window"
echo "ok: second copies leave"

# SIGTERM (its window open, as the second copy asked) ends it as Quit does: soon, and saying so.
kill "$AMBREL_PID"
session_wait 15 bash -c "! ps -o stat= -p $AMBREL_PID | grep -q '^[^Z]'" || fail "the program did not end on SIGTERM"
wait "$AMBREL_PID" 2>/dev/null || true; AMBREL_PID=
grep -q "ending on a termination signal" "$AMBREL_DATA_DIR/ostrel.log" || fail "SIGTERM was not taken as a quit"
echo "ok: SIGTERM ends it"

# A first run writes settings.json with the defaults.
export AMBREL_DATA_DIR="$WORK/fresh"
session_program
grep -q '"hotkey"' "$AMBREL_DATA_DIR/settings.json" || fail "no settings.json after a first run"
echo "ok: first run wrote settings.json"
echo "ok: offline path: $offlinelog"
