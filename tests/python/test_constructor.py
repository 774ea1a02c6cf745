import os

import pytest

from sealwrights import Backend, Sealwright

AES = Backend.AES256_GCM
XCHACHA = Backend.XCHACHA20_POLY1305

SEALWRIGHT_DOC = (
    "Encrypts UTF-8 bytes using the selected AEAD backend.\n"
    "\n"
    "Pass exactly one of key (a random 128-bit integer) or key_env\n"
    "(the name of an environment variable containing a decimal key).\n"
    "Reuse the same key and backend across processes that share tokens.\n"
    "Invalid key configuration raises ValueError; a direct key above\n"
    "2**128 - 1 raises OverflowError. A negative direct key raises ValueError\n"
    "or OverflowError depending on the Python interpreter.\n"
    "\n"
    "Version 3.0 reads 2.x tokens, but rejects expires_at=0 on encryption."
)

CONFLICT = "key and key_env were both provided \u2014 pass exactly one"
MISSING = "the key or key_env must be passed"
INVALID_ENV = "the value of key_env is invalid"
UNSET = "SEALWRIGHTS_TEST_SURELY_UNSET"


class Index:
    def __index__(self):
        return 7


def test_documentation_and_signature():
    assert Sealwright.__doc__ == SEALWRIGHT_DOC
    assert Sealwright.__text_signature__ == "(backend, key=None, key_env=None)"
    assert "__init__" not in vars(Sealwright)


@pytest.mark.parametrize("backend", [AES, XCHACHA])
@pytest.mark.parametrize("key", [0, 1, 2**128 - 1, True, Index()])
def test_accepts_every_valid_direct_key(backend, key):
    assert type(Sealwright(backend, key)) is Sealwright
    assert type(Sealwright(backend=backend, key=key, key_env=None)) is Sealwright


@pytest.mark.parametrize("value", ["42", "+42", "0042", "0" * 40 + "7", str(2**128 - 1)])
def test_accepts_valid_environment_values(env_var, value):
    os.environ[env_var] = value
    assert type(Sealwright(XCHACHA, key_env=env_var)) is Sealwright


@pytest.mark.parametrize(
    "value", ["", "+", "-", "-0", "++42", " 42", "42 ", "42\n", "4_2", str(2**128), "\u0664\u0662"]
)
def test_refuses_invalid_environment_values(env_var, value):
    os.environ[env_var] = value
    with pytest.raises(ValueError) as info:
        Sealwright(AES, key_env=env_var)
    assert str(info.value) == INVALID_ENV
    assert not hasattr(info.value, "__notes__")


def test_environment_value_that_is_not_utf8(env_var):
    os.environb[env_var.encode()] = b"4\xff2"
    with pytest.raises(ValueError, match=f"^{INVALID_ENV}$"):
        Sealwright(AES, key_env=env_var)


BINDING_ERRORS = [
    ((), {}, "Sealwright.__new__() missing 1 required positional argument: 'backend'"),
    ((AES, 1, None, None), {},
     "Sealwright.__new__() takes from 1 to 3 positional arguments but 4 were given"),
    ((AES,), {"kee": 1}, "Sealwright.__new__() got an unexpected keyword argument 'kee'"),
    ((AES,), {"backend": AES}, "Sealwright.__new__() got multiple values for argument 'backend'"),
    ((AES, 1), {"key": 1}, "Sealwright.__new__() got multiple values for argument 'key'"),
    ((), {"key": 1}, "Sealwright.__new__() missing 1 required positional argument: 'backend'"),
]


@pytest.mark.parametrize("args, kwargs, message", BINDING_ERRORS)
def test_binding_errors_have_no_note(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        Sealwright(*args, **kwargs)
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")


def test_first_unexpected_keyword_is_reported_in_call_order():
    with pytest.raises(TypeError, match="unexpected keyword argument 'zz'"):
        Sealwright(AES, zz=1, aa=2)


CONVERSION_ERRORS = [
    # (kwargs, exception, message or None for the interpreter's own, parameter)
    ({"backend": "AES256_GCM", "key": 1}, TypeError,
     "'str' object is not an instance of 'Backend'", "backend"),
    ({"backend": None, "key": 1}, TypeError, "'None' is not an instance of 'Backend'", "backend"),
    ({"backend": 0, "key": -1}, TypeError, "'int' object is not an instance of 'Backend'", "backend"),
    ({"backend": AES, "key": -1}, ValueError, "can't convert negative int to unsigned", "key"),
    ({"backend": AES, "key": -(2**200)}, ValueError, "can't convert negative int to unsigned", "key"),
    ({"backend": AES, "key": 2**128}, OverflowError, "Python int larger than 128 bits", "key"),
    ({"backend": AES, "key": 2**1000}, OverflowError, "Python int larger than 128 bits", "key"),
    ({"backend": AES, "key": 1.0}, TypeError, None, "key"),
    ({"backend": AES, "key": "1"}, TypeError, None, "key"),
    ({"backend": AES, "key": b"1"}, TypeError, None, "key"),
    ({"backend": AES, "key": -1, "key_env": UNSET}, ValueError,
     "can't convert negative int to unsigned", "key"),
    ({"backend": AES, "key_env": b"NAME"}, TypeError,
     "'bytes' object is not an instance of 'str'", "key_env"),
    ({"backend": AES, "key_env": "\ud800"}, UnicodeEncodeError, None, "key_env"),
]


@pytest.mark.parametrize("kwargs, error, message, parameter", CONVERSION_ERRORS)
def test_conversion_errors_carry_the_parameter_note(kwargs, error, message, parameter):
    with pytest.raises(error) as info:
        Sealwright(**kwargs)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{parameter}'"]


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"key": 5, "key_env": UNSET}, CONFLICT),
        ({}, MISSING),
        ({"key": None, "key_env": None}, MISSING),
        ({"key_env": UNSET}, INVALID_ENV),
        ({"key_env": ""}, INVALID_ENV),
        ({"key_env": "PATH\0X"}, INVALID_ENV),
    ],
)
def test_key_source_errors(kwargs, message):
    with pytest.raises(ValueError) as info:
        Sealwright(AES, **kwargs)
    assert type(info.value) is ValueError
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")
    assert info.value.__cause__ is None


