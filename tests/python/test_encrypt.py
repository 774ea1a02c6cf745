import re

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import oracle
from oracle import refused, short_id
from sealwrights import Backend, Sealwright

ENCRYPT_DOC = (
    "Encrypts up to 16,384 UTF-8 bytes and returns a str token.\n"
    "\n"
    "expires_at must be None (no expiry) or a positive Unix timestamp\n"
    "in seconds; zero raises ValueError. An explicit purpose must contain\n"
    '1 to 255 UTF-8 bytes; None uses "session".\n'
    "\n"
    "Token library errors, including unavailable operating system\n"
    "randomness, are reported as ValueError. An expiry outside the\n"
    "unsigned 64-bit integer range raises OverflowError."
)
ENCRYPT_SIGNATURE = "($self, data, expires_at=None, purpose=None)"

PLAINTEXT_TOO_LONG = "plaintext exceeds the 16384-byte limit"
ZERO_EXPIRY = "expires_at must be greater than zero \u2014 pass None for no expiry"
EMPTY_PURPOSE = "purpose must not be empty \u2014 pass None for the default instead"
PURPOSE_TOO_LONG = "purpose exceeds the 255-byte limit"

EURO = "\u20ac"  # three UTF-8 bytes
SMILE = "\U0001f600"  # four UTF-8 bytes
E_ACUTE = "\u00e9"  # two UTF-8 bytes

# Python's own "utf-8" codec, written the way the module words its errors.
UTF8_REASON_INCOMPLETE = "unexpected end of data"

# Characters a token may hold: URL-safe Base64, its pad and the two dots.
TOKEN_TEXT = re.compile(r"[A-Za-z0-9_-]+={0,2}\.[A-Za-z0-9_-]+={0,2}\.[A-Za-z0-9_-]+={0,2}")


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class FailingIndex:
    def __index__(self):
        raise ZeroDivisionError("from __index__")


class Data(bytes):
    pass


class Purpose(str):
    pass


class Expiry(int):
    pass


def context_of(token):
    return oracle.segments(token)[1]


def test_documentation_and_signature():
    method = Sealwright.encrypt
    assert method.__text_signature__ == ENCRYPT_SIGNATURE
    assert method.__doc__ == ENCRYPT_DOC
    assert len(f"encrypt{ENCRYPT_SIGNATURE}\n--\n\n{method.__doc__}") == 468
    bound = Sealwright(Backend.AES256_GCM, key=1).encrypt
    assert bound.__doc__ == ENCRYPT_DOC


BINDING_ERRORS = [
    ((), {}, "Sealwright.encrypt() missing 1 required positional argument: 'data'"),
    ((), {"expires_at": 5, "purpose": "p"},
     "Sealwright.encrypt() missing 1 required positional argument: 'data'"),
    ((b"a", 1, "p", None), {},
     "Sealwright.encrypt() takes from 1 to 3 positional arguments but 4 were given"),
    (("not bytes", -1, 5, None), {},
     "Sealwright.encrypt() takes from 1 to 3 positional arguments but 4 were given"),
    ((b"a",), {"x": 1}, "Sealwright.encrypt() got an unexpected keyword argument 'x'"),
    ((None,), {"x": 1}, "Sealwright.encrypt() got an unexpected keyword argument 'x'"),
    ((b"\xff",), {"expires": 1}, "Sealwright.encrypt() got an unexpected keyword argument 'expires'"),
    ((b"a",), {"data": b"b"}, "Sealwright.encrypt() got multiple values for argument 'data'"),
    (("not bytes",), {"data": b"b"}, "Sealwright.encrypt() got multiple values for argument 'data'"),
    ((b"a", 1), {"expires_at": 1},
     "Sealwright.encrypt() got multiple values for argument 'expires_at'"),
    ((b"a", None, "p"), {"purpose": "p"},
     "Sealwright.encrypt() got multiple values for argument 'purpose'"),
]


