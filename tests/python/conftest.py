import os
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
import secrets  # noqa: E402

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
