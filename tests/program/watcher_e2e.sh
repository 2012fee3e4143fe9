#!/usr/bin/env bash
# The paste check, learning from a fix and screen words with the real program in the headless
# desktop: a GTK editor that takes the paste, a box that ignores Ctrl+V, a typed fix learned into
# the Dictionary and pulled by a second device, and a password line that is never read.
set -euo pipefail
[ -n "${DISPLAY:-}" ] || { echo "watcher_e2e: no DISPLAY: run it inside scripts/headless-desktop (scripts/test does)" >&2; exit 1; }
AMBREL_BIN=$1
WORK=$(mktemp -d)
. "$(dirname "$0")/../../scripts/lib/session.sh"
LOG() { cat "$AMBREL_DATA_DIR/ostrel.log"; }
fail() { echo "FAIL: $*" >&2; echo "--- log" >&2; LOG >&2 || true; exit 1; }
WINDOW_PID=
close_window() { if [ -n "$WINDOW_PID" ]; then kill "$WINDOW_PID" 2>/dev/null || true; wait "$WINDOW_PID" 2>/dev/null || true; WINDOW_PID=; fi; }
trap 'close_window; session_stop; rm -rf "$WORK"' EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2; echo "--- log" >&2; LOG >&2 || true' ERR

since() { tail -n +"$1" "$AMBREL_DATA_DIR/ostrel.log"; }
mark() { echo $(($(wc -l <"$AMBREL_DATA_DIR/ostrel.log") + 1)); }
logged_since() { since "$1" | grep -qF -- "$2"; }
# The server's answer, a second late as a real one is (the box is noted before the paste meanwhile).
# The first read of a box on a fresh accessibility bus can take over a second: the first answer waits longer.
reply() { session_post /_test/next "[{\"path\": \"/v1/transcribe\", \"delay\": ${2:-1.0}, \"status\": 200, \"json\": {\"text\": \"$1\"}}]"; }
in_front() { [[ "$(xdotool getactivewindow getwindowname 2>/dev/null)" == *"$1" ]]; }
screen_words() { curl -sf "$SERVER_URL/_test/screen_words" -H "X-Test-Secret: $(cat "$WORK/server/test-api.secret")"; }

SESSION_TEST_API=1 session_server
session_account
session_program

# 1. A GTK editor takes the paste: "landed", and Done only after that answer; the upload carries
#    the names visible in the editor.
printf 'Meeting with Vintroxa Orvelline about TalloBase\n' >"$WORK/notes.txt"
GSETTINGS_BACKEND=memory mousepad --disable-server "$WORK/notes.txt" >/dev/null 2>&1 &
WINDOW_PID=$!
session_wait 20 in_front "notes.txt - Mousepad" || fail "mousepad did not come up"
xdotool key ctrl+End
sleep 0.5
# On a fresh accessibility bus the first reads of a program take over a second, past the screen
# read's bound: a dictation that types nothing brings the editor's side up first.
m=$(mark)
reply ""
session_dictate "one moment"
session_wait 20 logged_since "$m" "key up" || fail "the warm-up dictation did not end"
# Its answer came back: the server has its screen words.
session_wait 30 logged_since "$m" "-> No words" || fail "the warm-up dictation got no answer"
# A screen read past its bound sends fewer words; either upload carrying the editor's names will do.
warm_words=$(screen_words)
m=$(mark)
reply "Please send it to Kester fin today." 3.0
session_dictate "please send it to kester fin today"
session_wait 30 logged_since "$m" "paste check: landed" || fail "the paste into mousepad was not checked landed"
session_wait 10 logged_since "$m" "bar: Done" || fail "no Done after the paste"
answer=$(since "$m" | grep -nF "paste check: landed" | head -1 | cut -d: -f1)
done_at=$(since "$m" | grep -nF "bar: Done" | head -1 | cut -d: -f1)
if [ "$answer" -gt "$done_at" ]; then
  # A check slower than the dictation waits for it (6 s, on a loaded machine) gets Done at that
  # bound, never sooner.
  t_of() { date -d "$(since "$m" | grep -F "$1" | head -1 | cut -c1-8)" +%s; }
  waited=$(( ($(t_of "bar: Done") - $(t_of "pasting into") + 86400) % 86400 ))
  [ "$waited" -ge 5 ] || fail "Done was shown before the paste check answered (after ${waited}s)"
fi
words="$warm_words $(screen_words)"
echo "$words" | grep -q "Vintroxa Orvelline" || fail "the uploads lack the editor's names: $words"
echo "$words" | grep -q "TalloBase" || fail "the uploads lack the editor's terms: $words"
echo "ok: landed in mousepad, Done after it; screen words sent: $words"

