"""Companions to the `sealwrights` extension module, in plain Python.

- `Keyring`: several master keys for one backend, so that a key can be rotated
  without invalidating the tokens minted under the previous one.
- Session backends that keep a whole session in one encrypted, expiring,
  purpose-bound cookie: `sealwrights_kit.flask`, `sealwrights_kit.starlette`
  (also FastAPI) and `sealwrights_kit.django`. Each imports its framework, so
  only the one you use needs to be installed.
"""

from .keyring import Keyring
from .session_codec import SessionTooLarge

__all__ = ["Keyring", "SessionTooLarge"]
