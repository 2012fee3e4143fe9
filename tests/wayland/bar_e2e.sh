#!/usr/bin/env bash
# The bar in a headless sway (scripts/wayland-desktop): shown on the compositor's overlay layer,
# drawn above a tiled Wayland window where it places itself, never taking the focus, and the
# pointer on it reaching the bar: hovering opens it, a click on its microphone starts and ends a
# dictation whose words land in the focused terminal, and its menu (a Qt popup through XWayland)
# moves it back to the bottom centre.
set -euo pipefail
AMBREL_BIN=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
FAIL_STEP='[ -z "${AMBREL_WAYLAND_SHOTS:-}" ] || grim "$AMBREL_WAYLAND_SHOTS/sway-bar-failed.png"'
. "$root/tests/wayland/desktop.sh"
on_cleanup 'exec 7>&-'

# The headless sway has no mouse: the tests' own, through the virtual-pointer protocol.
start_pointer() {
  mkfifo "$WORK/pointer"
  "$AMBREL_BIN/ambrel-test-wlpointer" 1280 800 <"$WORK/pointer" >"$WORK/pointer.out" 2>&1 &
  PROGRAM_PIDS+=($!)
  exec 7>"$WORK/pointer"
  session_wait 5 grep -q ready "$WORK/pointer.out" || fail "no virtual pointer: $(cat "$WORK/pointer.out")"
}
pointer() { echo "move $1 $2" >&7; sleep 0.3; }
click() { echo "press $1" >&7; sleep 0.05; echo "release $1" >&7; sleep 0.2; }
# pixel X Y: the colour on screen there, as rrggbb.
pixel() {
  grim -t ppm "$WORK/shot.ppm"
  python3 - "$WORK/shot.ppm" "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
fields, i = [], 0
while len(fields) < 4:
    while data[i:i+1].isspace(): i += 1
    j = i
    while not data[j:j+1].isspace(): j += 1
    fields.append(data[i:j]); i = j
i += 1
w = int(fields[1]); x, y = int(sys.argv[2]), int(sys.argv[3])
o = i + (y * w + x) * 3
print(data[o:o+3].hex())
PY
}
# near RRGGBB RRGGBB: within a few steps in each channel.
near() { python3 -c "import sys; a,b=bytes.fromhex('$1'),bytes.fromhex('$2'); sys.exit(0 if all(abs(p-q)<=12 for p,q in zip(a,b)) else 1)"; }
shot() { if [ -n "${AMBREL_WAYLAND_SHOTS:-}" ]; then grim "$AMBREL_WAYLAND_SHOTS/$1.png"; fi; }
# Right-clicks the bar where the pointer is; sets MX MY, the menu's corner (the menu is an XWayland
# popup: 232x221 pixels).
open_menu() {
  session_wait 5 sh -c "! xwininfo -root -tree | grep -q 232x221" || fail "an old menu is still there"
  click right
  session_wait 5 sh -c "xwininfo -root -tree | grep -q 232x221" || fail "the bar's menu did not open"
  read -r MX MY < <(xwininfo -root -tree | grep 232x221 | head -1 | sed -E 's/.*232x221\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2/')
}
since() { tail -n +"$1" "$AMBREL_DATA_DIR/ostrel.log"; }
mark() { echo $(($(wc -l <"$AMBREL_DATA_DIR/ostrel.log") + 1)); }

SESSION_TEST_API=1 session_server
session_account

# One terminal fills the output: the bar can only be seen if it is drawn above it.
foot -a foot -e sh -c "stty -icanon -echo; exec cat > '$WORK/foot.txt'" >"$WORK/foot.log" 2>&1 &
PROGRAM_PIDS+=($!)
session_wait 20 sh -c "swaymsg -t get_tree | grep -q '\"app_id\": \"foot\"'" || fail "foot did not come up"
session_wait 5 test "$(focused_app)" = foot || fail "foot is not focused"

start_pointer
pointer 1200 100
session_program
line=$(grep -F "bar: on the compositor's overlay layer (zwlr_layer_shell_v1)" "$AMBREL_DATA_DIR/ostrel.log") ||
  fail "the bar is not on the overlay layer"
