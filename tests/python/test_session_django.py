"""sealwrights_kit.django as SESSION_ENGINE, driven through django.test.Client."""

import secrets
import time

import pytest

django = pytest.importorskip("django")

from django.conf import settings  # noqa: E402
from django.http import HttpResponse, JsonResponse  # noqa: E402
from django.test import Client, override_settings  # noqa: E402
from django.urls import path  # noqa: E402

from session_cookies import (  # noqa: E402
    BACKEND,
    BAD_COOKIE_IDS,
    BAD_COOKIE_MAKERS,
    OVERSIZE_VALUE,
    opened,
    token_expiry,
)
from sealwrights_kit import Keyring, SessionTooLarge  # noqa: E402
from sealwrights_kit.django import PURPOSE  # noqa: E402

AGE = 3600


def login(request, user):
    request.session["user"] = user
    if "expiry" in request.GET:
        request.session.set_expiry(int(request.GET["expiry"]))
    return HttpResponse("ok")


def show(request):
    return JsonResponse(dict(request.session))


def logout(request):
    request.session.flush()
    return HttpResponse("bye")


def big(request):
    request.session["big"] = OVERSIZE_VALUE
    return HttpResponse("never")


urlpatterns = [
    path("login/<str:user>", login),
    path("", show),
    path("logout", logout),
    path("big", big),
]

if not settings.configured:
    settings.configure(
        DEBUG=False,
        SECRET_KEY="not used by this engine",
        ALLOWED_HOSTS=["testserver"],
        ROOT_URLCONF=__name__,
        MIDDLEWARE=["django.contrib.sessions.middleware.SessionMiddleware"],
        INSTALLED_APPS=[],
        SESSION_ENGINE="sealwrights_kit.django",
        SESSION_COOKIE_AGE=AGE,
        SESSION_COOKIE_SAMESITE="Strict",
        SEALWRIGHTS_SESSION_KEYRING=Keyring(BACKEND, keys=[1]),
    )
    django.setup()


@pytest.fixture
def keyring(keyring):
    with override_settings(SEALWRIGHTS_SESSION_KEYRING=keyring):
        yield keyring


@pytest.mark.parametrize("expiry", [None, 60])
def test_session_round_trip_in_an_encrypted_cookie(keyring, expiry):
    client = Client()
    before = int(time.time())
    client.post("/login/alice" + ("" if expiry is None else f"?expiry={expiry}"))
    morsel = client.cookies[settings.SESSION_COOKIE_NAME]
    assert "alice" not in morsel.value
    assert opened(keyring, morsel.value, PURPOSE)["user"] == "alice"
    lifetime = AGE if expiry is None else expiry
    assert before + lifetime <= token_expiry(morsel.value) <= int(time.time()) + lifetime
    assert (morsel["httponly"], morsel["samesite"], int(morsel["max-age"])) == (True, "Strict", lifetime)
    assert client.get("/").json()["user"] == "alice"


@pytest.mark.parametrize("maker", BAD_COOKIE_MAKERS, ids=BAD_COOKIE_IDS)
def test_a_cookie_that_cannot_be_opened_is_an_empty_session(keyring, maker):
    client = Client()
    client.cookies[settings.SESSION_COOKIE_NAME] = maker(keyring, PURPOSE)
    response = client.get("/")
    assert (response.status_code, response.json()) == (200, {})


def test_logout_deletes_the_cookie(keyring):
    client = Client()
    client.post("/login/alice")
    client.get("/logout")
    assert client.cookies[settings.SESSION_COOKIE_NAME].value == ""
    assert client.get("/").json() == {}


def test_an_oversize_session_fails_when_saved(keyring):
    with pytest.raises(SessionTooLarge, match=r"the session cookie 'sessionid' would be \d+ bytes"):
        Client().get("/big")


def test_rotation_reads_cookies_minted_under_the_old_key(keyring, master_key):
    client = Client()
    client.post("/login/alice")
    new_key = secrets.randbits(128)
    with override_settings(SEALWRIGHTS_SESSION_KEYRING=Keyring(BACKEND, keys=[new_key, master_key])):
        assert client.get("/").json() == {"user": "alice"}
        client.post("/login/bob")
    value = client.cookies[settings.SESSION_COOKIE_NAME].value
    assert opened(Keyring(BACKEND, keys=[new_key]), value, PURPOSE) == {"user": "bob"}


def test_a_missing_keyring_setting_is_a_configuration_error():
    from django.core.exceptions import ImproperlyConfigured

    with override_settings(SEALWRIGHTS_SESSION_KEYRING=None), pytest.raises(
        ImproperlyConfigured, match="SEALWRIGHTS_SESSION_KEYRING must be a sealwrights_kit.Keyring"
    ):
        Client().post("/login/alice")
