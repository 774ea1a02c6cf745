import hashlib
import itertools
import os
import random
import subprocess
import sys
import time

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import oracle
from oracle import EXPIRED, INVALID_TOKEN, MODIFIED, NOT_UTF8, WRONG_PURPOSE, outcome, refused, short_id
from sealwrights import Backend, Sealwright

FAR_FUTURE = 2**64 - 1
E_ACUTE = "\u00e9"
SIZES = [0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 49, 64, 100, 1000, 4097, 16384]
PURPOSES = [None, "login", "p" * 255, E_ACUTE * 127 + "p", "\x00", "\U0001f600 \u20ac"]
EXPIRIES = [None, FAR_FUTURE, 2**63, "in an hour"]


def backend(label):
    return Backend.AES256_GCM if label == oracle.AES else Backend.XCHACHA20_POLY1305


def other_label(label):
    return oracle.XCHACHA if label == oracle.AES else oracle.AES


def utf8_text(size, seed):
    """Well-formed UTF-8 of exactly `size` bytes, mixing 1- to 4-byte characters."""
    rng = random.Random(seed)
    chars = ["a", "~", "\x00", E_ACUTE, "\u20ac", "\U0001f600", "\U0010ffff", "\ud7ff"]
    out = b""
    while len(out) < size:
        piece = rng.choice(chars).encode()
        out += piece if len(out) + len(piece) <= size else b"z"
    return out


def expiry_value(expiry):
    return int(time.time()) + 3600 if expiry == "in an hour" else expiry


def oracle_outcome(label, master, token, purpose):
    try:
        return oracle.open_token(label, master, token, purpose)
    except oracle.Refused as refusal:
        return str(refusal)


def open_in_module(sealwright, token, purpose):
    if purpose is None:
        return sealwright.decrypt(token)
    return sealwright.decrypt_for(token, purpose)


@pytest.mark.parametrize("expiry", EXPIRIES)
@pytest.mark.parametrize("purpose", PURPOSES, ids=short_id)
def test_oracle_tokens_open_in_the_module(label, master_key, sealwright, purpose, expiry):
    expires_at = expiry_value(expiry) or 0
    for size in SIZES:
        data = utf8_text(size, size)
        token = oracle.mint(
            label, master_key, data, expires_at=expires_at,
            purpose=oracle.DEFAULT_PURPOSE if purpose is None else purpose,
            nonce=os.urandom(oracle.NONCE_BYTES[label]),
        )
        assert open_in_module(sealwright, token, purpose) == data, size


@pytest.mark.parametrize("expiry", EXPIRIES)
@pytest.mark.parametrize("purpose", PURPOSES, ids=short_id)
def test_module_tokens_open_in_the_oracle(label, master_key, sealwright, purpose, expiry):
    expires_at = expiry_value(expiry)
    minted_for = oracle.DEFAULT_PURPOSE if purpose is None else purpose
    for size in SIZES:
        data = utf8_text(size, size)
        token = sealwright.encrypt(data, expires_at, purpose)
        assert oracle.segments(token)[1] == oracle.context_bytes(expires_at or 0, minted_for)
        assert oracle.open_token(label, master_key, token, minted_for) == data, size


def test_every_length_agrees_with_the_oracle(label, master_key, sealwright):
    # Every plaintext length up to a few vector blocks, and every purpose length,
    # moves the Base64 of the sealed and context segments across each block edge.
    rng = random.Random(label)
    for size in range(0, 131):
        data = bytes(rng.randrange(128) for _ in range(size))
        minted = oracle.mint(label, master_key, data, nonce=os.urandom(oracle.NONCE_BYTES[label]))
        assert sealwright.decrypt(minted) == data, size
        token = sealwright.encrypt(data)
        assert oracle.open_token(label, master_key, token) == data, size
    for length in range(1, 256):
        purpose = "".join(rng.choice("aZ9-_.~ ") for _ in range(length))
        minted = oracle.mint(label, master_key, b"p", purpose=purpose)
        assert sealwright.decrypt_for(minted, purpose) == b"p", length
        token = sealwright.encrypt(b"p", None, purpose)
        assert oracle.segments(token)[1] == oracle.context_bytes(0, purpose), length
        assert oracle.open_token(label, master_key, token, purpose) == b"p", length


