"""`Keyring`: mint with one master key, open with any of several."""

from __future__ import annotations

from collections.abc import Iterable

from sealwrights import Backend, Sealwright

DEFAULT_PURPOSE = "session"
# The one refusal a wrong key can cause. Every other refusal either does not
# depend on the key (shape, Base64, nonce length) or comes after a key has
# authenticated the token (purpose, expiry, UTF-8), and is final.
WRONG_KEY_MESSAGE = "the data has been modified"

BOTH_GIVEN = "keys and key_envs were both provided — pass exactly one"
NONE_GIVEN = "keys or key_envs must be passed, holding at least one key"
NOT_A_LIST = "keys and key_envs take a list, the minting key first: keys=[key] or key_envs=[name]"


def _is_wrong_key(error: ValueError) -> bool:
    # Exactly the library's ValueError: UnicodeEncodeError (a lone surrogate in
    # the token) is a ValueError subclass too, and is never about the key.
    return type(error) is ValueError and error.args == (WRONG_KEY_MESSAGE,)


class Keyring:
    """Mints with the first master key and opens with each key in turn.

    Keyring(backend, keys=None, key_envs=None) takes exactly one of `keys`
    (master keys as integers) or `key_envs` (names of environment variables
    holding them in decimal). The first key is the primary one, the only one
    that mints; the others only open.
    `encrypt`, `decrypt` and `decrypt_for` have the signatures, results and
    messages of `Sealwright`'s. A token that no key opens is reported as the
    primary key reports it; a refusal after a key has authenticated the token
    (expired, another purpose) is final and no further key is tried.
    """

    __slots__ = ("_backend", "_sealwrights")

    def __init__(
        self,
        backend: Backend,
        keys: Iterable[int] | None = None,
        key_envs: Iterable[str] | None = None,
    ) -> None:
        if keys is not None and key_envs is not None:
            raise ValueError(BOTH_GIVEN)
        # One name or one key where a list belongs would otherwise be read as
        # a list of characters (or of byte values, each a valid key!) or fail
        # with a puzzling "not iterable".
        if isinstance(key_envs, (str, bytes)) or isinstance(keys, (int, str, bytes, bytearray)):
            raise TypeError(NOT_A_LIST)
        if keys is not None:
            sealwrights = [Sealwright(backend, key=key) for key in keys]
        elif key_envs is not None:
            sealwrights = [_from_environment(backend, index, name) for index, name in enumerate(key_envs)]
        else:
            sealwrights = []
        if not sealwrights:
            raise ValueError(NONE_GIVEN)
        self._backend = backend
        self._sealwrights = tuple(sealwrights)

    @property
    def backend(self) -> Backend:
        return self._backend

    def __len__(self) -> int:
        return len(self._sealwrights)

    def __repr__(self) -> str:
        count = len(self._sealwrights)
        return f"<Keyring {self._backend} with {count} key{'' if count == 1 else 's'}>"

    def encrypt(self, data: bytes, expires_at: int | None = None, purpose: str | None = None) -> str:
        """Mints a token with the primary key; see Sealwright.encrypt."""
        return self._sealwrights[0].encrypt(data, expires_at, purpose)

    def decrypt(self, token: str) -> bytes:
        """Opens a token for the purpose "session"; see Sealwright.decrypt."""
        return self.decrypt_for(token, DEFAULT_PURPOSE)

    def decrypt_for(self, token: str, purpose: str) -> bytes:
        """Opens a token for an exact purpose; see Sealwright.decrypt_for."""
        for sealwright in self._sealwrights:
            try:
                return sealwright.decrypt_for(token, purpose)
            except ValueError as refusal:
                if not _is_wrong_key(refusal):
                    raise
        # Every key refused it as a wrong key, which is what the primary key
        # reports. A fresh exception, raised outside the handler: keeping a
        # caught one would tie its traceback to this frame in a reference
        # cycle per call, and chain the other keys' refusals to it.
        raise ValueError(WRONG_KEY_MESSAGE)


def _from_environment(backend: Backend, index: int, name: str) -> Sealwright:
    try:
        return Sealwright(backend, key_env=name)
    except (TypeError, ValueError) as error:
        # The library's message does not say which of several variables failed.
        error.add_note(f"while reading key_envs[{index}] ({name!r})")
        raise
