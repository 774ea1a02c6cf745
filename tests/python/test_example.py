"""examples/session_cookie.py, served on 127.0.0.1 and driven with urllib."""

import base64
import http.cookiejar
import http.cookies
import os
import runpy
import secrets
import subprocess
import sys
import threading
import time
import types
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

from sealwrights import Backend, Sealwright

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "session_cookie.py"
PURPOSE = "login-session"

MODIFIED = "the data has been modified"
EXPIRED = "token has expired"
WRONG_PURPOSE = "token was not minted for the expected purpose"
INVALID_TOKEN = "invalid token"


@pytest.fixture(scope="module")
def example():
    # examples/ is no package; the script's globals are the app's interface.
    return types.SimpleNamespace(**runpy.run_path(str(EXAMPLE)))


@pytest.fixture
def sealwright():
    return Sealwright(Backend.AES256_GCM, key=secrets.randbits(128))


@pytest.fixture
def serve(example, sealwright):
    """Starts the app on a free loopback port; returns its base URL."""
    servers = []

    def start(lifetime=3600):
        server = example.make_server("127.0.0.1", 0, sealwright, lifetime=lifetime)
        # A short poll keeps shutdown() from waiting half a second per test.
        thread = threading.Thread(target=server.serve_forever, args=(0.02,), daemon=True)
        thread.start()
        servers.append((server, thread))
        host, port = server.server_address[:2]
        return f"http://{host}:{port}"

    yield start
    for server, thread in servers:
        server.shutdown()
        server.server_close()
        thread.join()


class KeepRedirects(urllib.request.HTTPRedirectHandler):
    # Each response is looked at as it is, Set-Cookie and Location included.
    def redirect_request(self, *args, **kwargs):
        return None


# No proxy from the environment may stand between the test and loopback.
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}), KeepRedirects)


def fetch(url, *, form=None, cookie=None, opener=DIRECT):
    """(status, headers, body text) of one request; a str form is sent as it is."""
    if form is None or isinstance(form, str):
        data = None if form is None else form.encode("ascii")
    else:
        data = urllib.parse.urlencode(form).encode("ascii")
    request = urllib.request.Request(url, data=data)
    if cookie is not None:
        request.add_header("Cookie", f"session={cookie}")
    try:
        with opener.open(request, timeout=60) as response:
            return response.status, response.headers, response.read().decode()
    except urllib.error.HTTPError as error:
        with error:
            return error.code, error.headers, error.read().decode()


def set_cookie(headers):
    jar = http.cookies.SimpleCookie()
    jar.load(headers["Set-Cookie"])
    return jar["session"]


def login(base, user="alice"):
    status, headers, _ = fetch(f"{base}/login", form={"user": user})
    assert status == 303 and headers["Location"] == "/"
    return set_cookie(headers).value


def expiry_of(token):
    return int.from_bytes(base64.urlsafe_b64decode(token.split(".")[1])[1:9], "big")


def test_login_sets_a_sealed_cookie_that_greets_the_user(serve, sealwright):
    base = serve(lifetime=600)
    before = int(time.time())
    status, headers, _ = fetch(f"{base}/login", form={"user": "alice"})
    after = int(time.time())
    assert status == 303 and headers["Location"] == "/"
    morsel = set_cookie(headers)
    assert morsel["max-age"] == "600"
    assert morsel["httponly"] and morsel["path"] == "/" and morsel["samesite"] == "Strict"

    token = morsel.value
    assert sealwright.decrypt_for(token, PURPOSE) == b"alice"
    assert before + 600 <= expiry_of(token) <= after + 600
    for _ in range(2):
        # Opened afresh on every request: nothing is remembered server-side.
        assert fetch(f"{base}/", cookie=token)[::2] == (200, "Hello, alice!\n")


def test_a_user_name_comes_back_exactly(serve):
    base = serve()
    name = "Zo\u00eb \u6771\u4eac \U0001f600 & <b>"
    assert fetch(f"{base}/", cookie=login(base, name))[::2] == (200, f"Hello, {name}!\n")


def test_a_browser_like_client_logs_in_and_out(serve):
    base = serve()
    browser = urllib.request.build_opener(
        urllib.request.ProxyHandler({}), urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar())
    )
    status, _, body = fetch(f"{base}/login", form={"user": "bob"}, opener=browser)
    assert (status, body) == (200, "Hello, bob!\n")
    assert fetch(f"{base}/", opener=browser)[::2] == (200, "Hello, bob!\n")
    status, _, body = fetch(f"{base}/logout", opener=browser)
    assert status == 200 and "<form" in body
    assert fetch(f"{base}/", opener=browser)[::2] == (401, "not logged in\n")


def test_logout_clears_the_cookie(serve):
    base = serve()
    token = login(base)
    status, headers, _ = fetch(f"{base}/logout", cookie=token)
    assert status == 303 and headers["Location"] == "/login"
    morsel = set_cookie(headers)
    assert morsel.value == "" and morsel["max-age"] == "0"