@pytest.mark.parametrize("master", [0, 1, 2**64, 2**128 - 1], ids=["zero", "one", "2**64", "max"])
def test_keys_at_the_edges_of_the_range(label, master):
    sealwright = Sealwright(backend(label), key=master)
    minted = oracle.mint(label, master, b"edge key")
    assert sealwright.decrypt(minted) == b"edge key"
    assert oracle.open_token(label, master, sealwright.encrypt(b"edge key")) == b"edge key"


def test_backend_key_is_derived_with_the_backend_label(label, master_key, sealwright):
    # Authentic under a key derived some other way: the module must not accept it.
    master = master_key.to_bytes(16, "big")
    wrong_keys = [
        oracle.backend_key(master_key, other_label(label)),
        oracle.backend_key(master_key ^ 1, label),
        hashlib.sha256(master_key.to_bytes(16, "little") + label.encode()).digest(),
        hashlib.sha256(label.encode() + master).digest(),
        hashlib.sha256(master).digest(),
        master * 2,
    ]
    for key in wrong_keys:
        token = oracle.mint(label, master_key, b"data", key=key)
        assert refused(lambda: sealwright.decrypt(token)) == MODIFIED


def test_largest_token_opens_and_one_group_more_does_not(label, master_key, sealwright):
    # Token text grows in steps of four characters; with its two dots the longest
    # one under the limit is 32766 characters, and its plaintext goes beyond what
    # encrypt would take.
    nonce_chars = len(oracle.b64encode(bytes(oracle.NONCE_BYTES[label])))
    context_chars = len(oracle.b64encode(oracle.context_bytes()))
    sealed_bytes = (32766 - 2 - nonce_chars - context_chars) // 4 * 3
    data = b"L" * (sealed_bytes - oracle.TAG_BYTES)
    largest = oracle.mint(label, master_key, data)
    assert len(largest) == 32766
    assert sealwright.decrypt(largest) == data
    larger = oracle.mint(label, master_key, data + b"L")
    assert len(larger) == 32770
    assert refused(lambda: sealwright.decrypt(larger)) == INVALID_TOKEN


CRAFTED_CONTEXTS = [
    # (context bytes, what decrypt gives, what decrypt_for(token, "") gives)
    (oracle.context_bytes(0, "session", version=2), INVALID_TOKEN, INVALID_TOKEN),
    (oracle.context_bytes(0, "session", version=0), INVALID_TOKEN, INVALID_TOKEN),
    (oracle.context_bytes(0, "session", version=255), INVALID_TOKEN, INVALID_TOKEN),
    (oracle.context_bytes(0, "session") + b"\x00", INVALID_TOKEN, INVALID_TOKEN),
    (oracle.context_bytes(0, "session") + b"x", INVALID_TOKEN, INVALID_TOKEN),
    (oracle.context_bytes(0, "") + b"\x00", INVALID_TOKEN, INVALID_TOKEN),
    (oracle.context_bytes(0, "session")[:-1], INVALID_TOKEN, INVALID_TOKEN),
    (oracle.context_bytes(0, "session")[:10], INVALID_TOKEN, INVALID_TOKEN),
    (oracle.context_bytes(0, "")[:9], INVALID_TOKEN, INVALID_TOKEN),
    (b"\x01", INVALID_TOKEN, INVALID_TOKEN),
    (b"", INVALID_TOKEN, INVALID_TOKEN),
    (b"\x01" + bytes(8) + b"\xff" + b"s" * 254, INVALID_TOKEN, INVALID_TOKEN),
    # A context that does not parse is refused before its expiry would count.
    (oracle.context_bytes(1, "session", version=2), INVALID_TOKEN, INVALID_TOKEN),
    # A purpose that is not text cannot have been minted by any writer.
    (oracle.context_bytes(0, b"\xff"), INVALID_TOKEN, INVALID_TOKEN),
    (oracle.context_bytes(0, b"sess\xc3"), INVALID_TOKEN, INVALID_TOKEN),
    # The writer never makes an empty purpose, but a reader takes it as written.
    (oracle.context_bytes(0, ""), WRONG_PURPOSE, b"payload"),
    (oracle.context_bytes(1, ""), WRONG_PURPOSE, EXPIRED),
    (oracle.context_bytes(0, "session"), b"payload", WRONG_PURPOSE),
    (oracle.context_bytes(FAR_FUTURE, "session"), b"payload", WRONG_PURPOSE),
]


