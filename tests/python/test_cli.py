"""The `sealwrights` command, run as a separate process like a user would run it."""

import base64
import importlib.metadata
import json
import os
import secrets
import subprocess
import sys
import sysconfig
import time

import pytest

import sealwrights
from sealwrights import Backend, Sealwright
from sealwrights_cli._fields import iso_utc, relative

KEY_ENV = "SEALWRIGHTS_KEY"
BACKEND = {"aes256-gcm": Backend.AES256_GCM, "xchacha20-poly1305": Backend.XCHACHA20_POLY1305}
NONCE_BYTES = {"aes256-gcm": 12, "xchacha20-poly1305": 24}
SHOWN_AS = {"aes256-gcm": "AES-256-GCM", "xchacha20-poly1305": "XChaCha20-Poly1305"}
MAX_EXPIRY = 2**64 - 1
NOT_AUTHENTICATED = "NOT authenticated"

INVALID_TOKEN = "invalid token"
INVALID_BASE64 = "base64 is invalid"
MODIFIED = "the data has been modified"
EXPIRED = "token has expired"
WRONG_PURPOSE = "token was not minted for the expected purpose"
EMPTY_PURPOSE = 'sealwrights: --purpose: must not be empty \u2014 omit --purpose for the default purpose ("session")'


def b64(data):
    return base64.urlsafe_b64encode(data).decode("ascii")


def context(expires_at=0, purpose=b"session", version=1, declared=None):
    size = len(purpose) if declared is None else declared
    return bytes([version]) + expires_at.to_bytes(8, "big") + bytes([size]) + purpose


def hand_made(nonce=bytes(12), ctx=None, sealed=bytes(21)):
    """A token of the right shape whose fields are chosen freely; it never opens."""
    return ".".join(b64(part) for part in (nonce, context() if ctx is None else ctx, sealed))


def context_of(token):
    return base64.urlsafe_b64decode(token.split(".")[1])


def with_context(token, ctx):
    nonce, _, sealed = token.split(".")
    return f"{nonce}.{b64(ctx)}.{sealed}"


def tampered(token):
    # A character inside the ciphertext, away from the final quantum, so the
    # Base64 stays canonical and only authentication can notice.
    position = len(token) - 6
    flipped = "A" if token[position] != "A" else "B"
    return token[:position] + flipped + token[position + 1 :]


@pytest.fixture
def key():
    return secrets.randbits(128)


@pytest.fixture
def cli(key, tmp_path):
    """Runs `python -m sealwrights_cli ARGS` with the key in SEALWRIGHTS_KEY.

    The working directory is empty so that the installed package runs, not a
    source tree that happens to be the current directory.
    """
    base = {name: value for name, value in os.environ.items() if not name.startswith("SEALWRIGHTS")}
    base.pop("FORCE_COLOR", None)
    base["NO_COLOR"] = "1"
    base[KEY_ENV] = str(key)

    def run(*args, stdin=b"", env=None, unset=()):
        environment = dict(base, **(env or {}))
        for name in unset:
            environment.pop(name, None)
        return subprocess.run(
            [sys.executable, "-m", "sealwrights_cli", *args],
            input=stdin,
            capture_output=True,
            cwd=tmp_path,
            env=environment,
            timeout=120,
        )

    return run


def succeeded(result):
    assert result.returncode == 0, result.stderr
    assert result.stderr == b""
    return result.stdout


def failed(result, status):
    """The last stderr line (argparse prints its usage above it), after the exit status."""
    assert result.returncode == status, (result.stdout, result.stderr)
    assert result.stdout == b""
    return result.stderr.decode().splitlines()[-1]


def minted(result):
    out = succeeded(result)
    assert out.endswith(b"\n") and out.count(b"\n") == 1
    return out[:-1].decode("ascii")


# keygen ---------------------------------------------------------------------