# 3. The person fixes the misheard name; the next dictation ends the watch and the name is learned.
sleep 1
m=$(mark)
# One run of keys: a pause between the deletion and the typing would settle a half-made fix.
xdotool key --delay 30 --repeat 18 BackSpace type --delay 40 "Kestrafin today."
# The watch only learns from a fix it saw settle before the next dictation ends it.
session_wait 60 logged_since "$m" "learn: an edit settled" || fail "the watcher never saw the fix settle"
m=$(mark)
reply "Second words."
session_dictate "second words"
session_wait 30 logged_since "$m" "learned from a correction: Kestrafin" || fail "the fix was not learned"
session_wait 20 logged_since "$m" "-> Learned: Kestrafin" || fail "the bar never showed Learned: Kestrafin"
grep -q '"Kestrafin = Kester fin"' "$AMBREL_DATA_DIR"/accounts/*/prefs.json || fail "Kestrafin is not in the Dictionary"
tok=$(curl -sf -X POST "$SERVER_URL/v1/login" -H 'Content-Type: application/json' \
  -d "{\"email\": \"$DEMO_EMAIL\", \"password\": \"$DEMO_PASSWORD\", \"device\": \"second\"}" | sed 's/.*"token": *"\([^"]*\)".*/\1/')
session_wait 20 bash -c "curl -sf '$SERVER_URL/v1/settings' -H 'Authorization: Bearer $tok' | grep -q 'Kestrafin = Kester fin'" \
  || fail "a second device did not get Kestrafin from the server"
echo "ok: Kestrafin learned, shown, and pulled by a second device"
close_window

# 2. A box that ignores Ctrl+V: one second Ctrl+V, then "Press Ctrl+V", the words left on the
#    clipboard. Its kind first takes a paste once, so the second Ctrl+V is known to be safe.
"$AMBREL_BIN/ambrel-test-target" "$WORK/box.txt" >"$WORK/target.out" 2>&1 &
WINDOW_PID=$!
session_wait 20 grep -q ready "$WORK/target.out" || fail "the test box did not open"
# An empty box of a kind never seen with text proves nothing: the person has written something.
xdotool type --delay 40 "Notes: "
session_wait 10 grep -q "Notes:" "$WORK/box.txt" || fail "typing into the test box failed"
m=$(mark)
reply "Third words."
session_dictate "third words"
session_wait 30 logged_since "$m" "paste check: landed" || fail "the paste into the test box was not checked landed"
close_window
"$AMBREL_BIN/ambrel-test-target" "$WORK/box2.txt" --no-paste >"$WORK/target2.out" 2>&1 &
WINDOW_PID=$!
session_wait 20 grep -q ready "$WORK/target2.out" || fail "the box that ignores Ctrl+V did not open"
xdotool type --delay 40 "Notes: "
session_wait 10 grep -q "Notes:" "$WORK/box2.txt" || fail "typing into the second test box failed"
m=$(mark)
reply "Fourth words."
session_dictate "fourth words"
session_wait 40 logged_since "$m" "paste check: missed" || fail "the ignored paste was not found missed"
session_wait 10 logged_since "$m" "-> Press Ctrl+V" || fail "no Press Ctrl+V on the bar"
logged_since "$m" "pasted once more" || fail "no second Ctrl+V"
[ "$(since "$m" | grep -c "pasting again into")" -eq 1 ] || fail "not exactly one second Ctrl+V"
sleep 4  # past the time the person's clipboard would have come back
clip=$(timeout 20 xclip -selection clipboard -o 2>/dev/null || true)
[[ "$clip" == "Fourth words."* ]] || fail "the words are not on the clipboard: '$clip'"
echo "ok: second Ctrl+V once, Press Ctrl+V, words left on the clipboard"
close_window

# 4. A password line: nothing of it is read or logged, and no screen words are sent from it.
"$AMBREL_BIN/ambrel-test-target" "$WORK/secret.txt" --password >"$WORK/target3.out" 2>&1 &
WINDOW_PID=$!
session_wait 20 in_front "Ambrel test password" || fail "the password line did not come up"
xdotool type --delay 40 "Zorbatron77"
session_wait 10 grep -q Zorbatron77 "$WORK/secret.txt" || fail "the password was not typed"
m=$(mark)
reply "Fifth words."
session_dictate "fifth words"
session_wait 30 logged_since "$m" "learn: nothing to watch here" || fail "the password line was watched"
words=$(screen_words)
echo "$words" | grep -q '"header": null' || fail "screen words were sent from a password line: $words"
if grep -q "Zorbatron" "$AMBREL_DATA_DIR/ostrel.log"; then fail "the password reached the log"; fi
echo "ok: the password line was never read, logged or sent"
