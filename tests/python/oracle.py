"""An independent reference for the token format, used as the tests' oracle.

Everything here is built from hashlib, base64, `cryptography`'s AESGCM and
PyNaCl's XChaCha20-Poly1305, never from the module under test, so that a fault
the C++ side shares between sealing and opening still shows up as a
disagreement. Besides the ordinary path it can seal any nonce, context and
plaintext bytes, which lets the tests craft authentic tokens the module's own
writer would never produce.

Backends are named by their key-derivation labels ("aes256gcm",
"xchacha20poly1305") so that this file does not depend on the module.
"""

import base64
import binascii
import hashlib
import re
import time

import pytest

# The portable wheel is tested where only the interpreter is installed, without
# these libraries (they would bring their own libcrypto and libsodium along and
# hide a missing one). There, every test that seals or unseals through the oracle
# is skipped; everything else in this file is plain Python and still runs.
try:
    from cryptography.exceptions import InvalidTag
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    from nacl.bindings import (
        crypto_aead_xchacha20poly1305_ietf_decrypt,
        crypto_aead_xchacha20poly1305_ietf_encrypt,
    )
    from nacl.exceptions import CryptoError
except ImportError as missing:
    _MISSING = f"the independent oracle needs cryptography and PyNaCl ({missing})"
else:
    _MISSING = None

AES = "aes256gcm"
XCHACHA = "xchacha20poly1305"
LABELS = (AES, XCHACHA)
NONCE_BYTES = {AES: 12, XCHACHA: 24}
TAG_BYTES = 16
DEFAULT_PURPOSE = "session"
CONTEXT_VERSION = 1
CONTEXT_HEADER_BYTES = 10
MAX_TOKEN_BYTES = 32768

INVALID_TOKEN = "invalid token"
INVALID_BASE64 = "base64 is invalid"
MODIFIED = "the data has been modified"
WRONG_PURPOSE = "token was not minted for the expected purpose"
EXPIRED = "token has expired"
NOT_UTF8 = "decrypted data was not valid UTF-8"

_BASE64_TEXT = re.compile(r"[A-Za-z0-9_-]*={0,2}")


class Refused(Exception):
    """Opening failed; the message is the module's text for the same refusal."""


def backend_key(master: int, label: str) -> bytes:
    return hashlib.sha256(master.to_bytes(16, "big") + label.encode("ascii")).digest()


def _as_bytes(text) -> bytes:
    return text.encode("utf-8") if isinstance(text, str) else bytes(text)


def context_bytes(expires_at: int = 0, purpose=DEFAULT_PURPOSE, *, version: int = CONTEXT_VERSION) -> bytes:
    """The associated data; `purpose` may be str or raw bytes (even ill-formed)."""
    raw = _as_bytes(purpose)
    return bytes([version]) + expires_at.to_bytes(8, "big") + bytes([len(raw)]) + raw


def parse_context(context: bytes):
    """(expires_at, purpose bytes), or None when the bytes are not a context."""
    if len(context) < CONTEXT_HEADER_BYTES or context[0] != CONTEXT_VERSION:
        return None
    size = context[9]
    purpose = context[CONTEXT_HEADER_BYTES:]
    if len(purpose) != size:
        return None
    try:
        purpose.decode("utf-8")
    except UnicodeDecodeError:
        return None
    return int.from_bytes(context[1:9], "big"), purpose


