"""The `sealwrights` command: keygen, mint, open and inspect."""

from __future__ import annotations

import argparse
import importlib.metadata
import json
import os
import re
import secrets
import sys
import time
from collections.abc import Sequence
from typing import NoReturn

from sealwrights import Backend, Sealwright

from ._fields import BACKEND_FOR_NONCE_BYTES, MalformedToken, TokenFields, iso_utc, read_fields, relative

PROG = "sealwrights"
DEFAULT_KEY_ENV = "SEALWRIGHTS_KEY"
BACKENDS = {
    "aes256-gcm": Backend.AES256_GCM,
    "xchacha20-poly1305": Backend.XCHACHA20_POLY1305,
}
NONCE_BYTES = {"aes256-gcm": 12, "xchacha20-poly1305": 24}
# The library's wording for what the command line refuses itself, with a hint
# that fits a command line rather than a Python call ("pass None").
EMPTY_PURPOSE = 'must not be empty \u2014 omit --purpose for the default purpose ("session")'
ZERO_EXPIRY = "must be greater than zero \u2014 omit {option} for no expiry"
INVALID_TOKEN = "invalid token"

# Exit statuses: the library refused the token or data, or the command line
# (options, key configuration) is wrong. argparse already exits 2 for the latter.
REFUSED = 1
USAGE = 2

UNAUTHENTICATED_NOTE = (
    "These fields were read without the key and are NOT authenticated: anyone can\n"
    "write a token that shows any of them. Only opening the token with the key\n"
    "(sealwrights open) proves them."
)


class Failure(Exception):
    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


class _Parser(argparse.ArgumentParser):
    """Reports usage errors as a Failure, so that --json can show them as JSON."""

    def error(self, message: str) -> NoReturn:
        raise _UsageError(self, message)


class _UsageError(Exception):
    def __init__(self, parser: argparse.ArgumentParser, message: str) -> None:
        super().__init__(message)
        self.parser = parser


def _refused(message: object) -> Failure:
    return Failure(str(message), REFUSED)


def _usage(message: object) -> Failure:
    return Failure(str(message), USAGE)


