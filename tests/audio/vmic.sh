#!/usr/bin/env bash
# A private sound server with a virtual microphone, for the microphone tests.
#   vmic.sh DIR start          start it (its sockets and PIDs live in DIR)
#   vmic.sh DIR stop           stop exactly what start started
#   vmic.sh DIR unplug|plug    remove the virtual microphone / bring it back
#   vmic.sh DIR say TEXT OUT   speak TEXT into OUT (16 kHz mono 16-bit WAV)
#   vmic.sh DIR play WAV       play WAV into the microphone and wait for the end
# The clients of the test find it through the environment printed by `vmic.sh DIR env`.
set -euo pipefail
dir=$1
cmd=$2
shift 2
export XDG_RUNTIME_DIR=$dir/run
export PULSE_SERVER=unix:$dir/run/native
export PULSE_CLIENTCONFIG=$dir/client.conf
export HOME=$dir

# An idle null sink delivers no monitor data: keep it fed with silence. The feed's latency sets
# the sink's block size: the default (2 s) delays every capture by seconds, a very short one
# makes the sink and every capture wake hundreds of times a second.
start_feed() {
  pacat --playback --device=vmic_feed --latency-msec=100 --rate=16000 --channels=1 --format=s16le \
    /dev/zero >/dev/null 2>&1 &
  echo $! >"$dir/feed.pid"
}

load_mic() {
  pactl load-module module-null-sink sink_name=vmic_feed rate=16000 channels=1 format=s16le >/dev/null
  pactl load-module module-remap-source source_name=vmic master=vmic_feed.monitor >/dev/null
  pactl set-default-source vmic
}

stop_pid() {
  local f=$1 p
  [ -f "$f" ] || return 0
  p=$(cat "$f")
  rm -f "$f"
  kill "$p" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || return 0; sleep 0.05; done
  kill -9 "$p" 2>/dev/null || true
}

case $cmd in
  start)
    mkdir -p "$dir/run"
    chmod 700 "$dir/run"
    printf 'autospawn = no\nenable-memfd = no\nenable-shm = no\n' >"$dir/client.conf"
    printf 'load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n' "$dir/run/native" >"$dir/server.pa"
    # Off any session bus: a desktop's own sound server may hold the bus name already.
    env -u DBUS_SESSION_BUS_ADDRESS pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=no \
      >"$dir/server.log" 2>&1 &
    echo $! >"$dir/server.pid"
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
    pactl info >/dev/null 2>&1 || { echo "vmic: the sound server did not start" >&2; cat "$dir/server.log" >&2; exit 1; }
    load_mic
    start_feed
    ;;
  stop)
    stop_pid "$dir/feed.pid"
    stop_pid "$dir/server.pid"
    ;;
  unplug)
    stop_pid "$dir/feed.pid"
    pactl unload-module module-remap-source
    pactl unload-module module-null-sink
    ;;
  plug)
    load_mic
    start_feed
    ;;
  say)
    espeak-ng -w "$dir/say-raw.wav" "$1"
    sox "$dir/say-raw.wav" -r 16000 -c 1 -b 16 "$2"
    ;;
  play)
    paplay --device=vmic_feed "$1"
    ;;
  *)
    echo "vmic: unknown command $cmd" >&2
    exit 2
    ;;
esac
