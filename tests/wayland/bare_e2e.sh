#!/usr/bin/env bash
# The real program on a Wayland desktop with none of the optional protocols and no XWayland
# (weston's headless backend): it says plainly what each piece got, gets ready, and does not crash;
# a paste attempt fails with a clear message and leaves the clipboard alone. Then with XWayland
# but still no layer-shell: the bar is an XWayland window kept above, and says so.
set -euo pipefail
AMBREL_BIN=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
ENVF=$WORK/services.env
WESTON_PID=
cleanup() {
  # The program before its compositor (without its XWayland it takes a minute to end), weston
  # before the rest: session_stop waits for every child of this shell.
  if [ -n "${AMBREL_PID:-}" ]; then kill "$AMBREL_PID" 2>/dev/null || true; wait "$AMBREL_PID" 2>/dev/null || true; fi
  if [ -n "$WESTON_PID" ]; then kill "$WESTON_PID" 2>/dev/null || true; wait "$WESTON_PID" 2>/dev/null || true; fi
  session_stop 2>/dev/null || true
  "$root/scripts/headless-desktop" stop "$ENVF" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- log" >&2; cat "$AMBREL_DATA_DIR/ostrel.log" >&2 2>/dev/null || true; exit 1; }

# D-Bus, AT-SPI, PulseAudio and the keyring of the X11 desktop's set-up; its X display is not used.
"$root/scripts/headless-desktop" start "$ENVF" >/dev/null || { echo "FAIL: the desktop's services did not start" >&2; exit 1; }
set -a; . "$ENVF"; set +a
unset DISPLAY SWAYSOCK
mkdir -p "$WORK/run" && chmod 700 "$WORK/run"
XDG_RUNTIME_DIR=$WORK/run weston --backend=headless-backend.so --socket=bare-0 --width=1280 --height=800 \
  --idle-time=0 >"$WORK/weston.log" 2>&1 &
WESTON_PID=$!
export WAYLAND_DISPLAY=$WORK/run/bare-0 XDG_SESSION_TYPE=wayland
. "$root/scripts/lib/session.sh"
session_wait 10 test -S "$WAYLAND_DISPLAY" || fail "weston did not start: $(cat "$WORK/weston.log")"

session_server
session_account
session_program
log=$AMBREL_DATA_DIR/ostrel.log
for want in "session: Wayland" "XWayland not running" \
            "talk keys: no way to see them in this Wayland session" "sudo usermod -aG input" \
            "talk keys: the desktop portal offers no global shortcuts here" "keys: no virtual-keyboard protocol here" "keys: none: the words cannot be typed or pasted here" \
            "clipboard: no data-control protocol and no XWayland here" \
            "window titles for meeting detection: none here" "bar: no XWayland and no layer-shell here"; do
  grep -qF -- "$want" "$log" || fail "no log line '$want'"
done
sleep 2
kill -0 "$AMBREL_PID" || fail "the program died"
echo "ok: bare Wayland: $(grep -E '^..:..:.. (session|talk keys|keys|clipboard|bar|window titles)' "$log" | cut -c10- | tr '\n' ';')"

# A paste has nothing to type with: a clear failure, not a false success.
if "$AMBREL_BIN/ambrel-cli" paste --keep 0 "nowhere" >"$WORK/paste.out" 2>&1; then fail "a paste claimed success: $(cat "$WORK/paste.out")"; fi
grep -q "no desktop to type into" "$WORK/paste.out" || fail "unclear paste failure: $(cat "$WORK/paste.out")"
echo "ok: the paste fails plainly: $(cat "$WORK/paste.out")"

# Weston again, now with XWayland but still no layer-shell: the bar falls back to an XWayland
# window kept above, says so, and stands where it places itself.
kill "$AMBREL_PID" 2>/dev/null || true
wait "$AMBREL_PID" 2>/dev/null || true
kill "$WESTON_PID" 2>/dev/null || true
wait "$WESTON_PID" 2>/dev/null || true
XDG_RUNTIME_DIR=$WORK/run weston --backend=headless-backend.so --socket=bare-x --width=1280 --height=800 \
  --idle-time=0 --xwayland >"$WORK/weston-x.log" 2>&1 &
WESTON_PID=$!
export WAYLAND_DISPLAY=$WORK/run/bare-x
session_wait 10 grep -q "xserver listening on display" "$WORK/weston-x.log" || fail "weston's XWayland did not start: $(cat "$WORK/weston-x.log")"
DISPLAY=$(sed -nE 's/.*xserver listening on display (:[0-9]+).*/\1/p' "$WORK/weston-x.log" | head -1)
export DISPLAY
mv "$log" "$log.bare"
session_program
grep -qF "bar: an XWayland window kept above (placed by itself, outside the window manager), never focused (the compositor has no layer-shell)" "$log" ||
  fail "no log line for the bar's fallback"
grep -q "bar: on the compositor's overlay layer" "$log" && fail "the bar claims a layer it does not have"
session_wait 5 sh -c "xwininfo -name 'Ambrel bar' | grep -q IsViewable" || fail "the bar's XWayland window is not shown"
info=$(xwininfo -name 'Ambrel bar')
echo "$info" | grep -q "Absolute upper-left X:  604" && echo "$info" | grep -q "Absolute upper-left Y:  612" ||
  fail "the bar's XWayland window is not where it placed itself: $(echo "$info" | grep Absolute | tr '\n' ' ')"
kill -0 "$AMBREL_PID" || fail "the program died"
echo "ok: with XWayland and no layer-shell: $(grep -E '^..:..:.. bar:' "$log" | cut -c10-), at [604, 612]"
