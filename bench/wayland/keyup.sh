#!/usr/bin/env bash
# Key-up to text in the box, the real program on sway (foot) against X11 (the Qt text box), in one
# run: the talk keys are let go, and the clock runs until the server's words are in the box.
# Prints each try and the medians. Usage: bench/wayland/keyup.sh BUILD/bin [TRIES]
set -euo pipefail
AMBREL_BIN=$(cd "$1" && pwd)
TRIES=${2:-5}
root=$(cd "$(dirname "$0")/../.." && pwd)
now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
reply() { session_post /_test/next "[{\"path\": \"/v1/transcribe\", \"status\": 200, \"json\": {\"text\": \"$1\"}}]"; }
wait_text() { local f=$1 t=$2; for _ in $(seq 1 3000); do grep -qF "$t" "$f" 2>/dev/null && return 0; sleep 0.005; done; return 1; }

# X11: the headless desktop, the Qt text box, XTest keys from a keyboard device.
x11() {
  local envf work
  work=$(mktemp -d); envf=$work/x11.env
  "$root/scripts/headless-desktop" start "$envf" >/dev/null
  (
    set -a; . "$envf"; set +a
    WORK=$work; . "$root/scripts/lib/session.sh"
    trap 'session_stop' EXIT
    SESSION_TEST_API=1 session_server; session_account; session_target; session_program
    for i in $(seq 1 "$TRIES"); do
      reply "X11 try $i."
      "$AMBREL_BIN/ambrel-cli" person-keys down ctrl win; sleep 0.3
      "$root/scripts/headless-desktop" say "try $i"; sleep 0.2
      "$AMBREL_BIN/ambrel-cli" person-keys up ctrl win
      t0=$(now)
      wait_text "$WORK/box.txt" "X11 try $i." && echo "x11 $(echo "$(now) - $t0" | bc)"
      sleep 1
    done
  ) | tee "$work/out"
  grep '^x11 ' "$work/out" | cut -d' ' -f2 >"$OUT/x11"
  "$root/scripts/headless-desktop" stop "$envf" >/dev/null
  rm -rf "$work"
}

sway() {
  local envf work
  work=$(mktemp -d); chmod 755 "$work"; envf=$work/wl.env
  "$root/scripts/wayland-desktop" start "$envf" >/dev/null
  (
    set -a; . "$envf"; set +a
    WORK=$work; . "$root/scripts/lib/session.sh"
    foot -a foot -e sh -c "stty -icanon -echo; exec cat > '$WORK/foot.txt'" >/dev/null 2>&1 &
    FOOT=$!
    trap 'kill $FOOT 2>/dev/null; session_stop' EXIT
    SESSION_TEST_API=1 session_server; session_account; session_program
    swaymsg '[app_id="foot"] focus' >/dev/null
    for i in $(seq 1 "$TRIES"); do
      reply "Sway try $i."
      wtype -M logo -P Control_L -s 2500 -p Control_L -m logo &
      keys=$!
      sleep 0.5; "$root/scripts/headless-desktop" say "try $i"
      wait "$keys"
      t0=$(now)
      wait_text "$WORK/foot.txt" "Sway try $i." && echo "sway $(echo "$(now) - $t0" | bc)"
      sleep 1
    done
  ) | tee "$work/out"
  grep '^sway ' "$work/out" | cut -d' ' -f2 >"$OUT/sway"
  "$root/scripts/wayland-desktop" stop "$envf" >/dev/null
  rm -rf "$work"
}

OUT=$(mktemp -d)
x11
sway
mx=$(median <"$OUT/x11"); ms=$(median <"$OUT/sway")
printf 'key-up to text in the box, median of %s: X11 %.3f s, sway %.3f s, sway/X11 %.2f\n' "$TRIES" "$mx" "$ms" \
  "$(echo "$ms / $mx" | bc -l)"
rm -rf "$OUT"
