# Shared steps of a scripted Ambrel session on one machine: the reference server with a demo
# account, a text box in another program, the program itself, and a person holding the talk keys.
# Source it; set AMBREL_BIN (the folder of the built programs) and WORK (a fresh folder) first.

DEMO_EMAIL=${DEMO_EMAIL:-demo@ambrel.test}
DEMO_PASSWORD=${DEMO_PASSWORD:-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d " \n")}
session_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

session_wait() {  # session_wait SECS COMMAND...: until the command succeeds
  local end=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# Starts the reference server on loopback; sets SERVER_URL. With SESSION_MODEL set to a model file
# the server hears speech with it (and offers it to the program). With SESSION_TEST_API=1 it also
# serves the /_test/ control API (for session_post), behind the secret it writes to $WORK/server.
session_server() {
  local model_args=() test_api=()
  if [ -n "${SESSION_MODEL:-}" ]; then model_args=(--model "$SESSION_MODEL" --hear-helper "$AMBREL_BIN/ambrel-hear"); fi
  [ "${SESSION_TEST_API:-0}" = 1 ] && test_api=(--test-api)
  /usr/bin/python3 "$session_root/tools/refserver/refserver.py" "${test_api[@]}" --data "$WORK/server" "${model_args[@]}" \
    >"$WORK/server.out" 2>"$WORK/server.err" &
  SERVER_PID=$!
  session_wait 90 test -s "$WORK/server.out" || { echo "the reference server did not start" >&2; cat "$WORK/server.err" >&2; return 1; }
  SERVER_URL=$(sed -n 's/.* http=\([^ ]*\).*/\1/p' "$WORK/server.out")
}

session_post() {  # session_post PATH JSON: a call to the control API
  curl -sf -X POST "$SERVER_URL$1" -H 'Content-Type: application/json' \
    -H "X-Test-Secret: $(cat "$WORK/server/test-api.secret")" -d "$2" >/dev/null
}

# A demo account, signed in on this PC (the vault of the running desktop), data in $WORK/data.
session_account() {
  # Made by the server itself on its own database, no control API needed.
  printf '%s\n' "$DEMO_PASSWORD" | /usr/bin/python3 "$session_root/tools/refserver/refserver.py" \
    --data "$WORK/server" --add-user "$DEMO_EMAIL" >/dev/null
  export AMBREL_DATA_DIR="$WORK/data"
  mkdir -p "$AMBREL_DATA_DIR"
  printf '{"server": "%s"}\n' "$SERVER_URL" >"$AMBREL_DATA_DIR/settings.json"
  printf '%s\n' "$DEMO_PASSWORD" | "$AMBREL_BIN/ambrel-cli" logout --data-dir "$AMBREL_DATA_DIR" >/dev/null 2>&1 || true
  printf '%s\n' "$DEMO_PASSWORD" | "$AMBREL_BIN/ambrel-cli" login "$DEMO_EMAIL" --data-dir "$AMBREL_DATA_DIR"
}

# The text box of another program; what it holds is in $WORK/box.txt.
session_target() {
  "$AMBREL_BIN/ambrel-test-target" "$WORK/box.txt" >"$WORK/target.out" 2>&1 &
  TARGET_PID=$!
  session_wait 20 grep -q ready "$WORK/target.out" || { echo "the text box did not open" >&2; return 1; }
}

session_program() {
  "$AMBREL_BIN/ambrel" >"$WORK/ambrel.out" 2>&1 &
  AMBREL_PID=$!
  local end=$((SECONDS + 30)) log="$AMBREL_DATA_DIR/ostrel.log"
  until grep -q "^..:..:.. ready " "$log" 2>/dev/null; do
    if grep -q "another copy is already running" "$log" 2>/dev/null; then
      echo "another copy of Ambrel is already running on this desktop; quit it first (tray menu > Quit)" >&2
      return 1
    fi
    if ! kill -0 "$AMBREL_PID" 2>/dev/null; then
      echo "Ambrel ended while starting" >&2; cat "$log" "$WORK/ambrel.out" >&2 2>/dev/null; return 1
    fi
    if [ $SECONDS -ge $end ]; then
      echo "Ambrel did not get ready" >&2; cat "$log" "$WORK/ambrel.out" >&2 2>/dev/null; return 1
    fi
    sleep 0.1
  done
  sleep 0.5
}

# Hold the talk keys, speak TEXT into the virtual microphone, let go. SESSION_VOICE names the Piper
# voice that speaks (for example en_US-john-medium; unset: espeak-ng).
# With SHOT_WHILE_TALKING set, a screenshot of the desktop is saved there while the keys are held.
session_dictate() {
  local say=(--voice espeak "$1")
  if [ -n "${SESSION_VOICE:-}" ] && [ "$SESSION_VOICE" != espeak ]; then
    # Spoken before the keys go down: the person does not wait for the voice to load.
    . "$session_root/scripts/lib/venv.sh"
    "$AMBREL_PYTHON" "$session_root/scripts/lib/voices.py" speak --voice "$SESSION_VOICE" --out "$WORK/say.wav" -- "$1" || return 1
    say=(--file "$WORK/say.wav")
  fi
  "$AMBREL_BIN/ambrel-cli" person-keys down ctrl win
  sleep 0.3
  if [ -n "${SHOT_WHILE_TALKING:-}" ]; then (sleep 1; import -window root "$SHOT_WHILE_TALKING" 2>/dev/null) & fi
  "$session_root/scripts/headless-desktop" say "${say[@]}"
  sleep 0.2
  "$AMBREL_BIN/ambrel-cli" person-keys up ctrl win
}

session_box() { cat "$WORK/box.txt" 2>/dev/null || true; }

session_stop() {
  for pid in ${AMBREL_PID:-} ${TARGET_PID:-} ${SERVER_PID:-}; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
