import pytest

import oracle
from oracle import outcome, refused, short_id
from oracle import EXPIRED, INVALID_BASE64, INVALID_TOKEN, MODIFIED, WRONG_PURPOSE
from sealwrights import Backend, Sealwright

DECRYPT_DOC = (
    'Decrypts a str token for the default purpose ("session") to bytes.\n'
    "\n"
    "Raises ValueError for malformed, oversized, tampered, expired,\n"
    "wrong-key, wrong-backend, or wrong-purpose tokens. Authenticity is\n"
    "verified before purpose and expiry. Use decrypt_for for another purpose."
)
DECRYPT_FOR_DOC = (
    "Decrypts a str token to bytes, requiring an exact purpose match.\n"
    "\n"
    'purpose is a required str and can also be "session". Token errors\n'
    "raise ValueError, as with decrypt; authenticity is checked before\n"
    "purpose and expiry."
)

E_ACUTE = "\u00e9"
FAR_FUTURE = 2**64 - 1


class Token(str):
    pass


def with_segment(token, index, replace):
    parts = token.split(".", 2)
    parts[index] = replace(parts[index])
    return ".".join(parts)


def flip_bit(token, index, position=-1):
    """The token with one bit of one decoded segment flipped, still valid Base64."""
    parts = list(oracle.segments(token))
    changed = bytearray(parts[index])
    changed[position] ^= 0x01
    parts[index] = bytes(changed)
    return oracle.join(*parts)


