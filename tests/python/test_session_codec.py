"""The session codec that every session backend shares: only size is reported as
SessionTooLarge; any other refusal keeps its own type and message."""

import pytest

from sealwrights import Backend
from sealwrights_kit import Keyring, SessionTooLarge
from sealwrights_kit.session_codec import open_session, seal_session


@pytest.fixture
def ring():
    return Keyring(Backend.AES256_GCM, keys=[7])


def test_a_session_round_trips(ring):
    token = seal_session(ring, {"user": 42}, purpose="s", lifetime=60, cookie_name="c")
    assert open_session(ring, token, purpose="s") == {"user": 42}


@pytest.mark.parametrize("session, limit, message", [
    ({"x": "a" * 16384}, 10**6, r"over the 16384-byte limit"),
    ({"x": "a" * 5000}, 4093, r"would be \d+ bytes, over the 4093"),
], ids=["json", "cookie"])
def test_size_is_reported_as_too_large(ring, session, limit, message):
    with pytest.raises(SessionTooLarge, match=message):
        seal_session(ring, session, purpose="s", lifetime=60, cookie_name="c", max_cookie_bytes=limit)


@pytest.mark.parametrize("purpose, message", [
    ("", "purpose must not be empty — pass None for the default instead"),
    ("p" * 256, "purpose exceeds the 255-byte limit"),
], ids=["empty", "too-long"])
def test_other_refusals_keep_their_own_message(ring, purpose, message):
    with pytest.raises(ValueError) as refused:
        seal_session(ring, {"a": 1}, purpose=purpose, lifetime=60, cookie_name="c")
    assert type(refused.value) is ValueError and refused.value.args == (message,)
