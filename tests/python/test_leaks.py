"""Every success and error path, repeated: traced memory stays flat under this
interpreter, and the reference total under the debug interpreter."""

import os
import subprocess
import tracemalloc
from pathlib import Path

import pytest

import leak_paths

PATHS = dict(leak_paths.paths())
CALLS = 5000

# tools/test builds the module for the debug interpreter and names both here.
DEBUG_PYTHON = os.environ.get("SEALWRIGHTS_DEBUG_PYTHON")
DEBUG_MODULE_DIR = os.environ.get("SEALWRIGHTS_DEBUG_MODULE_DIR")


@pytest.fixture(scope="module")
def traced():
    tracemalloc.start()
    yield lambda: tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()


@pytest.mark.parametrize("name", PATHS)
def test_traced_memory_stays_flat(traced, name):
    grew = leak_paths.growth(PATHS[name], traced, CALLS)
    # The smallest object a call could leak takes 16 bytes; 8 a call is headroom.
    assert grew < 8 * CALLS, f"{name}: {grew} bytes more after {CALLS} calls"


@pytest.mark.skipif(
    not (DEBUG_PYTHON and DEBUG_MODULE_DIR),
    reason="needs the debug build from tools/test (SEALWRIGHTS_DEBUG_PYTHON, SEALWRIGHTS_DEBUG_MODULE_DIR)",
)
def test_reference_totals_stay_flat_under_the_debug_interpreter():
    (module,) = Path(DEBUG_MODULE_DIR).glob("sealwrights.cpython-*d-*.so")
    # Without Py_DEBUG at build time the module's own increments are not counted
    # and the totals say nothing about it.
    imports = subprocess.run(["nm", "-D", "--undefined-only", module], capture_output=True, text=True, check=True)
    assert "_Py_INCREF_IncRefTotal" in imports.stdout, f"{module} was built without Py_DEBUG"
    result = subprocess.run(
        [DEBUG_PYTHON, leak_paths.__file__, str(CALLS)],
        capture_output=True,
        text=True,
        env={**os.environ, "PYTHONPATH": DEBUG_MODULE_DIR},
        timeout=600,
    )
    assert result.returncode == 0, result.stdout + result.stderr
