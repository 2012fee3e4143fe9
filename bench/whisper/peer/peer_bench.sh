#!/usr/bin/env bash
# Our local engine against CTranslate2 int8 (the engine faster-whisper drives) and, when the person
# running the bench built it outside the tree, whisper.cpp: the same hub checkpoint, the same clips,
# load excluded, the temperature fallback on, the median of RUNS (interleaved); prints each figure, the
# ratios and the kernel sets used.
#
# bench/whisper/peer/peer_bench.sh [--model small.en] [--threads 4] [--runs 3] [--cores 0-3] [--avx2] CLIP.wav...
#   --avx2: both engines as on a processor with AVX2 only (AMBREL_WHISPER_KERNELS, CT2_FORCE_CPU_ISA).
#   BUILD (default build) holds ambrel-cli and ambrel-hear (which converts the checkpoint for us). WHISPER_CPP_CLI is whisper.cpp's command-line program and
#   WHISPER_CPP_MODEL its model file (its own q8_0 conversion of the same checkpoint); unset: skipped.
#   The peer's Python packages go into a virtual environment of the bench's own (PEER_VENV), pinned
#   in peer.pip, so that no test machine installs them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
model=small.en threads=4 runs=3 cores=""
while [ $# -gt 0 ]; do
  case $1 in
    --model) model=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --avx2) export AMBREL_WHISPER_KERNELS=avx2 CT2_FORCE_CPU_ISA=AVX2; shift ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--model small.en] [--threads 4] [--runs 3] [--cores LIST] CLIP.wav..." >&2; exit 2; }
build=${BUILD:-$root/build}
cli=$build/bin/ambrel-cli
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }
cache=${XDG_CACHE_HOME:-$HOME/.cache}/ambrel
venv=${PEER_VENV:-$cache/peer-venv}
pin() { taskset -c "$cores" "$@"; }
[ -n "$cores" ] || pin() { "$@"; }

if [ ! -x "$venv/bin/python" ] || ! cmp -s "$here/peer.pip" "$venv/.peer.pip"; then
  /usr/bin/python3 -m venv --clear --system-site-packages "$venv"  # Debian's Python, whose numpy and PyTorch it uses
  "$venv/bin/pip" install -q -r "$here/peer.pip"
  cp "$here/peer.pip" "$venv/.peer.pip"
fi
py=$venv/bin/python
snapshot=$("$py" -c "import sys; from huggingface_hub import snapshot_download; print(snapshot_download(sys.argv[1]))" "openai/whisper-$model")
# Ours: the project's own conversion of that checkpoint, q8_0 (scripts/get-model, with the build's converter).
ours=$cache/bench-models/ggml-$model-q8_0.bin
ct2=$cache/bench-models/$model-ct2-int8
mkdir -p "$cache/bench-models"
[ -f "$ours" ] || AMBREL_MODELS=$cache/bench-models AMBREL_HEAR=$build/bin/ambrel-hear "$root/scripts/get-model" "$model-q8_0" >&2
[ -f "$ct2/model.bin" ] || "$venv/bin/ct2-transformers-converter" --model "$snapshot" --output_dir "$ct2" --quantization int8 --force >/dev/null

echo "model openai/whisper-$model, $threads threads, median of $runs, cores ${cores:-any}"
kern=$("$cli" transcribe --local "$1" --model "$ours" --threads 1 --max-tokens 1 --timings 2>&1 >/dev/null | sed -n 's/.*kernels \(.*\)$/\1/p')
ct2_isa=$(CT2_VERBOSE=1 "$py" -c "import ctranslate2, sys; ctranslate2.models.Whisper(sys.argv[1], device='cpu', compute_type='int8')" "$ct2" 2>&1 |
          sed -n 's/.*\(Selected ISA: [A-Za-z0-9_]*\).*/\1/p; s/.*\(GEMM_S8 backend: [A-Za-z]*\).*/\1/p' | paste -sd, -)
echo "kernel sets: ours $kern; CTranslate2 $("$py" -c 'import ctranslate2; print(ctranslate2.__version__)') int8, ${ct2_isa:-ISA not logged}"
printf '%-12s %8s %10s %10s %10s %8s %8s\n' clip audio_s ours_s ct2_s wcpp_s ours/ct2 ours/wcpp
# Interleaved: each run of a clip times ours, then the peer (each loads its model first, untimed), so
# that a change in the machine's load falls on both.
for clip in "$@"; do
  secs=$(soxi -D "$clip" 2>/dev/null || "$py" -c "import wave,sys; w=wave.open(sys.argv[1]); print(w.getnframes()/w.getframerate())" "$clip")
  best="" c=""
  for _ in $(seq "$runs"); do
    t=$(pin "$cli" transcribe --local "$clip" --model "$ours" --threads "$threads" --timings 2>&1 >/dev/null | sed -n 's/.*: heard .* in \([0-9.e-]*\) s$/\1/p')
    best="$best $t"
    t=$(pin "$py" "$here/ct2_run.py" "$ct2" "$snapshot" "$threads" 1 "$clip" | "$py" -c "import json,sys; [print(json.loads(l)['seconds']) for l in sys.stdin]")
    c="$c $t"
  done
  median() { "$py" -c "import statistics, sys; a=[float(x) for x in sys.argv[1:] if x]; print(statistics.median(a) if a else '')" "$@"; }
  best=$(median $best) c=$(median $c)
  w=""
  if [ -n "${WHISPER_CPP_CLI:-}" ] && [ -n "${WHISPER_CPP_MODEL:-}" ]; then
    for _ in $(seq "$runs"); do
      # Its total time less its load time (its own timings, in ms).
      t=$(pin "$WHISPER_CPP_CLI" -m "$WHISPER_CPP_MODEL" -f "$clip" -t "$threads" -bs 5 -nt -fa 2>&1 |
          "$py" -c "import re,sys; s=sys.stdin.read(); g=lambda k: float(re.findall(k + r' time = *([0-9.]+) ms', s)[-1]); print((g('total') - g('load')) / 1000)" || true)
      w="$w $t"
    done
    w=$(median $w)
  fi
  "$py" - "$clip" "$secs" "$best" "$c" "$w" <<'PY'
import os, sys
clip, secs, ours, ct2, wcpp = sys.argv[1:6]
f = lambda x: float(x) if x else None
o, c, w = f(ours), f(ct2), f(wcpp)
r = lambda a, b: f"{a / b:.2f}x" if a and b else "-"
print(f"{os.path.basename(clip):<12} {float(secs):8.2f} {o:10.3f} {c if c else float('nan'):10.3f} {w if w else float('nan'):10.3f} {r(o, c):>8} {r(o, w):>8}")
PY
done
[ -n "${WHISPER_CPP_CLI:-}" ] || echo "whisper.cpp: skipped (WHISPER_CPP_CLI and WHISPER_CPP_MODEL not set)"
