"""sealwrights_kit.flask, driven through Flask's own test client."""

import secrets
import time
from datetime import timedelta

import pytest

flask = pytest.importorskip("flask")

from session_cookies import (  # noqa: E402
    BACKEND,
    BAD_COOKIE_IDS,
    BAD_COOKIE_MAKERS,
    OVERSIZE_VALUE,
    opened,
    token_expiry,
)
from sealwrights_kit import Keyring, SessionTooLarge  # noqa: E402
from sealwrights_kit.flask import PURPOSE, SealedSessionInterface  # noqa: E402

LIFETIME = 3600


def make_app(keyring, **config):
    app = flask.Flask(__name__)
    app.config.update(TESTING=True, PERMANENT_SESSION_LIFETIME=timedelta(seconds=LIFETIME), **config)
    app.session_interface = SealedSessionInterface(keyring)

    @app.post("/login/<user>")
    def login(user):
        flask.session["user"] = user
        flask.session.permanent = flask.request.args.get("permanent") == "1"
        return "ok"

    @app.get("/")
    def show():
        return dict(flask.session)

    @app.get("/logout")
    def logout():
        flask.session.clear()
        return "bye"

    @app.get("/big")
    def big():
        flask.session["big"] = OVERSIZE_VALUE
        return "never"

    return app


@pytest.mark.parametrize("permanent", [False, True])
def test_session_round_trip_in_an_encrypted_cookie(keyring, permanent):
    app = make_app(keyring, SESSION_COOKIE_SAMESITE="Strict", SESSION_COOKIE_SECURE=True,
                   SESSION_COOKIE_NAME="sid", SESSION_COOKIE_PATH="/app")
    client = app.test_client()
    before = int(time.time())
    response = client.post(f"/login/alice?permanent={int(permanent)}", base_url="https://localhost/app")
    assert response.status_code == 200 and "Cookie" in response.vary
    cookie = client.get_cookie("sid", path="/app")
    assert "alice" not in cookie.value
    assert opened(keyring, cookie.value, PURPOSE)["user"] == "alice"
    assert before + LIFETIME <= token_expiry(cookie.value) <= int(time.time()) + LIFETIME
    assert (cookie.http_only, cookie.secure, cookie.same_site, cookie.path) == (True, True, "Strict", "/app")
    # A browser-session cookie unless permanent; the token expires either way.
    assert (cookie.expires is not None) == permanent
    assert client.get("/", base_url="https://localhost/app").json["user"] == "alice"


# The test client warns about the oversized cookie it is asked to send.
@pytest.mark.filterwarnings("ignore:The 'session' cookie is too large")
@pytest.mark.parametrize("maker", BAD_COOKIE_MAKERS, ids=BAD_COOKIE_IDS)
def test_a_cookie_that_cannot_be_opened_is_an_empty_session(keyring, maker):
    client = make_app(keyring).test_client()
    client.set_cookie("session", maker(keyring, PURPOSE))
    response = client.get("/")
    assert (response.status_code, response.json) == (200, {})


def test_logout_deletes_the_cookie(keyring):
    client = make_app(keyring).test_client()
    client.post("/login/alice")
    assert client.get_cookie("session") is not None
    client.get("/logout")
    assert client.get_cookie("session") is None


def test_an_oversize_session_fails_when_saved(keyring):
    with pytest.raises(SessionTooLarge, match=r"the session cookie 'session' would be \d+ bytes, over the 4093"):
        make_app(keyring).test_client().get("/big")


def test_rotation_reads_old_cookies_and_remints_them_under_the_new_key(keyring, master_key):
    old_client = make_app(keyring).test_client()
    old_client.post("/login/alice?permanent=1")
    old_cookie = old_client.get_cookie("session").value
    new_key = secrets.randbits(128)
    client = make_app(Keyring(BACKEND, keys=[new_key, master_key])).test_client()
    client.set_cookie("session", old_cookie)
    # A permanent session is saved again on every request (SESSION_REFRESH_EACH_REQUEST).
    assert client.get("/").json["user"] == "alice"
    fresh = client.get_cookie("session").value
    assert opened(Keyring(BACKEND, keys=[new_key]), fresh, PURPOSE)["user"] == "alice"
