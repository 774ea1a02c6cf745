"""A session dictionary as a sealed cookie value, shared by the session backends.

The session travels as compact JSON inside a token bound to one purpose and
expiring after the session's lifetime. Opening never raises for a bad cookie:
whatever cannot be opened (tampered, expired, another purpose, a retired key,
not JSON, not an object) is simply no session.
"""

from __future__ import annotations

import json
import time
from collections.abc import Mapping
from typing import Any

from .keyring import Keyring

# Browsers keep a cookie only while its name and value together stay within
# 4096 bytes; 4093 leaves room for "=" and quoting, as werkzeug assumes too.
MAX_COOKIE_BYTES = 4093
# The most a token carries (the library's plaintext limit).
MAX_SESSION_BYTES = 16384


class SessionTooLarge(ValueError):
    """The session does not fit in one cookie; keep less in it."""


def seal_session(
    keyring: Keyring,
    session: Mapping[str, Any],
    *,
    purpose: str,
    lifetime: int | None,
    cookie_name: str,
    max_cookie_bytes: int = MAX_COOKIE_BYTES,
) -> str:
    """The cookie value holding `session`; lifetime None means no expiry.

    Raises TypeError for values JSON cannot hold and SessionTooLarge for a
    session that would not survive in a browser.
    """
    body = json.dumps(dict(session), separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    expires_at = None if lifetime is None else int(time.time()) + max(lifetime, 0)
    if len(body) > MAX_SESSION_BYTES:
        raise SessionTooLarge(f"the session is {len(body)} bytes as JSON, over the {MAX_SESSION_BYTES}-byte limit")
    # Any other refusal (a purpose the application configured badly, no
    # randomness) is not about the session's size and passes unchanged.
    token = keyring.encrypt(body, expires_at, purpose)
    size = len(cookie_name.encode("utf-8")) + len(token)
    if size > max_cookie_bytes:
        raise SessionTooLarge(
            f"the session cookie {cookie_name!r} would be {size} bytes, over the"
            f" {max_cookie_bytes} bytes a browser keeps ({len(body)} bytes of JSON);"
            " keep less in the session"
        )
    return token


def open_session(keyring: Keyring, value: str, *, purpose: str) -> dict[str, Any] | None:
    """The session in a cookie value, or None when it cannot be opened."""
    try:
        body = keyring.decrypt_for(value, purpose)
        session = json.loads(body)
    except ValueError:
        # The keyring's refusals, a lone surrogate in the text and bad JSON
        # are all ValueError.
        return None
    return session if isinstance(session, dict) else None
