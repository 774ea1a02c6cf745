"""A login session kept in a sealwrights cookie, with only the standard library.

    SEALWRIGHTS_KEY=$(sealwrights keygen) python examples/session_cookie.py --port 8000

then open http://127.0.0.1:8000/login. Without SEALWRIGHTS_KEY a random key is
made at start, so sessions end with the process.

    POST /login    form field "user": mints a token holding the user name, for
                   the purpose "login-session" and expiring after --lifetime
                   seconds, and sets it as the "session" cookie
    GET  /         opens the cookie on every request: greets the user, or
                   answers 401 with the library's reason
    GET  /logout   clears the cookie
    GET  /login    a small form for a browser

The server keeps no session state at all: the cookie is the session, and only
the key can mint or open one. The token's expiry, not the cookie's Max-Age, is
what ends a session, because a client can keep a cookie as long as it likes.
"""

from __future__ import annotations

import argparse
import http.cookies
import http.server
import os
import secrets
import sys
import time
import urllib.parse

from sealwrights import Backend, Sealwright

# Loopback only: this is a demonstration, not a server to expose.
HOST = "127.0.0.1"
COOKIE = "session"
PURPOSE = "login-session"
DEFAULT_LIFETIME = 3600
# Larger than any user name the library accepts, so that its own limit is what
# a long name runs into, yet small enough that a body is never a burden.
MAX_FORM_BYTES = 65536
BACKENDS = {"aes256-gcm": Backend.AES256_GCM, "xchacha20-poly1305": Backend.XCHACHA20_POLY1305}

# Plain HTTP on loopback cannot carry a Secure cookie; behind HTTPS, add Secure.
COOKIE_ATTRIBUTES = "Path=/; HttpOnly; SameSite=Strict"

LOGIN_FORM = """<!doctype html>
<meta charset="utf-8">
<title>Log in</title>
<form method="post" action="/login">
  <label>User <input name="user" required autofocus></label>
  <button>Log in</button>
</form>
"""


class SessionServer(http.server.ThreadingHTTPServer):
    def __init__(self, address: tuple[str, int], sealwright: Sealwright, lifetime: int) -> None:
        self.sealwright = sealwright
        self.lifetime = lifetime
        super().__init__(address, SessionHandler)


class SessionHandler(http.server.BaseHTTPRequestHandler):
    server: SessionServer
    server_version = "sealwrights-example"

    def do_GET(self) -> None:
        path = urllib.parse.urlsplit(self.path).path
        if path == "/":
            self._greet()
        elif path == "/login":
            self._reply(200, LOGIN_FORM, content_type="text/html; charset=utf-8")
        elif path == "/logout":
            self._reply(303, "logged out\n", location="/login", cookie=self._cleared())
        else:
            self._reply(404, "not found\n")

    def do_POST(self) -> None:
        if urllib.parse.urlsplit(self.path).path == "/login":
            self._login()
        else:
            self._reply(404, "not found\n")

    def _greet(self) -> None:
        token = self._session_token()
        if token is None:
            self._reply(401, "not logged in\n")
            return
        try:
            user = self.server.sealwright.decrypt_for(token, PURPOSE)
        except ValueError as refusal:
            # A refused cookie is useless to the client; dropping it means the
            # next request is simply "not logged in".
            self._reply(401, f"{refusal}\n", cookie=self._cleared())
            return
        self._reply(200, f"Hello, {user.decode('utf-8')}!\n")

    def _login(self) -> None:
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            self._reply(400, "bad Content-Length\n")
            return
        if not 0 <= length <= MAX_FORM_BYTES:
            self._reply(413, "form too large\n")
            return
        body = self.rfile.read(length)
        try:
            form = urllib.parse.parse_qs(body.decode("ascii"), errors="strict", max_num_fields=10)
        except (UnicodeDecodeError, ValueError):
            self._reply(400, "the form is not UTF-8 form data\n")
            return
        user = form.get("user", [""])[0].strip()
        if not user:
            self._reply(400, "a user name is required\n")
            return
        expires_at = int(time.time()) + self.server.lifetime
        try:
            token = self.server.sealwright.encrypt(user.encode("utf-8"), expires_at, PURPOSE)
        except ValueError as refusal:
            self._reply(400, f"{refusal}\n")
            return
        cookie = f"{COOKIE}={token}; Max-Age={self.server.lifetime}; {COOKIE_ATTRIBUTES}"
        self._reply(303, "logged in\n", location="/", cookie=cookie)

    def _session_token(self) -> str | None:
        header = self.headers.get("Cookie")
        if header is None:
            return None
        jar = http.cookies.SimpleCookie()
        try:
            jar.load(header)
        except http.cookies.CookieError:
            return None
        morsel = jar.get(COOKIE)
        return None if morsel is None else morsel.value

    @staticmethod
    def _cleared() -> str:
        return f"{COOKIE}=; Max-Age=0; {COOKIE_ATTRIBUTES}"

    def _reply(
        self,
        status: int,
        text: str,
        *,
        content_type: str = "text/plain; charset=utf-8",
        location: str | None = None,
        cookie: str | None = None,
    ) -> None:
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        # Every answer depends on the cookie, so no shared cache may keep one.
        self.send_header("Cache-Control", "no-store")
        if location is not None:
            self.send_header("Location", location)
        if cookie is not None:
            self.send_header("Set-Cookie", cookie)
        self.end_headers()
        self.wfile.write(body)


def make_server(
    host: str, port: int, sealwright: Sealwright, *, lifetime: int = DEFAULT_LIFETIME
) -> SessionServer:
    """A bound, not yet serving, server; port 0 picks a free port."""
    return SessionServer((host, port), sealwright, lifetime)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="A session-cookie web app on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=8000, help="0 picks a free port (default: 8000)")
    parser.add_argument("--backend", choices=list(BACKENDS), default="aes256-gcm")
    parser.add_argument(
        "--key-env",
        metavar="NAME",
        default="SEALWRIGHTS_KEY",
        help="environment variable holding the key; a random key is used when it is unset",
    )
    parser.add_argument(
        "--lifetime", type=int, default=DEFAULT_LIFETIME, help="session length in seconds (default: 3600)"
    )
    args = parser.parse_args(argv)
    if args.lifetime <= 0:
        parser.error("--lifetime must be at least 1 second")

    backend = BACKENDS[args.backend]
    if args.key_env in os.environ:
        try:
            sealwright = Sealwright(backend, key_env=args.key_env)
        except ValueError as error:
            parser.error(f"{args.key_env}: {error}")
    else:
        sealwright = Sealwright(backend, key=secrets.randbits(128))
        print(f"{args.key_env} is not set: using a random key; sessions end with this process",
              file=sys.stderr)

    with make_server(HOST, args.port, sealwright, lifetime=args.lifetime) as server:
        print(f"serving on http://{HOST}:{server.server_port}/ (log in at /login)", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