def test_keygen_prints_distinct_decimal_keys_the_library_accepts(cli):
    keys = []
    for _ in range(2):
        out = succeeded(cli("keygen"))
        assert out.endswith(b"\n")
        text = out[:-1].decode("ascii")
        assert text.isdigit() and text == str(int(text))
        keys.append(int(text))
    assert keys[0] != keys[1]
    for value in keys:
        assert 0 <= value < 2**128
        Sealwright(Backend.AES256_GCM, key=value)


def test_a_keygen_key_in_the_environment_mints_and_opens(cli):
    fresh = succeeded(cli("keygen")).decode().strip()
    token = minted(cli("mint", "hello", env={KEY_ENV: fresh}))
    assert Sealwright(Backend.AES256_GCM, key=int(fresh)).decrypt(token) == b"hello"
    assert succeeded(cli("open", token, env={KEY_ENV: fresh})) == b"hello"


# mint and open ----------------------------------------------------------------

ROUND_TRIPS = [
    # (id, backend, mint options, open options, purpose the token must carry, data)
    ("aes", "aes256-gcm", [], [], "session", b"user=42"),
    ("xchacha", "xchacha20-poly1305", [], [], "session", b"user=42"),
    ("aes-purpose", "aes256-gcm", ["--purpose", "login"], ["--purpose", "login"], "login", b"user=42"),
    ("xchacha-purpose", "xchacha20-poly1305", ["--purpose", "login"], ["--purpose", "login"], "login",
     b"x"),
    ("default-named-on-mint", "aes256-gcm", ["--purpose", "session"], [], "session", b"explicit"),
    ("default-named-on-open", "xchacha20-poly1305", [], ["--purpose", "session"], "session", b"named"),
    ("non-ascii", "aes256-gcm", ["--purpose", "caf\u00e9 \u20ac"], ["--purpose", "caf\u00e9 \u20ac"],
     "caf\u00e9 \u20ac", "\u00e9t\u00e9 \U0001f600 end".encode()),
    ("nul", "aes256-gcm", [], [], "session", b"before\x00after"),
    ("far-expiry", "xchacha20-poly1305", ["--expires-at", str(MAX_EXPIRY)], [], "session", b"far"),
    ("hour-and-purpose", "aes256-gcm", ["--expires-in", "3600", "--purpose", "reset"],
     ["--purpose", "reset"], "reset", b"an hour"),
    ("minute", "xchacha20-poly1305", ["--expires-in", "60"], [], "session", b"a minute"),
    ("empty", "aes256-gcm", [], [], "session", b""),
    ("largest", "aes256-gcm", [], [], "session", b"a" * 16384),
    ("lines", "xchacha20-poly1305", [], [], "session", b"line one\nline two\n"),
]


def _as_argument(data):
    # An argument cannot hold NUL; a 16 KiB one adds nothing stdin does not cover.
    return b"\x00" not in data and len(data) <= 4096


ROUND_TRIP_CASES = [
    pytest.param(*row[1:], via, id=f"{row[0]}-{via}")
    for row in ROUND_TRIPS
    for via in ("argument", "stdin")
    if via == "stdin" or _as_argument(row[-1])
]


@pytest.mark.parametrize("backend, mint_options, open_options, purpose, data, via", ROUND_TRIP_CASES)
def test_mint_then_open_round_trips(cli, key, backend, mint_options, open_options, purpose, data, via):
    before = int(time.time())
    mint_args = ["mint", "--backend", backend, *mint_options]
    if via == "argument":
        token = minted(cli(*mint_args, data))
    else:
        token = minted(cli(*mint_args, stdin=data))
    after = int(time.time())

    # The library itself, with the same key, is the judge of what was minted.
    library = Sealwright(BACKEND[backend], key=key)
    assert library.decrypt_for(token, purpose) == data
    expires_at = int.from_bytes(context_of(token)[1:9], "big")
    if "--expires-at" in mint_options:
        assert expires_at == int(mint_options[mint_options.index("--expires-at") + 1])
    elif "--expires-in" in mint_options:
        seconds = int(mint_options[mint_options.index("--expires-in") + 1])
        assert before + seconds <= expires_at <= after + seconds
    else:
        assert expires_at == 0

    open_args = ["open", "--backend", backend, *open_options]
    if via == "argument":
        opened = cli(*open_args, token)
    else:
        opened = cli(*open_args, stdin=token.encode() + b"\n")
    assert succeeded(opened) == data


