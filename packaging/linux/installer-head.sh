#!/bin/sh
# Ambrel installer for Linux: installs for this user, without root. Run it with --help for its
# switches and how to uninstall.
# The updater reads the next line to know which version this file installs.
# ambrel-installer-version: @VERSION@
set -eu
skip=@SKIP@
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ambrel-setup.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM HUP
if ! tail -c +"$skip" "$0" | tar -xzf - -C "$tmp" 2>/dev/null; then
  echo "Ambrel installer: this file is damaged; download it again" >&2
  exit 2
fi
sh "$tmp/install.sh" "$@"
exit 0
