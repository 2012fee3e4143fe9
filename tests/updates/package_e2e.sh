#!/usr/bin/env bash
# The Debian package: what dpkg-deb says it holds and needs, and its program starting in the
# headless desktop from the unpacked files (the machine's own /usr is left alone), where it knows
# that its updates come with the system's packages and so never asks for the manifest.
set -euo pipefail
[ -n "${DISPLAY:-}" ] || { echo "package_e2e: no DISPLAY: run it inside scripts/headless-desktop" >&2; exit 1; }
# One copy per user is kept through an abstract socket; on a machine shared by several test runs a
# network namespace of this test's own keeps its copies and theirs apart.
if [ -z "${AMBREL_OWN_NETNS:-}" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec env AMBREL_OWN_NETNS=1 unshare -n sh -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
BUILD=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
AMBREL_BIN="$BUILD/bin"
. "$root/scripts/lib/session.sh"
fail() { echo "FAIL: $*" >&2; cat "$AMBREL_DATA_DIR/ostrel.log" >&2 2>/dev/null || true; exit 1; }
trap 'session_stop; rm -rf "$WORK"' EXIT

(cd "$BUILD" && cpack -G DEB -B "$WORK/pkg" >"$WORK/cpack.out" 2>&1) || { cat "$WORK/cpack.out" >&2; fail "cpack"; }
deb=$(ls "$WORK"/pkg/ambrel_*.deb)
info=$(dpkg-deb --info "$deb")
contents=$(dpkg-deb --contents "$deb")
grep -q "Package: ambrel" <<<"$info" || fail "no package name: $info"
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
for d in libqt6widgets6 libsodium23 libcurl4 libportaudio2 qt6-qpa-plugins; do
  grep -q "$d" <<<"$depends" || fail "no dependency on $d: $depends"
done
for f in ./usr/bin/ambrel ./usr/lib/ambrel/ambrel ./usr/lib/ambrel/ambrel-supervise ./usr/lib/ambrel/packaged \
         ./usr/lib/ambrel/resources/words.txt ./usr/share/applications/ambrel.desktop \
         ./usr/share/icons/hicolor/48x48/apps/ambrel.png ./usr/share/icons/hicolor/256x256/apps/ambrel.png \
         ./usr/share/icons/hicolor/scalable/apps/ambrel.svg; do
  grep -q " $f\$" <<<"$contents" || fail "$f is not in the package"
done
grep -q " ./usr/lib/ambrel/procs.sh\$" <<<"$contents" || fail "procs.sh is not in the package"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$WORK" ./prerm ./postrm || fail "no removal scripts in the package"
grep -q 'close_running' "$WORK/prerm" && grep -q '\[ "\$1" = purge \]' "$WORK/postrm" || fail "the removal scripts do not close copies / purge"
sh -n "$WORK/prerm" && sh -n "$WORK/postrm" || fail "a removal script does not parse"
echo "ok: dpkg-deb: $depends"

dpkg-deb -x "$deb" "$WORK/root"
session_server
session_account
printf '{"server": "%s", "test_timings": {"update_first_check": 0}}\n' "$SERVER_URL" >"$AMBREL_DATA_DIR/settings.json"
"$WORK/root/usr/lib/ambrel/ambrel-supervise" >"$WORK/ambrel.out" 2>&1 &
AMBREL_PID=$!
session_wait 60 grep -q "^..:..:.. ready 1\." "$AMBREL_DATA_DIR/ostrel.log" || fail "the packaged program did not get ready"
sleep 2
curl -sf "$SERVER_URL/_test/requests" | grep -q '"/downloads/latest.json"' && fail "the packaged copy looked for an update"
kill "$AMBREL_PID"
wait "$AMBREL_PID" 2>/dev/null || true
AMBREL_PID=
echo "ok: the packaged program starts and leaves updates to the system's packages"
