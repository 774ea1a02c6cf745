"""Many threads on one instance, and a long run with resident memory watched."""

import os
import threading

import pytest

from sealwrights import Backend, Sealwright

CALLS_PER_THREAD = 100_000
THREADS = 4


def resident_kib() -> int:
    with open(f"/proc/{os.getpid()}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


@pytest.mark.parametrize("backend", [Backend.AES256_GCM, Backend.XCHACHA20_POLY1305])
def test_threads_share_one_instance(backend):
    sealwright = Sealwright(backend, key=99)
    other_backend = Sealwright(
        Backend.XCHACHA20_POLY1305 if backend == Backend.AES256_GCM else Backend.AES256_GCM, key=99
    )
    foreign = other_backend.encrypt(b"elsewhere")
    failures = []

    def work(thread: int):
        try:
            for i in range(CALLS_PER_THREAD // 4):
                data = f"thread {thread} call {i}".encode()
                token = sealwright.encrypt(data, purpose="stress")
                assert sealwright.decrypt_for(token, "stress") == data
                for bad, message in (
                    (token, "token was not minted for the expected purpose"),
                    (token[:-4] + ("AAAA" if token[-4:] != "AAAA" else "BBBB"), "the data has been modified"),
                ):
                    try:
                        sealwright.decrypt(bad)
                    except ValueError as error:
                        assert str(error) == message
                    else:
                        raise AssertionError("a bad token opened")
            try:
                sealwright.decrypt(foreign)
            except ValueError as error:
                assert str(error) == "invalid token"
        except BaseException as error:  # surfaced in the main thread
            failures.append(error)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_resident_memory_stays_flat():
    sealwright = Sealwright(Backend.AES256_GCM, key=7)
    data = b"x" * 64

    def pairs(count):
        for _ in range(count):
            assert sealwright.decrypt(sealwright.encrypt(data)) == data

    pairs(50_000)  # let allocator pools and caches settle
    before = resident_kib()
    pairs(1_000_000)
    after = resident_kib()
    # A leak of even 16 bytes per pair would add about 16 MB.
    assert after - before < 4096, (before, after)
