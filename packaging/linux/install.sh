#!/bin/sh
# Installs Ambrel for this user, without root: the program under ~/.local/lib/ambrel, the launcher
# ~/.local/bin/ambrel, the menu entry and the icons under the XDG data folder. The new files go into
# a new folder that replaces the old one by a rename, so a failed install leaves the old version.
# Switches: /VERYSILENT /SILENT (no output), /SUPPRESSMSGBOXES, /NORESTART (nothing to do here),
# /CLOSEAPPLICATIONS (close a running copy), /FORCECLOSEAPPLICATIONS (by force if need be).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/procs.sh"

silent=0 close=0 force=0
for a in "$@"; do
  case "$a" in
    /VERYSILENT | /SILENT) silent=1 ;;
    /SUPPRESSMSGBOXES | /NORESTART) ;;
    /CLOSEAPPLICATIONS) close=1 ;;
    /FORCECLOSEAPPLICATIONS) close=1 force=1 ;;
    *) echo "Ambrel installer: unknown switch $a ignored" >&2 ;;
  esac
done
say() { [ "$silent" = 1 ] || echo "$@"; }
fail() { echo "Ambrel installer: $*" >&2; exit 1; }

[ -n "${HOME:-}" ] || fail "HOME is not set"
libs="$HOME/.local/lib"
dest="$libs/ambrel"
bin="$HOME/.local/bin"
share="${XDG_DATA_HOME:-$HOME/.local/share}"
version=$(cat "$here/lib/VERSION")
say "Installing Ambrel $version into $dest"

mkdir -p "$libs" "$bin" "$share/applications"
new=$(mktemp -d "$libs/.ambrel-new.XXXXXX")
old=""
closed=0
finish() {
  rc=$?
  [ -z "$new" ] || rm -rf "$new"
  if [ "$rc" != 0 ]; then
    # The old version is back in its place; one that was closed for the install is started again.
    if [ -n "$old" ] && [ -d "$old" ] && [ ! -e "$dest" ]; then mv "$old" "$dest"; fi
    if [ "$closed" = 1 ] && [ -x "$dest/ambrel-supervise" ]; then
      setsid "$dest/ambrel-supervise" </dev/null >/dev/null 2>&1 &
    fi
  fi
  exit "$rc"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

cp -R "$here/lib/." "$new/"
chmod 755 "$new"
for f in ambrel ambrel-supervise uninstall; do [ -x "$new/$f" ] || fail "the installer is incomplete ($f)"; done

running=0
if [ -n "$(ambrel_pids "$dest")" ]; then
  if [ "$close" = 1 ]; then
    say "Closing the running Ambrel"
    close_running "$dest" "$force" || fail "the running Ambrel did not close"
    closed=1
  else
    running=1
  fi
fi

if [ -e "$dest" ]; then
  old="$libs/.ambrel-old.$$"
  rm -rf "$old"
  mv "$dest" "$old"
fi
mv "$new" "$dest"
new=""

# The launcher, the menu entry and the icons, each written beside its place and renamed into it.
if [ ! -e "$bin/ambrel" ] || [ -L "$bin/ambrel" ]; then
  ln -s "$dest/ambrel-supervise" "$bin/.ambrel.$$"
  mv -T "$bin/.ambrel.$$" "$bin/ambrel"
else
  echo "Ambrel installer: $bin/ambrel is not ours; left alone" >&2
fi
# Desktop-entry quoting: the path in double quotes, with \ " ` $ escaped.
exec_path=$(printf '%s' "$dest/ambrel-supervise" | sed 's/[\\"`$]/\\&/g')
while IFS= read -r line; do
  case "$line" in
    Exec=*) printf 'Exec="%s" --show\n' "$exec_path" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$dest/share/ambrel.desktop" >"$share/applications/.ambrel.desktop.$$"
mv "$share/applications/.ambrel.desktop.$$" "$share/applications/ambrel.desktop"
for size in 48 128 256; do
  d="$share/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$d"
  cp "$dest/share/ambrel-$size.png" "$d/.ambrel.png.$$"
  mv "$d/.ambrel.png.$$" "$d/ambrel.png"
done
mkdir -p "$share/icons/hicolor/scalable/apps"
cp "$dest/share/ambrel.svg" "$share/icons/hicolor/scalable/apps/.ambrel.svg.$$"
mv "$share/icons/hicolor/scalable/apps/.ambrel.svg.$$" "$share/icons/hicolor/scalable/apps/ambrel.svg"
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$share/applications" 2>/dev/null || true

[ -z "$old" ] || rm -rf "$old"
old=""
say "Ambrel $version is installed"
# A Wayland desktop other than sway shows the talk keys to no program: Ambrel then reads them (and
# only them) from the keyboards' input devices, which takes the 'input' group.
if { [ "${XDG_SESSION_TYPE:-}" = wayland ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -z "${SWAYSOCK:-}" ] &&
   ! id -nG 2>/dev/null | tr ' ' '\n' | grep -qx input; then
  say "On this Wayland desktop Ambrel needs to read the keyboards for its talk keys: run"
  say "  sudo usermod -aG input \$USER"
  say "and sign in again."
fi

if [ "$running" = 1 ]; then
  say "The running Ambrel keeps going; the new version starts when it is started again"
else
  setsid "$dest/ambrel-supervise" </dev/null >/dev/null 2>&1 &
fi
