#!/usr/bin/env bash
# The paste on sway: programs (foot, mousepad on Wayland, xterm in XWayland) x texts x what the
# person's clipboard held before. Each cell: did the text land exactly, and did the clipboard come
# back byte for byte. Prints the matrix. Usage: bench/wayland/paste_matrix.sh BUILD/bin
set -uo pipefail
AMBREL_BIN=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d); chmod 755 "$WORK"
envf=$WORK/wl.env
"$root/scripts/wayland-desktop" start "$envf" >/dev/null || exit 1
set -a; . "$envf"; set +a
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill $p 2>/dev/null; done; "$root/scripts/wayland-desktop" stop "$envf" >/dev/null; rm -rf "$WORK"' EXIT

foot -a foot -e sh -c "stty -icanon -echo; exec cat > '$WORK/foot.txt'" >/dev/null 2>&1 & PIDS+=($!)
: >"$WORK/notes.txt"
GSETTINGS_BACKEND=memory mousepad --disable-server "$WORK/notes.txt" >/dev/null 2>&1 & PIDS+=($!)
xterm -class XTerm -e sh -c "stty -icanon -echo; exec cat > '$WORK/xterm.txt'" >/dev/null 2>&1 & PIDS+=($!)
sleep 3

content() {  # what the program's box holds now
  case $1 in
    foot) cat "$WORK/foot.txt" ;;
    xterm) cat "$WORK/xterm.txt" ;;
    mousepad) "$AMBREL_BIN/ambrel-test-wlclip" focused-text ;;
  esac
}
selector() { case $1 in foot) echo 'app_id="foot"' ;; mousepad) echo 'app_id="mousepad"' ;; xterm) echo 'class="XTerm"' ;; esac; }

printf 'kept text\n' >"$WORK/k.txt"; printf '<i>kept</i>' >"$WORK/k.html"; head -c 2000 /dev/urandom >"$WORK/k.bin"
clip() {  # puts the kind of clipboard a person had
  case $1 in
    empty) wl-copy --clear ;;
    text) wl-copy <"$WORK/k.txt" ;;
    formats) "$AMBREL_BIN/ambrel-test-wlclip" serve "text/plain;charset=utf-8=$WORK/k.txt" "text/html=$WORK/k.html" \
               "image/x-test=$WORK/k.bin" >"$WORK/serve.out" 2>&1 & PIDS+=($!)
             for _ in $(seq 50); do grep -q serving "$WORK/serve.out" 2>/dev/null && break; sleep 0.1; done ;;
  esac
  sleep 0.3
}
clip_back() {  # the clipboard is as the kind left it (an empty one keeps the words, by design)
  case $1 in
    empty) [ "$(wl-paste -n)" = "$2" ] ;;
    text) wl-paste -n | cmp -s - "$WORK/k.txt" ;;
    formats) wl-paste -n -t "text/plain;charset=utf-8" | cmp -s - "$WORK/k.txt" &&
             wl-paste -n -t text/html | cmp -s - "$WORK/k.html" && wl-paste -n -t image/x-test | cmp -s - "$WORK/k.bin" ;;
  esac
}

declare -A TEXTS=([plain]="Plain words." [unicode]="Café “naïve” — 日本語 ✓" [lines]=$'Line one.\nLine two.')
printf '%-9s %-8s %-8s %s\n' program text clipboard result
ok=0; all=0
for prog in foot mousepad xterm; do
  for t in plain unicode lines; do
    for kind in empty text formats; do
      swaymsg "[$(selector $prog)] focus" >/dev/null; sleep 0.3
      clip "$kind"
      before=$(content $prog; echo x); before=${before%x}
      "$AMBREL_BIN/ambrel-cli" paste --keep 20 "${TEXTS[$t]}" >"$WORK/paste.out" 2>&1 & cli=$!
      for _ in $(seq 150); do grep -q "pasted into" "$WORK/paste.out" && break; kill -0 $cli 2>/dev/null || break; sleep 0.1; done
      sleep 0.3
      after=$(content $prog; echo x); after=${after%x}
      landed=no; [ "${after#"$before"}" = "${TEXTS[$t]} " ] && landed=yes
      back=no; clip_back "$kind" "${TEXTS[$t]} " && back=yes
      kill $cli 2>/dev/null; wait $cli 2>/dev/null
      all=$((all + 1)); [ $landed = yes ] && [ $back = yes ] && ok=$((ok + 1))
      printf '%-9s %-8s %-8s landed=%s clipboard-back=%s\n' $prog $t $kind $landed $back
      if [ $landed = no ]; then printf '    got: %q\n' "${after#"$before"}"; fi
      if [ $back = no ]; then printf '    clipboard: %s\n' "$(wl-paste -l 2>&1 | tr '\n' ' ')"; fi
    done
  done
done
echo "paste matrix on sway: $ok of $all cells landed exactly with the clipboard back"
