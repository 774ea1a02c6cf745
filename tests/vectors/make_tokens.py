"""Golden tokens: exact token text for fixed keys and nonces.

Pins the whole token format from the outside: the backend key derivation
(SHA-256 of the 16 big-endian master-key bytes and the backend label), the
context bytes that serve as associated data, both AEADs, and the padded
URL-safe Base64 text with its two dots. Everything here comes from hashlib,
`cryptography` and PyNaCl, never from our own code, so a fault the C++ side
shares between sealing and opening still shows up as a different text.

Regenerate (inside the build root, from the checkout):
    tools/devroot python3 tests/vectors/make_tokens.py
which rewrites tokens.jsonl beside this script: one flat JSON object per line,
bytes as lower-case hex, a null purpose meaning "none given" (the default).
The output is deterministic; a diff after regenerating means the format moved.
"""

import base64
import hashlib
import json
import pathlib

from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt

DEFAULT_PURPOSE = b"session"
LABELS = {"aes256gcm": b"aes256gcm", "xchacha20poly1305": b"xchacha20poly1305"}
NONCE_BYTES = {"aes256gcm": 12, "xchacha20poly1305": 24}
U64_MAX = 2**64 - 1
U128_MAX = 2**128 - 1


def backend_key(master: int, backend: str) -> bytes:
    return hashlib.sha256(master.to_bytes(16, "big") + LABELS[backend]).digest()


def context(expires_at: int, purpose: bytes) -> bytes:
    return bytes([1]) + expires_at.to_bytes(8, "big") + bytes([len(purpose)]) + purpose


def b64(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode("ascii")


def mint(master, backend, nonce, expires_at, purpose, plaintext):
    key = backend_key(master, backend)
    aad = context(expires_at, DEFAULT_PURPOSE if purpose is None else purpose)
    if backend == "aes256gcm":
        sealed = AESGCM(key).encrypt(nonce, plaintext, aad)
    else:
        sealed = crypto_aead_xchacha20poly1305_ietf_encrypt(plaintext, aad, nonce, key)
    return ".".join((b64(nonce), b64(aad), b64(sealed)))


def nonce_for(backend: str, first: int) -> bytes:
    return bytes((first + i) % 256 for i in range(NONCE_BYTES[backend]))


# Sizes at the edges of what can be minted, and text a naive encoder would mangle.
PURPOSE_255 = bytes(0x61 + i % 26 for i in range(255))
PLAINTEXT_16384 = bytes(0x20 + i * 7 % 95 for i in range(16384))
MULTIBYTE = "héllo wörld — ✓ 𝄞 終わり".encode()
NUL_AND_DOT = b"a\x00b.c"

# (name, master key, backend, nonce, expires_at (0: none), purpose (None: default), plaintext)
CASES = [
    ("aes_zero_key_empty", 0, "aes256gcm", bytes(12), 0, None, b""),
    ("xchacha_zero_key_empty", 0, "xchacha20poly1305", bytes(24), 0, None, b""),
    ("aes_max_key_max_expiry", U128_MAX, "aes256gcm", b"\xff" * 12, U64_MAX, b"session", b"hello"),
    ("xchacha_max_key_max_expiry", U128_MAX, "xchacha20poly1305", b"\xff" * 24, U64_MAX, b"session", b"hello"),
    ("aes_one_byte_purpose", 42, "aes256gcm", nonce_for("aes256gcm", 1), 258, b"a", b"The quick brown fox."),
    ("xchacha_one_byte_purpose", 42, "xchacha20poly1305", nonce_for("xchacha20poly1305", 1), 258, b"a", b"The quick brown fox."),
    ("aes_long_purpose_multibyte", 0x0123456789ABCDEF_FEDCBA9876543210, "aes256gcm", nonce_for("aes256gcm", 0x40), 1_700_000_000, PURPOSE_255, MULTIBYTE),
    ("xchacha_long_purpose_multibyte", 0x0123456789ABCDEF_FEDCBA9876543210, "xchacha20poly1305", nonce_for("xchacha20poly1305", 0x40), 1_700_000_000, PURPOSE_255, MULTIBYTE),
    ("aes_nul_and_dot", 7, "aes256gcm", nonce_for("aes256gcm", 0x80), 0, NUL_AND_DOT, b"x.y\x00z"),
    ("xchacha_nul_and_dot", 7, "xchacha20poly1305", nonce_for("xchacha20poly1305", 0x80), 0, NUL_AND_DOT, b"x.y\x00z"),
    ("aes_longest_plaintext", 2**64, "aes256gcm", nonce_for("aes256gcm", 0xF0), 4_102_444_800, None, PLAINTEXT_16384),
    ("xchacha_longest_token", 2**64, "xchacha20poly1305", nonce_for("xchacha20poly1305", 0xF0), 4_102_444_800, PURPOSE_255, PLAINTEXT_16384),
]


def main():
    lines = []
    for name, master, backend, nonce, expires_at, purpose, plaintext in CASES:
        record = {
            "name": name,
            "backend": backend,
            "master_key": master.to_bytes(16, "big").hex(),
            "nonce": nonce.hex(),
            "expires_at": expires_at,
            "purpose": None if purpose is None else purpose.hex(),
            "plaintext": plaintext.hex(),
            "token": mint(master, backend, nonce, expires_at, purpose, plaintext),
        }
        lines.append(json.dumps(record, separators=(",", ":")))
    out = pathlib.Path(__file__).with_name("tokens.jsonl")
    out.write_text("\n".join(lines) + "\n", encoding="ascii")


if __name__ == "__main__":
    main()
