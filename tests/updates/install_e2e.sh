#!/usr/bin/env bash
# The installed program for real, in the headless desktop, with HOME and the XDG folders in a
# temporary place: the .run installs version A silently and starts it; it comes back after a crash
# of a copy that had run, not after an early crash or a normal end; a tampered or mismatched update
# is refused and never runs; a signed version B is fetched, applied once the person is away, and runs
# with the same settings and account; a broken installer leaves B running; the uninstaller removes
# what the installer put there and keeps the data folder.
set -euo pipefail
[ -n "${DISPLAY:-}" ] || { echo "install_e2e: no DISPLAY: run it inside scripts/headless-desktop" >&2; exit 1; }
# One copy per user is kept through an abstract socket; on a machine shared by several test runs a
# network namespace of this test's own keeps its copies and theirs apart.
if [ -z "${AMBREL_OWN_NETNS:-}" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec env AMBREL_OWN_NETNS=1 unshare -n sh -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
AMBREL_BIN=$1 KEY=$2 VA=$3 VB=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
. "$root/scripts/lib/session.sh"
. "$root/packaging/linux/procs.sh"

export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/.local/share" XDG_CONFIG_HOME="$WORK/home/.config"
export XDG_CACHE_HOME="$WORK/home/.cache"
mkdir -p "$HOME"
unset AMBREL_DATA_DIR
DATA="$XDG_DATA_HOME/Ambrel"
LOG="$DATA/ostrel.log"
LIB="$HOME/.local/lib/ambrel"
REL="$WORK/releases"
mkdir -p "$REL" "$DATA"

fail() {
  echo "FAIL: $*" >&2
  echo "--- log" >&2; cat "$LOG" >&2 || true
  echo "--- error file" >&2; grep -v '^/\|^--- thread' "$DATA/ostrel.err" | tail -n 20 >&2 || true
  echo "--- settings: $(cat "$DATA/settings.json" 2>/dev/null)" >&2
  echo "--- copies running" >&2
  for p in $(ambrel_pids "$LIB"); do ps -o pid=,ppid=,stat=,etimes=,args= -p "$p" >&2 || true; done
  exit 1
}
stop_all() {
  close_running "$LIB" 1 || true
  session_stop
  rm -rf "$WORK"
}
trap stop_all EXIT
program_pid() { ambrel_pids "$LIB" program | head -n 1; }
count() { grep -c -- "$1" "$LOG" 2>/dev/null || true; }

# The releases: A and B, each signed with the tests' key.
"$root/packaging/linux/make-installer" --program "$AMBREL_BIN/ambrel-release-a" --supervisor "$AMBREL_BIN/ambrel-supervise" \
  --resources "$root/resources" --version "$VA" --out "$WORK/Ambrel-Setup-$VA.run"
"$root/packaging/linux/make-installer" --program "$AMBREL_BIN/ambrel-release-b" --supervisor "$AMBREL_BIN/ambrel-supervise" \
  --resources "$root/resources" --version "$VB" --out "$WORK/Ambrel-Setup-$VB.run"
"$root/tools/sign-release" sign "$KEY" "$WORK/Ambrel-Setup-$VB.run" >/dev/null

/usr/bin/python3 "$root/tools/refserver/refserver.py" --test-api --data "$WORK/server" --releases "$REL" \
  >"$WORK/server.out" 2>"$WORK/server.err" &
SERVER_PID=$!
session_wait 20 test -s "$WORK/server.out" || fail "the reference server did not start"
SERVER_URL=$(sed -n 's/.* http=\([^ ]*\).*/\1/p' "$WORK/server.out")
session_post /_test/users "{\"email\": \"$DEMO_EMAIL\", \"password\": \"$DEMO_PASSWORD\"}"
# Short waits for the test: the first update check, the time away, the run before a crash counts.
cat >"$DATA/settings.json" <<JSON
{"server": "$SERVER_URL", "learn_words": false,
 "test_timings": {"update_first_check": 1, "away_secs": 1, "restart_min_run": 3}}
JSON
printf '%s\n' "$DEMO_PASSWORD" | "$AMBREL_BIN/ambrel-cli" logout --data-dir "$DATA" >/dev/null 2>&1 || true

# 0. Before anyone signed in, the installed program looks for updates nowhere: no server is the
#    person's yet (the first check is due after 1 s here).
bash "$WORK/Ambrel-Setup-$VA.run" /VERYSILENT >"$WORK/install-0.out" 2>&1 || fail "install A signed out: $(cat "$WORK/install-0.out")"
session_wait 60 grep -q "^..:..:.. ready $VA " "$LOG" || fail "A did not get ready signed out"
sleep 4
curl -sf "$SERVER_URL/_test/requests" | grep -q 'latest.json' && fail "a signed-out copy looked for an update"
grep -q "update check" "$LOG" && fail "a signed-out copy checked for an update"
close_running "$LIB" 1 || fail "the signed-out A did not close"
rm -f "$LOG"
echo "ok: no update check before a sign-in"

printf '%s\n' "$DEMO_PASSWORD" | "$AMBREL_BIN/ambrel-cli" login "$DEMO_EMAIL" --data-dir "$DATA" >/dev/null

wait_ready() {  # wait_ready VERSION NTH: the NTH "ready VERSION" line
  session_wait 60 bash -c "[ \$(grep -c '^..:..:.. ready $1 ' '$LOG' 2>/dev/null) -ge $2 ]" || fail "no ready line $2 of $1"
}
start_again() { setsid "$HOME/.local/bin/ambrel" </dev/null >/dev/null 2>&1 & }

# 1. Install A silently: the files are in the XDG places and A starts.
bash "$WORK/Ambrel-Setup-$VA.run" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART >"$WORK/install-a.out" 2>&1 || fail "install A: $(cat "$WORK/install-a.out")"
[ ! -s "$WORK/install-a.out" ] || fail "a silent install printed: $(cat "$WORK/install-a.out")"
for f in "$LIB/ambrel" "$LIB/ambrel-supervise" "$LIB/uninstall" "$LIB/resources/words.txt" \
         "$XDG_DATA_HOME/applications/ambrel.desktop" "$XDG_DATA_HOME/icons/hicolor/256x256/apps/ambrel.png" \
         "$XDG_DATA_HOME/icons/hicolor/scalable/apps/ambrel.svg"; do
  [ -e "$f" ] || fail "not installed: $f"
done
[ "$(readlink "$HOME/.local/bin/ambrel")" = "$LIB/ambrel-supervise" ] || fail "no launcher in ~/.local/bin"
grep -q "^Exec=\"$LIB/ambrel-supervise\" --show$" "$XDG_DATA_HOME/applications/ambrel.desktop" || fail "desktop entry Exec"
wait_ready "$VA" 1
grep -q "account: $DEMO_EMAIL" "$LOG" || fail "A is not signed in"
! grep -q "Windows didn't take\|restart after a crash not set up" "$LOG" || fail "restart after a crash not set up"
echo "ok: A installed silently and running"

# 2. A crash after the shortened minimum run: back with --restarted. Straight after the restart,
#    with the real 60 s back in force, a crash starts nothing.
sleep 3.5
pid=$(program_pid); [ -n "$pid" ] || fail "no program process"
kill -SEGV "$pid"
wait_ready "$VA" 2
grep -q "started again after a crash or a hang" "$LOG" || fail "no --restarted copy"
sed -i 's/"restart_min_run": 3/"restart_min_run": 60/' "$DATA/settings.json"
grep -q '"restart_min_run": 60' "$DATA/settings.json" || fail "the test setting is not in settings.json"
pid=$(program_pid); [ -n "$pid" ] || fail "no restarted program"
kill -SEGV "$pid"
session_wait 10 bash -c "[ -z \"\$(. '$root/packaging/linux/procs.sh'; ambrel_pids '$LIB')\" ]" || fail "the launcher stayed after an early crash"
sleep 2
[ -z "$(ambrel_pids "$LIB")" ] || fail "an early crash was restarted"
[ "$(count "started again after a crash")" = 1 ] || fail "restarted more than once"
echo "ok: restart after a crash only for a copy that had run"

# A normal end is not a crash: a second copy leaves with 0 and its launcher starts nothing.
start_again
wait_ready "$VA" 3
"$HOME/.local/bin/ambrel" >/dev/null 2>&1 || fail "a second copy did not end with 0"
sleep 1
[ "$(ambrel_pids "$LIB" program | wc -l)" = 1 ] || fail "not exactly one copy after a normal end"
echo "ok: a normal end starts nothing"

restart_a() {  # a fresh A, so its first check sees the manifest now served
  close_running "$LIB" 1 || fail "A did not close"
  start_again
  wait_ready "$VA" "$1"
}

# 3. Tampered: the manifest has the digest of a changed file, the signature of the real one.
cp "$WORK/Ambrel-Setup-$VB.run" "$REL/tampered.run"
printf 'touch "%s"\n' "$WORK/tampered-ran" >>"$REL/tampered.run"
cat >"$REL/latest.json" <<JSON
{"version": "$VB", "url": "/downloads/releases/tampered.run", "sha256": "$(sha256sum "$REL/tampered.run" | cut -d' ' -f1)",
 "sig": "$(cat "$WORK/Ambrel-Setup-$VB.run.sig")"}
JSON
before=$(count "update check failed: the download is not signed by Ambrel")
restart_a 4
session_wait 30 bash -c "[ \$(grep -c 'update check failed: the download is not signed by Ambrel' '$LOG') -gt $before ]" || fail "tampered installer not refused"
ls "$DATA" | grep -q "Ambrel-Setup-" && fail "the tampered download was kept"
[ ! -e "$WORK/tampered-ran" ] || fail "the tampered installer ran"
grep -q "applying update" "$LOG" && fail "an update was applied"
echo "ok: tampered installer refused and deleted"

# A digest that does not match what comes.
cat >"$REL/latest.json" <<JSON
{"version": "$VB", "url": "/downloads/releases/Ambrel-Setup-$VB.run", "sha256": "$(printf '0%.0s' $(seq 64))",
 "sig": "$(cat "$WORK/Ambrel-Setup-$VB.run.sig")"}
JSON
cp "$WORK/Ambrel-Setup-$VB.run" "$WORK/Ambrel-Setup-$VB.run.sig" "$REL/"
restart_a 5
session_wait 30 grep -q "update check failed: download did not match its fingerprint" "$LOG" || fail "digest mismatch not refused"
ls "$DATA" | grep -q "Ambrel-Setup-" && fail "the mismatched download was kept"
echo "ok: digest mismatch refused"

# 4. The signed B, through a redirect: fetched, applied while the person is away, and B runs with the
#    same settings and account. (The manifests above are of the older kind, which signs the file only;
#    this one also signs the version with the digest, as tools/sign-release writes it.)
cat >"$REL/latest.json" <<JSON
{"version": "$VB", "url": "/downloads/moved/Ambrel-Setup-$VB.run", "sha256": "$(sha256sum "$REL/Ambrel-Setup-$VB.run" | cut -d' ' -f1)",
 "sig": "$(cat "$WORK/Ambrel-Setup-$VB.run.sig")", "release_sig": "$(cat "$WORK/Ambrel-Setup-$VB.run.release-sig")",
 "size": $(stat -c %s "$REL/Ambrel-Setup-$VB.run")}
JSON
restart_a 6
session_wait 60 grep -q "update ready: $DATA/Ambrel-Setup-$VB.run" "$LOG" || fail "B was not downloaded"
session_wait 60 grep -q "applying update: $DATA/Ambrel-Setup-$VB.run" "$LOG" || fail "B was not applied"
wait_ready "$VB" 1
grep "^..:..:.. ready $VB " "$LOG" | grep -q "account: $DEMO_EMAIL" || fail "B is not signed in"
grep -q '"learn_words": false' "$DATA/settings.json" || fail "settings lost"
[ "$(cat "$LIB/VERSION")" = "$VB" ] || fail "the program folder is not B's"
ls "$HOME/.local/lib" | grep -q "^.ambrel-" && fail "a temporary folder was left: $(ls -a "$HOME/.local/lib")"
session_wait 20 bash -c "! ls '$DATA' | grep -q Ambrel-Setup-" || fail "B's installer was not tidied away"
[ "$(ambrel_pids "$LIB" program | wc -l)" = 1 ] || fail "not exactly one copy after the update"
echo "ok: B applied when away, same settings and account"

# 5. An installer that fails half-way: B keeps running and still starts.
head -c 200000 "$WORK/Ambrel-Setup-$VA.run" >"$WORK/broken.run"
if bash "$WORK/broken.run" /VERYSILENT /CLOSEAPPLICATIONS >/dev/null 2>&1; then fail "a broken installer succeeded"; fi
[ "$(cat "$LIB/VERSION")" = "$VB" ] && [ -x "$LIB/ambrel" ] || fail "the broken install touched B"
[ -n "$(program_pid)" ] || fail "B stopped"
echo "ok: a broken installer leaves B"

# 6. The uninstaller: what the installer put there goes, the data folder stays, nothing runs.
"$LIB/uninstall" /VERYSILENT || fail "uninstall failed"
for f in "$LIB" "$HOME/.local/bin/ambrel" "$XDG_DATA_HOME/applications/ambrel.desktop" \
         "$XDG_DATA_HOME/icons/hicolor/256x256/apps/ambrel.png"; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || fail "left after uninstall: $f"
done
[ -f "$DATA/settings.json" ] && [ -d "$DATA/accounts" ] || fail "the data folder was touched"
[ -z "$(ambrel_pids "$LIB")" ] || fail "a copy still runs after uninstall"
echo "ok: uninstalled, data kept"
