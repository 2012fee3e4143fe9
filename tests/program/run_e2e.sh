#!/usr/bin/env bash
# run_e2e.sh BIN: scripts/run as a person runs it on a machine without a display. With a speech model
# (the published tiny.en, converted) the result line names the program the words landed in and the
# word error rate follows; without one it says plainly that the words are the demo server's stand-in.
set -euo pipefail
bin=$1
root=${AMBREL_SOURCE_DIR:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder=$(cat "${AMBREL_CHECKPOINT_FIXTURE:?}/tiny.en.path" 2>/dev/null) ||
  { echo "FAIL: the tiny.en checkpoint was not fetched (see whisper_checkpoint_fetch)"; exit 1; }
model=$work/ggml-tiny.en-q8_0.bin
"$bin/ambrel-hear" --convert "$folder" --out "$model" --type q8_0 >/dev/null
fail() { echo "FAIL: $1"; cat "$2"; exit 1; }

# The run brings up its own desktop: no display is handed to it.
env -u DISPLAY AMBREL_MODEL="$model" bash "$root/scripts/run" >"$work/with.txt" 2>&1 || fail "scripts/run with a model" "$work/with.txt"
grep -q "^landed in Ambrel test target (ambrel-test-target), heard by the demo server with ggml-tiny.en-q8_0.bin: ." "$work/with.txt" ||
  fail "the result line does not name the program and the model" "$work/with.txt"
rate=$(sed -n 's/^word error rate against the spoken sentence: \([0-9.]*\)%.*/\1/p' "$work/with.txt")
[ -n "$rate" ] || fail "no word error rate" "$work/with.txt"
# tiny.en through the microphone and Opus: a working engine gets most words.
awk -v r="$rate" 'BEGIN { exit !(r <= 40) }' || fail "word error rate $rate% (the engine or the path is broken)" "$work/with.txt"
! grep -q "stand-in" "$work/with.txt" || fail "a model's words called the stand-in" "$work/with.txt"

env -u DISPLAY AMBREL_MODEL=none bash "$root/scripts/run" >"$work/without.txt" 2>&1 || fail "scripts/run without a model" "$work/without.txt"
grep -q "^landed in Ambrel test target (ambrel-test-target): Heard [0-9.]* seconds peak" "$work/without.txt" ||
  fail "the stand-in's result line" "$work/without.txt"
grep -q "these are not the spoken words but the demo server's stand-in" "$work/without.txt" ||
  fail "the stand-in is not called so" "$work/without.txt"
! grep -q "word error rate" "$work/without.txt" || fail "a word error rate for the stand-in" "$work/without.txt"
echo "PASS: scripts/run names the program and the model, and calls the stand-in so"
