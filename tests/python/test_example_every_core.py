"""examples/every_core.py: tokens minted in isolated interpreters, opened in the main one."""

import runpy
import secrets
import subprocess
import sys
from pathlib import Path

import pytest

from sealwrights import Backend, Sealwright

pytest.importorskip("concurrent.interpreters")

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "every_core.py"


def test_runs_as_a_user_would_run_it():
    run = subprocess.run(
        [sys.executable, str(EXAMPLE), "--users", "300", "--interpreters", "3"],
        capture_output=True, text=True, timeout=120,
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("300 tokens minted in 3 interpreters in ")
    assert run.stdout.endswith("; all open in the main interpreter\n")


def test_tokens_carry_the_shared_key_and_the_login_purpose(monkeypatch):
    example = runpy.run_path(str(EXAMPLE))
    key = secrets.randbits(128)
    monkeypatch.setenv(example["KEY_ENV"], str(key))
    minted = example["mint_everywhere"](users=20, workers=2)
    assert len(set(minted)) == 20
    sealwright = Sealwright(Backend.AES256_GCM, key=key)
    assert sorted(sealwright.decrypt_for(token, "login") for token in minted) == sorted(
        f"user={user}".encode() for user in range(20)
    )
    with pytest.raises(ValueError, match="token was not minted for the expected purpose"):
        sealwright.decrypt(minted[0])
