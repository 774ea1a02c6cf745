"""Django sessions kept in one encrypted, expiring cookie.

In settings:

    SESSION_ENGINE = "sealwrights_kit.django"
    SEALWRIGHTS_SESSION_KEYRING = Keyring(Backend.AES256_GCM, key_envs=["SESSION_KEY"])

Like django.contrib.sessions.backends.signed_cookies, the session key *is* the
session: the cookie holds the whole session, here as JSON sealed in a token
rather than signed in the clear. The token expires after the session's expiry
age (SESSION_COOKIE_AGE, or what `set_expiry` chose), so a browser that keeps
the cookie longer gains nothing. The cookie's name and attributes come from
Django's SESSION_COOKIE_* settings, as with every engine; SESSION_SERIALIZER
is not used.
"""

from __future__ import annotations

from typing import Any

from django.conf import settings  # type: ignore[import-untyped]
from django.contrib.sessions.backends.base import SessionBase  # type: ignore[import-untyped]
from django.core.exceptions import ImproperlyConfigured  # type: ignore[import-untyped]

from .keyring import Keyring
from .session_codec import MAX_COOKIE_BYTES, open_session, seal_session

PURPOSE = "django-session"
KEYRING_SETTING = "SEALWRIGHTS_SESSION_KEYRING"


def _keyring() -> Keyring:
    keyring = getattr(settings, KEYRING_SETTING, None)
    if not isinstance(keyring, Keyring):
        raise ImproperlyConfigured(
            f"{KEYRING_SETTING} must be a sealwrights_kit.Keyring when SESSION_ENGINE"
            f" is {__name__!r}, for example Keyring(Backend.AES256_GCM, key_envs=['SESSION_KEY'])"
        )
    return keyring


class SessionStore(SessionBase):  # type: ignore[misc]
    purpose = PURPOSE
    max_cookie_bytes = MAX_COOKIE_BYTES

    def load(self) -> dict[str, Any]:
        session = open_session(_keyring(), self.session_key, purpose=self.purpose)
        if session is None:
            # As the signed-cookie engine does: a cookie that cannot be read
            # is replaced, so the browser stops sending it.
            self.create()
            return {}
        return session

    async def aload(self) -> dict[str, Any]:
        return self.load()

    def create(self) -> None:
        self.modified = True

    async def acreate(self) -> None:
        self.create()

    def save(self, must_create: bool = False) -> None:
        self._session_key = seal_session(
            _keyring(),
            self._session,
            purpose=self.purpose,
            lifetime=self.get_expiry_age(),
            cookie_name=settings.SESSION_COOKIE_NAME,
            max_cookie_bytes=self.max_cookie_bytes,
        )
        self.modified = True

    async def asave(self, must_create: bool = False) -> None:
        self.save(must_create=must_create)

    def exists(self, session_key: str | None = None) -> bool:
        # Nothing is stored on the server, so no key can collide with another.
        return False

    async def aexists(self, session_key: str | None = None) -> bool:
        return self.exists(session_key)

    def delete(self, session_key: str | None = None) -> None:
        self._session_key = ""
        self._session_cache: dict[str, Any] = {}
        self.modified = True

    async def adelete(self, session_key: str | None = None) -> None:
        self.delete(session_key)

    def cycle_key(self) -> None:
        # A fresh token (new nonce) holding the same data.
        self.save()

    async def acycle_key(self) -> None:
        self.cycle_key()

    @classmethod
    def clear_expired(cls) -> None:
        pass

    @classmethod
    async def aclear_expired(cls) -> None:
        pass