@pytest.mark.parametrize("args, kwargs, message", BINDING_ERRORS)
def test_binding_errors_come_first_and_have_no_note(sealwright, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        sealwright.encrypt(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")


CONVERSION_ERRORS = [
    # (args, kwargs, exception, message or None for the interpreter's own, parameter)
    (("text",), {}, TypeError, "'str' object is not an instance of 'bytes'", "data"),
    ((bytearray(b"a"),), {}, TypeError, "'bytearray' object is not an instance of 'bytes'", "data"),
    ((memoryview(b"a"),), {}, TypeError, "'memoryview' object is not an instance of 'bytes'", "data"),
    ((None,), {}, TypeError, "'None' is not an instance of 'bytes'", "data"),
    ((), {"data": None}, TypeError, "'None' is not an instance of 'bytes'", "data"),
    ((7,), {}, TypeError, "'int' object is not an instance of 'bytes'", "data"),
    ((b"a", -1), {}, OverflowError, None, "expires_at"),
    ((b"a", -(2**70)), {}, OverflowError, None, "expires_at"),
    ((b"a", 2**64), {}, OverflowError, None, "expires_at"),
    ((b"a", 2**200), {}, OverflowError, None, "expires_at"),
    ((b"a", Index(-1)), {}, OverflowError, None, "expires_at"),
    ((b"a", Index(2**64)), {}, OverflowError, None, "expires_at"),
    ((b"a", 1.0), {}, TypeError, None, "expires_at"),
    ((b"a", 1.5), {}, TypeError, None, "expires_at"),
    ((b"a",), {"expires_at": "5"}, TypeError, None, "expires_at"),
    ((b"a", b"5"), {}, TypeError, None, "expires_at"),
    ((b"a", Index(1.0)), {}, TypeError, None, "expires_at"),
    ((b"a", FailingIndex()), {}, ZeroDivisionError, "from __index__", "expires_at"),
    ((b"a", None, 5), {}, TypeError, "'int' object is not an instance of 'str'", "purpose"),
    ((b"a",), {"purpose": b"login"}, TypeError, "'bytes' object is not an instance of 'str'", "purpose"),
    ((b"a", None, "\ud800"), {}, UnicodeEncodeError, None, "purpose"),
    ((b"a", None, "login\udfff"), {}, UnicodeEncodeError, None, "purpose"),
    # Conversions run in parameter order and stop at the first failure.
    (("text", -1, 5), {}, TypeError, "'str' object is not an instance of 'bytes'", "data"),
    ((b"a", -1, 5), {}, OverflowError, None, "expires_at"),
    ((b"a", 1.0, "\ud800"), {}, TypeError, None, "expires_at"),
    # Conversions come before UTF-8 validation and the library checks.
    ((b"\xff", -1), {}, OverflowError, None, "expires_at"),
    ((b"\xff" * 20000, 2**64), {}, OverflowError, None, "expires_at"),
    ((b"\xff", None, 5), {}, TypeError, "'int' object is not an instance of 'str'", "purpose"),
    ((b"a" * 20000, 0, 5), {}, TypeError, "'int' object is not an instance of 'str'", "purpose"),
    ((b"a", 0, "\ud800"), {}, UnicodeEncodeError, None, "purpose"),
    # A purpose too long to need encoding still fails on a lone surrogate.
    ((b"a", None, EURO * 300 + "\ud800"), {}, UnicodeEncodeError, None, "purpose"),
    ((b"a", 0, "\udfff" + E_ACUTE * 300), {}, UnicodeEncodeError, None, "purpose"),
]


@pytest.mark.parametrize("args, kwargs, error, message, parameter", CONVERSION_ERRORS)
def test_conversion_errors_carry_one_note_naming_the_parameter(
    sealwright, args, kwargs, error, message, parameter
):
    with pytest.raises(error) as info:
        sealwright.encrypt(*args, **kwargs)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{parameter}'"]


def test_each_call_notes_its_own_failure(sealwright):
    # A note added to a shared object would pile up across calls.
    for _ in range(3):
        with pytest.raises(TypeError) as info:
            sealwright.encrypt(None)
        assert info.value.__notes__ == ["while processing 'data'"]


UTF8_ERRORS = [
    (b"\xff", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"),
    (b"\xe2\x28\xa1", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xe2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"),
    (b"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xf0\x9f\x98\x28", "invalid utf-8 sequence of 3 bytes from index 0"),
    # Overlong forms, surrogates and code points past U+10FFFF.
    (b"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xe0\x9f\xbf", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xf0\x8f\xbf\xbf", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xed\xbf\xbf", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xf5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xc2A", "invalid utf-8 sequence of 1 bytes from index 0"),
    # Sequences cut by the end of the data, and bad ones close to it.
    (b"\xc2", "incomplete utf-8 byte sequence from index 0"),
    (b"\xe0\xa0", "incomplete utf-8 byte sequence from index 0"),
    (b"\xf0\x9f", "incomplete utf-8 byte sequence from index 0"),
    (b"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"),
    (b"\xe0\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xf4\x90", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xe2\x82A", "invalid utf-8 sequence of 2 bytes from index 0"),
    (b"\xf0\x9f\x28", "invalid utf-8 sequence of 2 bytes from index 0"),
    (b"\xf0\x9f\x98A", "invalid utf-8 sequence of 3 bytes from index 0"),
    (b"\xe2\x82\xac\xe2", "incomplete utf-8 byte sequence from index 3"),
    (b"\xf0\x9f\x98\x80\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 4"),
    # The index counts bytes, wherever the fault is: after long ASCII runs, inside
    # runs of multi-byte characters, and past the plaintext limit.
    (b"a" * 15 + b"\x80", "invalid utf-8 sequence of 1 bytes from index 15"),
    (b"a" * 16 + b"\x80", "invalid utf-8 sequence of 1 bytes from index 16"),
    (b"a" * 17 + b"\xe2\x82", "incomplete utf-8 byte sequence from index 17"),
    (b"a" * 63 + b"\x80" + b"a" * 10, "invalid utf-8 sequence of 1 bytes from index 63"),
    (b"a" * 64 + b"\xff" + b"a" * 64, "invalid utf-8 sequence of 1 bytes from index 64"),
    (b"a" * 100 + b"\xff", "invalid utf-8 sequence of 1 bytes from index 100"),
    (b"a" * 127 + b"\xc3", "incomplete utf-8 byte sequence from index 127"),
    (EURO.encode() * 30 + b"\xff", "invalid utf-8 sequence of 1 bytes from index 90"),
    (SMILE.encode() * 5 + b"a" * 70 + b"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 90"),
    (b"a" * 20000 + b"\xff", "invalid utf-8 sequence of 1 bytes from index 20000"),
    (b"\xff" * 16385, "invalid utf-8 sequence of 1 bytes from index 0"),
]


@pytest.mark.parametrize("data, message", UTF8_ERRORS, ids=short_id)
def test_ill_formed_data_is_refused_with_its_position(sealwright, data, message):
    assert refused(lambda: sealwright.encrypt(data)) == message


@pytest.mark.parametrize(
    "kwargs",
    [{"expires_at": 0}, {"expires_at": False}, {"purpose": ""}, {"purpose": "p" * 256}],
    ids=["zero expiry", "false expiry", "empty purpose", "long purpose"],
)
def test_utf8_validation_precedes_the_library_checks(sealwright, kwargs):
    message = "invalid utf-8 sequence of 1 bytes from index 2"
    assert refused(lambda: sealwright.encrypt(b"ab\xff", **kwargs)) == message


# Fragments that sit on the edges of the well-formed ranges, so that random
# joins often land on exactly the lead and continuation bytes that matter.
UTF8_EDGES = [
    b"\x7f", b"\x80", b"\xbf", b"\xc0", b"\xc1", b"\xc2", b"\xdf", b"\xe0", b"\xe0\x9f",
    b"\xe0\xa0", b"\xed", b"\xed\x9f", b"\xed\xa0", b"\xef\xbf", b"\xf0", b"\xf0\x8f",
    b"\xf0\x90", b"\xf0\x90\x80", b"\xf4", b"\xf4\x8f", b"\xf4\x90", b"\xf5", b"\xfe", b"\xff",
]
UTF8_CHUNKS = st.one_of(
    st.text(max_size=12).map(lambda text: text.encode("utf-8", "surrogatepass")),
    st.binary(max_size=6),
    st.sampled_from(UTF8_EDGES),
    st.integers(min_value=1, max_value=80).map(lambda count: b"a" * count),
)


def python_utf8_error(data):
    """The module's message for `data`, derived from Python's decoder, or None."""
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as error:
        if error.reason == UTF8_REASON_INCOMPLETE:
            return f"incomplete utf-8 byte sequence from index {error.start}"
        return f"invalid utf-8 sequence of {error.end - error.start} bytes from index {error.start}"
    return None


@settings(max_examples=400, deadline=None, database=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.lists(UTF8_CHUNKS, max_size=14).map(b"".join))
def test_utf8_verdict_agrees_with_python_decoder(sealwright, data):
    expected = python_utf8_error(data)
    if expected is None:
        assert sealwright.decrypt(sealwright.encrypt(data)) == data
    else:
        assert refused(lambda: sealwright.encrypt(data)) == expected


UTF8_FAULTS = [b"\xff", b"\x80", b"\xc3", b"\xe2\x82", b"\xe2\x82a", b"\xf0\x9f\x98", b"\xf0\x9f\x98a",
               b"\xed\xa0\x80", b"\xc0\xaf"]


@pytest.mark.parametrize("fault", UTF8_FAULTS)
@pytest.mark.parametrize("filler", ["a", E_ACUTE, EURO, SMILE, "a" + SMILE + E_ACUTE])
def test_utf8_fault_after_every_prefix_length(sealwright, filler, fault):
    # Every offset up to a few 16- and 64-byte blocks, ending in a fault alone and
    # followed by more text, so no block edge or tail handling goes unchecked.
    for length in range(0, 100):
        prefix = (filler * length).encode()[:length]
        prefix = prefix.decode("utf-8", "ignore").encode()
        for data in (prefix + fault, prefix + fault + b"z" * 20, prefix + fault + (filler * 10).encode()):
            assert refused(lambda: sealwright.encrypt(data)) == python_utf8_error(data), (length, data)


LIBRARY_ERRORS = [
    ({"data": b"a" * 16385}, PLAINTEXT_TOO_LONG),
    ({"data": b"a" * 100000}, PLAINTEXT_TOO_LONG),
    ({"data": (EURO * 5462).encode()}, PLAINTEXT_TOO_LONG),
    ({"data": (SMILE * 4096).encode() + b"a"}, PLAINTEXT_TOO_LONG),
    ({"data": b"a", "expires_at": 0}, ZERO_EXPIRY),
    ({"data": b"a", "expires_at": False}, ZERO_EXPIRY),
    ({"data": b"a", "expires_at": Index(0)}, ZERO_EXPIRY),
    ({"data": b"a", "purpose": ""}, EMPTY_PURPOSE),
    ({"data": b"a", "purpose": Purpose("")}, EMPTY_PURPOSE),
    ({"data": b"a", "purpose": "p" * 256}, PURPOSE_TOO_LONG),
    ({"data": b"a", "purpose": E_ACUTE * 128}, PURPOSE_TOO_LONG),
    ({"data": b"a", "purpose": SMILE * 64}, PURPOSE_TOO_LONG),
    ({"data": b"a", "purpose": "p" * 1000}, PURPOSE_TOO_LONG),
    ({"data": b"a", "purpose": SMILE * 1000}, PURPOSE_TOO_LONG),
    # Longer than the limit even in characters, yet the library's order holds.
    ({"data": b"a", "expires_at": 0, "purpose": E_ACUTE * 1000}, ZERO_EXPIRY),
    ({"data": b"a" * 16385, "purpose": E_ACUTE * 1000}, PLAINTEXT_TOO_LONG),
]


@pytest.mark.parametrize("kwargs, message", LIBRARY_ERRORS)
def test_library_refusals_are_bare_value_errors(sealwright, kwargs, message):
    assert refused(lambda: sealwright.encrypt(**kwargs)) == message


# (data, expires_at, purpose): each one on or just inside a limit.
ACCEPTED_AT_THE_LIMITS = [
    (b"a" * 16384, None, None),
    ((EURO * 5461).encode() + b"a", None, None),
    ((SMILE * 4096).encode(), None, None),
    (b"", None, None),
    (b"a", 1, None),
    (b"a", True, None),
    (b"a", 2**64 - 1, None),
    (b"a", Index(2**64 - 1), None),
    (b"a", Expiry(2**63), None),
    (b"a", None, "p"),
    (b"a", None, "p" * 255),
    (b"a", None, E_ACUTE * 127 + "p"),
    (b"a", None, SMILE * 63 + "ppp"),
    (b"nul\x00inside\x00", None, "nul\x00purpose"),
    (b"\x00", None, "\x00"),
]


@pytest.mark.parametrize("data, expires_at, purpose", ACCEPTED_AT_THE_LIMITS, ids=short_id)
def test_accepts_values_on_the_limits(label, master_key, sealwright, data, expires_at, purpose):
    token = sealwright.encrypt(data, expires_at, purpose)
    expiry = 0 if expires_at is None else int(expires_at.__index__())
    minted_for = oracle.DEFAULT_PURPOSE if purpose is None else purpose
    assert context_of(token) == oracle.context_bytes(expiry, minted_for)
    assert oracle.open_token(label, master_key, token, minted_for, now=0) == data


def test_token_text_shape(label, sealwright):
    for data in (b"", b"a", b"ab", b"abc", b"x" * 1000):
        token = sealwright.encrypt(data)
        assert type(token) is str
        assert TOKEN_TEXT.fullmatch(token), token
        nonce, context, sealed = oracle.segments(token)
        assert len(nonce) == oracle.NONCE_BYTES[label]
        assert context == oracle.context_bytes(0, "session")
        assert len(sealed) == len(data) + oracle.TAG_BYTES


def test_parameters_are_positional_or_keyword(label, master_key, sealwright):
    tokens = [
        sealwright.encrypt(b"data", 2**40, "login"),
        sealwright.encrypt(b"data", expires_at=2**40, purpose="login"),
        sealwright.encrypt(data=b"data", purpose="login", expires_at=2**40),
    ]
    for token in tokens:
        assert context_of(token) == oracle.context_bytes(2**40, "login")
        assert oracle.open_token(label, master_key, token, "login", now=0) == b"data"


@pytest.mark.parametrize("expires_at", [None, 2**40])
def test_default_purpose_is_session(sealwright, expires_at):
    expected = oracle.context_bytes(expires_at or 0, "session")
    minted = [
        sealwright.encrypt(b"a", expires_at),
        sealwright.encrypt(b"a", expires_at, None),
        sealwright.encrypt(b"a", expires_at, purpose="session"),
        sealwright.encrypt(b"a", expires_at, purpose=Purpose("session")),
    ]
    assert {context_of(token) for token in minted} == {expected}
    assert {token.split(".")[1] for token in minted} == {oracle.b64encode(expected)}


def test_bytes_subclass_is_encrypted_as_its_bytes(sealwright):
    token = sealwright.encrypt(Data(b"subclassed"))
    assert sealwright.decrypt(token) == b"subclassed"
    assert type(sealwright.decrypt(token)) is bytes


def test_every_token_has_a_fresh_nonce(sealwright):
    tokens = [sealwright.encrypt(b"same data", 2**40, "same purpose") for _ in range(64)]
    assert len(set(tokens)) == len(tokens)
    assert len({oracle.segments(token)[0] for token in tokens}) == len(tokens)



def test_every_nonce_byte_is_drawn(sealwright, label):
    # Distinct nonces alone would pass with half of each nonce left zero; over 64
    # random nonces a given byte keeps one value with probability 256**-63.
    nonces = [oracle.segments(sealwright.encrypt(b"same data"))[0] for _ in range(64)]
    assert {len(nonce) for nonce in nonces} == {oracle.NONCE_BYTES[label]}
    stuck = [position for position in range(len(nonces[0])) if len({n[position] for n in nonces}) == 1]
    assert stuck == [], f"nonce bytes that never changed: {stuck}"
