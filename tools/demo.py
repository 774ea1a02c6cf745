"""The main job in a few lines: configure both backends from a key held in an
environment variable, mint a token, open it, and watch a tampered copy fail."""

import os
import secrets
import time

from sealwrights import Backend, Sealwright

os.environ.setdefault("SEALWRIGHTS_DEMO_KEY", str(secrets.randbits(128)))
print("master key: the decimal value of $SEALWRIGHTS_DEMO_KEY")

for backend in (Backend.AES256_GCM, Backend.XCHACHA20_POLY1305):
    sealwright = Sealwright(backend, key_env="SEALWRIGHTS_DEMO_KEY")
    print(f"\n{backend!r} (value {int(backend)}): {sealwright!r}")

    token = sealwright.encrypt(b"user=42", expires_at=int(time.time()) + 3600, purpose="login")
    print(f"  minted  {token}  ({len(token)} characters)")
    print(f"  opened  {sealwright.decrypt_for(token, 'login')!r}")

    position = len(token) - 5
    flipped = "A" if token[position] != "A" else "B"
    tampered = token[:position] + flipped + token[position + 1 :]
    try:
        sealwright.decrypt_for(tampered, "login")
    except ValueError as refusal:
        print(f"  tampered copy refused: {refusal}")
    try:
        sealwright.decrypt(token)
    except ValueError as refusal:
        print(f"  opened for another purpose: {refusal}")
