"""The type stubs shipped in the wheel: installed where type checkers look,
faithful to the runtime, and strict enough to catch misuse."""

import ast
import importlib.metadata
import inspect
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import sealwrights
from sealwrights import Backend, Sealwright

STUB_IN_WHEEL = "sealwrights-stubs/__init__.pyi"
SOURCE_STUB = Path(__file__).resolve().parents[2] / STUB_IN_WHEEL
RUNTIME = {"Backend": Backend, "Sealwright": Sealwright}
# Set on every class that may be subclassed.
BASETYPE_FLAG = 1 << 10


@pytest.fixture(scope="module")
def installed_stub():
    # PEP 561: type checkers look for "<name>-stubs" beside the module in
    # site-packages, so that is where the file must land.
    path = Path(sealwrights.__file__).parent / STUB_IN_WHEEL
    assert path.is_file(), f"{path} is not installed"
    return path


@pytest.fixture(scope="module")
def stub(installed_stub):
    return ast.parse(installed_stub.read_text(encoding="utf-8"))


@pytest.fixture(scope="module")
def stub_classes(stub):
    return {node.name: node for node in stub.body if isinstance(node, ast.ClassDef)}


def class_members(node):
    """Name -> the stub's declaration, for functions and annotated attributes."""
    members = {}
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            members[item.name] = item
        elif isinstance(item, ast.AnnAssign):
            members[item.target.id] = item
    return members


def is_final(node):
    return any(ast.unparse(decorator) in ("final", "typing.final") for decorator in node.decorator_list)


# Installation -------------------------------------------------------------------


def test_the_wheel_records_the_stubs():
    recorded = {str(path) for path in importlib.metadata.files("sealwrights")}
    assert STUB_IN_WHEEL in recorded


def test_the_installed_stubs_are_the_checked_in_ones(installed_stub):
    if not SOURCE_STUB.is_file():
        pytest.skip("not run from a source checkout")
    assert installed_stub.read_bytes() == SOURCE_STUB.read_bytes(), "reinstall the package"


# Correspondence with the runtime ---------------------------------------------------


def test_module_docstring_and_public_names(stub, stub_classes):
    assert ast.get_docstring(stub) == sealwrights.__doc__
    declared_all = next(
        ast.literal_eval(node.value)
        for node in stub.body
        if isinstance(node, ast.Assign) and ast.unparse(node.targets[0]) == "__all__"
    )
    assert declared_all == sealwrights.__all__
    public = {name for name in vars(sealwrights) if not name.startswith("_")}
    assert set(stub_classes) == public


@pytest.mark.parametrize("name", sorted(RUNTIME))
def test_class_docstring_and_finality(stub_classes, name):
    node, cls = stub_classes[name], RUNTIME[name]
    assert ast.get_docstring(node) == cls.__doc__
    assert is_final(node) == (not cls.__flags__ & BASETYPE_FLAG)


@pytest.mark.parametrize("name", sorted(RUNTIME))
def test_every_public_runtime_attribute_is_declared_and_nothing_more(stub_classes, name):
    cls = RUNTIME[name]
    declared = class_members(stub_classes[name])
    runtime_public = {attribute for attribute in vars(cls) if not attribute.startswith("_")}
    assert {attribute for attribute in declared if not attribute.startswith("_")} == runtime_public
    for attribute in declared:
        assert attribute in vars(cls), f"{name}.{attribute} is declared but the class has no such member"


def test_backend_members_and_hash(stub_classes):
    declared = class_members(stub_classes["Backend"])
    for member in ("AES256_GCM", "XCHACHA20_POLY1305"):
        assert ast.unparse(declared[member].annotation) == "ClassVar[Backend]"
        assert type(getattr(Backend, member)) is Backend
    assert ast.unparse(declared["__hash__"].annotation) == "ClassVar[None]"
    assert Backend.__hash__ is None