@pytest.mark.parametrize(
    "name, signature, doc, length",
    [
        ("decrypt", "($self, token)", DECRYPT_DOC, 296),
        ("decrypt_for", "($self, token, purpose)", DECRYPT_FOR_DOC, 256),
    ],
)
def test_documentation_and_signature(name, signature, doc, length):
    method = getattr(Sealwright, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc
    assert len(f"{name}{signature}\n--\n\n{method.__doc__}") == length
    assert getattr(Sealwright(Backend.XCHACHA20_POLY1305, key=1), name).__doc__ == doc


BINDING_ERRORS = [
    ("decrypt", (), {}, "Sealwright.decrypt() missing 1 required positional argument: 'token'"),
    ("decrypt_for", ("t",), {},
     "Sealwright.decrypt_for() missing 1 required positional argument: 'purpose'"),
    ("decrypt_for", (), {"purpose": "p"},
     "Sealwright.decrypt_for() missing 1 required positional argument: 'token'"),
    ("decrypt_for", (), {},
     "Sealwright.decrypt_for() missing 2 required positional arguments: 'token' and 'purpose'"),
    ("decrypt", ("t", "t"), {}, "Sealwright.decrypt() takes 1 positional arguments but 2 were given"),
    ("decrypt", (b"t", None), {}, "Sealwright.decrypt() takes 1 positional arguments but 2 were given"),
    ("decrypt_for", ("t", "p", "p"), {},
     "Sealwright.decrypt_for() takes 2 positional arguments but 3 were given"),
    ("decrypt", ("t",), {"purpose": "p"},
     "Sealwright.decrypt() got an unexpected keyword argument 'purpose'"),
    ("decrypt", (None,), {"x": 1}, "Sealwright.decrypt() got an unexpected keyword argument 'x'"),
    ("decrypt_for", ("t", "p"), {"x": 1},
     "Sealwright.decrypt_for() got an unexpected keyword argument 'x'"),
    ("decrypt", ("t",), {"token": "t"}, "Sealwright.decrypt() got multiple values for argument 'token'"),
    ("decrypt_for", ("t",), {"token": "t"},
     "Sealwright.decrypt_for() got multiple values for argument 'token'"),
    ("decrypt_for", ("t", "p"), {"purpose": "p"},
     "Sealwright.decrypt_for() got multiple values for argument 'purpose'"),
]


@pytest.mark.parametrize("method, args, kwargs, message", BINDING_ERRORS)
def test_binding_errors_come_first_and_have_no_note(sealwright, method, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(sealwright, method)(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")


CONVERSION_ERRORS = [
    # (method, args, exception, message or None for the interpreter's own, parameter)
    ("decrypt", (b"a.b.c",), TypeError, "'bytes' object is not an instance of 'str'", "token"),
    ("decrypt", (None,), TypeError, "'None' is not an instance of 'str'", "token"),
    ("decrypt", (bytearray(b"t"),), TypeError, "'bytearray' object is not an instance of 'str'", "token"),
    ("decrypt", (17,), TypeError, "'int' object is not an instance of 'str'", "token"),
    ("decrypt", ("\ud800",), UnicodeEncodeError, None, "token"),
    ("decrypt", ("AAAA.AAAA.AAAA\udfff",), UnicodeEncodeError, None, "token"),
    ("decrypt", ("x" * 40000 + "\ud800",), UnicodeEncodeError, None, "token"),
    ("decrypt_for", (b"t", "p"), TypeError, "'bytes' object is not an instance of 'str'", "token"),
    ("decrypt_for", (None, 5), TypeError, "'None' is not an instance of 'str'", "token"),
    ("decrypt_for", ("\ud800", b"p"), UnicodeEncodeError, None, "token"),
    ("decrypt_for", ("t", b"p"), TypeError, "'bytes' object is not an instance of 'str'", "purpose"),
    ("decrypt_for", ("t", None), TypeError, "'None' is not an instance of 'str'", "purpose"),
    ("decrypt_for", ("t", 5), TypeError, "'int' object is not an instance of 'str'", "purpose"),
    ("decrypt_for", ("t", "\ud800"), UnicodeEncodeError, None, "purpose"),
    ("decrypt_for", ("x" * 40000, "login\udfff"), UnicodeEncodeError, None, "purpose"),
]


@pytest.mark.parametrize("method, args, error, message, parameter", CONVERSION_ERRORS)
def test_conversion_errors_carry_one_note_naming_the_parameter(
    sealwright, method, args, error, message, parameter
):
    with pytest.raises(error) as info:
        getattr(sealwright, method)(*args)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{parameter}'"]


@pytest.mark.parametrize("purpose", [None, b"session", "\ud800"])
def test_a_purpose_failure_leaves_no_trace_of_the_token(sealwright, purpose):
    token = sealwright.encrypt(b"fine")
    with pytest.raises((TypeError, UnicodeEncodeError)) as info:
        sealwright.decrypt_for(token, purpose)
    assert info.value.__notes__ == ["while processing 'purpose'"]
    assert info.value.__cause__ is None
    assert info.value.__context__ is None


def test_str_subclasses_are_read_as_their_text(sealwright):
    token = sealwright.encrypt(b"sub", purpose="login")
    assert sealwright.decrypt_for(Token(token), Token("login")) == b"sub"


def test_arguments_may_be_passed_by_keyword(sealwright):
    default = sealwright.encrypt(b"default")
    login = sealwright.encrypt(b"login", purpose="login")
    assert sealwright.decrypt(token=default) == b"default"
    assert sealwright.decrypt_for(purpose="login", token=login) == b"login"
    assert sealwright.decrypt_for(login, purpose="login") == b"login"


def test_round_trip_over_many_lengths(sealwright):
    # Each length puts the Base64 of the ciphertext on a different block edge.
    for size in list(range(0, 100)) + [255, 256, 1000, 4096, 16383, 16384]:
        data = bytes(ord("a") + size % 26 for _ in range(size))
        opened = sealwright.decrypt(sealwright.encrypt(data))
        assert type(opened) is bytes
        assert opened == data, size


def test_plaintext_bytes_come_back_exactly(sealwright):
    data = "\x00nul, caf\u00e9, \u20ac, \U0001f600, \uffff, \U0010ffff\x00".encode()
    assert sealwright.decrypt_for(sealwright.encrypt(data, purpose="x"), "x") == data


def _oversized(size, fill="="):
    # Three segments whose Base64 is wrong, so any refusal but "invalid token"
    # shows that the text went past the size check.
    return "AAAA.AAAA.AAAA" + fill * (size - 14)


SHAPE_ERRORS = [
    ("", INVALID_TOKEN),
    ("no dots at all", INVALID_TOKEN),
    ("AAAA.AAAA", INVALID_TOKEN),
    ("+.+", INVALID_TOKEN),
    (".", INVALID_TOKEN),
    ("..", INVALID_TOKEN),
    ("AAAA..", INVALID_TOKEN),
    ("x" * 40000, INVALID_TOKEN),
    (_oversized(32769), INVALID_TOKEN),
    (_oversized(10**6), INVALID_TOKEN),
    (_oversized(32768), INVALID_BASE64),
    (_oversized(32767), INVALID_BASE64),
    # The limit counts UTF-8 bytes, not characters.
    ("AAAA.AAAA.AAAA" + E_ACUTE * 16377, INVALID_BASE64),
    ("AAAA.AAAA.AAAA" + E_ACUTE * 16378, INVALID_TOKEN),
    ("AAAA.AAAA.AAAA" + "\u20ac" * 10918, INVALID_BASE64),
    ("AAAA.AAAA.AAAA" + "\u20ac" * 10919, INVALID_TOKEN),
]


@pytest.mark.parametrize(
    "text, message", SHAPE_ERRORS,
    ids=[f"{len(text.encode())}b-{text[:6]!r}" for text, _ in SHAPE_ERRORS],
)
def test_size_and_shape(sealwright, text, message):
    assert refused(lambda: sealwright.decrypt(text)) == message
    assert refused(lambda: sealwright.decrypt_for(text, "other")) == message


# A str longer in characters than a token can be is refused without being
# encoded: encoding "\u00e9" * 100_000_000 took 382 MB before it was refused.
def test_oversized_non_ascii_text_is_refused_without_encoding(sealwright):
    import tracemalloc

    token = sealwright.encrypt(b"data", purpose="p")
    huge = E_ACUTE * 4_000_000
    tracemalloc.start()
    try:
        assert refused(lambda: sealwright.decrypt(huge)) == INVALID_TOKEN
        assert refused(lambda: sealwright.decrypt_for(huge, huge)) == INVALID_TOKEN
        assert refused(lambda: sealwright.decrypt_for(token, huge)) == WRONG_PURPOSE
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 1_000_000, f"{peak} bytes allocated"


LONG_NON_ASCII = [E_ACUTE * 40000, "\u20ac" * 40000, "\U0001f600" * 40000]


@pytest.mark.parametrize("text", LONG_NON_ASCII, ids=["latin1", "ucs2", "ucs4"])
def test_oversized_text_keeps_the_conversion_errors_and_their_order(sealwright, text):
    token = sealwright.encrypt(b"data", purpose="p")
    assert refused(lambda: sealwright.decrypt(text)) == INVALID_TOKEN
    assert refused(lambda: sealwright.decrypt_for(token, text)) == WRONG_PURPOSE
    # The purpose is still converted before the token is refused.
    with pytest.raises(TypeError) as info:
        sealwright.decrypt_for(text, 5)
    assert info.value.__notes__ == ["while processing 'purpose'"]
    # A lone surrogate still fails the conversion, wherever it is.
    for where, call in [("token", lambda t: sealwright.decrypt(t)),
                        ("token", lambda t: sealwright.decrypt_for(t, "p")),
                        ("purpose", lambda t: sealwright.decrypt_for(token, t))]:
        for with_surrogate in (text + "\ud800", "\udfff" + text):
            with pytest.raises(UnicodeEncodeError) as info:
                call(with_surrogate)
            assert info.value.__notes__ == [f"while processing '{where}'"]


def _set_leftover_bit(segment):
    """Non-zero bits where the pads say there are none: a second spelling."""
    body = segment.rstrip("=")
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
    last = alphabet.index(body[-1]) | 1
    return body[:-1] + alphabet[last] + segment[len(body):]


# Each applies to any segment; the nonce segment never carries pads.
SEGMENT_CORRUPTIONS = {
    "plus": lambda s: "+" + s[1:],
    "slash": lambda s: s[:-5] + "/" + s[-4:],
    "space": lambda s: " " + s[1:],
    "nul": lambda s: s[:1] + "\x00" + s[2:],
    "standard alphabet": lambda s: s[:2] + "+/" + s[4:],
    "non-ascii char": lambda s: E_ACUTE + s[2:],
    "non-ascii 3 bytes": lambda s: s[:-7] + "\u20ac" + s[-4:],
    "trailing newline": lambda s: s + "\n",
    "leading pad": lambda s: "=" + s[1:],
    "pad before last group": lambda s: s[:-5] + "=" + s[-4:],
    "pad third not fourth": lambda s: s[:-2] + "=A",
    "one char short": lambda s: s[:-1],
    "one char more": lambda s: s + "A",
    "three pads": lambda s: s[:-3] + "===",
    "four pads more": lambda s: s + "====",
}
PADDED_CORRUPTIONS = {
    "unpadded": lambda s: s.rstrip("="),
    "leftover bits": _set_leftover_bit,
}


@pytest.mark.parametrize("segment", [0, 1, 2], ids=["nonce", "context", "ciphertext"])
@pytest.mark.parametrize("corruption", sorted(SEGMENT_CORRUPTIONS))
def test_invalid_base64_in_any_segment(sealwright, segment, corruption):
    # 16 plaintext bytes give the sealed segment one pad, and the default context has one.
    token = sealwright.encrypt(b"a" * 16)
    broken = with_segment(token, segment, SEGMENT_CORRUPTIONS[corruption])
    assert broken != token
    assert refused(lambda: sealwright.decrypt(broken)) == INVALID_BASE64


@pytest.mark.parametrize("segment", [1, 2], ids=["context", "ciphertext"])
@pytest.mark.parametrize("corruption", sorted(PADDED_CORRUPTIONS))
@pytest.mark.parametrize(
    "size, purpose", [(16, "session"), (15, "abc")], ids=["one pad", "two pads"]
)
def test_padding_is_required_and_canonical(sealwright, segment, corruption, size, purpose):
    token = sealwright.encrypt(b"a" * size, purpose=purpose)
    assert token.split(".")[segment].endswith("=" * (17 - size))
    broken = with_segment(token, segment, PADDED_CORRUPTIONS[corruption])
    assert broken != token
    assert refused(lambda: sealwright.decrypt_for(broken, purpose)) == INVALID_BASE64


@pytest.mark.parametrize("size", [200, 201, 202], ids=["no pad", "one pad", "two pads"])
def test_every_position_of_the_sealed_segment_is_checked(sealwright, size):
    # Long enough for the widest block decoder plus a tail, so a character
    # skipped by any block or by the final group shows up.
    token = sealwright.encrypt(b"b" * size)
    sealed = token.split(".")[2]
    for position in range(len(sealed)):
        for bad in ("+", "/", "=", "!", "\x7f", "\u00ff"):
            changed = sealed[:position] + bad + sealed[position + 1:]
            if changed == sealed:
                continue
            # A pad put on the last place can still spell a valid, shorter segment.
            expected = INVALID_BASE64 if oracle.b64decode(changed) is None else MODIFIED
            broken = with_segment(token, 2, lambda _: changed)
            assert refused(lambda: sealwright.decrypt(broken)) == expected, (position, bad)


@pytest.mark.parametrize("extra", [".", ".AAAA", "AAAA.", ".AAAA.AAAA"])
def test_a_further_dot_belongs_to_the_sealed_segment(sealwright, extra):
    token = sealwright.encrypt(b"data")
    assert refused(lambda: sealwright.decrypt(token + extra)) == INVALID_BASE64


@pytest.mark.parametrize("length", [0, 1, 11, 12, 13, 16, 23, 24, 25, 32, 48])
def test_nonce_length_names_the_backend(label, sealwright, length):
    token = sealwright.encrypt(b"data")
    swapped = with_segment(token, 0, lambda _: oracle.b64encode(bytes(length)))
    expected = MODIFIED if length == oracle.NONCE_BYTES[label] else INVALID_TOKEN
    assert refused(lambda: sealwright.decrypt(swapped)) == expected


@pytest.mark.parametrize("segment", [0, 1, 2], ids=["nonce", "context", "ciphertext"])
@pytest.mark.parametrize("position", [0, -1, 5])
def test_any_changed_bit_is_detected(sealwright, segment, position):
    token = sealwright.encrypt(b"sensitive data", FAR_FUTURE, "login")
    assert refused(lambda: sealwright.decrypt_for(flip_bit(token, segment, position), "login")) == MODIFIED


def test_sealed_segment_shorter_than_a_tag(sealwright):
    token = sealwright.encrypt(b"")
    for keep in (0, 1, 15):
        cut = with_segment(token, 2, lambda _: oracle.b64encode(oracle.segments(token)[2][:keep]))
        assert refused(lambda: sealwright.decrypt(cut)) == MODIFIED, keep


def oracle_backend(label):
    return Backend.AES256_GCM if label == oracle.AES else Backend.XCHACHA20_POLY1305


def test_wrong_key_is_reported_as_modification(label, master_key, sealwright):
    token = sealwright.encrypt(b"data")
    for other_key in (master_key ^ 1, master_key ^ (1 << 127), (master_key + 1) % 2**128):
        other = Sealwright(oracle_backend(label), key=other_key)
        assert refused(lambda: other.decrypt(token)) == MODIFIED


def test_other_backend_is_an_invalid_token(label, master_key, sealwright):
    token = sealwright.encrypt(b"data")
    other_label = oracle.XCHACHA if label == oracle.AES else oracle.AES
    other = Sealwright(oracle_backend(other_label), key=master_key)
    assert refused(lambda: other.decrypt(token)) == INVALID_TOKEN
    assert refused(lambda: other.decrypt_for(token, "session")) == INVALID_TOKEN


PURPOSES = [
    # (minted for, opened with: None means decrypt(), opens)
    (None, None, True),
    (None, "session", True),
    ("session", None, True),
    ("login", "login", True),
    ("p" * 255, "p" * 255, True),
    (E_ACUTE * 127 + "p", E_ACUTE * 127 + "p", True),
    ("a\x00b", "a\x00b", True),
    ("login", None, False),
    ("login", "Login", False),
    ("login", "login ", False),
    ("login", "log", False),
    ("log", "login", False),
    ("login", "", False),
    ("login", "p" * 256, False),
    (None, "", False),
    (None, "sessio", False),
    (None, "session\x00", False),
    ("a\x00b", "a", False),
    ("a\x00b", "a\x00c", False),
    ("p" * 255, "p" * 256, False),
    ("p" * 255, "p" * 254 + "q", False),
    (E_ACUTE, "e\u0301", False),
]


@pytest.mark.parametrize("minted_for, opened_with, opens", PURPOSES, ids=short_id)
def test_purpose_must_match_exactly(sealwright, minted_for, opened_with, opens):
    token = sealwright.encrypt(b"payload", None, minted_for)
    if opened_with is None:
        open_it = lambda: sealwright.decrypt(token)  # noqa: E731
    else:
        open_it = lambda: sealwright.decrypt_for(token, opened_with)  # noqa: E731
    assert outcome(open_it) == (b"payload" if opens else WRONG_PURPOSE)


EXPIRIES = [
    # (expires_at, opens); now is well past 2**30 and well before 2**40.
    (1, False),
    (True, False),
    (2**30, False),
    (2**40, True),
    (2**63 - 1, True),
    (2**63, True),
    (FAR_FUTURE, True),
]


@pytest.mark.parametrize("expires_at, opens", EXPIRIES)
def test_expiry(sealwright, expires_at, opens):
    token = sealwright.encrypt(b"payload", expires_at, "timed")
    assert outcome(lambda: sealwright.decrypt_for(token, "timed")) == (b"payload" if opens else EXPIRED)


ORDERINGS = [
    # (description, build(sealwright, token) -> (text, purpose), message)
    ("oversized before shape",
     lambda s, t: ("x" * 32769, "session"), INVALID_TOKEN),
    ("oversized before base64",
     lambda s, t: (t + "=" * (32769 - len(t)), "session"), INVALID_TOKEN),
    ("shape before base64",
     lambda s, t: ("+/+/.+/+/", "session"), INVALID_TOKEN),
    ("base64 before nonce length",
     lambda s, t: (with_segment(with_segment(t, 0, lambda _: "AAAA"), 2, lambda x: "+" + x[1:]), "session"),
     INVALID_BASE64),
    ("sealed segment decoded even with a bad nonce length",
     lambda s, t: (with_segment(t, 0, lambda _: "") + "=", "session"), INVALID_BASE64),
    ("nonce length before authenticity",
     lambda s, t: (with_segment(flip_bit(t, 2), 0, lambda _: "AAAA"), "session"), INVALID_TOKEN),
    ("authenticity before purpose",
     lambda s, t: (flip_bit(t, 2), "other"), MODIFIED),
    ("authenticity before expiry",
     lambda s, t: (flip_bit(s.encrypt(b"x", 1), 2), "session"), MODIFIED),
    ("authenticity of the context before purpose",
     lambda s, t: (flip_bit(s.encrypt(b"x", None, "login"), 1), "login"), MODIFIED),
    ("purpose before expiry",
     lambda s, t: (s.encrypt(b"x", 1, "login"), "other"), WRONG_PURPOSE),
    ("purpose before expiry, default",
     lambda s, t: (s.encrypt(b"x", 1, "login"), "session"), WRONG_PURPOSE),
    ("expiry with the right purpose",
     lambda s, t: (s.encrypt(b"x", 1, "login"), "login"), EXPIRED),
]


@pytest.mark.parametrize("build, message", [case[1:] for case in ORDERINGS],
                         ids=[case[0] for case in ORDERINGS])
def test_checks_run_in_order(sealwright, build, message):
    text, purpose = build(sealwright, sealwright.encrypt(b"payload"))
    assert refused(lambda: sealwright.decrypt_for(text, purpose)) == message
    if purpose == "session":
        assert refused(lambda: sealwright.decrypt(text)) == message
