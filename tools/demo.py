"""A short tour: configure both backends from a key in an environment variable."""

import os
import secrets

from sealwrights import Backend, Sealwright

os.environ.setdefault("SEALWRIGHTS_DEMO_KEY", str(secrets.randbits(128)))
print("master key taken from $SEALWRIGHTS_DEMO_KEY")
for backend in (Backend.AES256_GCM, Backend.XCHACHA20_POLY1305):
    sealwright = Sealwright(backend, key_env="SEALWRIGHTS_DEMO_KEY")
    print(f"{backend!r:>28} (value {int(backend)}): {sealwright!r}")
