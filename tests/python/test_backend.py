import weakref

import pytest

from sealwrights import Backend

AES = Backend.AES256_GCM
XCHACHA = Backend.XCHACHA20_POLY1305

BACKEND_DOC = (
    'Which standard AEAD construction to use. There is no "auto" option \u2014\n'
    "a token minted under one backend can't be read by the other, so pick\n"
    "one explicitly and keep it consistent across every process that needs\n"
    "to read the same tokens."
)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class BadIndex:
    def __index__(self):
        raise RuntimeError("never leaks out of a comparison")


def test_class_documentation():
    assert Backend.__doc__ == BACKEND_DOC
    assert len(BACKEND_DOC) == 232
    assert Backend.__text_signature__ is None


@pytest.mark.parametrize(
    "member, text, value",
    [(AES, "Backend.AES256_GCM", 0), (XCHACHA, "Backend.XCHACHA20_POLY1305", 1)],
)
def test_members(member, text, value):
    assert member is getattr(Backend, text.split(".")[1])
    assert type(member) is Backend
    assert repr(member) == str(member) == text
    assert int(member) == value and type(int(member)) is int


@pytest.mark.parametrize(
    "left, right, equal",
    [
        (AES, AES, True),
        (AES, XCHACHA, False),
        (AES, 0, True),
        (0, AES, True),
        (XCHACHA, True, True),
        (XCHACHA, 0, False),
        (XCHACHA, Index(1), True),
        (AES, 0.0, False),
        (AES, "AES256_GCM", False),
        (AES, None, False),
        (AES, 2**70, False),
        (AES, -(2**70), False),
        (AES, BadIndex(), False),
    ],
)
def test_equality_never_raises(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


def test_comparison_details():
    assert AES.__eq__(2**70) is NotImplemented
    assert AES.__eq__(0.0) is NotImplemented
    assert AES.__lt__(XCHACHA) is NotImplemented
    for compare in (
        lambda: AES < XCHACHA,
        lambda: AES <= 0,
        lambda: AES > XCHACHA,
        lambda: AES >= 1,
    ):
        with pytest.raises(TypeError):
            compare()


class CountingIndex:
    def __init__(self, value):
        self.value = value
        self.calls = 0

    def __index__(self):
        self.calls += 1
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


@pytest.mark.parametrize("value", [0, 1, 2**70, ValueError("refused")])
@pytest.mark.parametrize("order", ["__lt__", "__le__", "__gt__", "__ge__"])
def test_ordering_reads_the_other_operand_before_refusing(order, value):
    other = CountingIndex(value)
    assert getattr(AES, order)(other) is NotImplemented
    assert other.calls == 1
    operator = {"__lt__": "<", "__le__": "<=", "__gt__": ">", "__ge__": ">="}[order]
    with pytest.raises(TypeError):
        eval(f"AES {operator} other")
    assert other.calls == 2


@pytest.mark.parametrize(
    "misuse, error",
    [
        (lambda: hash(AES), TypeError),
        (lambda: {AES}, TypeError),
        (lambda: Backend(), TypeError),
        (lambda: [10, 20][XCHACHA], TypeError),
        (lambda: AES + 1, TypeError),
        (lambda: setattr(AES, "label", 1), AttributeError),
        (lambda: weakref.ref(AES), TypeError),
    ],
)
def test_members_are_plain_constants(misuse, error):
    with pytest.raises(error):
        misuse()
