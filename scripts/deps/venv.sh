#!/usr/bin/env bash
# The virtual environment of the project's Python tools, from the pinned lists scripts/deps/*.pip
# (one "name==version" a line, '#' comments). Made again only when a list changed. Idempotent.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/venv.sh"
shopt -s nullglob
lists=("$here"/*.pip)
[ ${#lists[@]} -gt 0 ] || exit 0
wanted=$(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
stamp=$(printf '%s\n' "$wanted" | sha256sum | cut -d' ' -f1)
if [ -x "$AMBREL_PYTHON" ] && [ "$(cat "$AMBREL_VENV/.ambrel-stamp" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi
# Several checkouts may bootstrap at once; one installs at a time.
mkdir -p "$(dirname "$AMBREL_VENV")"
exec 9>"$AMBREL_VENV.lock"
flock 9
if [ ! -x "$AMBREL_PYTHON" ]; then
  /usr/bin/python3 -m venv --system-site-packages "$AMBREL_VENV"
fi
req=$(mktemp)
trap 'rm -f "$req"' EXIT
printf '%s\n' "$wanted" >"$req"
echo "venv: installing $(wc -l <"$req") pinned packages into $AMBREL_VENV"
"$AMBREL_PYTHON" -m pip install -q -r "$req"
echo "$stamp" >"$AMBREL_VENV/.ambrel-stamp"
