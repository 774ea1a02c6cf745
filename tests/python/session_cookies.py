"""Cookie values that every session backend must read as no session at all."""

import base64
import json
import secrets
import time

from sealwrights import Backend
from sealwrights_kit import Keyring

BACKEND = Backend.AES256_GCM


def sealed(keyring, purpose, body=b'{"user":"alice"}', expires_at=None):
    return keyring.encrypt(body, expires_at, purpose)


def tampered(token):
    position = len(token) - 6
    return token[:position] + ("A" if token[position] != "A" else "B") + token[position + 1 :]


# (case, maker given the app's keyring and purpose) -> a cookie value
BAD_COOKIES = [
    ("tampered", lambda k, p: tampered(sealed(k, p))),
    ("expired", lambda k, p: sealed(k, p, expires_at=int(time.time()) - 1)),
    ("other purpose", lambda k, p: sealed(k, p + "-other")),
    ("other key", lambda k, p: sealed(Keyring(BACKEND, keys=[secrets.randbits(128)]), p)),
    ("other backend", lambda k, p: Keyring(Backend.XCHACHA20_POLY1305, keys=[1]).encrypt(b"{}", None, p)),
    ("not json", lambda k, p: sealed(k, p, body=b"user=alice")),
    ("json list", lambda k, p: sealed(k, p, body=b'["user"]')),
    ("garbage", lambda k, p: "not-a-token"),
    ("oversized", lambda k, p: "A" * 40000),
]
BAD_COOKIE_IDS = [case for case, _ in BAD_COOKIES]
BAD_COOKIE_MAKERS = [maker for _, maker in BAD_COOKIES]


def opened(keyring, value, purpose):
    return json.loads(keyring.decrypt_for(value, purpose))


def token_expiry(token):
    return int.from_bytes(base64.urlsafe_b64decode(token.split(".")[1])[1:9], "big")


# Far more than a 4 KiB cookie can hold, far less than the 16 KiB a token can.
OVERSIZE_VALUE = "x" * 6000
