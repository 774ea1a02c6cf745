"""examples/session_cookie.py in a real browser: Debian's headless Chromium,
driven by Selenium through chromedriver, against the app on 127.0.0.1."""

import os
import runpy
import secrets
import shutil
import threading
import types
from pathlib import Path

import pytest

from sealwrights import Backend, Sealwright

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "session_cookie.py"
BROWSER = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
FLAGS = [
    "--headless=new",
    "--no-sandbox",  # the build root runs as root, where the sandbox refuses to start
    "--disable-dev-shm-usage",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-proxy-server",
]
# Every wait is bounded: a hung browser fails the test instead of the run.
PAGE_SECONDS = 30


def _missing():
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed"
    for path, package in ((BROWSER, "chromium"), (DRIVER, "chromium-driver")):
        if not Path(path).is_file():
            return f"{path} is missing (install Debian's {package})"
    return None


MISSING = _missing()
pytestmark = pytest.mark.skipif(MISSING is not None, reason=MISSING or "")


@pytest.fixture
def site():
    example = types.SimpleNamespace(**runpy.run_path(str(EXAMPLE)))
    server = example.make_server("127.0.0.1", 0, Sealwright(Backend.AES256_GCM, key=secrets.randbits(128)))
    thread = threading.Thread(target=server.serve_forever, args=(0.02,), daemon=True)
    thread.start()
    host, port = server.server_address[:2]
    yield f"http://{host}:{port}"
    server.shutdown()
    server.server_close()
    thread.join()


@pytest.fixture
def browser(tmp_path, monkeypatch):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    # Neither the driver connection nor the browser may go through a proxy.
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        monkeypatch.delenv(name, raising=False)
    options = webdriver.ChromeOptions()
    options.binary_location = BROWSER
    for flag in FLAGS:
        options.add_argument(flag)
    options.add_argument(f"--user-data-dir={tmp_path / 'profile'}")
    # The browser is not ours to sanitize: a sanitizer runtime preloaded into the
    # test run (tools/sanitize) stays with the site, not with the driver.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    driver = webdriver.Chrome(options=options, service=Service(executable_path=DRIVER, env=env))
    driver.set_page_load_timeout(PAGE_SECONDS)
    driver.set_script_timeout(PAGE_SECONDS)
    yield driver
    driver.quit()


def page_text(driver):
    """The page's text once the page has loaded. A page being replaced can hand
    us a body that goes stale while we read it: poll until one reads cleanly."""
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    def settled(d):
        text = d.find_element(By.TAG_NAME, "body").text
        return text if d.execute_script("return document.readyState") == "complete" else False

    return WebDriverWait(driver, PAGE_SECONDS, ignored_exceptions=(StaleElementReferenceException,)).until(settled)


def session_cookie(driver):
    return next((c for c in driver.get_cookies() if c["name"] == "session"), None)


def tampered(token):
    position = len(token) - 6
    return token[:position] + ("A" if token[position] != "A" else "B") + token[position + 1 :]


def test_login_survives_a_reload_and_a_tampered_cookie_ends_the_session(site, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    browser.get(f"{site}/login")
    browser.find_element(By.NAME, "user").send_keys("alice")
    browser.find_element(By.TAG_NAME, "button").click()
    WebDriverWait(browser, PAGE_SECONDS).until(lambda d: d.current_url == f"{site}/")
    assert page_text(browser) == "Hello, alice!"
    browser.refresh()
    assert page_text(browser) == "Hello, alice!"

    cookie = session_cookie(browser)
    assert cookie["httpOnly"] is True and cookie["sameSite"] == "Strict"
    assert "alice" not in cookie["value"]
    assert browser.execute_script("return document.cookie") == ""  # out of reach of scripts

    browser.execute_cdp_cmd(
        "Network.setCookie",
        {"name": "session", "value": tampered(cookie["value"]), "url": f"{site}/",
         "httpOnly": True, "sameSite": "Strict"},
    )
    assert session_cookie(browser)["value"] != cookie["value"]
    browser.get(f"{site}/")
    assert page_text(browser) == "the data has been modified"
    assert session_cookie(browser) is None  # the app dropped the refused cookie
    browser.refresh()
    assert page_text(browser) == "not logged in"