def _positive_seconds(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number of seconds: {text!r}") from None
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be at least 1 second: {text!r}")
    return value


def _unix_time(text: str) -> int:
    # Range checks stay with the library, whose messages say what it accepts.
    try:
        return int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a Unix time in whole seconds: {text!r}") from None


def _argument_bytes(text: str) -> bytes:
    # Arguments the locale could not decode arrive as surrogate escapes; this
    # gives back the exact bytes so the library judges them, not the locale.
    return os.fsencode(text)


def _read_stdin(what: str) -> bytes:
    if sys.stdin is None:
        raise _usage(f"no {what} argument and no standard input to read it from")
    if sys.stdin.isatty():
        # Otherwise a forgotten argument looks like a hang.
        print(f"{PROG}: reading the {what} from standard input; end it with Ctrl-D", file=sys.stderr)
    return sys.stdin.buffer.read()


def _token_text(argument: str | None) -> str:
    if argument is None:
        raw = _read_stdin("token")
        # `sealwrights mint | sealwrights open` and here-strings end in a newline
        # the token never holds.
        if raw.endswith(b"\r\n"):
            raw = raw[:-2]
        elif raw.endswith(b"\n"):
            raw = raw[:-1]
    else:
        raw = _argument_bytes(argument)
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        raise _refused("invalid token (not UTF-8 text)") from None


def _purpose_text(purpose: str | None) -> str | None:
    if purpose is None:
        return None
    if purpose == "":
        raise _usage(f"--purpose: {EMPTY_PURPOSE}")
    try:
        return _argument_bytes(purpose).decode("utf-8")
    except UnicodeDecodeError:
        raise _usage("--purpose is not valid UTF-8") from None


def _sealwright(args: argparse.Namespace) -> Sealwright:
    name: str = args.key_env
    if name not in os.environ:
        raise _usage(
            f"the environment variable {name} is not set; put a key in it"
            f" (sealwrights keygen makes one) or name another with --key-env"
        )
    try:
        return Sealwright(BACKENDS[args.backend], key_env=name)
    except ValueError as error:
        raise _usage(
            f"{error} ({name} must hold a decimal integer from 0 to 2**128 - 1)"
        ) from None


def _keygen(args: argparse.Namespace) -> int:
    print(secrets.randbits(128))
    return 0


def _mint(args: argparse.Namespace) -> int:
    sealwright = _sealwright(args)
    purpose = _purpose_text(args.purpose)
    expires_at: int | None = args.expires_at
    if args.expires_in is not None:
        expires_at = int(time.time()) + args.expires_in
    # The library is the one judge of expiry and purpose limits. Trying each
    # option on empty data first tells an option refusal (a usage error, named
    # after its option) from a refusal of the data itself.
    expiry_option = "--expires-in" if args.expires_in is not None else "--expires-at"
    if expires_at == 0:
        raise _usage(f"{expiry_option}: {ZERO_EXPIRY.format(option=expiry_option)}")
    probes = ((expiry_option, expires_at, None), ("--purpose", None, purpose))
    for option, probe_expiry, probe_purpose in probes:
        if probe_expiry is None and probe_purpose is None:
            continue
        try:
            sealwright.encrypt(b"", probe_expiry, probe_purpose)
        except OverflowError:
            # The interpreter's wording here ("can't convert negative int to
            # unsigned") does not say what would be accepted.
            raise _usage(f"{option}: the expiry must lie in 1..{2**64 - 1}") from None
        except ValueError as error:
            raise _usage(f"{option}: {error}") from None
    data = _read_stdin("data") if args.data is None else _argument_bytes(args.data)
    try:
        token = sealwright.encrypt(data, expires_at, purpose)
    except ValueError as error:
        raise _refused(error) from None
    print(token)
    return 0


def _open(args: argparse.Namespace) -> int:
    sealwright = _sealwright(args)
    token = _token_text(args.token)
    purpose = _purpose_text(args.purpose)
    try:
        if purpose is None:
            data = sealwright.decrypt(token)
        else:
            data = sealwright.decrypt_for(token, purpose)
    except ValueError as error:
        raise _refused(_with_backend_hint(str(error), token, args.backend)) from None
    sys.stdout.buffer.write(data)
    # A terminal would run the prompt into the data; a pipe or file gets the
    # data byte for byte.
    if sys.stdout.isatty() and not data.endswith(b"\n"):
        sys.stdout.buffer.write(b"\n")
    sys.stdout.buffer.flush()
    return 0


def _with_backend_hint(message: str, token: str, backend: str) -> str:
    """Names the backend that minted a token refused only for its nonce length.

    The library cannot tell a token of the other backend from garbage (it
    carries no backend identifier); the command line can say what the nonce
    length suggests, since a user who picked the wrong --backend is the
    common case.
    """
    if message != INVALID_TOKEN:
        return message
    try:
        nonce_bytes = read_fields(token).nonce_bytes
    except MalformedToken:
        return message
    for name, size in NONCE_BYTES.items():
        if name != backend and size == nonce_bytes:
            return (
                f"{message} (its {size}-byte nonce is {BACKEND_FOR_NONCE_BYTES[size]}'s:"
                f" open it with --backend {name})"
            )
    return message


def _fields_json(fields: TokenFields, now: int) -> str:
    expires_at = fields.expires_at
    document = {
        "authenticated": False,
        "backend": fields.backend,
        "nonce_bytes": fields.nonce_bytes,
        "version": fields.version,
        "expires_at": expires_at,
        "expires": None if expires_at is None else iso_utc(expires_at),
        "expires_relative": None if expires_at is None else relative(expires_at - now),
        "expired": expires_at is not None and now >= expires_at,
        "purpose": fields.purpose,
        "plaintext_bytes": fields.plaintext_bytes,
    }
    # ASCII only: the purpose is whatever the token's author chose, and raw
    # control characters must not reach a terminal.
    return json.dumps(document, indent=2, ensure_ascii=True)


def _shown(char: str) -> str:
    if char in '"\\':
        return "\\" + char
    if char.isprintable():
        return char
    return char.encode("unicode_escape").decode("ascii")


def _quoted(text: str) -> str:
    # The purpose comes from an unauthenticated token: anything that is not
    # printable (escape sequences, C1 controls, bidi overrides) is shown as an
    # escape rather than handed to the terminal.
    return '"' + "".join(_shown(char) for char in text) + '"'


def _fields_text(fields: TokenFields, now: int) -> str:
    expires_at = fields.expires_at
    if expires_at is None:
        expiry = "none"
    else:
        when = iso_utc(expires_at) or f"Unix time {expires_at} (after the year 9999)"
        state = ", expired" if now >= expires_at else ""
        expiry = f"{when} ({relative(expires_at - now)}{state})"
    backend = f"{fields.backend} ({fields.nonce_bytes}-byte nonce)"
    plural = "" if fields.plaintext_bytes == 1 else "s"
    rows = [
        ("backend", backend),
        ("version", str(fields.version)),
        ("expires", expiry),
        ("purpose", _quoted(fields.purpose)),
        ("plaintext", f"{fields.plaintext_bytes} byte{plural}"),
    ]
    lines = [f"{label + ':':<11}{value}" for label, value in rows]
    return "\n".join(lines) + "\n\n" + UNAUTHENTICATED_NOTE


def _inspect(args: argparse.Namespace) -> int:
    token = _token_text(args.token)
    try:
        fields = read_fields(token)
    except MalformedToken as error:
        raise _refused(error) from None
    now = int(time.time())
    print(_fields_json(fields, now) if args.json else _fields_text(fields, now))
    return 0


def _installed_version() -> str:
    # The distribution's metadata is the one place the version is written down;
    # the extension module deliberately carries none.
    try:
        return importlib.metadata.version("sealwrights")
    except importlib.metadata.PackageNotFoundError:
        return "(not installed)"


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROG,
        allow_abbrev=False,
        description="Mint, open and inspect sealwrights tokens.",
        epilog="Exit status: 0 on success, 1 when a token or its data is refused,"
        " 2 for a usage or key configuration error.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {_installed_version()}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def command(name: str, summary: str) -> argparse.ArgumentParser:
        # Abbreviated options ("--purp=.a.b") would slip past _shield_dash_tokens.
        return commands.add_parser(name, help=summary, allow_abbrev=False)

    def keyed(sub: argparse.ArgumentParser) -> None:
        sub.add_argument(
            "--backend",
            choices=list(BACKENDS),
            default="aes256-gcm",
            help="the AEAD backend; tokens open only under the one that minted them"
            " (default: %(default)s)",
        )
        sub.add_argument(
            "--key-env",
            metavar="NAME",
            default=DEFAULT_KEY_ENV,
            help="environment variable holding the 128-bit key in decimal"
            " (default: %(default)s)",
        )

    keygen = command("keygen", "print a fresh random 128-bit key in decimal")
    keygen.set_defaults(run=_keygen)

    mint = command("mint", "encrypt UTF-8 data into a token")
    mint.add_argument(
        "data",
        nargs="?",
        help="the data; read from standard input, byte for byte, when omitted"
        " (put -- before data that begins with '-')",
    )
    keyed(mint)
    expiry = mint.add_mutually_exclusive_group()
    expiry.add_argument(
        "--expires-in", metavar="SECONDS", type=_positive_seconds, help="expire this many seconds from now"
    )
    expiry.add_argument(
        "--expires-at", metavar="UNIX", type=_unix_time, help="expire at this Unix time (seconds)"
    )
    mint.add_argument("--purpose", help='what the token is for (default: "session")')
    mint.set_defaults(run=_mint)

    open_ = command("open", "verify and decrypt a token, printing its data")
    open_.add_argument(
        "token", nargs="?", help="the token; read from standard input when omitted"
    )
    keyed(open_)
    open_.add_argument(
        "--purpose", help='the purpose the token must have been minted for (default: "session")'
    )
    open_.set_defaults(run=_open)

    inspect = command("inspect", "show a token's unauthenticated fields, without the key")
    inspect.add_argument(
        "token", nargs="?", help="the token; read from standard input when omitted"
    )
    inspect.add_argument("--json", action="store_true", help="print the fields as JSON")
    inspect.set_defaults(run=_inspect)
    return parser


# Two dots and nothing but the URL-safe Base64 alphabet and its pad.
_TOKEN_SHAPE = re.compile(r"[A-Za-z0-9_=-]*\.[A-Za-z0-9_=-]*\.[A-Za-z0-9_=-]*")
_VALUED_OPTIONS = ("--backend=", "--key-env=", "--purpose=")


def _shield_dash_tokens(argv: list[str]) -> list[str]:
    """Moves a token that begins with "-" behind a "--".

    One token in 64 begins with "-" (a URL-safe Base64 digit), and argparse
    would take it for an unknown option; no option of ours has the shape of a
    token, so the token is unambiguous.
    """
    if not argv or argv[0] not in ("open", "inspect") or "--" in argv:
        return argv
    dashed = [
        index
        for index, arg in enumerate(argv[1:], start=1)
        if arg.startswith("-") and not arg.startswith(_VALUED_OPTIONS) and _TOKEN_SHAPE.fullmatch(arg)
    ]
    if len(dashed) != 1:
        return argv
    token = argv[dashed[0]]
    return [*argv[: dashed[0]], *argv[dashed[0] + 1 :], "--", token]


def _wants_json(arguments: list[str]) -> bool:
    options = arguments[: arguments.index("--")] if "--" in arguments else arguments
    return "--json" in options


def _report(failure: Failure, as_json: bool) -> int:
    if as_json:
        # The whole answer stays one JSON document on standard output, for
        # the program that asked for JSON; the exit status still tells.
        print(json.dumps({"error": str(failure), "exit_status": failure.status}, ensure_ascii=True))
    else:
        print(f"{PROG}: {failure}", file=sys.stderr)
    return failure.status


def main(argv: Sequence[str] | None = None) -> int:
    arguments = list(sys.argv[1:] if argv is None else argv)
    as_json = _wants_json(arguments)
    try:
        args = _parser().parse_args(_shield_dash_tokens(arguments))
    except _UsageError as error:
        if as_json:
            return _report(_usage(f"{error.parser.prog}: error: {error}"), as_json)
        error.parser.print_usage(sys.stderr)
        print(f"{error.parser.prog}: error: {error}", file=sys.stderr)
        return USAGE
    try:
        status: int = args.run(args)
    except Failure as failure:
        return _report(failure, as_json)
    return status
