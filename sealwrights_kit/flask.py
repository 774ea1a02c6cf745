"""Flask sessions kept in one encrypted, expiring cookie.

    app.session_interface = SealedSessionInterface(Keyring(Backend.AES256_GCM, key_envs=["SESSION_KEY"]))

The cookie's name and attributes come from Flask's usual settings
(SESSION_COOKIE_NAME, _DOMAIN, _PATH, _HTTPONLY, _SECURE, _SAMESITE,
_PARTITIONED, SESSION_REFRESH_EACH_REQUEST); every session token expires after
PERMANENT_SESSION_LIFETIME, whether or not the session is permanent, just as
Flask's own signed cookies stop being accepted after it. No SECRET_KEY is needed.
"""

from __future__ import annotations

from typing import TypedDict

from flask import Flask, Request, Response
from flask.sessions import SecureCookieSession, SessionInterface, SessionMixin

from .keyring import Keyring
from .session_codec import MAX_COOKIE_BYTES, open_session, seal_session

PURPOSE = "flask-session"


class SealedSessionInterface(SessionInterface):
    """Stores the Flask session as a sealwrights token in the session cookie."""

    session_class = SecureCookieSession

    def __init__(
        self, keyring: Keyring, *, purpose: str = PURPOSE, max_cookie_bytes: int = MAX_COOKIE_BYTES
    ) -> None:
        self.keyring = keyring
        self.purpose = purpose
        self.max_cookie_bytes = max_cookie_bytes

    def open_session(self, app: Flask, request: Request) -> SecureCookieSession:
        value = request.cookies.get(self.get_cookie_name(app))
        if not value:
            return self.session_class()
        data = open_session(self.keyring, value, purpose=self.purpose)
        return self.session_class(data or {})

    def save_session(self, app: Flask, session: SessionMixin, response: Response) -> None:
        name = self.get_cookie_name(app)
        attributes = _CookieAttributes(
            path=self.get_cookie_path(app),
            domain=self.get_cookie_domain(app),
            secure=self.get_cookie_secure(app),
            httponly=self.get_cookie_httponly(app),
            samesite=self.get_cookie_samesite(app),
            partitioned=self.get_cookie_partitioned(app),
        )
        if session.accessed:
            response.vary.add("Cookie")
        if not session:
            if session.modified:
                response.delete_cookie(name, **attributes)
                response.vary.add("Cookie")
            return
        if not self.should_set_cookie(app, session):
            return
        value = seal_session(
            self.keyring,
            session,
            purpose=self.purpose,
            lifetime=int(app.permanent_session_lifetime.total_seconds()),
            cookie_name=name,
            max_cookie_bytes=self.max_cookie_bytes,
        )
        response.set_cookie(name, value, expires=self.get_expiration_time(app, session), **attributes)
        response.vary.add("Cookie")


class _CookieAttributes(TypedDict):
    """What setting and deleting the cookie must agree on, from Flask's settings."""

    path: str
    domain: str | None
    secure: bool
    httponly: bool
    samesite: str | None
    partitioned: bool