@pytest.mark.parametrize("context, by_default, by_empty_purpose", CRAFTED_CONTEXTS, ids=short_id)
def test_authentic_crafted_contexts(label, master_key, sealwright, context, by_default, by_empty_purpose):
    token = oracle.mint(label, master_key, b"payload", context=context)
    assert outcome(lambda: sealwright.decrypt(token)) == by_default
    assert outcome(lambda: sealwright.decrypt_for(token, "")) == by_empty_purpose


@pytest.mark.parametrize(
    "plaintext",
    [b"\xff", b"abc\xe2\x82", b"\xed\xa0\x80", b"\xc0\x80", b"a" * 100 + b"\x80", b"\xf4\x90\x80\x80",
     "\u20ac".encode() * 5000 + b"\xe2"],
    ids=short_id,
)
def test_authentic_plaintext_that_is_not_utf8(label, master_key, sealwright, plaintext):
    token = oracle.mint(label, master_key, plaintext)
    assert refused(lambda: sealwright.decrypt(token)) == NOT_UTF8


@pytest.mark.parametrize(
    "context, purpose, message",
    [
        (oracle.context_bytes(1, "session"), "session", EXPIRED),
        (oracle.context_bytes(1, "login"), "session", WRONG_PURPOSE),
        (oracle.context_bytes(0, "login"), "session", WRONG_PURPOSE),
        (oracle.context_bytes(0, "session", version=2), "session", INVALID_TOKEN),
    ],
)
def test_plaintext_utf8_is_checked_last(label, master_key, sealwright, context, purpose, message):
    token = oracle.mint(label, master_key, b"\xff", context=context)
    assert refused(lambda: sealwright.decrypt_for(token, purpose)) == message
    nonce, minted_context, sealed = oracle.segments(token)
    tampered = oracle.join(nonce, minted_context, bytes([sealed[0] ^ 1]) + sealed[1:])
    assert refused(lambda: sealwright.decrypt_for(tampered, purpose)) == MODIFIED


@pytest.mark.parametrize("order", list(itertools.permutations(range(3)))[1:])
def test_swapped_segments(label, master_key, sealwright, order):
    token = sealwright.encrypt(b"swap me", FAR_FUTURE, "login")
    parts = token.split(".")
    swapped = ".".join(parts[i] for i in order)
    message = refused(lambda: sealwright.decrypt_for(swapped, "login"))
    assert message == oracle_outcome(label, master_key, swapped, "login")
    assert message in (INVALID_TOKEN, MODIFIED)


@pytest.mark.parametrize("taken", [0, 1, 2], ids=["nonce", "context", "ciphertext"])
def test_segments_of_two_authentic_tokens_do_not_mix(sealwright, taken):
    first = sealwright.encrypt(b"first token", None, "login").split(".")
    second = sealwright.encrypt(b"second one!", FAR_FUTURE, "login").split(".")
    mixed = ".".join(first[i] if i == taken else second[i] for i in range(3))
    assert refused(lambda: sealwright.decrypt_for(mixed, "login")) == MODIFIED


