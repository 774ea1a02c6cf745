"""sealwrights_kit.starlette, driven through Starlette's and FastAPI's test clients."""

import re
import secrets
import time
import warnings

import pytest

pytest.importorskip("httpx")
starlette = pytest.importorskip("starlette")

from starlette.applications import Starlette  # noqa: E402
from starlette.middleware import Middleware  # noqa: E402
from starlette.middleware.sessions import SessionMiddleware  # noqa: E402
from starlette.responses import JSONResponse, PlainTextResponse  # noqa: E402
from starlette.routing import Route  # noqa: E402
with warnings.catch_warnings():
    # This starlette would rather drive a newer httpx; Debian ships this one.
    warnings.simplefilter("ignore")
    from starlette.testclient import TestClient  # noqa: E402

from session_cookies import (  # noqa: E402
    BACKEND,
    BAD_COOKIE_IDS,
    BAD_COOKIE_MAKERS,
    OVERSIZE_VALUE,
    opened,
    token_expiry,
)
from sealwrights_kit import Keyring, SessionTooLarge  # noqa: E402
from sealwrights_kit.starlette import PURPOSE, SealedSessionMiddleware  # noqa: E402


async def login(request):
    request.session["user"] = request.path_params["user"]
    return PlainTextResponse("ok")


async def show(request):
    return JSONResponse(dict(request.session))


async def logout(request):
    request.session.clear()
    return PlainTextResponse("bye")


async def big(request):
    request.session["big"] = OVERSIZE_VALUE
    return PlainTextResponse("never")


ROUTES = [
    Route("/login/{user}", login, methods=["POST"]),
    Route("/", show),
    Route("/logout", logout),
    Route("/big", big),
]


def make_app(keyring, **options):
    return Starlette(routes=ROUTES, middleware=[Middleware(SealedSessionMiddleware, keyring=keyring, **options)])


OPTIONS = [
    {},
    {"session_cookie": "sid", "max_age": None, "path": "/", "same_site": "strict", "https_only": True,
     "domain": "testserver.local", "partitioned": True},
    {"max_age": 600, "same_site": "none", "path": "/app"},
]


def without_value(header):
    return re.sub(r"^([^=]+)=[^;]*;", r"\1=VALUE;", header)


@pytest.mark.parametrize("options", OPTIONS, ids=["defaults", "every option", "some options"])
def test_cookies_match_starlettes_own_middleware(keyring, options):
    ours = TestClient(make_app(keyring, **options), base_url="https://testserver.local")
    theirs = TestClient(
        Starlette(routes=ROUTES, middleware=[Middleware(SessionMiddleware, secret_key="s", **options)]),
        base_url="https://testserver.local",
    )
    for path, method in [("/login/alice", "post"), ("/", "get"), ("/logout", "get"), ("/", "get")]:
        path = options.get("path", "/").rstrip("/") + path if path != "/" else path
        responses = [getattr(client, method)(path) for client in (ours, theirs)]
        headers = [[without_value(h) for h in r.headers.get_list("set-cookie")] for r in responses]
        assert headers[0] == headers[1], path
        assert responses[0].headers.get("vary") == responses[1].headers.get("vary")
        assert responses[0].status_code == responses[1].status_code


@pytest.mark.parametrize("max_age", [3600, None])
def test_session_round_trip_in_an_encrypted_cookie(keyring, max_age):
    client = TestClient(make_app(keyring, max_age=max_age))
    before = int(time.time())
    client.post("/login/alice")
    value = client.cookies["session"]
    assert "alice" not in value
    assert opened(keyring, value, PURPOSE) == {"user": "alice"}
    if max_age is None:
        assert token_expiry(value) == 0
    else:
        assert before + max_age <= token_expiry(value) <= int(time.time()) + max_age
    assert client.get("/").json() == {"user": "alice"}


@pytest.mark.parametrize("maker", BAD_COOKIE_MAKERS, ids=BAD_COOKIE_IDS)
def test_a_cookie_that_cannot_be_opened_is_an_empty_session(keyring, maker):
    client = TestClient(make_app(keyring), cookies={"session": maker(keyring, PURPOSE)})
    response = client.get("/")
    assert (response.status_code, response.json()) == (200, {})


def test_an_oversize_session_fails_when_saved(keyring):
    with pytest.raises(SessionTooLarge, match=r"the session cookie 'session' would be \d+ bytes"):
        TestClient(make_app(keyring)).get("/big")


def test_rotation_reads_cookies_minted_under_the_old_key(keyring, master_key):
    old_client = TestClient(make_app(keyring))
    old_client.post("/login/alice")
    new_key = secrets.randbits(128)
    client = TestClient(make_app(Keyring(BACKEND, keys=[new_key, master_key])),
                        cookies={"session": old_client.cookies["session"]})
    assert client.get("/").json() == {"user": "alice"}
    reminted = client.post("/login/bob").cookies["session"]
    assert opened(Keyring(BACKEND, keys=[new_key]), reminted, PURPOSE) == {"user": "bob"}


def test_fastapi_request_session(keyring):
    fastapi = pytest.importorskip("fastapi")
    app = fastapi.FastAPI()
    app.add_middleware(SealedSessionMiddleware, keyring=keyring)

    @app.post("/login/{user}")
    def fastapi_login(user: str, request: fastapi.Request) -> dict[str, str]:
        request.session["user"] = user
        return {"ok": user}

    @app.get("/")
    def fastapi_show(request: fastapi.Request) -> dict[str, str]:
        return dict(request.session)

    client = TestClient(app)
    client.post("/login/alice")
    assert opened(keyring, client.cookies["session"], PURPOSE) == {"user": "alice"}
    assert client.get("/").json() == {"user": "alice"}
    client.cookies["session"] = "tampered" + client.cookies["session"]
    assert client.get("/").json() == {}
