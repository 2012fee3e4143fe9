#!/usr/bin/env bash
# The real program in a headless sway (scripts/wayland-desktop): talk keys held through sway's
# bindings, speech into the virtual mic, and the words land in order in a Wayland terminal (foot),
# a GTK editor on Wayland (mousepad) and an XWayland terminal (xterm); the person's clipboard, in
# several formats, comes back byte-exact; the bar shows above the windows and never takes the focus.
set -euo pipefail
AMBREL_BIN=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/wayland/desktop.sh"

focus() { swaymsg "[$1] focus" >/dev/null; session_wait 5 test "$(focused_app)" = "$2" || fail "could not focus $2"; }
reply() { session_post /_test/next "[{\"path\": \"/v1/transcribe\", \"status\": 200, \"json\": {\"text\": \"$1\"}}]"; }
since() { tail -n +"$1" "$AMBREL_DATA_DIR/ostrel.log"; }
mark() { echo $(($(wc -l <"$AMBREL_DATA_DIR/ostrel.log") + 1)); }
# Holds the talk keys (Ctrl + Win) on a virtual keyboard of its own, as a person's, while TEXT is
# spoken. HOW says which key goes down last and comes up first: ctrl or win.
dictate() {
  local how=$1 text=$2
  # Each key goes down and up as a keyboard's does (its key, then its modifier); the other key
  # goes up 100 ms after the first, unseen by sway, while the paste may already be under way.
  if [ "$how" = ctrl ]; then
    wtype -P Super_L -M logo -s 300 -P Control_L -M ctrl -s 3500 -p Control_L -m ctrl -s 100 -p Super_L -m logo &
  else
    wtype -P Control_L -M ctrl -s 300 -P Super_L -M logo -s 3500 -p Super_L -m logo -s 100 -p Control_L -m ctrl &
  fi
  local keys=$!
  sleep 0.8
  "$root/scripts/headless-desktop" say "$text"
  wait "$keys"
}

SESSION_TEST_API=1 session_server
session_account

# The three programs, side by side in sway's tiling.
foot -a foot -e sh -c "stty -icanon -echo; exec cat > '$WORK/foot.txt'" >"$WORK/foot.log" 2>&1 &
PROGRAM_PIDS+=($!)
: >"$WORK/notes.txt"
GSETTINGS_BACKEND=memory mousepad --disable-server "$WORK/notes.txt" >"$WORK/mousepad.log" 2>&1 &
PROGRAM_PIDS+=($!)
xterm -class XTerm -e sh -c "stty -icanon -echo; exec cat > '$WORK/xterm.txt'" >"$WORK/xterm.log" 2>&1 &
PROGRAM_PIDS+=($!)
session_wait 20 sh -c "swaymsg -t get_tree | grep -q '\"app_id\": \"mousepad\"'" || fail "mousepad did not come up on Wayland"
session_wait 20 sh -c "swaymsg -t get_tree | grep -q '\"class\": \"XTerm\"'" || fail "xterm did not come up in XWayland"
session_wait 20 sh -c "swaymsg -t get_tree | grep -q '\"app_id\": \"foot\"'" || fail "foot did not come up"

serve_person_clipboard

# The standard data-control protocol where the compositor has it, else wlroots' (sway 1.7 has
# only that: then the ext-data-control-v1 path goes untested here).
read -r clip_protocol ext_offer < <("$AMBREL_BIN/ambrel-test-wlclip" protocol) || fail "no data-control clipboard"
case "$ext_offer" in
  ext:offered) [ "$clip_protocol" = ext_data_control_manager_v1 ] || fail "ext-data-control offered but $clip_protocol used" ;;
  *) echo "skip: ext-data-control-v1: this compositor offers only $clip_protocol" ;;
esac

session_program
for want in "session: Wayland" "talk keys: sway's key bindings over its IPC" \
            "keys: the compositor's virtual keyboard (zwp_virtual_keyboard_v1)" \
            "clipboard: data-control ($clip_protocol)" \
            "bar: on the compositor's overlay layer (zwlr_layer_shell_v1)" \
            "focused box and screen words: AT-SPI" \
            "window titles for meeting detection: foreign-toplevel"; do
  grep -qF "$want" "$AMBREL_DATA_DIR/ostrel.log" || fail "no log line '$want'"
done
echo "ok: mechanisms: $(grep -E '(talk keys|keys|clipboard|bar|window in front):' "$AMBREL_DATA_DIR/ostrel.log" | cut -c10- | tr '\n' ';')"