def test_every_truncation_is_refused_like_the_oracle(label, master_key, sealwright):
    token = sealwright.encrypt(b"truncate this token", FAR_FUTURE, "cut")
    for end in range(len(token)):
        prefix = token[:end]
        message = refused(lambda: sealwright.decrypt_for(prefix, "cut"))
        assert message == oracle_outcome(label, master_key, prefix, "cut"), end
    whole_groups_off = token[:-4]
    assert refused(lambda: sealwright.decrypt_for(whole_groups_off, "cut")) == MODIFIED
    emptied = token[: token.rindex(".") + 1]
    assert refused(lambda: sealwright.decrypt_for(emptied, "cut")) == MODIFIED


def test_the_other_backend_refuses_as_invalid_token(label, master_key, sealwright):
    other = Sealwright(backend(other_label(label)), key=master_key)
    for token in (sealwright.encrypt(b"mine"), oracle.mint(label, master_key, b"mine")):
        assert refused(lambda: other.decrypt(token)) == INVALID_TOKEN
    foreign = oracle.mint(other_label(label), master_key, b"theirs")
    assert refused(lambda: sealwright.decrypt(foreign)) == INVALID_TOKEN


def test_another_key_refuses_as_modified(label, master_key, sealwright):
    other_key = master_key ^ (1 << random.randrange(128))
    assert refused(lambda: sealwright.decrypt(oracle.mint(label, other_key, b"x"))) == MODIFIED
    stranger = Sealwright(backend(label), key=other_key)
    assert refused(lambda: stranger.decrypt(sealwright.encrypt(b"x"))) == MODIFIED


# --- Differential: the module and the oracle agree on altered tokens. ---

ALTERATION_CHARS = list("AQgw09_-=.+/ ") + [E_ACUTE, "\x00"]
ALTERATIONS = st.lists(
    st.tuples(
        # Mostly replacements, which often keep the Base64 valid and so reach the AEAD.
        st.sampled_from(["replace", "replace", "replace", "insert", "delete"]),
        st.integers(min_value=0, max_value=10**4),
        st.sampled_from(ALTERATION_CHARS),
    ),
    max_size=3,
)


def alter(token, alterations):
    for kind, position, char in alterations:
        at = position % (len(token) + 1)
        if kind == "insert":
            token = token[:at] + char + token[at:]
        elif kind == "delete":
            token = token[:at] + token[at + 1:]
        else:
            token = token[:at] + char + token[at + 1:]
    return token


@settings(max_examples=300, deadline=None, database=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    draw=st.data(),
    plaintext=st.one_of(st.binary(max_size=80), st.text(max_size=40).map(str.encode)),
    minted_for=st.text(min_size=0, max_size=12),
    expires_at=st.sampled_from([0, 1, 2**40, FAR_FUTURE]),
    alterations=ALTERATIONS,
    same_purpose=st.booleans(),
)
def test_module_agrees_with_oracle_on_altered_tokens(
    label, master_key, sealwright, draw, plaintext, minted_for, expires_at, alterations, same_purpose
):
    nonce = draw.draw(st.binary(min_size=oracle.NONCE_BYTES[label], max_size=oracle.NONCE_BYTES[label]))
    token = oracle.mint(label, master_key, plaintext, expires_at=expires_at, purpose=minted_for, nonce=nonce)
    altered = alter(token, alterations)
    purpose = minted_for if same_purpose else draw.draw(st.text(max_size=12))
    expected = oracle_outcome(label, master_key, altered, purpose)
    assert outcome(lambda: sealwright.decrypt_for(altered, purpose)) == expected


# --- The real clock. ---

def aligned_second():
    """Waits, if needed, until early in a second, so a few calls stay inside it."""
    fraction = time.time() % 1
    if fraction > 0.5:
        time.sleep(1.02 - fraction)
    return int(time.time())