@pytest.mark.parametrize("command", ["mint", "open"])
def test_an_empty_purpose_says_to_omit_the_option(cli, key, command):
    token = make_token(key)
    assert failed(cli(command, "--purpose", "", "--", token), 2) == EMPTY_PURPOSE


@pytest.mark.parametrize(
    "data, shown", [(b"user=42", b"user=42\r\n"), (b"line\n", b"line\r\n"), (b"", b"\r\n")]
)
def test_open_ends_its_output_with_a_newline_on_a_terminal(key, data, shown):
    # On a pipe the data stays byte-exact (the round trips above); on a
    # terminal the prompt must not run into it. The terminal turns "\n" into "\r\n".
    import pty

    token = make_token(key, data=data)
    leader, follower = pty.openpty()
    env = {name: value for name, value in os.environ.items() if not name.startswith("SEALWRIGHTS")}
    try:
        process = subprocess.Popen(
            [sys.executable, "-m", "sealwrights_cli", "open", "--", token],
            stdout=follower, stderr=subprocess.PIPE, env={**env, KEY_ENV: str(key)}, cwd="/",
        )
        os.close(follower)
        output = b""
        while chunk := _read_pty(leader):
            output += chunk
        assert process.wait(timeout=120) == 0, process.stderr.read()
        process.stderr.close()
    finally:
        os.close(leader)
    assert output == shown


def _read_pty(fd):
    try:
        return os.read(fd, 4096)
    except OSError:  # EIO once the child has closed its end
        return b""


def test_open_strips_a_crlf_line_ending_from_stdin(cli):
    token = minted(cli("mint", "crlf"))
    assert succeeded(cli("open", stdin=token.encode() + b"\r\n")) == b"crlf"


def test_another_key_variable_can_be_named(cli, key):
    other = secrets.randbits(128)
    env = {"APP_TOKEN_KEY": str(other)}
    token = minted(cli("mint", "named", "--key-env", "APP_TOKEN_KEY", env=env, unset=[KEY_ENV]))
    assert Sealwright(Backend.AES256_GCM, key=other).decrypt(token) == b"named"
    assert succeeded(cli("open", token, "--key-env", "APP_TOKEN_KEY", env=env)) == b"named"


def make_token(key, backend="aes256-gcm", data=b"secret", **options):
    return Sealwright(BACKEND[backend], key=key).encrypt(data, **options)


OPEN_REFUSALS = [
    # (case, token maker taking the key, open options, message)
    ("tampered", lambda k: tampered(make_token(k)), [], MODIFIED),
    ("forged expiry", lambda k: with_context(make_token(k), context(MAX_EXPIRY)), [], MODIFIED),
    ("expired", lambda k: make_token(k, expires_at=1), [], EXPIRED),
    ("expired for a purpose", lambda k: make_token(k, expires_at=1, purpose="p"), ["--purpose", "p"],
     EXPIRED),
    ("other purpose", lambda k: make_token(k, purpose="login"), [], WRONG_PURPOSE),
    ("default purpose, login asked", lambda k: make_token(k), ["--purpose", "login"], WRONG_PURPOSE),
    ("other key", lambda k: make_token(k ^ 1), [], MODIFIED),
    # The library cannot tell; the nonce length lets the command line say which backend minted it.
    ("other backend", lambda k: make_token(k, backend="xchacha20-poly1305"), [],
     "invalid token (its 24-byte nonce is XChaCha20-Poly1305's: open it with --backend xchacha20-poly1305)"),
    ("other backend asked", lambda k: make_token(k), ["--backend", "xchacha20-poly1305"],
     "invalid token (its 12-byte nonce is AES-256-GCM's: open it with --backend aes256-gcm)"),
    ("16-byte nonce", lambda k: hand_made(nonce=bytes(16)), [], INVALID_TOKEN),
    ("24-byte nonce, broken shape", lambda k: hand_made(nonce=bytes(24), sealed=bytes(8)), [], INVALID_TOKEN),
    ("not a token", lambda k: "not-a-token", [], INVALID_TOKEN),
    ("bad base64", lambda k: "a.b.c", [], INVALID_BASE64),
    ("empty", lambda k: "", [], INVALID_TOKEN),
]


