"""sealwrights_kit.Keyring: mint with the first key, open with any."""

import os
import secrets
import shutil
import subprocess
import sys
import time

import pytest

import sealwrights_kit.keyring
from oracle import EXPIRED, INVALID_TOKEN, MODIFIED, WRONG_PURPOSE
from sealwrights import Backend, Sealwright
from sealwrights_kit import Keyring

BACKENDS = [Backend.AES256_GCM, Backend.XCHACHA20_POLY1305]
OTHER = {0: Backend.XCHACHA20_POLY1305, 1: Backend.AES256_GCM}


@pytest.fixture(params=BACKENDS, ids=["aes", "xchacha"])
def backend(request):
    return request.param


@pytest.fixture
def keys():
    return [secrets.randbits(128) for _ in range(3)]


class Counting:
    """Stands in for Sealwright inside the keyring module, counting opening attempts."""

    attempts = []

    def __init__(self, backend, key=None, key_env=None):
        self.inner = Sealwright(backend, key=key, key_env=key_env)

    def encrypt(self, *args):
        return self.inner.encrypt(*args)

    def decrypt(self, token):
        Counting.attempts.append(self)
        return self.inner.decrypt(token)

    def decrypt_for(self, token, purpose):
        Counting.attempts.append(self)
        return self.inner.decrypt_for(token, purpose)


@pytest.fixture
def counting(monkeypatch):
    monkeypatch.setattr(sealwrights_kit.keyring, "Sealwright", Counting)
    Counting.attempts = []
    return Counting.attempts


def test_mints_with_the_first_key_only(backend, keys):
    token = Keyring(backend, keys=keys).encrypt(b"data", None, "p")
    assert Sealwright(backend, key=keys[0]).decrypt_for(token, "p") == b"data"
    for retired in keys[1:]:
        with pytest.raises(ValueError, match=MODIFIED):
            Sealwright(backend, key=retired).decrypt_for(token, "p")


@pytest.mark.parametrize("position", [0, 1, 2])
def test_opens_tokens_of_every_key(backend, keys, position, counting):
    keyring = Keyring(backend, keys=keys)
    token = Sealwright(backend, key=keys[position]).encrypt(b"user=42", int(time.time()) + 60, "login")
    counting.clear()
    assert keyring.decrypt_for(token, "login") == b"user=42"
    assert len(counting) == position + 1
    plain = Sealwright(backend, key=keys[position]).encrypt(b"plain")
    assert keyring.decrypt(plain) == b"plain"


def past():
    return int(time.time()) - 10


# (case, token maker given the key that minted it, the purpose asked, message)
FINAL_REFUSALS = [
    ("expired", lambda s: s.encrypt(b"x", past(), "login"), "login", EXPIRED),
    ("other purpose", lambda s: s.encrypt(b"x", None, "login"), "reset", WRONG_PURPOSE),
    ("expired and other purpose", lambda s: s.encrypt(b"x", past(), "login"), "reset", WRONG_PURPOSE),
]


@pytest.mark.parametrize("minted_by", [0, 1])
@pytest.mark.parametrize("maker, purpose, message", [r[1:] for r in FINAL_REFUSALS], ids=[r[0] for r in FINAL_REFUSALS])
def test_a_refusal_after_authentication_is_final(backend, keys, minted_by, maker, purpose, message, counting):
    # The key that authenticated the token has spoken: a later key must neither
    # be tried nor turn "expired" into "the data has been modified".
    keyring = Keyring(backend, keys=keys)
    token = maker(Sealwright(backend, key=keys[minted_by]))
    counting.clear()
    with pytest.raises(ValueError) as refusal:
        keyring.decrypt_for(token, purpose)
    assert str(refusal.value) == message
    assert len(counting) == minted_by + 1


def tampered(token):
    position = len(token) - 6
    return token[:position] + ("A" if token[position] != "A" else "B") + token[position + 1 :]


# (case, token maker given the backend and a key outside the ring, message, keys tried)
UNOPENED = [
    ("unknown key", lambda b, k: Sealwright(b, key=k).encrypt(b"x"), MODIFIED, 3),
    ("tampered", lambda b, k: tampered(Sealwright(b, key=k).encrypt(b"x")), MODIFIED, 3),
    ("other backend", lambda b, k: Sealwright(OTHER[int(b)], key=k).encrypt(b"x"), INVALID_TOKEN, 1),
    ("not a token", lambda b, k: "not a token", INVALID_TOKEN, 1),
    ("bad base64", lambda b, k: "a.b.c", "base64 is invalid", 1),
]


@pytest.mark.parametrize("maker, message, tried", [r[1:] for r in UNOPENED], ids=[r[0] for r in UNOPENED])
def test_a_token_no_key_opens_is_reported_as_the_primary_key_reports_it(backend, keys, maker, message, tried, counting):
    keyring = Keyring(backend, keys=keys)
    token = maker(backend, secrets.randbits(128))
    counting.clear()
    with pytest.raises(ValueError) as refusal:
        keyring.decrypt(token)
    assert type(refusal.value) is ValueError and str(refusal.value) == message
    # Only the primary key's report, with no other key's refusal chained to it.
    assert refusal.value.__context__ is None and refusal.value.__cause__ is None
    assert len(counting) == tried


