"""Starlette and FastAPI sessions kept in one encrypted, expiring cookie.

    app.add_middleware(SealedSessionMiddleware, keyring=Keyring(Backend.AES256_GCM, key_envs=["SESSION_KEY"]))

A drop-in for starlette.middleware.sessions.SessionMiddleware: the same options
and cookie attributes, `request.session` as before, but the cookie's contents
are encrypted rather than only signed, and `keyring` takes the place of
`secret_key`. The session token expires after `max_age` seconds (never when it
is None), whatever the browser does with the cookie.
"""

from __future__ import annotations

from typing import Literal

from starlette.datastructures import MutableHeaders
from starlette.middleware.sessions import Session
from starlette.requests import HTTPConnection
from starlette.types import ASGIApp, Message, Receive, Scope, Send

from .keyring import Keyring
from .session_codec import MAX_COOKIE_BYTES, open_session, seal_session

PURPOSE = "starlette-session"
# The past date Starlette uses to make a browser drop a cleared session.
CLEARED_EXPIRY = "expires=Thu, 01 Jan 1970 00:00:00 GMT; "


class SealedSessionMiddleware:
    def __init__(
        self,
        app: ASGIApp,
        keyring: Keyring,
        session_cookie: str = "session",
        max_age: int | None = 14 * 24 * 60 * 60,  # 14 days, in seconds
        path: str = "/",
        same_site: Literal["lax", "strict", "none"] = "lax",
        https_only: bool = False,
        domain: str | None = None,
        partitioned: bool = False,
        *,
        purpose: str = PURPOSE,
        max_cookie_bytes: int = MAX_COOKIE_BYTES,
    ) -> None:
        self.app = app
        self.keyring = keyring
        self.session_cookie = session_cookie
        self.max_age = max_age
        self.path = path
        self.purpose = purpose
        self.max_cookie_bytes = max_cookie_bytes
        self.security_flags = "httponly; samesite=" + same_site
        if https_only:  # a Secure cookie never travels over plain HTTP
            self.security_flags += "; secure"
        if domain is not None:
            self.security_flags += f"; domain={domain}"
        if partitioned:
            self.security_flags += "; partitioned"

    async def __call__(self, scope: Scope, receive: Receive, send: Send) -> None:
        if scope["type"] not in ("http", "websocket"):
            await self.app(scope, receive, send)
            return

        connection = HTTPConnection(scope)
        opened = None
        if self.session_cookie in connection.cookies:
            opened = open_session(self.keyring, connection.cookies[self.session_cookie], purpose=self.purpose)
        scope["session"] = Session(opened or {})
        initial_session_was_empty = opened is None

        async def send_wrapper(message: Message) -> None:
            if message["type"] == "http.response.start":
                self._set_cookie(scope["session"], MutableHeaders(scope=message), initial_session_was_empty)
            await send(message)

        await self.app(scope, receive, send_wrapper)

    def _set_cookie(self, session: Session, headers: MutableHeaders, initial_session_was_empty: bool) -> None:
        if session.accessed:
            headers.add_vary_header("Cookie")
        if session.modified and session:
            value = seal_session(
                self.keyring,
                session,
                purpose=self.purpose,
                lifetime=self.max_age,
                cookie_name=self.session_cookie,
                max_cookie_bytes=self.max_cookie_bytes,
            )
            max_age = f"Max-Age={self.max_age}; " if self.max_age is not None else ""
            headers.append(
                "Set-Cookie", f"{self.session_cookie}={value}; path={self.path}; {max_age}{self.security_flags}"
            )
        elif session.modified and not initial_session_was_empty:
            headers.append(
                "Set-Cookie", f"{self.session_cookie}=null; path={self.path}; {CLEARED_EXPIRY}{self.security_flags}"
            )
