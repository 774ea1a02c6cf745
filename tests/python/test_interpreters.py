"""Several interpreters in one process: isolated ones (each with its own GIL, the
concurrent.interpreters default) and legacy ones (sharing the main GIL, as WSGI
servers create them). Every interpreter gets its own classes and members; tokens
travel between interpreters as str; changing a class in one leaves the others
alone; ending interpreters releases everything."""

import os
import subprocess
import sys
import textwrap
import threading

import pytest

import sealwrights
from sealwrights import Backend, Sealwright

interpreters = pytest.importorskip("concurrent.interpreters")
import _interpreters  # noqa: E402  (present wherever concurrent.interpreters is)

KINDS = ["isolated", "legacy"]
BACKENDS = ["AES256_GCM", "XCHACHA20_POLY1305"]


def create(kind):
    """A new interpreter of the given kind, owned by the returned object."""
    if kind == "isolated":
        return interpreters.create()
    config = _interpreters.new_config("legacy")
    return interpreters.Interpreter(_interpreters.create(config, reqrefs=True))


def in_threads(count, work):
    """Runs work(n) for n in range(count) in as many threads; re-raises the first failure."""
    failures = []

    def run(n):
        try:
            work(n)
        except BaseException as error:  # surfaced in the calling thread
            failures.append(error)

    threads = [threading.Thread(target=run, args=(n,)) for n in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]


# Run inside each interpreter: everything a single interpreter can observe is as
# in the main one (the expected texts and flags come from the main interpreter).
SURFACE = f"""
import importlib, sys
import sealwrights
from sealwrights import Backend, Sealwright
assert sealwrights.__all__ == ["Sealwright", "Backend"]
assert sealwrights.__doc__ == {sealwrights.__doc__!r}
for cls, name, doc, flags in (
    (Backend, "Backend", {Backend.__doc__!r}, {Backend.__flags__}),
    (Sealwright, "Sealwright", {Sealwright.__doc__!r}, {Sealwright.__flags__}),
):
    assert (cls.__module__, cls.__qualname__, cls.__doc__, cls.__flags__) == ("builtins", name, doc, flags)
assert Backend.AES256_GCM is Backend.AES256_GCM and repr(Backend.XCHACHA20_POLY1305) == "Backend.XCHACHA20_POLY1305"
first = sys.modules.pop("sealwrights")
second = importlib.import_module("sealwrights")
assert second is not first and second.__all__ == ["Sealwright", "Backend"]
assert (second.Backend, second.Sealwright) == (Backend, Sealwright)
assert second.Backend.AES256_GCM is Backend.AES256_GCM
q.put(id(Backend)); q.put(id(Sealwright)); q.put(id(Backend.AES256_GCM))
"""


@pytest.mark.parametrize("kind", KINDS)
def test_each_interpreter_imports_its_own_classes_from_its_own_thread(kind):
    count = 3
    queue = interpreters.create_queue()
    interps = [create(kind) for _ in range(count)]
    try:
        for interp in interps:
            interp.prepare_main(q=queue)
        in_threads(count, lambda n: interps[n].exec(SURFACE))
        # Taken while every interpreter is alive, so no address was reused.
        identities = [queue.get(timeout=10) for _ in range(3 * count)]
    finally:
        for interp in interps:
            interp.close()
    identities += [id(Backend), id(Sealwright), id(Backend.AES256_GCM)]
    assert len(set(identities)) == len(identities)

    # Interpreters created, used and closed inside threads of their own.
    def create_use_close(_):
        interp = create(kind)
        try:
            interp.prepare_main(q=queue)
            interp.exec(SURFACE)
        finally:
            interp.close()

    in_threads(2, create_use_close)


@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("kind", KINDS)
def test_tokens_minted_in_one_interpreter_open_in_another(kind, backend):
    key = 0x0123456789ABCDEF0123456789ABCDEF
    tokens, results = interpreters.create_queue(), interpreters.create_queue()
    minter, opener = create(kind), create(kind)
    try:
        for interp in (minter, opener):
            interp.prepare_main(tokens=tokens, results=results)
        minter.exec(textwrap.dedent(f"""
            from sealwrights import Backend, Sealwright
            s = Sealwright(Backend.{backend}, key={key})
            tokens.put(s.encrypt(b"from a subinterpreter", purpose="relay"))
            tokens.put(s.encrypt(b"expired", expires_at=1, purpose="relay"))
        """))
        relayed, expired = tokens.get(timeout=10), tokens.get(timeout=10)
        assert type(relayed) is str
        ours = Sealwright(getattr(Backend, backend), key=key)
        assert ours.decrypt_for(relayed, "relay") == b"from a subinterpreter"
        tokens.put(relayed)
        tokens.put(expired)
        tokens.put(ours.encrypt("from the main interpreter".encode()))
        opener.exec(textwrap.dedent(f"""
            from sealwrights import Backend, Sealwright
            s = Sealwright(Backend.{backend}, key={key})
            other = Sealwright(Backend.{"AES256_GCM" if backend != "AES256_GCM" else "XCHACHA20_POLY1305"}, key={key})
            relayed, expired, from_main = (tokens.get() for _ in range(3))
            results.put(s.decrypt_for(relayed, "relay"))
            results.put(s.decrypt(from_main))
            for token, bad in ((expired, s), (relayed, other)):
                try:
                    bad.decrypt_for(token, "relay")
                except ValueError as error:
                    results.put(str(error))
        """))
        assert [results.get(timeout=10) for _ in range(4)] == [
            b"from a subinterpreter",
            b"from the main interpreter",
            "token has expired",
            "invalid token",
        ]
    finally:
        minter.close()
        opener.close()