read -r BX BY < <(echo "$line" | sed -E 's/.*at \[(-?[0-9]+), (-?[0-9]+)\].*/\1 \2/')
echo "ok: $(echo "$line" | cut -c10-)"
# Not an X window as well: nothing of the bar is mapped in XWayland.
if xwininfo -name "Ambrel bar" 2>/dev/null | grep -q "IsViewable"; then fail "the bar is also an XWayland window"; fi
# Not among the compositor's windows, so never one it could focus.
swaymsg -t get_tree | grep -q '"Ambrel bar"' && fail "the bar is listed among sway's windows"

# Its idle handle is drawn where it placed itself (rim and dark line over the terminal).
sleep 0.5
idle=$(pixel $((BX + 18)) $((BY + 48)))
near "$idle" 2a2a32 || fail "no idle handle at [$((BX + 18)), $((BY + 48))]: $idle"
shot sway-bar-idle

# Hovering opens it; a click on the microphone starts hands-free talking: the microphone goes red.
pointer $((BX + 18)) $((BY + 48))
pointer $((BX + 36)) $((BY + 40))
shot sway-bar-hover
session_post /_test/next '[{"path": "/v1/transcribe", "status": 200, "json": {"text": "Clicked on the bar."}}]'
click left
for _ in $(seq 20); do red=$(pixel $((BX + 26)) $((BY + 40))); near "$red" e5484d && break; sleep 0.2; done
near "$red" e5484d || fail "the click on the microphone did not start talking (no red microphone above the terminal: $red)"
[ "$(focused_app)" = foot ] || fail "the bar took the focus when clicked: $(focused_app)"
shot sway-bar-talking
"$root/scripts/headless-desktop" say "clicked on the bar"
click left
session_wait 30 grep -qF "Clicked on the bar." "$WORK/foot.txt" || fail "nothing landed in foot: '$(cat "$WORK/foot.txt")'"
[ "$(focused_app)" = foot ] || fail "the focus moved: $(focused_app)"
echo "ok: a click on the bar started and ended talking; the words landed in foot, which kept the focus"

# Dragged by its handle, it moves with the pointer and stays where it was let go.
sleep 1
pointer $((BX + 18)) $((BY + 48))
echo "press left" >&7
for step in 1 2 3 4 5; do pointer $((BX + 18 - step * 40)) $((BY + 48 - step * 20)); done
echo "release left" >&7
pointer 1200 100
sleep 0.5
moved=$(pixel $((BX + 18 - 200)) $((BY + 48 - 100)))
near "$moved" 2a2a32 || fail "the bar did not move with the pointer: $moved"
echo "ok: dragged 200 px left and 100 px up"

# Its menu: a Qt popup through XWayland at the click; "Move bar to bottom center" puts it back.
NX=$((BX - 200)); NY=$((BY - 100))
pointer $((NX + 18)) $((NY + 48))
open_menu
shot sway-bar-menu
# The bar stays above every window: the menu, a window, must open clear of its picture.
[ $((MY + 221)) -le $((NY + 8)) ] || [ "$MY" -ge $((NY + 120)) ] || fail "the menu opened under the bar at [$MX, $MY]"
m=$(mark)
pointer $((MX + 60)) $((MY + 6 + 34 + 1 + 17))
click left
session_wait 5 sh -c "tail -n +$m '$AMBREL_DATA_DIR/ostrel.log' | grep -q 'bar moved to bottom centre'" ||
  fail "the menu's item did not reach the bar"
pointer 1200 100
sleep 0.5
back=$(pixel $((BX + 18)) $((BY + 48)))
near "$back" 2a2a32 || fail "the bar is not back at the bottom centre: $back"
[ "$(focused_app)" = foot ] || fail "the focus moved after the menu: $(focused_app)"
echo "ok: the menu opened clear of the bar and its item moved the bar back; foot kept the focus"

# "Hide for 1 hour" takes it off the screen.
pointer $((BX + 18)) $((BY + 48))
open_menu
pointer $((MX + 60)) $((MY + 6 + 17))
click left
pointer 1200 100
sleep 0.5
gone=$(pixel $((BX + 18)) $((BY + 48)))
near "$gone" 2a2a32 && fail "the bar is still shown after 'Hide for 1 hour'"
[ "$(focused_app)" = foot ] || fail "the focus moved after hiding: $(focused_app)"
kill -0 "$AMBREL_PID" || fail "the program died"
echo "ok: hidden from its menu"
