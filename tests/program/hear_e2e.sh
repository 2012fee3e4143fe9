#!/usr/bin/env bash
# Real words from real weights: a sentence spoken by a Piper voice into the virtual microphone, while
# a person holds the talk keys, is heard by the reference server with the published tiny.en
# checkpoint (through our engine in ambrel-hear) and lands in a real editor, with few word errors.
# The checkpoint and the voice are fetched once into the model hub's cache; a test that cannot fetch
# them fails, saying why.
set -euo pipefail
[ -n "${DISPLAY:-}" ] || { echo "hear_e2e: no DISPLAY: run it inside scripts/headless-desktop (scripts/test does)" >&2; exit 1; }
AMBREL_BIN=$1
WORK=$(mktemp -d)
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/session.sh"
EDITOR_PID=
fail() {
  echo "FAIL: $*" >&2
  echo "--- server" >&2; cat "$WORK/server.err" >&2 2>/dev/null || true
  echo "--- log" >&2; cat "$AMBREL_DATA_DIR/ostrel.log" >&2 2>/dev/null || true
  exit 1
}
stop_editor() { if [ -n "$EDITOR_PID" ]; then kill "$EDITOR_PID" 2>/dev/null || true; wait "$EDITOR_PID" 2>/dev/null || true; EDITOR_PID=; fi; }
trap 'stop_editor; session_stop; rm -rf "$WORK"' EXIT

# Words a working engine hears from this voice with tiny.en; a broken one (or the server's echo
# without a model) gets most of them wrong.
SENTENCE="Please send the quarterly report to Maria before Friday afternoon."
MAX_WER=25

SESSION_MODEL=$(bash "$root/scripts/get-model" openai/whisper-tiny.en --checkpoint) \
  || fail "the openai/whisper-tiny.en checkpoint could not be fetched (the reason is above)"
. "$root/scripts/lib/venv.sh"
"$AMBREL_PYTHON" "$root/scripts/lib/voices.py" fetch en_US-ljspeech-medium >/dev/null \
  || fail "the Piper voice could not be fetched (the reason is above)"
export AMBREL_HEAR="$AMBREL_BIN/ambrel-hear"
session_server
grep -q "speech=$SESSION_MODEL" "$WORK/server.out" || fail "the server does not hear with the checkpoint: $(cat "$WORK/server.out")"
session_account
session_program

: >"$WORK/notes.txt"
GSETTINGS_BACKEND=memory mousepad --disable-server "$WORK/notes.txt" >/dev/null 2>&1 &
EDITOR_PID=$!
in_front() { [[ "$(xdotool getactivewindow getwindowname 2>/dev/null)" == *"notes.txt - Mousepad" ]]; }
session_wait 20 in_front || fail "mousepad did not come up"
sleep 0.5

SESSION_VOICE=en_US-ljspeech-medium session_dictate "$SENTENCE"
log="$AMBREL_DATA_DIR/ostrel.log"
session_wait 90 grep -qE "bar: Done|-> (No words|Cancelled)" "$log" || fail "the dictation never ended"
grep -qE "ready in .* via server" "$log" || fail "the server did not hear it"
# What the editor holds, saved by the editor itself.
landed=
for _ in 1 2 3 4 5 6 7 8 9 10; do
  xdotool key --clearmodifiers ctrl+s
  sleep 0.5
  landed=$(cat "$WORK/notes.txt")
  [ -n "$landed" ] && break
done
[ -n "$landed" ] || fail "nothing landed in mousepad"
rate=$(python3 "$root/scripts/lib/wer.py" "$SENTENCE" "$landed")
echo "spoken:  $SENTENCE"
echo "landed:  $landed"
echo "word error rate: $rate"
[ "${rate%%.*}" -le "$MAX_WER" ] || fail "word error rate $rate is above $MAX_WER % (landed: '$landed')"
echo "ok: the spoken sentence landed in mousepad at $rate word error rate"