FORGE = """
import sealwrights
from sealwrights import Backend, Sealwright
Sealwright.decrypt = lambda self, t: b"FORGED"
Backend.AES256_GCM = "replaced"
Backend.extra = 1
del Sealwright.encrypt
"""


@pytest.mark.parametrize("kind", KINDS)
def test_a_class_changed_in_one_interpreter_is_unchanged_in_the_others(kind):
    method = Sealwright.__dict__["decrypt"]
    member = Backend.AES256_GCM

    def main_is_intact():
        assert Sealwright.__dict__["decrypt"] is method
        assert Backend.AES256_GCM is member and not hasattr(Backend, "extra")
        s = Sealwright(Backend.AES256_GCM, key=1)
        assert s.decrypt(s.encrypt(b"intact")) == b"intact"

    forger, bystander = create(kind), create(kind)
    queue = interpreters.create_queue()
    try:
        bystander.prepare_main(q=queue)
        bystander.exec("import sealwrights")
        forger.exec(FORGE)
        forger.exec("assert Sealwright(Backend.XCHACHA20_POLY1305, key=1).decrypt('t') == b'FORGED'")
        bystander.exec(textwrap.dedent("""
            from sealwrights import Backend, Sealwright
            s = Sealwright(Backend.AES256_GCM, key=1)
            q.put(s.decrypt(s.encrypt(b"intact")))
            q.put(hasattr(Backend, "extra"))
        """))
        assert queue.get(timeout=10) == b"intact"
        assert queue.get(timeout=10) is False
        main_is_intact()
    finally:
        forger.close()
        bystander.close()
    main_is_intact()  # and after the forger has ended


@pytest.mark.parametrize("kind", KINDS)
def test_a_class_changed_in_the_main_interpreter_is_unchanged_in_a_new_one(kind):
    method = Sealwright.__dict__["decrypt"]
    Sealwright.decrypt = lambda self, token: b"FORGED"
    try:
        interp = create(kind)
        try:
            interp.exec(textwrap.dedent("""
                from sealwrights import Backend, Sealwright
                s = Sealwright(Backend.AES256_GCM, key=1)
                assert s.decrypt(s.encrypt(b"intact")) == b"intact"
            """))
        finally:
            interp.close()
    finally:
        Sealwright.decrypt = method


USE = """
from sealwrights import Backend, Sealwright
for backend in (Backend.AES256_GCM, Backend.XCHACHA20_POLY1305):
    s = Sealwright(backend, key=5)
    assert s.decrypt(s.encrypt(b"x" * 64)) == b"x" * 64
    try:
        s.decrypt(b"not a str")
    except TypeError as error:
        assert error.__notes__ == ["while processing 'token'"]
"""
# The same kind of work without the module: what the interpreter and the
# allocator keep for reasons of their own (under AddressSanitizer, ~1 KB a cycle).
CONTROL = """
import hashlib
for _ in range(2):
    assert hashlib.sha256(b"x" * 64).digest()
    try:
        int("not a number")
    except ValueError as error:
        error.add_note("while processing 'token'")
"""


# In a process of its own, so that the heap the other tests leave behind (and
# give back to the system) does not move the figures.
CYCLES = f"""
import os, sys, threading, _interpreters
from concurrent import interpreters
kind = sys.argv[1]
def resident_kib():
    with open(f"/proc/{{os.getpid()}}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
def growth(code, count):
    def work():
        for _ in range(count // 2):
            if kind == "isolated":
                interp = interpreters.create()
            else:
                config = _interpreters.new_config("legacy")
                interp = interpreters.Interpreter(_interpreters.create(config, reqrefs=True))
            try:
                interp.exec(code)
            finally:
                interp.close()
    before = resident_kib(), sys.getallocatedblocks()
    threads = [threading.Thread(target=work) for _ in range(2)]
    for thread in threads: thread.start()
    for thread in threads: thread.join()
    return resident_kib() - before[0], sys.getallocatedblocks() - before[1]
growth({USE!r}, 100)  # let allocator pools and caches settle
growth({CONTROL!r}, 100)
ours, control = [0, 0], [0, 0]
for _ in range(4):  # interleaved, so that slow settling weighs on both alike
    for total, code in ((ours, {USE!r}), (control, {CONTROL!r})):
        total[:] = [a + b for a, b in zip(total, growth(code, 250))]
print(*ours, *control)
"""