@pytest.mark.parametrize("offset", [0, -1, -3600], ids=["now", "a second ago", "an hour ago"])
@pytest.mark.parametrize("minter", ["module", "oracle"])
def test_expiry_not_in_the_future_has_passed(label, master_key, sealwright, offset, minter):
    # Read before minting: the module's clock can only be at or past it.
    expires_at = int(time.time()) + offset
    if minter == "module":
        token = sealwright.encrypt(b"late", expires_at)
    else:
        token = oracle.mint(label, master_key, b"late", expires_at=expires_at)
    assert refused(lambda: sealwright.decrypt(token)) == EXPIRED


@pytest.mark.parametrize("minter", ["module", "oracle"])
def test_expiry_in_a_minute_opens(label, master_key, sealwright, minter):
    expires_at = int(time.time()) + 60
    if minter == "module":
        token = sealwright.encrypt(b"soon", expires_at)
    else:
        token = oracle.mint(label, master_key, b"soon", expires_at=expires_at)
    assert sealwright.decrypt(token) == b"soon"


def test_expiry_boundary_follows_the_real_clock(sealwright):
    # Within the second before expires_at the token opens; once the clock reaches
    # it, the same token is refused. Attempts that straddle a tick are retried.
    for _ in range(5):
        now = aligned_second()
        token = sealwright.encrypt(b"edge", now + 1)
        result = outcome(lambda: sealwright.decrypt(token))
        if int(time.time()) == now:
            assert result == b"edge"
            break
    else:
        pytest.fail("could not stay inside one second")
    while time.time() < now + 1:
        time.sleep(0.02)
    assert refused(lambda: sealwright.decrypt(token)) == EXPIRED


# --- Two processes sharing a key through the environment. ---

CHILD = r"""
import sys
from sealwrights import Backend, Sealwright

label, variable, action, *rest = sys.argv[1:]
backend = {"aes256gcm": Backend.AES256_GCM, "xchacha20poly1305": Backend.XCHACHA20_POLY1305}[label]
sealwright = Sealwright(backend, key_env=variable)
if action == "open":
    token, purpose = rest[0], bytes.fromhex(rest[1]).decode()
    try:
        print("opened", sealwright.decrypt_for(token, purpose).hex())
    except ValueError as error:
        print("refused", error)
else:
    data, expires_at, purpose = bytes.fromhex(rest[0]), int(rest[1]), bytes.fromhex(rest[2]).decode()
    print(sealwright.encrypt(data, expires_at or None, purpose))
"""


def child(env_var, key, *args):
    env = dict(os.environ, **{env_var: str(key)})
    done = subprocess.run(
        [sys.executable, "-c", CHILD, *args], env=env, capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


PROCESS_CASES = [
    (b"", "session", 0),
    (utf8_text(300, 3), "login \u20ac", FAR_FUTURE),
    (utf8_text(16384, 4), "p" * 255, 0),
]


@pytest.mark.parametrize("data, purpose, expires_at", PROCESS_CASES, ids=short_id)
def test_minted_here_opened_in_another_process(
    env_var, label, master_key, sealwright, data, purpose, expires_at
):
    token = sealwright.encrypt(data, expires_at or None, purpose)
    opening = (label, env_var, "open", token, purpose.encode().hex())
    assert child(env_var, master_key, *opening) == f"opened {data.hex()}".strip()
    assert child(env_var, master_key ^ 1, *opening) == f"refused {MODIFIED}"


@pytest.mark.parametrize("data, purpose, expires_at", PROCESS_CASES, ids=short_id)
def test_minted_in_another_process_opened_here(
    env_var, label, master_key, sealwright, data, purpose, expires_at
):
    minting = (label, env_var, "mint", data.hex(), str(expires_at), purpose.encode().hex())
    token = child(env_var, master_key, *minting)
    assert sealwright.decrypt_for(token, purpose) == data
    assert oracle.open_token(label, master_key, token, purpose) == data
    other = Sealwright(backend(other_label(label)), key=master_key)
    assert refused(lambda: other.decrypt_for(token, purpose)) == INVALID_TOKEN