def b64encode(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode("ascii")


def b64decode(text: str):
    """Strict padded URL-safe Base64: the bytes, or None for any other text.

    Strict means canonical too: the text must be exactly what encoding the
    decoded bytes gives back, so unused bits and stray pads are refused.
    """
    if len(text) % 4 != 0 or not _BASE64_TEXT.fullmatch(text):
        return None
    try:
        data = base64.urlsafe_b64decode(text)
    except (binascii.Error, ValueError):
        return None
    return data if b64encode(data) == text else None


def _require_libraries() -> None:
    if _MISSING is not None:
        pytest.skip(_MISSING)


def seal(
    label: str, master: int, nonce: bytes, context: bytes, plaintext: bytes, key: bytes | None = None
) -> bytes:
    """Ciphertext followed by the tag; `key` replaces the derived backend key."""
    _require_libraries()
    if key is None:
        key = backend_key(master, label)
    if label == AES:
        return AESGCM(key).encrypt(nonce, plaintext, context)
    return crypto_aead_xchacha20poly1305_ietf_encrypt(plaintext, context, nonce, key)


def unseal(label: str, master: int, nonce: bytes, context: bytes, sealed: bytes):
    """The plaintext, or None when the tag does not verify."""
    _require_libraries()
    key = backend_key(master, label)
    try:
        if label == AES:
            return AESGCM(key).decrypt(nonce, sealed, context)
        return crypto_aead_xchacha20poly1305_ietf_decrypt(sealed, context, nonce, key)
    except (InvalidTag, CryptoError, ValueError):
        return None


def join(nonce: bytes, context: bytes, sealed: bytes) -> str:
    return ".".join(b64encode(part) for part in (nonce, context, sealed))


def mint(
    label: str,
    master: int,
    plaintext=b"",
    *,
    expires_at: int = 0,
    purpose=DEFAULT_PURPOSE,
    nonce: bytes | None = None,
    context: bytes | None = None,
    key: bytes | None = None,
) -> str:
    """An authentic token; `context` replaces the one built from expiry and purpose,
    and `key` the derived backend key."""
    if nonce is None:
        nonce = bytes(range(NONCE_BYTES[label]))
    if context is None:
        context = context_bytes(expires_at, purpose)
    plaintext = _as_bytes(plaintext)
    return join(nonce, context, seal(label, master, nonce, context, plaintext, key))


def segments(token: str):
    """The decoded (nonce, context, sealed) of a well-formed token text."""
    parts = token.split(".", 2)
    decoded = [b64decode(part) for part in parts]
    if len(parts) != 3 or None in decoded:
        raise ValueError(f"not a well-formed token: {token!r}")
    return tuple(decoded)


def open_token(
    label: str, master: int, token: str, purpose: str = DEFAULT_PURPOSE, now: int | None = None
) -> bytes:
    """The plaintext, or Refused carrying the message the module gives."""
    if len(token.encode("utf-8", "surrogatepass")) > MAX_TOKEN_BYTES:
        raise Refused(INVALID_TOKEN)
    parts = token.split(".", 2)
    if len(parts) != 3:
        raise Refused(INVALID_TOKEN)
    decoded = [b64decode(part) for part in parts]
    if None in decoded:
        raise Refused(INVALID_BASE64)
    nonce, context, sealed = decoded
    if len(nonce) != NONCE_BYTES[label]:
        raise Refused(INVALID_TOKEN)
    plaintext = unseal(label, master, nonce, context, sealed)
    if plaintext is None:
        raise Refused(MODIFIED)
    parsed = parse_context(context)
    if parsed is None:
        raise Refused(INVALID_TOKEN)
    expires_at, minted_for = parsed
    if minted_for != purpose.encode("utf-8"):
        raise Refused(WRONG_PURPOSE)
    if now is None:
        now = int(time.time())
    if expires_at != 0 and now >= expires_at:
        raise Refused(EXPIRED)
    try:
        plaintext.decode("utf-8")
    except UnicodeDecodeError:
        raise Refused(NOT_UTF8) from None
    return plaintext


def short_id(value):
    """A readable test id for a long byte or text value; None keeps pytest's own."""
    if isinstance(value, (bytes, str)) and len(value) > 24:
        return f"{value[:10]!r}..{len(value)}"
    return None


# ---- How the module's refusals look to the tests -----------------------------


def _bare_message(error):
    """A library refusal is a ValueError of its own, with no note and no cause."""
    assert type(error) is ValueError
    assert not hasattr(error, "__notes__")
    assert error.__cause__ is None
    return str(error)


def refused(call):
    """The message of the bare ValueError a library refusal raises."""
    try:
        result = call()
    except ValueError as error:
        return _bare_message(error)
    raise AssertionError(f"not refused: returned {result!r}")


def outcome(call):
    """What a call gives: its result, or the message of the refusal it raises."""
    try:
        return call()
    except ValueError as error:
        return _bare_message(error)
