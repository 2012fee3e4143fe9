#!/usr/bin/env bash
# Fuzzes the model loader with libFuzzer (clang): run.sh [SECONDS]. Builds into build/fuzz, starts
# from a generated minimal model plus the small files kept in corpus/, and keeps new finds in
# build/fuzz/corpus (copy only small, telling ones into corpus/). Then the safetensors reader for
# as long, from safetensors_corpus/ (new finds in build/fuzz/safetensors_corpus).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out="$root/build/fuzz"
mkdir -p "$out/corpus"
src="$root/src/engines/whisper"
flags=(-std=c++20 -O1 -g -I "$root/src" -I "$root/tests")
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -o "$out/loader_fuzz" "$here/loader_fuzz.cpp" \
  "$src/ggml_file.cpp" "$src/model.cpp" "$src/mapped_file.cpp" "$src/checkpoint.cpp" "$src/safetensors.cpp" \
  "$src/mel_filters.cpp"
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -o "$out/safetensors_fuzz" "$here/safetensors_fuzz.cpp" \
  "$src/safetensors.cpp"
clang++ "${flags[@]}" -o "$out/make_seed" "$here/make_seed.cpp"
[ -e "$out/corpus/seed.bin" ] || "$out/make_seed" "$out/corpus/seed.bin"
"$out/loader_fuzz" -max_total_time="${1:-120}" -max_len=300000 -timeout=5 -rss_limit_mb=2048 \
  "$out/corpus" "$here/corpus"
mkdir -p "$out/safetensors_corpus"
"$out/safetensors_fuzz" -max_total_time="${1:-120}" -max_len=4096 -timeout=5 -rss_limit_mb=2048 \
  "$out/safetensors_corpus" "$here/safetensors_corpus"