def test_rotation_keeps_every_user_logged_in(backend, keys):
    old, new = keys[:2]
    before = Keyring(backend, keys=[old]).encrypt(b"minted before", None, "s")
    introduced = Keyring(backend, keys=[old, new])  # step 1: the new key opens, not yet mints
    assert introduced.decrypt_for(before, "s") == b"minted before"
    promoted = Keyring(backend, keys=[new, old])  # step 2: the new key mints
    during = promoted.encrypt(b"minted during", None, "s")
    assert introduced.decrypt_for(during, "s") == b"minted during"  # a server not yet restarted
    assert promoted.decrypt_for(before, "s") == b"minted before"
    retired = Keyring(backend, keys=[new])  # step 3: after the longest lifetime
    assert retired.decrypt_for(during, "s") == b"minted during"
    with pytest.raises(ValueError, match=MODIFIED):
        retired.decrypt_for(before, "s")


def test_keys_from_the_environment_in_order(backend, keys, monkeypatch):
    monkeypatch.setenv("KEYRING_NEW", str(keys[0]))
    monkeypatch.setenv("KEYRING_OLD", f"+{keys[1]}")
    keyring = Keyring(backend, key_envs=["KEYRING_NEW", "KEYRING_OLD"])
    assert len(keyring) == 2 and keyring.backend == backend
    assert Sealwright(backend, key=keys[0]).decrypt(keyring.encrypt(b"e")) == b"e"
    assert keyring.decrypt(Sealwright(backend, key=keys[1]).encrypt(b"o")) == b"o"
    assert str(keys[0]) not in repr(keyring)


@pytest.mark.parametrize(
    "arguments, error, message, note",
    [
        ({"keys": [1], "key_envs": ["A"]}, ValueError, "keys and key_envs were both provided \u2014 pass exactly one", None),
        ({}, ValueError, "keys or key_envs must be passed, holding at least one key", None),
        ({"keys": []}, ValueError, "keys or key_envs must be passed, holding at least one key", None),
        ({"key_envs": iter(())}, ValueError, "keys or key_envs must be passed, holding at least one key", None),
        ({"key_envs": "SESSION_KEY"}, TypeError, "keys and key_envs take a list", None),
        ({"keys": 5}, TypeError, "keys and key_envs take a list", None),
        ({"keys": b"\x01\x02"}, TypeError, "keys and key_envs take a list", None),
        ({"keys": [1, 2**128]}, OverflowError, "larger than 128 bits", "while processing 'key'"),
        ({"keys": [1, "2"]}, TypeError, "'str' object cannot be interpreted as an integer", "while processing 'key'"),
        ({"key_envs": ["KEYRING_SET", "KEYRING_UNSET"]}, ValueError, "the value of key_env is invalid",
         "while reading key_envs[1] ('KEYRING_UNSET')"),
    ],
    ids=["both", "neither", "empty", "empty iterator", "one name", "one key", "bytes", "too large", "str key", "unset variable"],
)
def test_constructor_errors(monkeypatch, arguments, error, message, note):
    monkeypatch.setenv("KEYRING_SET", "7")
    monkeypatch.delenv("KEYRING_UNSET", raising=False)
    with pytest.raises(error, match=message) as raised:
        Keyring(Backend.AES256_GCM, **arguments)
    if note is not None:
        assert note in getattr(raised.value, "__notes__", [])


CALLS = [
    # The interpreter binds both; its messages name the class.
    lambda o: o.encrypt(),
    lambda o: o.decrypt(),
    lambda o: o.decrypt_for("t"),
    lambda o: o.decrypt("t", purpose="p"),
    lambda o: o.encrypt(b"x", data=b"y"),
    # Argument conversion happens in the module, notes included.
    lambda o: o.encrypt("text"),
    lambda o: o.encrypt(b"x", expires_at=-1),
    lambda o: o.encrypt(b"x", expires_at=0),
    lambda o: o.encrypt(b"x", purpose=""),
    lambda o: o.encrypt(b"\xff"),
    lambda o: o.encrypt(b"x" * 16385),
    lambda o: o.decrypt(b"token"),
    lambda o: o.decrypt_for("t", None),
    lambda o: o.decrypt("\ud800"),
]


@pytest.mark.parametrize("call", CALLS)
def test_errors_match_sealwright(call):
    key = secrets.randbits(128)
    errors = []
    for target in (Sealwright(Backend.AES256_GCM, key=key), Keyring(Backend.AES256_GCM, keys=[key, key + 1])):
        with pytest.raises(Exception) as raised:
            call(target)
        errors.append(raised.value)
    expected, got = errors
    assert type(got) is type(expected)
    assert str(got) == str(expected).replace("Sealwright.", "Keyring.")
    assert getattr(got, "__notes__", None) == getattr(expected, "__notes__", None)


def test_the_installed_package_passes_mypy_strict(tmp_path):
    mypy = shutil.which("mypy")
    if mypy is None:
        pytest.skip("mypy is not installed")
    (tmp_path / "none.ini").write_text("[mypy]\n")
    result = subprocess.run(
        [mypy, "--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
         "--config-file", str(tmp_path / "none.ini"), "--python-executable", sys.executable,
         "-p", "sealwrights_kit"],
        capture_output=True, text=True, cwd=tmp_path, timeout=600,
        env={**os.environ, "MYPYPATH": ""},
    )
    assert result.returncode == 0, result.stdout + result.stderr