def test_name_with_an_equals_sign_is_not_looked_up_by_prefix(env_var):
    # The entry "NAME=B=5" starts with "NAME=B=", but no variable is named "NAME=B".
    os.environ[env_var] = "B=5"
    with pytest.raises(ValueError) as info:
        Sealwright(AES, key_env=env_var + "=B")
    assert str(info.value) == INVALID_ENV
    assert not hasattr(info.value, "__notes__")


def test_environment_is_read_once_at_construction(env_var):
    os.environ[env_var] = "12"
    sealwright = Sealwright(AES, key_env=env_var)
    del os.environ[env_var]
    assert type(sealwright) is Sealwright


def test_instances_expose_no_key_and_take_no_attributes():
    sealwright = Sealwright(AES, key=1)
    public = [name for name in dir(sealwright) if not name.startswith("__")]
    assert set(public) <= {"encrypt", "decrypt", "decrypt_for"}
    with pytest.raises(AttributeError):
        sealwright.key = 1


# A key's (or an expiry's) __index__ runs in the middle of a call. Here it
# empties the keyword dictionary the call was given, which may drop the only
# reference to the other arguments, and then allocates so that freed memory is
# reused. The call must still see exactly what the caller passed. In a child,
# so that a crash fails the test instead of ending the run.
EMPTYING_INDEX_CHILD = r"""
import gc
from sealwrights import Backend, Sealwright

KEEP = []

class EmptyingIndex:
    def __index__(self):
        for referrer in gc.get_referrers(self):
            if type(referrer) is dict and any(value is self for value in referrer.values()):
                referrer.clear()
        KEEP.append([bytes(n % 48) + b"!" for n in range(400)])
        KEEP.append([str(n) * (n % 7) for n in range(400)])
        del KEEP[:-4]
        return 2**40  # a key, or an expiry far ahead

CONSTRUCTOR_CASES = [
    (lambda i: bytearray(b"NAME%d" % i), TypeError,
     "'bytearray' object is not an instance of 'str'", ["while processing 'key_env'"]),
    (lambda i: float(i) + 0.5, TypeError,
     "'float' object is not an instance of 'str'", ["while processing 'key_env'"]),
    (lambda i: "SEALWRIGHTS_UNSET_%d" % i, ValueError,
     "key and key_env were both provided \u2014 pass exactly one", None),
]

def expect(call, error, message, notes, i):
    try:
        call()
    except error as raised:
        assert type(raised) is error and str(raised) == message, (i, repr(raised))
        assert getattr(raised, "__notes__", None) == notes, (i, raised.__notes__)
    else:
        raise AssertionError(f"round {i}: no error for {message!r}")

sealwright = Sealwright(Backend.XCHACHA20_POLY1305, key=1)
for i in range(300):
    # A ** argument reaches the constructor as a dictionary that holds the only
    # references to the fresh values.
    for make, error, message, notes in CONSTRUCTOR_CASES:
        expect(lambda: Sealwright(**{"backend": Backend.AES256_GCM, "key": EmptyingIndex(),
                                     "key_env": make(i)}), error, message, notes, i)
    expect(lambda: sealwright.encrypt(**{"data": b"data %d" % i, "expires_at": EmptyingIndex(),
                                         "purpose": bytearray(b"p%d" % i)}),
           TypeError, "'bytearray' object is not an instance of 'str'",
           ["while processing 'purpose'"], i)
    token = sealwright.encrypt(**{"data": b"data %d" % i, "expires_at": EmptyingIndex(),
                                  "purpose": "purpose %d" % i})
    assert sealwright.decrypt_for(token, "purpose %d" % i) == b"data %d" % i
print("ok")
"""


def test_index_that_empties_the_keyword_dictionary():
    import subprocess
    import sys

    child = subprocess.run([sys.executable, "-c", EMPTYING_INDEX_CHILD],
                           capture_output=True, text=True, timeout=300)
    assert (child.returncode, child.stdout) == (0, "ok\n"), child.stderr[-3000:]


# libsodium is set up once per process, not on every construction nor once per
# backend. The shim can only count calls into a shared libsodium: a wheel that
# links it into the module says "static" instead.
SODIUM_INIT_CHILD = r"""
import ctypes
from sealwrights import Backend, Sealwright

if "libsodium" not in open("/proc/self/maps").read():
    print("static")
    raise SystemExit

calls = ctypes.CDLL(None).sodium_init_calls
objects = [Sealwright(backend, key=k) for k in range(5)
           for backend in (Backend.AES256_GCM, Backend.XCHACHA20_POLY1305)]
for sealwright in objects:
    assert sealwright.decrypt(sealwright.encrypt(b"data")) == b"data"
print(calls())
"""


def test_libsodium_is_initialised_once_per_process(run_with_shim):
    child = run_with_shim("count_sodium_init", SODIUM_INIT_CHILD)
    assert child.returncode == 0, child.stderr
    if child.stdout == "static\n":
        pytest.skip("libsodium is linked into the module: no preloaded shim sees its calls")
    assert child.stdout == "1\n"
