"""What rotation costs: opening with a Keyring of two keys a token minted under
the first (primary) key against one minted under the second, which takes one
failed authentication first. Plain Sealwright.decrypt is the reference.
Best of interleaved repeats, ns per call, in one process.

    python bench/keyring_cost.py [--repeats N]
"""

import argparse
import platform
import time
import timeit

from sealwrights import Backend, Sealwright
from sealwrights_kit import Keyring

NEW, OLD = 0x0123456789ABCDEF0123456789ABCDEF, 0xFEDCBA9876543210FEDCBA9876543210
SIZES = (64, 1024)
BACKENDS = {"aes": Backend.AES256_GCM, "xchacha": Backend.XCHACHA20_POLY1305}


def cases(backend: Backend, size: int) -> dict[str, tuple[object, str]]:
    data = b"x" * size
    keyring = Keyring(backend, keys=[NEW, OLD])
    return {
        "Sealwright, one key": (Sealwright(backend, key=NEW), Sealwright(backend, key=NEW).encrypt(data)),
        "Keyring, first key": (keyring, Sealwright(backend, key=NEW).encrypt(data)),
        "Keyring, second key": (keyring, Sealwright(backend, key=OLD).encrypt(data)),
    }


def best_ns(opener: object, token: str, number: int, repeats: int) -> list[float]:
    timer = timeit.Timer("decrypt(token)", globals={"decrypt": opener.decrypt, "token": token})  # type: ignore[attr-defined]
    return [timer.timeit(number) / number * 1e9 for _ in range(repeats)]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--number", type=int, default=20000)
    args = parser.parse_args()
    print(f"# {time.strftime('%Y-%m-%d')} on {platform.processor() or platform.machine()},"
          f" CPython {platform.python_version()}; ns per decrypt, best of {args.repeats}")
    print(f"{'backend':<9}{'bytes':>6}  {'case':<22}{'ns':>8}{'x first key':>13}")
    for name, backend in BACKENDS.items():
        for size in SIZES:
            table = cases(backend, size)
            samples: dict[str, list[float]] = {label: [] for label in table}
            for _ in range(args.repeats):  # interleaved, so drift hits every case alike
                for label, (opener, token) in table.items():
                    samples[label] += best_ns(opener, token, args.number, 1)
            first = min(samples["Keyring, first key"])
            for label, values in samples.items():
                print(f"{name:<9}{size:>6}  {label:<22}{min(values):>8.0f}{min(values) / first:>13.2f}")


if __name__ == "__main__":
    main()
