#!/usr/bin/env bash
# The real program on KDE's kwin_wayland with a virtual output (AMBREL_COMPOSITOR=kwin
# scripts/wayland-desktop), skipped where kwin_wayland is not installed. kwin 5.27 gives an
# ordinary client data-control and layer-shell but no virtual keyboard, no key bindings over an
# IPC and no foreign-toplevel: the log says what each piece got; the words are typed through
# XWayland into xterm, and a paste into a native Wayland editor fails plainly; the person's
# clipboard comes back byte-exact; the bar is drawn above the window in front and never focused.
set -euo pipefail
AMBREL_BIN=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v kwin_wayland >/dev/null; then
  echo "skipped: kwin_wayland is not installed (apt-get install --no-install-recommends kwin-wayland)"
  exit 77
fi
export AMBREL_COMPOSITOR=kwin
. "$root/tests/wayland/desktop.sh"
# The program before its compositor: without its XWayland it takes a minute to end.
on_cleanup 'if [ -n "${AMBREL_PID:-}" ]; then kill "$AMBREL_PID"; wait "$AMBREL_PID"; fi'

# kwin has no IPC of sway's kind: its scripting (over D-Bus) tells the windows and moves the focus;
# what a script prints lands in kwin's log.
kwin_js() {
  local name=ambrel$RANDOM$RANDOM before
  printf '%s\nprint("AMBREL-END %s");\n' "$1" "$name" >"$WORK/$name.js"
  before=$(wc -l <"$AMBREL_WAYLAND_DIR/kwin.log")
  gdbus call --session -d org.kde.KWin -o /Scripting -m org.kde.kwin.Scripting.loadScript "$WORK/$name.js" "$name" >/dev/null
  gdbus call --session -d org.kde.KWin -o /Scripting -m org.kde.kwin.Scripting.start >/dev/null
  local end=$((SECONDS + 10))
  until tail -n +"$((before + 1))" "$AMBREL_WAYLAND_DIR/kwin.log" | grep -qxF "js: AMBREL-END $name"; do
    [ $SECONDS -lt $end ] || { echo "kwin did not run the script $name" >&2; break; }
    sleep 0.05
  done
  gdbus call --session -d org.kde.KWin -o /Scripting -m org.kde.kwin.Scripting.unloadScript "$name" >/dev/null
  tail -n +"$((before + 1))" "$AMBREL_WAYLAND_DIR/kwin.log" | sed -n 's/^js: AMBREL //p'
}
listed() { windows | grep -q "$1"; }
windows() {
  kwin_js 'var cs = workspace.clientList(); for (var i = 0; i < cs.length; i++)
  print("AMBREL " + cs[i].resourceClass + " " + cs[i].x + " " + cs[i].y + " " + cs[i].width + " " + cs[i].height);'
}
active() { kwin_js 'var a = workspace.activeClient; print("AMBREL " + (a ? a.resourceClass : "none"));'; }
focus() {
  kwin_js "var cs = workspace.clientList(); for (var i = 0; i < cs.length; i++)
  if (cs[i].resourceClass == \"$1\") workspace.activeClient = cs[i];" >/dev/null
  session_wait 5 test "$(active)" = "$1" || fail "could not focus $1 (in front: $(active))"
}

SESSION_TEST_API=1 session_server
session_account

# foot 1.13 dies of SIGFPE on kwin's virtual output: the native Wayland program is mousepad.
: >"$WORK/notes.txt"
GSETTINGS_BACKEND=memory mousepad --disable-server "$WORK/notes.txt" >"$WORK/mousepad.log" 2>&1 &
PROGRAM_PIDS+=($!)
xterm -class XTerm -e sh -c "stty -icanon -echo; exec cat > '$WORK/xterm.txt'" >"$WORK/xterm.log" 2>&1 &
PROGRAM_PIDS+=($!)
session_wait 20 listed '^mousepad ' ||
  fail "mousepad did not come up on Wayland"
session_wait 20 sh -c "xwininfo -root -tree | grep -q XTerm" || fail "xterm did not come up in XWayland"

session_program
log=$AMBREL_DATA_DIR/ostrel.log
for want in "session: Wayland" "talk keys: the desktop portal offers no global shortcuts here" \
            "talk keys: no way to see them in this Wayland session" \
            "keys: no virtual-keyboard protocol here" "keys: XTest through XWayland, which reaches XWayland programs only" \
            "clipboard: data-control (zwlr_data_control_manager_v1)" \
            "window in front: XWayland's (only XWayland windows are known)" \
            "focused box and screen words: AT-SPI" \
            "window titles for meeting detection: none here (no foreign-toplevel protocol)" \
            "bar: on the compositor's overlay layer (zwlr_layer_shell_v1), above every window, never focused, at [604, 612]"; do
  grep -qF -- "$want" "$log" || fail "no log line '$want'"
done
echo "ok: mechanisms: $(grep -E '^..:..:.. (talk keys|keys|clipboard|bar|window in front|window titles)' "$log" | cut -c10- | tr '\n' ';')"

serve_person_clipboard
clipboard_is_back() {
  [ "$(wl-paste -l | tr '\n' ' ')" = "text/plain;charset=utf-8 text/html application/x-ambrel-test " ] || return 1
  wl-paste -n -t "text/plain;charset=utf-8" | cmp -s - "$WORK/c.txt" &&
    wl-paste -n -t text/html | cmp -s - "$WORK/c.html" &&
    wl-paste -n -t application/x-ambrel-test | cmp -s - "$WORK/c.bin"
}

# Typed through XWayland into xterm (its paste keys, from the data-control clipboard that kwin
# bridges to the X selections); the paste keeps the clipboard it put back while it runs.
focus xterm
"$AMBREL_BIN/ambrel-cli" paste --keep 20 "Words for xterm." >"$WORK/paste.out" 2>&1 &
paste_pid=$!
session_wait 15 grep -qF "Words for xterm." "$WORK/xterm.txt" || fail "nothing landed in xterm: '$(cat "$WORK/xterm.txt")'"
session_wait 10 clipboard_is_back || fail "the clipboard did not come back: $(wl-paste -l 2>&1 | tr '\n' ' ')"
kill "$paste_pid" 2>/dev/null || true
wait "$paste_pid" 2>/dev/null || true
[ "$(cat "$WORK/xterm.txt")" = "Words for xterm. " ] || fail "xterm holds '$(cat "$WORK/xterm.txt")'"
echo "ok: xterm: $(cat "$WORK/xterm.txt"); the person's clipboard came back byte-exact in all 3 formats"

# A native Wayland window in front: XTest cannot reach it, and the paste says so, not success.
focus mousepad
"$AMBREL_BIN/ambrel-test-wlclip" serve "text/plain;charset=utf-8=$WORK/c.txt" "text/html=$WORK/c.html" \
  "application/x-ambrel-test=$WORK/c.bin" >"$WORK/clip2.out" 2>&1 &
PROGRAM_PIDS+=($!)
session_wait 10 grep -q serving "$WORK/clip2.out" || fail "the clipboard helper did not start again"
if "$AMBREL_BIN/ambrel-cli" paste --keep 0 "Words for the editor." >"$WORK/paste2.out" 2>&1; then
  fail "a paste into a native Wayland window claimed success: $(cat "$WORK/paste2.out")"
fi
grep -q "never asked for the words; the clipboard is back as it was" "$WORK/paste2.out" ||
  fail "unclear paste failure: $(cat "$WORK/paste2.out")"
[ ! -s "$WORK/notes.txt" ] || fail "the editor's file changed"
sleep 0.5
[ "$(cat "$WORK/xterm.txt")" = "Words for xterm. " ] || fail "keys went to xterm behind the editor: '$(cat "$WORK/xterm.txt")'"
echo "ok: mousepad: $(cat "$WORK/paste2.out")"

# The bar above the window in front: mousepad moved over the bar's spot, the bar's handle is drawn
# over its white page; the focus stays on mousepad and never goes to the bar's surface.
kwin_js 'var cs = workspace.clientList(); for (var i = 0; i < cs.length; i++) if (cs[i].resourceClass == "mousepad")
  cs[i].frameGeometry = {x: 300, y: 380, width: 700, height: 400};' >/dev/null
session_wait 5 listed '^mousepad 300 380 700 400' ||
  fail "mousepad was not moved: $(windows | tr '\n' ';')"
windows | grep -q '^ambrel 604 612 ' || fail "the bar's surface is not at its spot: $(windows | tr '\n' ';')"
sleep 0.5
"$AMBREL_BIN/ambrel-test-kwinshot" "$WORK/shot.ppm" >/dev/null || fail "no screenshot from kwin"
if [ -n "${AMBREL_WAYLAND_SHOTS:-}" ]; then cp "$WORK/shot.ppm" "$AMBREL_WAYLAND_SHOTS/kwin-bar.ppm"; fi
python3 - "$WORK/shot.ppm" <<'PY' || fail "the bar is not drawn over the editor"
import sys
data = open(sys.argv[1], "rb").read()
head = data.split(b"\n", 3)
w, h = map(int, head[1].split())
px = head[3]
def at(x, y):
    i = (y * w + x) * 3
    return tuple(px[i:i + 3])
# Around the spot the editor's page is white; inside it the idle handle is dark.
page = at(400, 700)
dark = sum(1 for y in range(612, 740) for x in range(604, 898) if max(at(x, y)) < 80)
if page != (255, 255, 255) or dark < 50:
    sys.exit("page %s, %d dark pixels at the bar's spot" % (page, dark))
PY
[ "$(active)" = mousepad ] || fail "the bar took the focus: $(active)"
kill -0 "$AMBREL_PID" || fail "the program died"
echo "ok: the bar is drawn over the editor in front, which keeps the focus"
