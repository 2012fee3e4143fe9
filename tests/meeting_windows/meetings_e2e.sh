#!/usr/bin/env bash
# A whole meeting with the real program in the headless desktop: a call program takes the microphone,
# the prompt asks, Start opens the live window, both sides are heard and transcribed, End meeting
# writes the notes, the library shows them, Export to PDF saves the server's file and Delete removes
# the meeting on the server. The windows are read and pressed through the accessibility bus.
set -euo pipefail
[ -n "${DISPLAY:-}" ] || { echo "meetings_e2e: no DISPLAY: run it inside scripts/headless-desktop (scripts/test does)" >&2; exit 1; }
AMBREL_BIN=$1
WORK=$(mktemp -d)
. "$(dirname "$0")/../../scripts/lib/session.sh"
A11Y="$AMBREL_BIN/ambrel-test-a11y"
APP=Ambrel
LIVE="Ambrel meeting"
LIBRARY="Ambrel meetings"
REC_PID=
stop_call() { if [ -n "$REC_PID" ]; then kill "$REC_PID" 2>/dev/null || true; wait "$REC_PID" 2>/dev/null || true; REC_PID=; fi; }
fail() {
  echo "FAIL: $*" >&2
  echo "--- windows" >&2; "$A11Y" windows "$APP" >&2 || true
  echo "--- shown" >&2; "$A11Y" dump "$APP" "*" >&2 || true
  echo "--- log" >&2; cat "$AMBREL_DATA_DIR/ostrel.log" >&2 || true
  exit 1
}
trap 'stop_call; session_stop; rm -rf "$WORK"' EXIT

shown() { "$A11Y" dump "$APP" "$1" 2>/dev/null; }
shows() { shown "$1" | grep -qF -- "$2"; }
press() { "$A11Y" press "$APP" "$1" "push button" "$2"; }
# A button that opens a modal dialog or a menu answers only when that closes: pressed in the background.
press_soon() { ("$A11Y" press "$APP" "$1" "${3:-push button}" "$2" >/dev/null 2>&1 &); }
# With MEETING_SHOTS set to a folder, the desktop is saved there at each step.
shot() { if [ -n "${MEETING_SHOTS:-}" ]; then import -window root "$MEETING_SHOTS/e2e-$1.png" 2>/dev/null || true; fi; }
api() { curl -sf "$SERVER_URL$1" -H "Authorization: Bearer $TOKEN" "${@:2}"; }

SESSION_TEST_API=1 session_server
session_account
TOKEN=$(curl -sf -X POST "$SERVER_URL/v1/login" -H 'Content-Type: application/json' \
  -d "{\"email\": \"$DEMO_EMAIL\", \"password\": \"$DEMO_PASSWORD\", \"device\": \"checker\"}" | sed 's/.*"token": *"\([^"]*\)".*/\1/')
[ -n "$TOKEN" ] || fail "no token for the checking device"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
session_program

# 1. A program named like a call program starts recording from the microphone: the prompt asks.
cp /usr/bin/pacat "$WORK/zoom"
"$WORK/zoom" --record --raw >/dev/null 2>&1 &
REC_PID=$!
session_wait 40 shows "Meeting detected" "Meeting detected in Zoom" || fail "no prompt for the Zoom call"
echo "ok: the prompt asks about the Zoom call"
shot prompt
press "Meeting detected" "Start" || fail "the prompt's Start could not be pressed"
session_wait 30 shows "$LIVE" "Meeting in Zoom" || fail "no live window after Start"
session_wait 60 shows "$LIVE" "Recording" || fail "the meeting never started recording"
echo "ok: Start opened the live window, recording"

# 2. The person speaks into the microphone while the others' voice comes out of the speakers.
espeak-ng -w "$WORK/said.wav" "the quarterly numbers look good to me" 2>/dev/null
sox "$WORK/said.wav" -r 16000 -c 1 "$WORK/mic.wav"
espeak-ng -w "$WORK/other.wav" "we should ship the new version next week" 2>/dev/null
sox "$WORK/other.wav" -r 48000 -c 2 "$WORK/speakers.wav"
paplay --device=vmic_feed "$WORK/mic.wav" &
mic_pid=$!
paplay "$WORK/speakers.wav" &
speakers_pid=$!
wait "$mic_pid" "$speakers_pid" || fail "the sound could not be played"
session_wait 60 shows "$LIVE" "] You: " || fail "no line for the person's side in the live window"
session_wait 60 shows "$LIVE" "] Speaker 1: " || fail "no line for the others' side in the live window"
echo "ok: lines for both sides in the live window"
shot live
id=$(api /v1/meetings | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["meetings"][0]["id"])')
[ -n "$id" ] || fail "the server lists no meeting"

# 3. End meeting: the final notes, then the library shows them.
press "$LIVE" "End meeting" || fail "End meeting could not be pressed"
session_wait 90 shows "$LIVE" "Ended · saved to your meetings" || fail "the meeting did not end"
shot ended
press "$LIVE" "Open in library" || fail "no Open in library after the end"
session_wait 40 shows "$LIBRARY" "A meeting in Zoom" || fail "the library does not show the notes"
echo "ok: the notes show in the library"
shot library

# 4. Export to PDF through the save dialog: the file is the server's.
stop_call
# The menu is a popup, out of the accessibility tree's reach: its keys instead (the second item is PDF).
for try in 1 2 3 4 5; do
  shows "Export" "File name:" && break
  press_soon "$LIBRARY" "Export  ▾"
  sleep 2
  xdotool key Down Down Return
  session_wait 8 shows "Export" "File name:" && break
done
session_wait 20 "$A11Y" type "$APP" "Export" "$WORK/exported.pdf" || fail "no file name field in the save dialog"
press_soon "Export" "Save"
session_wait 60 test -s "$WORK/exported.pdf" || fail "no PDF written"
z=$(date +%z); tz=$(( (10#${z:1:2} * 60 + 10#${z:3:2}) * (${z:0:1}1) ))
api "/v1/meeting/$id/export?format=pdf&tz=$tz" -o "$WORK/server.pdf" || fail "the server gave no PDF"
cmp -s "$WORK/exported.pdf" "$WORK/server.pdf" || fail "the saved PDF is not the server's file"
echo "ok: Export to PDF saved the server's file"

# 5. Delete, confirmed with the dialog's red button: gone on the server.
press_soon "$LIBRARY" "Delete"
session_wait 20 press "Delete this meeting?" "Delete meeting" || fail "no question before deleting"
session_wait 30 bash -c "! curl -sf '$SERVER_URL/v1/meeting/$id' -H 'Authorization: Bearer $TOKEN' >/dev/null" \
  || fail "the meeting is still on the server"
echo "ok: Delete removed the meeting on the server"
