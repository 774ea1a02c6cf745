import os
import uuid

import pytest


@pytest.fixture
def env_var():
    """A fresh environment variable name, removed after the test."""
    name = f"SEALWRIGHTS_TEST_{uuid.uuid4().hex}"
    yield name
    os.environ.pop(name, None)
