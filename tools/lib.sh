# Shared by the tools/ entry points: enter the build root unless we are in it
# (or the caller says the host has CPython 3.14 and the -dev libraries), then
# build and install the module into a virtual environment.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Re-runs the calling script inside the build root when needed.
enter_root_if_needed() {
  if [ -z "${SEALWRIGHTS_IN_ROOT:-}" ] && [ -z "${SEALWRIGHTS_NO_ROOT:-}" ]; then
    # The script builds and installs the module itself: devroot need not.
    SEALWRIGHTS_ROOT_VENV=0 exec "$repo/tools/devroot" "tools/$(basename "$0")" "$@"
  fi
}

# Build folders: the root's and a host's CMake caches must not meet.
build_dir() {
  if [ -n "${SEALWRIGHTS_IN_ROOT:-}" ]; then echo "$repo/build/$1"; else echo "$repo/build/host-$1"; fi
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
  link_system_tools "$venv"
  echo "== building and installing the module" >&2
  "$venv/bin/pip" install --quiet --no-build-isolation --no-index --no-deps \
    -C cmake.define.SEALWRIGHTS_WERROR=ON -C build-dir="$(build_dir '{wheel_tag}')" "$repo" >&2
  PYTHON="$venv/bin/python"
}

# Debian's pytest and mypy commands run the system interpreter, which cannot see
# the venv's module; copies that run the venv's interpreter can.
link_system_tools() {
  local venv=$1 tool
  for tool in pytest mypy stubtest; do
    if [ -f "/usr/bin/$tool" ] && [ ! -e "$venv/bin/$tool" ]; then
      sed "1s|.*|#!$venv/bin/python|" "/usr/bin/$tool" >"$venv/bin/$tool"
      chmod +x "$venv/bin/$tool"
    fi
  done
}

# For tools/devroot's shell and commands: the venv on PATH, as if activated, with
# the module installed the first time (later changes to the sources are built
# by tools/test, tools/demo or install_module). The lock keeps two entries at
# once from installing over each other.
activate_venv() {
  local venv
  venv=$(venv_dir)
  if ! "$venv/bin/python" -c 'import sealwrights' 2>/dev/null; then
    mkdir -p "$repo/build"
    flock "$repo/build/.venv.lock" bash -c '
      . "$0/tools/lib.sh"
      "$(venv_dir)/bin/python" -c "import sealwrights" 2>/dev/null || install_module
    ' "$repo"
  fi
  link_system_tools "$venv"
  export VIRTUAL_ENV=$venv PATH=$venv/bin:$PATH
  unset PYTHONHOME
}

# Runs the Python tests of a source tree against the module installed for
# PYTHON (extra arguments go to pytest), from a copy holding only tests/ and
# examples/, so that nothing else of the tree can stand in for what was installed.
test_installed() {
  local python=$1 source=$2 copy=$3
  rm -rf "$copy"
  mkdir -p "$copy"
  cp -r "$source/tests" "$source/examples" "$copy/"
  echo "== Python tests against the installed module" >&2
  shift 3
  (cd "$copy" && "$python" -m pytest -q -p no:cacheprovider -rs tests/python "$@")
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
