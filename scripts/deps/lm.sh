#!/usr/bin/env bash
# The smallest instruct checkpoint of the language engine (its tests and the reference server's
# language model), fetched by name into the model hub's cache with the hub's own client. Idempotent.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/venv.sh"  # the hub's client lives there
. "$here/../lib/venv.sh"
"$AMBREL_PYTHON" - <<'PY'
from huggingface_hub import snapshot_download
path = snapshot_download("HuggingFaceTB/SmolLM2-135M-Instruct",
                         allow_patterns=["config.json", "generation_config.json", "tokenizer.json", "model.safetensors"])
print("lm: SmolLM2-135M-Instruct in " + path)
PY