# 1. foot, Ctrl last: the words land, typed with foot's paste keys.
focus 'app_id="foot"' foot
m=$(mark)
reply "Words for foot."
SHOT=$WORK/talking.png
(sleep 1.6; grim "$SHOT" 2>/dev/null; focused_app >"$WORK/focus-while-talking") &
dictate ctrl "words for foot"
session_wait 30 grep -qF "Words for foot." "$WORK/foot.txt" || fail "nothing landed in foot: '$(cat "$WORK/foot.txt")'"
since "$m" | grep -q "key up" || fail "no key up for the first dictation"
[ "$(cat "$WORK/focus-while-talking")" = foot ] || fail "the bar took the focus: $(cat "$WORK/focus-while-talking")"
echo "ok: foot: $(cat "$WORK/foot.txt")"

# 2. mousepad, Win last, with Shift held on another keyboard all along: the virtual keyboard's
#    Ctrl+V carries its own modifiers, so the words land as they are. Read back through AT-SPI.
focus 'app_id="mousepad"' mousepad
reply "Words for the editor."
wtype -M shift -s 9000 -m shift &
shift_keys=$!
dictate win "words for the editor"
session_wait 30 sh -c "'$AMBREL_BIN/ambrel-test-wlclip' focused-text | grep -qF 'Words for the editor.'" ||
  fail "nothing landed in mousepad: '$("$AMBREL_BIN/ambrel-test-wlclip" focused-text || true)'"
kill -0 "$shift_keys" 2>/dev/null || fail "Shift was let go before the words landed: the check proved nothing"
wait "$shift_keys"
echo "ok: mousepad, Shift held elsewhere: $("$AMBREL_BIN/ambrel-test-wlclip" focused-text)"

# 3. xterm through XWayland (Shift+Insert from the selection).
focus 'class="XTerm"' XTerm
reply "Words for xterm."
dictate ctrl "words for xterm"
session_wait 30 grep -qF "Words for xterm." "$WORK/xterm.txt" || fail "nothing landed in xterm: '$(cat "$WORK/xterm.txt")'"
echo "ok: xterm: $(cat "$WORK/xterm.txt")"

# Each once, in its own box, in the order spoken.
[ "$(cat "$WORK/foot.txt")" = "Words for foot. " ] || fail "foot holds '$(cat "$WORK/foot.txt")'"
[ "$(cat "$WORK/xterm.txt")" = "Words for xterm. " ] || fail "xterm holds '$(cat "$WORK/xterm.txt")'"

# The person's clipboard came back: the same formats in the same order, byte for byte.
session_wait 15 sh -c "wl-paste -l | grep -q application/x-ambrel-test" || fail "the clipboard did not come back: $(wl-paste -l 2>&1)"
[ "$(wl-paste -l | tr '\n' ' ')" = "text/plain;charset=utf-8 text/html application/x-ambrel-test " ] ||
  fail "the clipboard's formats changed: $(wl-paste -l | tr '\n' ' ')"
wl-paste -n -t "text/plain;charset=utf-8" >"$WORK/back.txt"
wl-paste -n -t text/html >"$WORK/back.html"
wl-paste -n -t application/x-ambrel-test >"$WORK/back.bin"
cmp -s "$WORK/c.txt" "$WORK/back.txt" || fail "the clipboard's text changed"
cmp -s "$WORK/c.html" "$WORK/back.html" || fail "the clipboard's HTML changed"
cmp -s "$WORK/c.bin" "$WORK/back.bin" || fail "the clipboard's binary format changed"
echo "ok: the person's clipboard came back byte-exact in all 3 formats"

# The windows' titles for meeting detection, from the compositor.
titles=$("$AMBREL_BIN/ambrel-test-wlclip" titles) || fail "no foreign-toplevel titles"
echo "$titles" | grep -q "notes.txt - Mousepad" || fail "the editor's title is not listed: $titles"
echo "$titles" | grep -qx "foot" || fail "foot's title is not listed: $titles"
echo "ok: window titles: $(echo "$titles" | tr '\n' ';')"

# The bar was drawn above the tiled windows while talking, and nothing crashed.
[ -s "$SHOT" ] || fail "no screenshot while talking"
if [ -n "${AMBREL_WAYLAND_SHOTS:-}" ]; then cp "$SHOT" "$AMBREL_WAYLAND_SHOTS/sway-talking.png"; fi
kill -0 "$AMBREL_PID" || fail "the program died"
echo "ok: bar never took the focus; screenshot while talking taken"
