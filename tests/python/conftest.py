import os
import pathlib
import secrets
import shutil
import subprocess
import sys
import uuid

import pytest

# The shared helpers in oracle.py assert; let their failures read like a test's.
pytest.register_assert_rewrite("oracle")


@pytest.fixture
def env_var():
    """A fresh environment variable name, removed after the test."""
    name = f"SEALWRIGHTS_TEST_{uuid.uuid4().hex}"
    yield name
    os.environ.pop(name, None)


# Shared by the encrypt, decrypt and interoperability tests. Backends are keyed
# by their key-derivation label because Backend members cannot be hashed.
from sealwrights import Backend, Sealwright  # noqa: E402

BACKEND_FOR_LABEL = {
    "aes256gcm": Backend.AES256_GCM,
    "xchacha20poly1305": Backend.XCHACHA20_POLY1305,
}


@pytest.fixture(params=sorted(BACKEND_FOR_LABEL), ids=["aes", "xchacha"])
def label(request):
    """The backend under test, by its key-derivation label."""
    return request.param


@pytest.fixture
def master_key():
    """A fresh random 128-bit master key."""
    return secrets.randbits(128)


@pytest.fixture
def sealwright(label, master_key):
    """A Sealwright for the `label` backend holding `master_key`."""
    return Sealwright(BACKEND_FOR_LABEL[label], key=master_key)


@pytest.fixture
def keyring(master_key):
    """A Keyring holding `master_key` alone, as the session backends' tests use."""
    from sealwrights_kit import Keyring

    return Keyring(Backend.AES256_GCM, keys=[master_key])


# Child interpreters with a small C library preloaded, to make the operating
# system misbehave in ways a test cannot arrange otherwise.

SHIMS = pathlib.Path(__file__).parent / "shims"


@pytest.fixture(scope="session")
def run_with_shim(tmp_path_factory):
    """Runs a script in a fresh interpreter with tests/python/shims/<name>.c built
    and preloaded, after any library already preloaded (a sanitizer runtime must
    stay first). Returns the finished process."""
    built = {}
    compiler = shutil.which("gcc") or shutil.which("cc")
    if compiler is None:
        # An installed wheel tested on a system without a compiler.
        pytest.skip("no C compiler to build the preloaded test shims")

    def run(name, script, *args):
        if name not in built:
            library = tmp_path_factory.mktemp("shims") / f"{name}.so"
            subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", str(library),
                            str(SHIMS / f"{name}.c"), "-ldl"], check=True)
            built[name] = library
        env = dict(os.environ)
        env["LD_PRELOAD"] = ":".join(filter(None, [env.get("LD_PRELOAD"), str(built[name])]))
        return subprocess.run([sys.executable, "-c", script, *map(str, args)],
                              env=env, capture_output=True, text=True, timeout=120)

    return run
