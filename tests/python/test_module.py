import importlib
import sys

import pytest

import sealwrights
from sealwrights import Backend, Sealwright

MODULE_DOC = (
    "Python bindings for C++ sealwright 3.0: AES-256-GCM and XChaCha20-Poly1305.\n"
    "\n"
    "Encrypt UTF-8 bytes with Sealwright and an explicit Backend. Version 3.0\n"
    "retains 2.x token compatibility; use expires_at=None for no expiry."
)


def test_module_surface():
    assert sealwrights.__all__ == ["Sealwright", "Backend"]
    assert sealwrights.__doc__ == MODULE_DOC
    public = {name for name in vars(sealwrights) if not name.startswith("__")}
    assert public == {"Sealwright", "Backend"}


@pytest.mark.parametrize("cls, name", [(Backend, "Backend"), (Sealwright, "Sealwright")])
def test_classes_are_final_builtins_named(cls, name):
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__ == name
    assert not hasattr(__import__("builtins"), name)
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    # Not immutable: class attributes can be set like on a Python class.
    cls.extra_attribute = 1
    del cls.extra_attribute


def test_reimport_registers_the_same_class_objects():
    first = sys.modules.pop("sealwrights")
    try:
        second = importlib.import_module("sealwrights")
        assert second is not first
        assert second.Backend is first.Backend
        assert second.Sealwright is first.Sealwright
        assert second.Backend.AES256_GCM is first.Backend.AES256_GCM
        assert second.__all__ == ["Sealwright", "Backend"]
    finally:
        sys.modules["sealwrights"] = first


def test_only_the_init_function_is_exported():
    import shutil
    import subprocess

    if shutil.which("nm") is None:
        pytest.skip("nm is not available")
    path = sealwrights.__file__
    symbols = subprocess.run(
        ["nm", "-D", "--defined-only", path], capture_output=True, text=True
    )
    if symbols.returncode != 0:
        pytest.skip("nm cannot read the module")
    exported = [line.split()[-1] for line in symbols.stdout.splitlines() if " T " in line]
    assert exported == ["PyInit_sealwrights"]
