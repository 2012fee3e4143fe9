# Sourced by the Wayland e2e scripts after `root` is set: a work folder and a headless Wayland
# desktop in it (scripts/wayland-desktop; AMBREL_COMPOSITOR picks the compositor), the session
# helpers, and a clean-up on exit that ends what the test started: its own steps first (on_cleanup),
# then PROGRAM_PIDS, the program's session and the desktop.
WORK=$(mktemp -d)
chmod 755 "$WORK"
ENVF=$WORK/wayland.env
PROGRAM_PIDS=()
CLEANUP_STEPS=()
on_cleanup() { CLEANUP_STEPS+=("$1"); }
cleanup() {
  local step p
  for p in "${PROGRAM_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for step in "${CLEANUP_STEPS[@]}"; do eval "$step" 2>/dev/null || true; done
  session_stop 2>/dev/null || true
  "$root/scripts/wayland-desktop" stop "$ENVF" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
LOG() { cat "$AMBREL_DATA_DIR/ostrel.log" 2>/dev/null; }
# A test may set FAIL_STEP to a command run before the log is shown (a screenshot, say).
fail() {
  echo "FAIL: $*" >&2
  if [ -n "${FAIL_STEP:-}" ]; then eval "$FAIL_STEP" 2>/dev/null || true; fi
  echo "--- log" >&2
  LOG >&2 || true
  exit 1
}

"$root/scripts/wayland-desktop" start "$ENVF" >/dev/null ||
  { echo "FAIL: the Wayland desktop (${AMBREL_COMPOSITOR:-sway}) did not start" >&2; exit 1; }
set -a; . "$ENVF"; set +a
. "$root/scripts/lib/session.sh"

focused_app() {  # sway's focused window: its app_id, or its X11 class
  swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("focused") and n.get("pid"):
        print(n.get("app_id") or (n.get("window_properties") or {}).get("class") or "")
        return True
    return any(walk(c) for c in n.get("nodes", []) + n.get("floating_nodes", []))
walk(json.load(sys.stdin))'
}

# The person's clipboard, served in several formats (binary among them) from $WORK/c.*.
serve_person_clipboard() {
  printf 'the person\xe2\x80\x99s words\n' >"$WORK/c.txt"
  printf '<b>bold</b>' >"$WORK/c.html"
  head -c 3000 /dev/urandom >"$WORK/c.bin"
  "$AMBREL_BIN/ambrel-test-wlclip" serve "text/plain;charset=utf-8=$WORK/c.txt" "text/html=$WORK/c.html" \
    "application/x-ambrel-test=$WORK/c.bin" >"$WORK/clip.out" 2>&1 &
  PROGRAM_PIDS+=($!)
  session_wait 10 grep -q serving "$WORK/clip.out" || fail "the clipboard helper did not start"
}
