# The project's Python tools (test voices, reference implementations, bench peers) live in one virtual
# environment outside the clone, made by scripts/deps/venv.sh from the pinned lists scripts/deps/*.pip.
# It sees Debian's own packages (numpy, PyTorch) so that those are not downloaded twice.
AMBREL_VENV=${AMBREL_VENV:-${XDG_CACHE_HOME:-$HOME/.cache}/ambrel/venv}
export AMBREL_VENV
AMBREL_PYTHON=$AMBREL_VENV/bin/python