def test_no_cookie_is_not_logged_in(serve):
    status, headers, body = fetch(f"{serve()}/")
    assert (status, body) == (401, "not logged in\n")
    assert "Set-Cookie" not in headers


def tampered(token):
    # Inside the ciphertext and away from its last Base64 quantum, so only
    # authentication can tell.
    position = len(token) - 6
    return token[:position] + ("A" if token[position] != "A" else "B") + token[position + 1 :]


REFUSED_COOKIES = [
    # (case, cookie maker given the app's Sealwright, the library's message)
    ("tampered", lambda s: tampered(s.encrypt(b"alice", int(time.time()) + 600, PURPOSE)), MODIFIED),
    ("expired", lambda s: s.encrypt(b"alice", int(time.time()) - 60, PURPOSE), EXPIRED),
    ("default purpose", lambda s: s.encrypt(b"alice"), WRONG_PURPOSE),
    ("other purpose", lambda s: s.encrypt(b"alice", purpose="password-reset"), WRONG_PURPOSE),
    ("other key", lambda s: Sealwright(Backend.AES256_GCM, key=1).encrypt(b"eve", None, PURPOSE), MODIFIED),
    ("other backend",
     lambda s: Sealwright(Backend.XCHACHA20_POLY1305, key=1).encrypt(b"eve", None, PURPOSE), INVALID_TOKEN),
    ("not a token", lambda s: "hello", INVALID_TOKEN),
]


@pytest.mark.parametrize(
    "maker, message", [row[1:] for row in REFUSED_COOKIES], ids=[row[0] for row in REFUSED_COOKIES]
)
def test_a_refused_cookie_gets_401_with_the_library_message(serve, sealwright, maker, message):
    status, headers, body = fetch(f"{serve()}/", cookie=maker(sealwright))
    assert (status, body) == (401, f"{message}\n")
    morsel = set_cookie(headers)
    assert morsel.value == "" and morsel["max-age"] == "0"


def test_a_short_session_expires(serve):
    base = serve(lifetime=1)
    token = login(base)
    # Opening compares whole seconds: the session ends in the second equal to
    # its expiry. Waiting for that second is all this test does with the clock.
    while time.time() < expiry_of(token):
        time.sleep(0.05)
    assert fetch(f"{base}/", cookie=token)[::2] == (401, f"{EXPIRED}\n")


@pytest.mark.parametrize(
    "body, status, message",
    [
        ({}, 400, "a user name is required\n"),
        ({"user": "   "}, 400, "a user name is required\n"),
        ({"user": "a" * 16385}, 400, "plaintext exceeds the 16384-byte limit\n"),
        ("user=%ff", 400, "the form is not UTF-8 form data\n"),
        ("user=" + "a" * 70000, 413, "form too large\n"),
    ],
    ids=["no user", "blank", "too long", "not utf-8", "huge"],
)
def test_bad_logins_set_no_cookie(serve, body, status, message):
    got_status, headers, got_message = fetch(f"{serve()}/login", form=body)
    assert (got_status, got_message) == (status, message)
    assert "Set-Cookie" not in headers


@pytest.mark.parametrize("form, path", [(None, "/admin"), ("", "/")], ids=["GET /admin", "POST /"])
def test_unknown_paths_are_404(serve, form, path):
    assert fetch(f"{serve()}{path}", form=form)[::2] == (404, "not found\n")


@pytest.mark.parametrize("key_source", ["environment", "generated"])
def test_the_script_runs_and_serves(tmp_path, key_source):
    key = secrets.randbits(128)
    env = {name: value for name, value in os.environ.items() if not name.startswith("SEALWRIGHTS")}
    if key_source == "environment":
        env["SEALWRIGHTS_KEY"] = str(key)
    process = subprocess.Popen(
        [sys.executable, str(EXAMPLE), "--port", "0", "--backend", "xchacha20-poly1305"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        cwd=tmp_path,
        env=env,
    )
    try:
        banner = process.stdout.readline()
        assert banner.startswith("serving on http://127.0.0.1:"), banner + process.stderr.read()
        base = banner.split()[2].rstrip("/")
        token = login(base, "carol")
        assert fetch(f"{base}/", cookie=token)[::2] == (200, "Hello, carol!\n")
        ours = Sealwright(Backend.XCHACHA20_POLY1305, key=key)
        if key_source == "environment":
            assert ours.decrypt_for(token, PURPOSE) == b"carol"
        else:
            # A key made at start is not ours, so our token is refused.
            foreign = ours.encrypt(b"mallory", None, PURPOSE)
            assert fetch(f"{base}/", cookie=foreign)[::2] == (401, f"{MODIFIED}\n")
    finally:
        process.terminate()
        process.communicate(timeout=60)