@pytest.mark.parametrize("via", ["argument", "stdin"])
@pytest.mark.parametrize(
    "maker, options, message",
    [row[1:] for row in OPEN_REFUSALS],
    ids=[row[0] for row in OPEN_REFUSALS],
)
def test_open_reports_the_library_refusal_and_exits_1(cli, key, via, maker, options, message):
    token = maker(key)
    if via == "argument":
        result = cli("open", *options, token)
    else:
        result = cli("open", *options, stdin=token.encode() + b"\n")
    assert failed(result, 1) == f"sealwrights: {message}"
    assert result.stderr.count(b"\n") == 1


@pytest.mark.parametrize(
    "stdin, message",
    [
        # Only one line ending is removed; a second is part of the token.
        ("two newlines", INVALID_BASE64),
        (b"\xff\xfe.AAAA.AAAA\n", "invalid token (not UTF-8 text)"),
    ],
)
def test_open_from_stdin_takes_the_text_as_it_is(cli, key, stdin, message):
    if stdin == "two newlines":
        stdin = make_token(key).encode() + b"\n\n"
    assert failed(cli("open", stdin=stdin), 1) == f"sealwrights: {message}"


def dash_token(key, backend="aes256-gcm", **options):
    """A real token that begins with "-", as one in 64 does."""
    while not (token := make_token(key, backend, **options)).startswith("-"):
        pass
    return token


@pytest.mark.parametrize("backend", sorted(BACKEND))
@pytest.mark.parametrize(
    "layout",
    [
        ["open", "{token}"],
        ["open", "{token}", "--purpose", "p", "--backend", "{backend}"],
        ["open", "--purpose", "p", "{token}", "--backend", "{backend}"],
        ["open", "--backend", "{backend}", "--purpose=p", "--", "{token}"],
    ],
    ids=["alone", "first", "between", "after --"],
)
def test_open_takes_a_token_that_begins_with_a_dash(cli, key, backend, layout):
    purpose = "p" if "--purpose" in layout or "--purpose=p" in layout else None
    token = dash_token(key, backend, data=b"dash", purpose=purpose)
    args = [arg.format(token=token, backend=backend) for arg in layout]
    if backend != "aes256-gcm" and "--backend" not in args:
        args.extend(["--backend", backend])
    assert succeeded(cli(*args)) == b"dash"


@pytest.mark.parametrize("layout", [["inspect", "{token}", "--json"], ["inspect", "--json", "{token}"]])
def test_inspect_takes_a_token_that_begins_with_a_dash(cli, key, layout):
    token = dash_token(key, data=b"dash")
    fields = json.loads(succeeded(cli(*[arg.format(token=token) for arg in layout])))
    assert fields["plaintext_bytes"] == 4


def test_an_option_value_shaped_like_a_dash_token_stays_with_its_option(cli, key):
    token = minted(cli("mint", "value", "--purpose=-a.b.c"))
    assert Sealwright(Backend.AES256_GCM, key=key).decrypt_for(token, "-a.b.c") == b"value"
    assert succeeded(cli("open", "--purpose=-a.b.c", token)) == b"value"
    assert failed(cli("open", token, "--purpose=-a.b.d"), 1) == f"sealwrights: {WRONG_PURPOSE}"


