"""Reading a token's public fields without the key, for `sealwrights inspect`.

Nothing here decrypts or verifies: the fields come from the plain context
segment, so they are claims that only opening with the key can confirm.
"""

from __future__ import annotations

import base64
import binascii
import re
from dataclasses import dataclass
from datetime import UTC, datetime

# The opener refuses longer text before splitting it, so inspect does too:
# describing a token the library would never look at would only mislead.
MAX_TOKEN_BYTES = 32768
TAG_BYTES = 16
CONTEXT_HEADER_BYTES = 10
KNOWN_VERSION = 1
BACKEND_FOR_NONCE_BYTES = {12: "AES-256-GCM", 24: "XChaCha20-Poly1305"}

_BASE64_TEXT = re.compile(r"[A-Za-z0-9_-]*={0,2}")
_SEGMENT_NAMES = ("nonce", "context", "ciphertext")


class MalformedToken(ValueError):
    """The text cannot be read as a token at all."""


@dataclass(frozen=True)
class TokenFields:
    nonce_bytes: int
    version: int
    expires_at: int | None
    purpose: str
    plaintext_bytes: int

    @property
    def backend(self) -> str:
        return BACKEND_FOR_NONCE_BYTES.get(self.nonce_bytes, "unknown")


def _decode_segment(text: str, name: str) -> bytes:
    # Canonical only, as the library decodes: a segment that is not the exact
    # encoding of its bytes is refused there, so it is refused here as well.
    if len(text) % 4 != 0 or not _BASE64_TEXT.fullmatch(text):
        raise MalformedToken(f"base64 is invalid (the {name} segment)")
    try:
        data = base64.urlsafe_b64decode(text)
    except (binascii.Error, ValueError):
        raise MalformedToken(f"base64 is invalid (the {name} segment)") from None
    if base64.urlsafe_b64encode(data).decode("ascii") != text:
        raise MalformedToken(f"base64 is invalid (the {name} segment)")
    return data


def read_fields(token: str) -> TokenFields:
    """The unauthenticated fields of `token`, or MalformedToken saying why not."""
    if len(token.encode("utf-8", "surrogatepass")) > MAX_TOKEN_BYTES:
        raise MalformedToken(f"invalid token (longer than {MAX_TOKEN_BYTES} bytes)")
    parts = token.split(".")
    if len(parts) != 3:
        raise MalformedToken("invalid token (expected three segments separated by '.')")
    nonce, context, sealed = (
        _decode_segment(part, name) for part, name in zip(parts, _SEGMENT_NAMES)
    )
    if len(context) < 1:
        raise MalformedToken("invalid token (the context segment is empty)")
    version = context[0]
    if version != KNOWN_VERSION:
        raise MalformedToken(f"invalid token (unknown format version {version})")
    if len(context) < CONTEXT_HEADER_BYTES:
        raise MalformedToken(
            f"invalid token (the context is {len(context)} bytes,"
            f" shorter than its {CONTEXT_HEADER_BYTES}-byte header)"
        )
    declared = context[9]
    raw_purpose = context[CONTEXT_HEADER_BYTES:]
    if len(raw_purpose) != declared:
        raise MalformedToken(
            f"invalid token (the context announces a {declared}-byte purpose"
            f" but holds {len(raw_purpose)} bytes)"
        )
    try:
        purpose = raw_purpose.decode("utf-8")
    except UnicodeDecodeError:
        raise MalformedToken("invalid token (the purpose is not valid UTF-8)") from None
    if len(sealed) < TAG_BYTES:
        raise MalformedToken(
            f"invalid token (the ciphertext segment is {len(sealed)} bytes,"
            f" shorter than the {TAG_BYTES}-byte tag)"
        )
    expires_at = int.from_bytes(context[1:9], "big")
    return TokenFields(
        nonce_bytes=len(nonce),
        version=version,
        expires_at=expires_at or None,
        purpose=purpose,
        plaintext_bytes=len(sealed) - TAG_BYTES,
    )


def iso_utc(timestamp: int) -> str | None:
    """ISO 8601 in UTC, or None past what datetime can represent (year 9999)."""
    try:
        moment = datetime.fromtimestamp(timestamp, UTC)
    except (OverflowError, ValueError, OSError):
        return None
    return moment.isoformat().replace("+00:00", "Z")


_UNITS = (("year", 365 * 86400), ("day", 86400), ("hour", 3600), ("minute", 60), ("second", 1))


def relative(seconds: int) -> str:
    """`seconds` from now as "in 59 minutes", "3 hours ago" or "now".

    Rounded towards zero in the largest whole unit, so a token with 3599
    seconds left never claims a full hour.
    """
    if seconds == 0:
        return "now"
    size = abs(seconds)
    for name, unit in _UNITS:
        if size >= unit:
            count = size // unit
            break
    text = f"{count} {name}" if count == 1 else f"{count} {name}s"
    return f"in {text}" if seconds > 0 else f"{text} ago"
