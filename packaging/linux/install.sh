#!/bin/sh
# Installs Ambrel for this user, without root: the program under ~/.local/lib/ambrel, the launcher
# ~/.local/bin/ambrel, the menu entries and the icons under the XDG data folder. The new files go into
# a new folder that replaces the old one by a rename, so a failed install leaves the old version.
# A running copy is closed before its files are replaced, and started again afterwards.
set -eu
umask 022
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/procs.sh"
version=$(cat "$here/lib/VERSION")

usage() {
  cat <<USAGE
Usage: Ambrel-Setup-$version.run [SWITCH...]
Installs Ambrel $version for this user, without root:
  the program in ~/.local/lib/ambrel, the launcher ~/.local/bin/ambrel, and the menu entries
  and icons under ${XDG_DATA_HOME:-~/.local/share}/applications and .../icons.
A running Ambrel is closed first and started again once the new version is in place.
Switches:
  /VERYSILENT, /SILENT      print nothing but errors
  /SUPPRESSMSGBOXES         accepted (this installer shows no message boxes)
  /NORESTART                accepted (nothing here needs the computer restarted)
  /CLOSEAPPLICATIONS        close a running Ambrel (the default)
  /FORCECLOSEAPPLICATIONS   end a running Ambrel by force when it does not close within 10 s
  --help, -h, /?            show this and install nothing
To uninstall: choose "Uninstall Ambrel" in the menu, or run ~/.local/lib/ambrel/uninstall
  (~/.local/lib/ambrel/uninstall --help for its switches).
USAGE
}

silent=0 force=0
for a in "$@"; do
  case "$a" in
    /VERYSILENT | /SILENT) silent=1 ;;
    /SUPPRESSMSGBOXES | /NORESTART | /CLOSEAPPLICATIONS) ;;
    /FORCECLOSEAPPLICATIONS) force=1 ;;
    --help | -h | '/?' | /HELP) usage; exit 0 ;;
    *) { echo "Ambrel installer: unknown switch $a; nothing was installed"; echo; usage; } >&2; exit 2 ;;
  esac
done
say() { [ "$silent" = 1 ] || echo "$@"; }
fail() { echo "Ambrel installer: $*" >&2; exit 1; }

[ -n "${HOME:-}" ] || fail "HOME is not set"
libs="$HOME/.local/lib"
dest="$libs/ambrel"
bin="$HOME/.local/bin"
share="${XDG_DATA_HOME:-$HOME/.local/share}"
say "Installing Ambrel $version into $dest"

# The folders this install makes, so that the uninstaller takes away those left empty and no others.
made=""
make_dir() {
  for d in "$@"; do
    missing=""
    p=$d
    while [ ! -d "$p" ]; do missing="$p
$missing"; p=$(dirname "$p"); done
    mkdir -p "$d"
    made="$made$missing"
  done
}
make_dir "$libs" "$bin" "$share/applications"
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
[ ! -f "$dest/made-folders" ] || cat "$dest/made-folders" >"$new/made-folders"
for f in ambrel ambrel-supervise uninstall; do [ -x "$new/$f" ] || fail "the installer is incomplete ($f)"; done

# A copy left running would go on with deleted files, and a new start would hand over to it.
if [ -n "$(ambrel_pids "$dest")" ]; then
  say "Closing the running Ambrel"
  close_running "$dest" "$force" ||
    fail "the running Ambrel did not close; quit it and run the installer again (or add /FORCECLOSEAPPLICATIONS)"
  closed=1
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
# The menu's way to uninstall: in a terminal, so that it can ask about the data folder.
uninstall_path=$(printf '%s' "$dest/uninstall" | sed 's/[\\"`$]/\\&/g')
cat >"$share/applications/.ambrel-uninstall.desktop.$$" <<ENTRY
[Desktop Entry]
Type=Application
Name=Uninstall Ambrel
Comment=Remove Ambrel from this account
Exec="$uninstall_path"
Icon=ambrel
Terminal=true
Categories=Utility;
NoDisplay=false
ENTRY
mv "$share/applications/.ambrel-uninstall.desktop.$$" "$share/applications/ambrel-uninstall.desktop"
for size in 48 128 256; do
  d="$share/icons/hicolor/${size}x${size}/apps"
  make_dir "$d"
  cp "$dest/share/ambrel-$size.png" "$d/.ambrel.png.$$"
  mv "$d/.ambrel.png.$$" "$d/ambrel.png"
done
make_dir "$share/icons/hicolor/scalable/apps"
cp "$dest/share/ambrel.svg" "$share/icons/hicolor/scalable/apps/.ambrel.svg.$$"
mv "$share/icons/hicolor/scalable/apps/.ambrel.svg.$$" "$share/icons/hicolor/scalable/apps/ambrel.svg"
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$share/applications" 2>/dev/null || true

printf '%s' "$made" | awk 'NF && !seen[$0]++' >>"$dest/made-folders"
sort -u "$dest/made-folders" -o "$dest/made-folders"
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
say "To uninstall it: \"Uninstall Ambrel\" in the menu, or $dest/uninstall"

setsid "$dest/ambrel-supervise" </dev/null >/dev/null 2>&1 &