MINT_REFUSALS = [
    # (data, given as, message)
    (b"\xff", "stdin", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xff", "argument", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"ab\xe2\x82", "stdin", "incomplete utf-8 byte sequence from index 2"),
    (b"ok \xed\xa0\x80", "argument", "invalid utf-8 sequence of 1 bytes from index 3"),
    (b"a" * 16385, "stdin", "plaintext exceeds the 16384-byte limit"),
]


@pytest.mark.parametrize(
    "data, via, message", MINT_REFUSALS, ids=["ff-stdin", "ff-argument", "cut", "surrogate", "too-long"]
)
def test_mint_reports_refused_data_and_exits_1(cli, data, via, message):
    result = cli("mint", data) if via == "argument" else cli("mint", stdin=data)
    assert failed(result, 1) == f"sealwrights: {message}"


MINT_USAGE_ERRORS = [
    # (arguments, last stderr line)
    (["--expires-at", "0"], "sealwrights: --expires-at: must be greater than zero \u2014 omit --expires-at for no expiry"),
    (["--expires-at", "-1"], f"sealwrights: --expires-at: the expiry must lie in 1..{MAX_EXPIRY}"),
    (["--expires-at", str(2**64)], f"sealwrights: --expires-at: the expiry must lie in 1..{MAX_EXPIRY}"),
    (["--expires-in", str(2**64)], f"sealwrights: --expires-in: the expiry must lie in 1..{MAX_EXPIRY}"),
    (["--purpose", ""], EMPTY_PURPOSE),
    (["--purpose", "p" * 256], "sealwrights: --purpose: purpose exceeds the 255-byte limit"),
    (["--purpose", b"\xffp"], "sealwrights: --purpose is not valid UTF-8"),
    (["--expires-in", "0"], "sealwrights mint: error: argument --expires-in: must be at least 1 second: '0'"),
    (["--expires-in", "1.5"],
     "sealwrights mint: error: argument --expires-in: not a whole number of seconds: '1.5'"),
    (["--expires-at", "soon"],
     "sealwrights mint: error: argument --expires-at: not a Unix time in whole seconds: 'soon'"),
    (["--expires-in", "5", "--expires-at", "5"],
     "sealwrights mint: error: argument --expires-at: not allowed with argument --expires-in"),
    (["--backend", "aes"],
     "sealwrights mint: error: argument --backend: invalid choice: 'aes'"
     " (choose from 'aes256-gcm', 'xchacha20-poly1305')"),
]


@pytest.mark.parametrize("options, message", MINT_USAGE_ERRORS)
def test_mint_usage_errors_exit_2(cli, options, message):
    # Options are judged before the data: were the refused data on stdin read
    # first, its own error (exit 1) would be reported instead.
    assert failed(cli("mint", *options, stdin=b"\xff"), 2) == message


KEY_NOT_SET = (
    "sealwrights: the environment variable {name} is not set; put a key in it"
    " (sealwrights keygen makes one) or name another with --key-env"
)
KEY_INVALID = (
    "sealwrights: the value of key_env is invalid"
    " ({name} must hold a decimal integer from 0 to 2**128 - 1)"
)
KEY_ERRORS = [
    # (extra options, environment changes, variables removed, message template)
    ([], {}, [KEY_ENV], KEY_NOT_SET.format(name=KEY_ENV)),
    (["--key-env", "ELSEWHERE"], {}, [], KEY_NOT_SET.format(name="ELSEWHERE")),
    ([], {KEY_ENV: ""}, [], KEY_INVALID.format(name=KEY_ENV)),
    ([], {KEY_ENV: "0x1f"}, [], KEY_INVALID.format(name=KEY_ENV)),
    ([], {KEY_ENV: "42\n"}, [], KEY_INVALID.format(name=KEY_ENV)),
    ([], {KEY_ENV: str(2**128)}, [], KEY_INVALID.format(name=KEY_ENV)),
    (["--key-env", "K2"], {"K2": "-5"}, [], KEY_INVALID.format(name="K2")),
]


@pytest.mark.parametrize("command", ["mint", "open"])
@pytest.mark.parametrize("options, env, unset, message", KEY_ERRORS)
def test_key_configuration_errors_exit_2(cli, command, options, env, unset, message):
    result = cli(command, "some.thing.here", *options, env=env, unset=unset)
    assert failed(result, 2) == message


@pytest.mark.parametrize(
    "args, message",
    [
        ([], "sealwrights: error: the following arguments are required: COMMAND"),
        (["seal"], "sealwrights: error: argument COMMAND: invalid choice: 'seal'"
         " (choose from 'keygen', 'mint', 'open', 'inspect')"),
        (["open", "t", "--backend", "chacha"],
         "sealwrights open: error: argument --backend: invalid choice: 'chacha'"
         " (choose from 'aes256-gcm', 'xchacha20-poly1305')"),
        (["keygen", "extra"], "sealwrights: error: unrecognized arguments: extra"),
        (["inspect", "t", "--key-env", "K"], "sealwrights: error: unrecognized arguments: --key-env K"),
    ],
)
def test_command_line_errors_exit_2(cli, args, message):
    assert failed(cli(*args), 2) == message


def test_version_is_the_installed_distributions(cli):
    version = importlib.metadata.version("sealwrights")
    assert succeeded(cli("--version")).decode() == f"sealwrights {version}\n"
    assert not hasattr(sealwrights, "__version__")


def test_help_lists_every_command(cli):
    out = succeeded(cli("--help")).decode()
    for command in ("keygen", "mint", "open", "inspect"):
        assert f"    {command} " in out


# inspect --------------------------------------------------------------------

HOUR = 3600
DAY = 86400


@pytest.mark.parametrize("backend", sorted(BACKEND))
@pytest.mark.parametrize(
    "offset, relative_text, expired",
    [
        (None, None, False),
        (2 * DAY + 600, "in 2 days", False),
        (-(3 * HOUR + 600), "3 hours ago", True),
    ],
    ids=["no expiry", "future", "past"],
)
@pytest.mark.parametrize("purpose", [None, "login \u20ac"])
def test_inspect_json_reports_every_field_without_the_key(
    cli, key, backend, offset, relative_text, expired, purpose
):
    expires_at = None if offset is None else int(time.time()) + offset
    token = make_token(key, backend, data=b"12345", expires_at=expires_at, purpose=purpose)
    fields = json.loads(succeeded(cli("inspect", "--json", token, unset=[KEY_ENV])))
    assert fields == {
        "authenticated": False,
        "backend": SHOWN_AS[backend],
        "nonce_bytes": NONCE_BYTES[backend],
        "version": 1,
        "expires_at": expires_at,
        "expires": None if expires_at is None else iso_utc(expires_at),
        "expires_relative": relative_text,
        "expired": expired,
        "purpose": "session" if purpose is None else purpose,
        "plaintext_bytes": 5,
    }


@pytest.mark.parametrize("backend", sorted(BACKEND))
@pytest.mark.parametrize(
    "mint_options, expires_line",
    [
        ([], "expires:   none"),
        (["--expires-at", "1000000000"], "expires:   2001-09-09T01:46:40Z ("),
        (["--expires-at", str(MAX_EXPIRY)],
         f"expires:   Unix time {MAX_EXPIRY} (after the year 9999) (in "),
    ],
)
def test_inspect_text_of_a_minted_token(cli, backend, mint_options, expires_line):
    token = minted(cli("mint", "--backend", backend, "--purpose", "login", *mint_options, stdin=b"hi!"))
    text = succeeded(cli("inspect", stdin=token.encode() + b"\n", unset=[KEY_ENV])).decode()
    lines = text.splitlines()
    assert lines[0] == f"backend:   {SHOWN_AS[backend]} ({NONCE_BYTES[backend]}-byte nonce)"
    assert lines[1] == "version:   1"
    assert lines[2].startswith(expires_line)
    assert lines[2].endswith(" ago, expired)") == ("1000000000" in mint_options)
    assert lines[3] == 'purpose:   "login"'
    assert lines[4] == "plaintext: 3 bytes"
    assert NOT_AUTHENTICATED in text and "with the key" in text


def test_inspect_shows_forged_fields_that_open_then_refuses(cli, key):
    # The point of the warning: inspect believes any context, opening does not.
    token = with_context(make_token(key, expires_at=1), context(MAX_EXPIRY, b"admin"))
    fields = json.loads(succeeded(cli("inspect", "--json", token)))
    assert (fields["expires_at"], fields["purpose"], fields["expired"]) == (MAX_EXPIRY, "admin", False)
    assert failed(cli("open", "--purpose", "admin", token), 1) == f"sealwrights: {MODIFIED}"


@pytest.mark.parametrize(
    "token, backend, purpose, plaintext_bytes",
    [
        (hand_made(nonce=bytes(16)), "unknown", "session", 5),
        (hand_made(nonce=b""), "unknown", "session", 5),
        (hand_made(sealed=bytes(16)), "AES-256-GCM", "session", 0),
        (hand_made(nonce=bytes(24), ctx=context(purpose="\u00e9".encode() * 127)), "XChaCha20-Poly1305",
         "\u00e9" * 127, 5),
        (hand_made(ctx=context(purpose=b"")), "AES-256-GCM", "", 5),
    ],
    ids=["16-byte nonce", "no nonce", "empty plaintext", "long purpose", "empty purpose"],
)
def test_inspect_reads_hand_made_tokens(cli, token, backend, purpose, plaintext_bytes):
    fields = json.loads(succeeded(cli("inspect", "--json", token)))
    assert (fields["backend"], fields["purpose"], fields["plaintext_bytes"]) == (
        backend,
        purpose,
        plaintext_bytes,
    )


@pytest.mark.parametrize(
    "purpose, shown",
    [
        ("login", '"login"'),
        ("caf\u00e9 \U0001f600", '"caf\u00e9 \U0001f600"'),
        ('say "hi"\\', '"say \\"hi\\"\\\\"'),
        ("\x1b[2J\x07", '"\\x1b[2J\\x07"'),
        ("\u009b31m", '"\\x9b31m"'),
        ("abc\u202edef", '"abc\\u202edef"'),
    ],
    ids=["plain", "non-ascii", "quotes", "escape sequence", "c1 control", "bidi override"],
)
def test_inspect_never_passes_control_characters_to_the_terminal(cli, purpose, shown):
    # Anyone can write the purpose of a token someone else will inspect.
    token = hand_made(ctx=context(purpose=purpose.encode()))
    assert succeeded(cli("inspect", token)).decode().splitlines()[3] == f"purpose:   {shown}"
    document = succeeded(cli("inspect", "--json", token))
    assert document.isascii()
    assert json.loads(document)["purpose"] == purpose


def _too_long():
    token = hand_made(sealed=bytes(25000))
    assert len(token) > 32768
    return token


MALFORMED = [
    ("abc", "invalid token (expected three segments separated by '.')"),
    ("", "invalid token (expected three segments separated by '.')"),
    (hand_made() + ".AAAA", "invalid token (expected three segments separated by '.')"),
    ("AAAA.AAAA.AAA", "base64 is invalid (the ciphertext segment)"),
    ("AA+A." + b64(context()) + ".AAAA", "base64 is invalid (the nonce segment)"),
    ("AAAA.AA==AA==.AAAA", "base64 is invalid (the context segment)"),
    # Canonical only: "AAF=" decodes, but its unused bits are not zero.
    ("AAF=." + b64(context()) + "." + b64(bytes(16)), "base64 is invalid (the nonce segment)"),
    (hand_made(ctx=b""), "invalid token (the context segment is empty)"),
    (hand_made(ctx=context(version=2)), "invalid token (unknown format version 2)"),
    (hand_made(ctx=context(version=0)), "invalid token (unknown format version 0)"),
    (hand_made(ctx=b"\x01\x00\x00"), "invalid token (the context is 3 bytes, shorter than its 10-byte header)"),
    (hand_made(ctx=context(purpose=b"abc", declared=4)),
     "invalid token (the context announces a 4-byte purpose but holds 3 bytes)"),
    (hand_made(ctx=context(purpose=b"abc", declared=2)),
     "invalid token (the context announces a 2-byte purpose but holds 3 bytes)"),
    (hand_made(ctx=context(purpose=b"\xc3")), "invalid token (the purpose is not valid UTF-8)"),
    (hand_made(sealed=bytes(15)),
     "invalid token (the ciphertext segment is 15 bytes, shorter than the 16-byte tag)"),
    (_too_long(), "invalid token (longer than 32768 bytes)"),
]


@pytest.mark.parametrize("json_output", [False, True], ids=["text", "json"])
@pytest.mark.parametrize(
    "token, message", MALFORMED, ids=[f"{i}:{m.split('(')[-1][:30]}" for i, (_, m) in enumerate(MALFORMED)]
)
def test_inspect_rejects_malformed_tokens_with_exit_1(cli, json_output, token, message):
    if json_output:
        assert json_failure(cli("inspect", "--json", token), 1) == message
    else:
        assert failed(cli("inspect", token), 1) == f"sealwrights: {message}"


def json_failure(result, status):
    """With --json an error, too, is one JSON document on stdout."""
    assert result.returncode == status, (result.stdout, result.stderr)
    assert result.stderr == b""
    document = json.loads(result.stdout)
    assert document["exit_status"] == status and set(document) == {"error", "exit_status"}
    return document["error"]


@pytest.mark.parametrize(
    "args, message",
    [
        (["inspect", "--json", "--bogus"], "sealwrights: error: unrecognized arguments: --bogus"),
        (["inspect", "--json", "a", "b"], "sealwrights: error: unrecognized arguments: b"),
        (["open", "--json", "t"], "sealwrights: error: unrecognized arguments: --json"),
    ],
)
def test_usage_errors_with_json_are_json(cli, args, message):
    assert json_failure(cli(*args), 2) == message


@pytest.mark.parametrize(
    "seconds, text",
    [
        (0, "now"),
        (1, "in 1 second"),
        (-1, "1 second ago"),
        (59, "in 59 seconds"),
        (60, "in 1 minute"),
        (3599, "in 59 minutes"),
        (3600, "in 1 hour"),
        (-(3 * HOUR + 599), "3 hours ago"),
        (DAY - 1, "in 23 hours"),
        (-DAY, "1 day ago"),
        (365 * DAY - 1, "in 364 days"),
        (2 * 365 * DAY, "in 2 years"),
    ],
)
def test_relative_time_rounds_towards_zero(seconds, text):
    assert relative(seconds) == text


@pytest.mark.parametrize(
    "timestamp, text",
    [
        (1, "1970-01-01T00:00:01Z"),
        (1_000_000_000, "2001-09-09T01:46:40Z"),
        (253402300799, "9999-12-31T23:59:59Z"),
        (253402300800, None),
        (MAX_EXPIRY, None),
    ],
)
def test_iso_utc(timestamp, text):
    assert iso_utc(timestamp) == text


# installation -----------------------------------------------------------------


def test_console_script_is_installed(tmp_path):
    script = os.path.join(sysconfig.get_path("scripts"), "sealwrights")
    assert os.access(script, os.X_OK), f"{script} is missing"
    result = subprocess.run([script, "keygen"], capture_output=True, cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stderr
    assert 0 <= int(result.stdout) < 2**128
