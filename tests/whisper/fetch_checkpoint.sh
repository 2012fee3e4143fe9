#!/usr/bin/env bash
# fetch_checkpoint.sh OUT: the checkpoint tests' fixture. Fetches openai/whisper-tiny.en into the
# model hub's cache (once; later runs find it there) and writes its folder to OUT/tiny.en.path, and a
# spoken sentence to OUT/clip.wav. Fails, saying why, when the checkpoint cannot be fetched.
set -euo pipefail
out=$1
mkdir -p "$out"
rm -f "$out/tiny.en.path"
if ! folder=$(bash "$AMBREL_SOURCE_DIR/scripts/get-model" openai/whisper-tiny.en --checkpoint); then
  echo "the openai/whisper-tiny.en checkpoint could not be fetched (the reason is above)" >&2
  exit 1
fi
espeak-ng -w "$out/clip.raw.wav" "Please send the report to Maria before Friday afternoon."
sox "$out/clip.raw.wav" -r 16000 -c 1 -b 16 "$out/clip.wav"
rm -f "$out/clip.raw.wav"
echo "$folder" >"$out/tiny.en.path"
echo "tiny.en checkpoint: $folder"
