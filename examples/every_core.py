"""Using every core: one isolated interpreter per CPU, each with its own GIL,
mints login tokens for the user IDs the main interpreter hands out through a
queue; the tokens come back as str and open in the main interpreter.

    python examples/every_core.py [--users N] [--interpreters N]

Every interpreter builds its own Sealwright from the same environment variable,
so all of them hold the same key and open each other's tokens.
"""

import argparse
import os
import secrets
import threading
import time
from concurrent import interpreters

from sealwrights import Backend, Sealwright

KEY_ENV = "EVERY_CORE_SESSION_KEY"

# Runs in each interpreter, which has imported nothing yet: the module and its
# classes are loaded there, for that interpreter alone.
WORKER = f"""
from sealwrights import Backend, Sealwright
sealwright = Sealwright(Backend.AES256_GCM, key_env={KEY_ENV!r})
while (user := jobs.get()) is not None:
    tokens.put(sealwright.encrypt(f"user={{user}}".encode(), purpose="login"))
"""


def mint_everywhere(users: int, workers: int) -> list[str]:
    """Mints one token per user ID in `workers` isolated interpreters at once."""
    jobs, tokens = interpreters.create_queue(), interpreters.create_queue()
    interps = [interpreters.create() for _ in range(workers)]
    try:
        for interp in interps:
            interp.prepare_main(jobs=jobs, tokens=tokens)
        threads = [threading.Thread(target=interp.exec, args=(WORKER,)) for interp in interps]
        for thread in threads:
            thread.start()
        for user in range(users):
            jobs.put(user)
        for _ in interps:
            jobs.put(None)  # one stop sign per worker
        minted = [tokens.get() for _ in range(users)]
        for thread in threads:
            thread.join()
        return minted
    finally:
        for interp in interps:
            interp.close()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--users", type=int, default=10_000)
    parser.add_argument("--interpreters", type=int, default=os.cpu_count() or 1)
    options = parser.parse_args()

    os.environ.setdefault(KEY_ENV, str(secrets.randbits(128)))
    started = time.perf_counter()
    minted = mint_everywhere(options.users, options.interpreters)
    elapsed = time.perf_counter() - started

    sealwright = Sealwright(Backend.AES256_GCM, key_env=KEY_ENV)
    users = sorted(int(sealwright.decrypt_for(token, "login").removeprefix(b"user=")) for token in minted)
    assert users == list(range(options.users)), "every user got exactly one token"
    print(f"{len(minted)} tokens minted in {options.interpreters} interpreters in {elapsed:.2f} s; "
          "all open in the main interpreter")


if __name__ == "__main__":
    main()