def stub_parameters(function):
    """(name or None when positional-only, kind, default) after self/cls."""
    arguments = function.args
    positional = [*arguments.posonlyargs, *arguments.args]
    defaults = [None] * (len(positional) - len(arguments.defaults)) + [
        ast.literal_eval(default) for default in arguments.defaults
    ]
    missing = inspect.Parameter.empty
    rows = []
    for index, (argument, default) in enumerate(zip(positional, defaults)):
        only = index < len(arguments.posonlyargs)
        has_default = index >= len(positional) - len(arguments.defaults)
        rows.append(
            (
                None if only else argument.arg,
                "POSITIONAL_ONLY" if only else "POSITIONAL_OR_KEYWORD",
                default if has_default else missing,
            )
        )
    assert not arguments.kwonlyargs and arguments.vararg is None and arguments.kwarg is None
    return rows[1:]


def runtime_parameters(signature):
    rows = []
    for parameter in signature.parameters.values():
        only = parameter.kind is inspect.Parameter.POSITIONAL_ONLY
        rows.append((None if only else parameter.name, parameter.kind.name, parameter.default))
    return rows


METHODS = [
    # (class, method as declared in the stub)
    ("Sealwright", "__new__"),
    ("Sealwright", "encrypt"),
    ("Sealwright", "decrypt"),
    ("Sealwright", "decrypt_for"),
    ("Backend", "__int__"),
    ("Backend", "__eq__"),
    ("Backend", "__ne__"),
]


@pytest.mark.parametrize("class_name, method", METHODS)
def test_signatures_follow_the_text_signatures(stub_classes, class_name, method):
    cls = RUNTIME[class_name]
    function = class_members(stub_classes[class_name])[method]
    if method == "__new__":
        # The constructor's text signature sits on the class, without cls.
        text_signature = cls.__text_signature__
        expected = runtime_parameters(inspect.signature(cls))
    else:
        text_signature = getattr(cls, method).__text_signature__
        expected = runtime_parameters(inspect.signature(getattr(cls, method)))[1:]
    assert text_signature is not None, "inspect would not be reading the module's own signature"
    assert stub_parameters(function) == expected


@pytest.mark.parametrize("class_name, method", [row for row in METHODS if not row[1].startswith("__")])
def test_method_docstrings_match(stub_classes, class_name, method):
    function = class_members(stub_classes[class_name])[method]
    runtime_doc = getattr(RUNTIME[class_name], method).__doc__
    assert ast.get_docstring(function) == runtime_doc
    # The runtime doc has its signature lines cut off; the stub must not keep them.
    assert not ast.get_docstring(function).startswith(f"{method}(")


def test_stubtest_finds_no_differences(tmp_path):
    pytest.importorskip("mypy.stubtest", reason="mypy is not installed")
    (tmp_path / "none.ini").write_text("[mypy]\n")
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "sealwrights", "--mypy-config-file", str(tmp_path / "none.ini")],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=600,
    )
    assert result.returncode == 0, result.stdout + result.stderr


# A type checker using the installed stubs ------------------------------------------

GOOD_USE = """\
from typing import assert_type

from sealwrights import Backend, Sealwright


def configured(key: int) -> Sealwright:
    return Sealwright(Backend.XCHACHA20_POLY1305, key=key)


sealwright = configured(7)
from_env = Sealwright(backend=Backend.AES256_GCM, key=None, key_env="SEALWRIGHTS_KEY")
token = sealwright.encrypt(b"user=42", expires_at=1_900_000_000, purpose="login")
assert_type(token, str)
assert_type(sealwright.encrypt(b"x", None, None), str)
assert_type(from_env.decrypt(token), bytes)
assert_type(sealwright.decrypt_for(token=token, purpose="login"), bytes)
assert_type(Backend.AES256_GCM, Backend)
assert_type(int(Backend.XCHACHA20_POLY1305), int)
assert_type(Backend.AES256_GCM == Backend.XCHACHA20_POLY1305, bool)
assert_type(Backend.AES256_GCM != 1, bool)
try:
    sealwright.decrypt(token)
except ValueError as refusal:
    print(refusal)
"""

PRELUDE = "from sealwrights import Backend, Sealwright\ns = Sealwright(Backend.AES256_GCM, key=1)\n"

