#!/bin/sh
# Removes what the Ambrel installer and the program put in this user's account outside the data
# folder: the program folder, the launcher, the menu entries, the icons, the login start entry, the
# keyring's sign-in entry and the folders the install made that are now empty. The data folder goes
# too when asked (a question in a terminal, or a switch); otherwise it stays, and its path is named.
set -eu
here=$(cd "$(dirname "$0")" && pwd -P)
. "$here/procs.sh"

usage() {
  cat <<USAGE
Usage: $here/uninstall [SWITCH...]
Removes Ambrel from this account: the program in ~/.local/lib/ambrel, the launcher
~/.local/bin/ambrel, the menu entries, the icons, the entry that starts it at login and the
sign-in kept in the keyring. A running Ambrel is closed first.
The data folder (settings, history, recordings, logs) is kept unless you choose otherwise: in a
terminal you are asked; elsewhere it is kept unless --delete-data is given.
Switches:
  --delete-data             delete the data folder too, without asking
  --keep-data               keep the data folder, without asking
  /VERYSILENT, /SILENT      print nothing but errors (the data folder is kept unless --delete-data)
  --help, -h                show this and remove nothing
USAGE
}

silent=0 data=ask
for a in "$@"; do
  case "$a" in
    /VERYSILENT | /SILENT) silent=1 ;;
    --delete-data) data=delete ;;
    --keep-data) data=keep ;;
    --help | -h | '/?' | /HELP) usage; exit 0 ;;
    *) { echo "Ambrel uninstaller: unknown switch $a; nothing was removed"; echo; usage; } >&2; exit 2 ;;
  esac
done
say() { [ "$silent" = 1 ] || echo "$@"; }
warn() { echo "Ambrel uninstaller: $*" >&2; }

[ -n "${HOME:-}" ] || { warn "HOME is not set"; exit 1; }
dest="$HOME/.local/lib/ambrel"
share="${XDG_DATA_HOME:-$HOME/.local/share}"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
if [ -n "${AMBREL_DATA_DIR:-}" ]; then data_dir=$AMBREL_DATA_DIR; else data_dir="$share/Ambrel"; fi
[ "$(cd "$dest" 2>/dev/null && pwd -P)" = "$here" ] || { warn "not installed at $dest"; exit 1; }

if [ "$data" = ask ]; then
  if [ "$silent" = 0 ] && [ -t 0 ] && [ -d "$data_dir" ]; then
    printf 'Delete the data folder %s too (settings, history, recordings, logs)? [y/N] ' "$data_dir"
    answer=""
    read -r answer || answer=""
    case "$answer" in [yY] | [yY][eE][sS]) data=delete ;; *) data=keep ;; esac
  else
    data=keep
  fi
fi

close_running "$dest" 1 || { warn "the running Ambrel did not close; nothing was removed"; exit 1; }

if [ -L "$HOME/.local/bin/ambrel" ] && [ "$(readlink "$HOME/.local/bin/ambrel")" = "$dest/ambrel-supervise" ]; then
  rm -f "$HOME/.local/bin/ambrel"
fi
rm -f "$share/applications/ambrel.desktop" "$share/applications/ambrel-uninstall.desktop"
for size in 48 128 256; do rm -f "$share/icons/hicolor/${size}x${size}/apps/ambrel.png"; done
rm -f "$share/icons/hicolor/scalable/apps/ambrel.svg"
# The login start entry the program wrote, when it starts this copy (not one of another install).
auto="$config/autostart/ambrel.desktop"
if [ -f "$auto" ] && grep -q "^Exec=.*$(printf '%s' "$dest/" | sed 's/[][\\.*^$]/\\&/g')" "$auto"; then
  rm -f "$auto"
  rmdir "$config/autostart" 2>/dev/null || true
fi
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$share/applications" 2>/dev/null || true

# The sign-in in the keyring (the program's entries: service "ambrel").
secret() { if command -v timeout >/dev/null 2>&1; then timeout 10 secret-tool "$@"; else secret-tool "$@"; fi; }
if command -v secret-tool >/dev/null 2>&1; then
  for key in token email user_id server; do
    secret clear service ambrel key "$key" </dev/null 2>/dev/null || true
  done
  if [ -n "$(secret search service ambrel </dev/null 2>/dev/null | head -c 1)" ]; then
    warn "the sign-in in the keyring could not be removed (is the keyring locked?); remove \"Ambrel token\" with the keyring's own tool"
  fi
else
  warn "secret-tool is missing, so the sign-in in the keyring was left; remove \"Ambrel token\" with the keyring's own tool (or install libsecret-tools and run: secret-tool clear service ambrel)"
fi

made=""
[ ! -f "$dest/made-folders" ] || made=$(sort -r "$dest/made-folders")
rm -rf "$dest"
# The folders the install made, deepest first, each only when nothing else is in it.
printf '%s\n' "$made" | while IFS= read -r d; do
  [ -n "$d" ] && [ -d "$d" ] && rmdir "$d" 2>/dev/null || true
done

case "$(cd "$data_dir" 2>/dev/null && pwd -P)" in
  / | "$(cd "$HOME" && pwd -P)") [ "$data" != delete ] || { warn "$data_dir is not a folder of Ambrel's own; it is kept"; data=keep; } ;;
esac
if [ "$data" = delete ] && [ -d "$data_dir" ]; then
  rm -rf "$data_dir"
  say "Ambrel is removed, and so is its data folder $data_dir"
elif [ -d "$data_dir" ]; then
  say "Ambrel is removed; its data folder is kept: $data_dir (delete it to remove your settings, history and recordings)"
else
  say "Ambrel is removed"
fi