@pytest.mark.parametrize("kind", KINDS)
def test_create_use_close_cycles_keep_resident_memory_flat(kind):
    run = subprocess.run([sys.executable, "-c", CYCLES, kind], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    ours, ours_blocks, control, control_blocks = map(int, run.stdout.split())
    # An isolated interpreter whose classes outlived it would keep its object
    # arenas, about 1.7 MB a cycle, 1.7 GB over these cycles; the difference stays
    # within a few hundred KB, and within 2 MB on a busy machine. AddressSanitizer's
    # allocator keeps more: 5.0 to 5.6 MB apart in some runs, with this release's
    # code and the one before alike.
    limit_kib = 16384 if "ASAN_OPTIONS" in os.environ else 4096
    assert ours - control < limit_kib, (ours, control)
    # Legacy interpreters allocate from the main interpreter's pools, where every
    # lost object stays counted (a class set lost per cycle would be thousands of
    # blocks); the difference stays below a hundred. Under AddressSanitizer no
    # block is counted and its leak check takes over.
    assert ours_blocks - control_blocks < 1000, (ours_blocks, control_blocks)


# A fresh process, so that every first use races: the per-interpreter state and
# its cells, and the process-wide choices below the module (random source, cipher
# fetch, libsodium set-up, Base64 kernel). Each interpreter starts two threads of
# its own that import and use everything at once.
RACE = r"""
import sys, threading, _interpreters
from concurrent import interpreters
kind, count = sys.argv[1], int(sys.argv[2])
WORK = '''
import threading
def use():
    import sealwrights
    from sealwrights import Backend, Sealwright
    for backend in (Backend.XCHACHA20_POLY1305, Backend.AES256_GCM):
        s = Sealwright(backend, key=7)
        assert s.decrypt(s.encrypt(b"race")) == b"race"
        try:
            Sealwright("AES256_GCM", key=1)
        except TypeError as error:
            assert error.__notes__ == ["while processing 'backend'"]
    assert sealwrights.__all__ == ["Sealwright", "Backend"]
    q.put(id(Backend))
threads = [threading.Thread(target=use) for _ in range(2)]
for t in threads: t.start()
for t in threads: t.join()
'''
def create():
    if kind == "isolated":
        return interpreters.create()
    return interpreters.Interpreter(_interpreters.create(_interpreters.new_config("legacy"), reqrefs=True))
q = interpreters.create_queue()
interps = [create() for _ in range(count)]
for interp in interps:
    interp.prepare_main(q=q)
start = threading.Barrier(count)
failures = []
def run(interp):
    start.wait()
    try:
        interp.exec(WORK)
    except BaseException as error:
        failures.append(error)
threads = [threading.Thread(target=run, args=(i,)) for i in interps]
for t in threads: t.start()
for t in threads: t.join()
ids = [q.get(timeout=10) for _ in range(2 * count)]
for interp in interps:
    interp.close()
assert not failures, failures
# Two threads of one interpreter share its class; interpreters never do.
assert len(set(ids)) == count, ids
print("ok")
"""


@pytest.mark.parametrize("kind", KINDS)
def test_first_use_of_everything_races_across_interpreters(kind):
    for _ in range(3):
        run = subprocess.run(
            [sys.executable, "-c", RACE, kind, "4"], capture_output=True, text=True, timeout=120
        )
        assert (run.returncode, run.stdout) == (0, "ok\n"), run.stderr


# A finalizer that the ending interpreter runs after it released the module's
# objects (here: one stored on the class, run as the class is emptied) is told so;
# it never reaches released objects and never makes new ones that would leak.
LATE = r'''
import sys, _interpreters
from concurrent import interpreters
if sys.argv[1] == "isolated":
    interp = interpreters.create()
else:
    interp = interpreters.Interpreter(_interpreters.create(_interpreters.new_config("legacy"), reqrefs=True))
interp.exec("""
import os, sealwrights
class Late:
    def __del__(self, Sealwright=sealwrights.Sealwright, member=sealwrights.Backend.AES256_GCM,
                write=os.write, str=str, RuntimeError=RuntimeError):
        try:
            Sealwright(member, key=1)
        except RuntimeError as error:
            write(1, str(error).encode() + b"\\n")
sealwrights.Sealwright.late = Late()
""")
interp.close()
print("closed")
'''


@pytest.mark.parametrize("kind", KINDS)
def test_a_finalizer_run_after_the_release_is_refused(kind):
    run = subprocess.run([sys.executable, "-c", LATE, kind], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout) == (
        0,
        "sealwrights cannot be used while its interpreter shuts down\nclosed\n",
    ), run.stderr