MISUSES = [
    # (case, one line of misuse, the error code mypy must report for it)
    ("encrypt-str", 's.encrypt("text")', "arg-type"),
    ("encrypt-bytearray", 's.encrypt(bytearray(b"text"))', "arg-type"),
    ("encrypt-float-expiry", 's.encrypt(b"x", expires_at=1.5)', "arg-type"),
    ("encrypt-bytes-purpose", 's.encrypt(b"x", purpose=b"login")', "arg-type"),
    ("encrypt-unknown-keyword", 's.encrypt(b"x", expiry=5)', "call-arg"),
    ("encrypt-result-is-str", 'data: bytes = s.encrypt(b"x")', "assignment"),
    ("decrypt-bytes", 's.decrypt(b"token")', "arg-type"),
    ("decrypt-result-is-bytes", 'text: str = s.decrypt("token")', "assignment"),
    ("decrypt-for-no-purpose", 's.decrypt_for("token")', "call-arg"),
    ("key-str", 'Sealwright(Backend.AES256_GCM, key="1")', "arg-type"),
    ("key-env-int", "Sealwright(Backend.AES256_GCM, key_env=1)", "arg-type"),
    ("backend-int", "Sealwright(0, key=1)", "arg-type"),
    ("no-backend", "Sealwright(key=1)", "call-arg"),
    ("unknown-member", "Backend.AES128_GCM", "attr-defined"),
    ("ordering", "Backend.AES256_GCM < Backend.XCHACHA20_POLY1305", "operator"),
    ("subclass", "class Mine(Sealwright): ...", "misc"),
]

ERROR_LINE = re.compile(r"^(?P<file>[\w-]+)\.py:(?P<line>\d+): error: (?P<text>.*)  \[(?P<code>[\w-]+)\]$")


def run_mypy(directory, *targets):
    mypy = shutil.which("mypy")
    if mypy is None:
        pytest.skip("mypy is not installed")
    # An empty configuration keeps a user's or a repository's settings out.
    (directory / "none.ini").write_text("[mypy]\n")
    result = subprocess.run(
        [
            mypy,
            "--strict",
            "--no-incremental",
            "--cache-dir",
            str(directory / ".mypy_cache"),
            "--config-file",
            str(directory / "none.ini"),
            "--show-error-codes",
            "--no-color-output",
            "--no-error-summary",
            "--python-executable",
            sys.executable,
            *targets,
        ],
        capture_output=True,
        text=True,
        cwd=directory,
        timeout=600,
    )
    assert result.returncode in (0, 1), result.stderr
    return result.stdout.splitlines()


@pytest.fixture(scope="module")
def mypy_errors(tmp_path_factory):
    """file stem -> [(line, code, text)] from one mypy run over every sample.

    Run from an empty directory, so the only `sealwrights` mypy can find is the
    one installed for this interpreter.
    """
    directory = tmp_path_factory.mktemp("mypy-samples")
    (directory / "good_use.py").write_text(GOOD_USE)
    for case, line, _ in MISUSES:
        (directory / f"{case}.py").write_text(PRELUDE + line + "\n")
    lines = run_mypy(directory, *sorted(path.name for path in directory.glob("*.py")))
    errors = {}
    for text in lines:
        if ": note: " in text:
            continue
        match = ERROR_LINE.match(text)
        assert match, f"unexpected mypy output: {text}"
        errors.setdefault(match["file"], []).append((int(match["line"]), match["code"], match["text"]))
    return errors


def test_correct_use_type_checks_strictly(mypy_errors):
    assert mypy_errors.get("good_use", []) == []


@pytest.mark.parametrize("case, line, code", MISUSES, ids=[row[0] for row in MISUSES])
def test_misuse_is_flagged(mypy_errors, case, line, code):
    misuse_line = PRELUDE.count("\n") + 1
    assert [(found_line, found_code) for found_line, found_code, _ in mypy_errors.get(case, [])] == [
        (misuse_line, code)
    ], mypy_errors.get(case)


def test_the_stub_itself_passes_strict_checking(installed_stub, tmp_path):
    # Errors inside installed packages are silenced, so the file is checked as
    # a module of its own.
    shutil.copy(installed_stub, tmp_path / "sealwrights.pyi")
    assert run_mypy(tmp_path, "sealwrights.pyi") == []
