# Shared by the tools/ entry points: enter the build root unless we are in it
# (or the caller says the host has CPython 3.14 and the -dev libraries), then
# build and install the module into a virtual environment.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Re-runs the calling script inside the build root when needed.
enter_root_if_needed() {
  if [ -z "${SEALWRIGHTS_IN_ROOT:-}" ] && [ -z "${SEALWRIGHTS_NO_ROOT:-}" ]; then
    exec "$repo/tools/devroot" "tools/$(basename "$0")" "$@"
  fi
}

# The venv sees the system's site-packages, so Debian's pytest, hypothesis,
# cryptography and PyNaCl are importable without any download. Inside the root
# it lives in the checkout's build/ folder, so that two checkouts (worktrees)
# entering the one shared root never install over each other's module.
venv_dir() {
  if [ -n "${SEALWRIGHTS_IN_ROOT:-}" ]; then echo "$repo/build/root-venv"; else echo "$repo/.venv"; fi
}

install_module() {
  local venv
  venv=$(venv_dir)
  if [ ! -x "$venv/bin/python" ]; then
    python3 -m venv --system-site-packages "$venv"
  fi
  echo "== building and installing the module" >&2
  "$venv/bin/pip" install --quiet --no-build-isolation --no-index --no-deps \
    -C cmake.define.SEALWRIGHTS_WERROR=ON "$repo" >&2
  PYTHON="$venv/bin/python"
}

# The module built for the debug interpreter, for the reference-total leak test
# (tests/python/test_leaks.py). Debian's /usr/include/python3.14d/ holds symlinks
# into python3.14/, so Python.h's quoted "pyconfig.h" resolves to the release
# configuration: Py_DEBUG has to be passed, and the test checks that it took.
build_debug_module() {
  local python dir=$repo/build/debug-module
  python=$(command -v python3.14d || true)
  if [ -z "$python" ]; then
    echo "== no python3.14d: the reference-total leak test will be skipped" >&2
    return 0
  fi
  echo "== building the module for the debug interpreter" >&2
  cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPython_EXECUTABLE="$python" -DCMAKE_CXX_FLAGS=-DPy_DEBUG -DSEALWRIGHTS_WERROR=ON >/dev/null
  cmake --build "$dir" >&2
  export SEALWRIGHTS_DEBUG_PYTHON=$python SEALWRIGHTS_DEBUG_MODULE_DIR=$dir
}
