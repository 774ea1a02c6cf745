"""Hostile input: mutated tokens never open to anything but the original, always
fail with one of the fixed messages, and no argument type crashes the module."""

import base64

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from sealwrights import Backend, Sealwright

FIXED_MESSAGES = {
    "invalid token",
    "the data has been modified",
    "token has expired",
    "token was not minted for the expected purpose",
    "decrypted data was not valid UTF-8",
    "base64 is invalid",
}
PLAINTEXT = b"the original plaintext"
# Backend members are not hashable, so the tables are keyed by name.
SEALWRIGHTS = {name: Sealwright(getattr(Backend, name), key=2024) for name in ("AES256_GCM", "XCHACHA20_POLY1305")}
TOKENS = {name: s.encrypt(PLAINTEXT) for name, s in SEALWRIGHTS.items()}


def mutations(token: str):
    segments = token.split(".")
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=.+/ \u00e9\x00"
    return st.one_of(
        st.builds(lambda i, c: token[:i] + c + token[i + 1 :],
                  st.integers(0, len(token) - 1), st.sampled_from(alphabet)),
        st.builds(lambda i: token[:i], st.integers(0, len(token))),
        st.builds(lambda i, extra: token[:i] + extra + token[i:],
                  st.integers(0, len(token)), st.text(alphabet, min_size=1, max_size=4)),
        st.permutations(segments).map(".".join),
        st.builds(lambda n: token + "A" * n, st.integers(1, 40000)),
        st.builds(lambda raw: ".".join(segments[:2] + [base64.urlsafe_b64encode(raw).decode()]),
                  st.binary(max_size=64)),
        st.text(max_size=200),
    )


@pytest.mark.parametrize("backend", list(SEALWRIGHTS))
def test_mutated_tokens_never_open_to_anything_else(backend):
    sealwright, token = SEALWRIGHTS[backend], TOKENS[backend]

    @settings(max_examples=1500, deadline=None, suppress_health_check=[HealthCheck.too_slow])
    @given(mutations(token))
    def check(mutated):
        try:
            opened = sealwright.decrypt(mutated)
        except ValueError as error:
            assert str(error) in FIXED_MESSAGES
            assert not hasattr(error, "__notes__")
        else:
            assert opened == PLAINTEXT

    check()


ODD_VALUES = [None, 0, -1, 2**200, 1.5, "text", "\ud800", b"bytes", bytearray(b"x"),
              memoryview(b"x"), [], {}, object(), Backend.AES256_GCM, type, ...]


@pytest.mark.parametrize("method, arity", [("encrypt", 3), ("decrypt", 1), ("decrypt_for", 2)])
def test_arguments_of_every_type_raise_cleanly(method, arity):
    bound = getattr(SEALWRIGHTS["AES256_GCM"], method)

    @settings(max_examples=400, deadline=None)
    @given(st.lists(st.sampled_from(ODD_VALUES), min_size=0, max_size=arity + 1))
    def check(arguments):
        try:
            bound(*arguments)
        except (TypeError, ValueError, OverflowError, UnicodeEncodeError):
            pass

    check()
