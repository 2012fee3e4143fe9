#!/usr/bin/env bash
# The .run installer and the uninstaller with a stand-in program, in a scratch HOME: --help and
# unknown switches install nothing; a second install over a running copy closes it first; copies
# running from replaced or deleted files are still found and closed; the uninstaller takes away
# what the install and the program put outside the data folder, and keeps or deletes that folder.
set -euo pipefail
# The single-instance socket is per network namespace: one of the test's own keeps other runs (and a
# copy the developer is running) apart from the copies this test closes.
if [ -z "${AMBREL_OWN_NETNS:-}" ]; then
  if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    exec env AMBREL_OWN_NETNS=1 unshare -n bash "$0" "$@"
  elif unshare -rn true 2>/dev/null; then
    exec env AMBREL_OWN_NETNS=1 unshare -rn bash "$0" "$@"
  fi
  echo "installer_test: skipped: no network namespace of its own (unshare -n), so it could close other copies" >&2
  exit 77
fi
FAKE=$1 VERSION=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/.local/share" XDG_CONFIG_HOME="$WORK/home/.config"
export DISPLAY=":installer-test"
unset AMBREL_DATA_DIR
mkdir -p "$HOME/.local/bin"  # there before the install: it stays after the uninstall
LIB="$HOME/.local/lib/ambrel"
DATA="$XDG_DATA_HOME/Ambrel"
RUN="$WORK/Ambrel-Setup-$VERSION.run"
. "$root/packaging/linux/procs.sh"
extra=""
cleanup() {
  # shellcheck disable=SC2086
  kill -KILL $(ambrel_pids "$LIB") $extra 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
wait_for() {  # wait_for TENTHS COMMAND...
  local i=0
  until "${@:2}"; do [ "$i" -lt "$1" ] || return 1; sleep 0.1; i=$((i + 1)); done
}
one_program() { [ "$(ambrel_pids "$LIB" program | wc -l)" = 1 ]; }

"$root/packaging/linux/make-installer" --program "$FAKE" --supervisor "$FAKE" --resources "$root/resources" \
  --version "$VERSION" --out "$RUN" --no-strip

# 1. --help shows the usage; anything unknown is refused with it. Neither installs anything.
out=$(sh "$RUN" --help) || fail "--help failed"
for want in "Usage: Ambrel-Setup-$VERSION.run" "/VERYSILENT" "/CLOSEAPPLICATIONS" "$HOME/.local/lib/ambrel" \
            "To uninstall" "~/.local/lib/ambrel/uninstall"; do
  grep -qF -- "$want" <<<"$out" || [ "$want" = "$HOME/.local/lib/ambrel" ] || fail "--help does not say $want: $out"
done
grep -qF "~/.local/lib/ambrel" <<<"$out" || fail "--help does not say where it installs"
for bad in --bogus /BOGUS -x /X /VERYSILENT=1 ""; do
  rc=0
  sh "$RUN" /VERYSILENT "$bad" >"$WORK/out" 2>&1 || rc=$?
  [ "$rc" = 2 ] || fail "switch '$bad' gave $rc, not 2"
  grep -q "unknown switch" "$WORK/out" && grep -q "^Usage:" "$WORK/out" || fail "switch '$bad': $(cat "$WORK/out")"
  [ ! -e "$LIB" ] && [ ! -e "$HOME/.local/lib" ] || fail "switch '$bad' installed something"
done
[ -z "$(ambrel_pids "$LIB")" ] || fail "a refused install started the program"
echo "ok: --help and unknown switches install nothing"

# 2. A plain install says how to uninstall and starts the program and its launcher.
sh "$RUN" >"$WORK/install.out" 2>&1 || fail "install: $(cat "$WORK/install.out")"
grep -q "To uninstall it: \"Uninstall Ambrel\" in the menu, or $LIB/uninstall" "$WORK/install.out" ||
  fail "the installer does not say how to uninstall: $(cat "$WORK/install.out")"
grep -q "^Exec=\"$LIB/uninstall\"$" "$XDG_DATA_HOME/applications/ambrel-uninstall.desktop" || fail "no menu entry to uninstall"
wait_for 50 one_program || fail "the installed program did not start"
first=$(ambrel_pids "$LIB" program)
[ -n "$(ambrel_pids "$LIB" launcher)" ] || fail "no launcher found"

# 3. Installing again while it runs: the running copy is closed before its files are replaced and a new
#    one runs from the new files (none is left on deleted files).
sh "$RUN" /VERYSILENT >"$WORK/again.out" 2>&1 || fail "second install: $(cat "$WORK/again.out")"
wait_for 50 one_program || fail "not one program after the second install: $(ambrel_pids "$LIB" program)"
now=$(ambrel_pids "$LIB" program)
[ "$now" != "$first" ] || fail "the running copy was not closed by the second install"
! kill -0 "$first" 2>/dev/null || fail "the first copy still runs"
[ "$(readlink "/proc/$now/exe")" = "$LIB/ambrel" ] || fail "the new copy runs from $(readlink "/proc/$now/exe")"
echo "ok: a second install closes the running copy and starts the new one"

# 4. Copies found by what they are: one left by an older install on its renamed-aside, deleted
#    folder, and one started from anywhere that holds a single-instance socket (of another display).
mkdir -p "$HOME/.local/lib/.ambrel-old.4242" "$WORK/elsewhere"
cp "$FAKE" "$HOME/.local/lib/.ambrel-old.4242/ambrel-supervise"
cp "$FAKE" "$HOME/.local/lib/.ambrel-old.4242/ambrel"
cp "$FAKE" "$WORK/elsewhere/ambrel"
DISPLAY=":installer-test-2" setsid "$WORK/elsewhere/ambrel" </dev/null >/dev/null 2>&1 &
extra="$!"
sleep 0.3
DISPLAY=":installer-test-3" setsid "$HOME/.local/lib/.ambrel-old.4242/ambrel-supervise" </dev/null >/dev/null 2>&1 &
sleep 0.3
rm -rf "$HOME/.local/lib/.ambrel-old.4242" "$WORK/elsewhere"
wait_for 30 bash -c ". '$root/packaging/linux/procs.sh'; [ \$(ambrel_pids '$LIB' | wc -l) = 5 ]" ||
  fail "copies on deleted files not all found: $(ambrel_pids "$LIB" | tr '\n' ' ')"
grep -qx "$extra" <(ambrel_pids "$LIB" program) || fail "the socket's holder is not found"
echo "ok: copies on deleted files and the socket's holder are found"

# 5. The uninstaller: unknown switches remove nothing; then the copies are closed, and what the
#    install and the program put there goes, the folders it made too; the data folder stays unless asked.
mkdir -p "$DATA/recordings" "$XDG_CONFIG_HOME/autostart"
echo '{}' >"$DATA/settings.json"
printf '[Desktop Entry]\nExec="%s" --startup\n' "$LIB/ambrel-supervise" >"$XDG_CONFIG_HOME/autostart/ambrel.desktop"
rc=0
"$LIB/uninstall" --bogus </dev/null >"$WORK/out" 2>&1 || rc=$?
[ "$rc" = 2 ] && grep -q "^Usage:" "$WORK/out" && [ -x "$LIB/ambrel" ] || fail "uninstall --bogus: $rc $(cat "$WORK/out")"
"$LIB/uninstall" </dev/null >"$WORK/out" 2>&1 || fail "uninstall failed: $(cat "$WORK/out")"
[ -z "$(ambrel_pids "$LIB")" ] || fail "copies still run after the uninstall reported success"
! kill -0 "$extra" 2>/dev/null || fail "the socket's holder still runs"
grep -qF "its data folder is kept: $DATA" "$WORK/out" || fail "the kept data folder is not named: $(cat "$WORK/out")"
for f in "$LIB" "$HOME/.local/bin/ambrel" "$XDG_DATA_HOME/applications/ambrel.desktop" \
         "$XDG_DATA_HOME/applications/ambrel-uninstall.desktop" "$XDG_CONFIG_HOME/autostart/ambrel.desktop" \
         "$XDG_DATA_HOME/icons" "$XDG_DATA_HOME/applications" "$HOME/.local/lib"; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || fail "left after uninstall: $f"
done
[ -d "$HOME/.local/bin" ] || fail "a folder that was there before the install was removed"
[ -f "$DATA/settings.json" ] && [ -d "$DATA/recordings" ] || fail "the data folder was touched"
echo "ok: uninstalled; data folder kept and named"

# 6. --delete-data takes the data folder too, and says so.
sh "$RUN" /VERYSILENT >/dev/null 2>&1 || fail "reinstall"
"$LIB/uninstall" --delete-data </dev/null >"$WORK/out" 2>&1 || fail "uninstall --delete-data: $(cat "$WORK/out")"
[ ! -e "$DATA" ] || fail "--delete-data kept the data folder"
grep -qF "so is its data folder $DATA" "$WORK/out" || fail "the deleted data folder is not named: $(cat "$WORK/out")"
echo "ok: --delete-data removes the data folder"
