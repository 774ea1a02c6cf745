"""Mint+open throughput on every core: one interpreter, two threads in one
interpreter, and two isolated interpreters (each with its own GIL, one thread
each), side by side in one run, for 64-byte and 16 KiB payloads under both
backends, and a pure Python loop as the machine's own reference. Each cell is
the best of several interleaved windows; the ratios divide by the
one-interpreter figure of the same row.

    tools/bench-cores [--seconds S] [--repeats N]
"""

import argparse
import datetime
import os
import platform
import sys
import threading
import time

from concurrent import interpreters

from compare import cpu_model  # bench/compare.py, beside this script

SIZES = (64, 16384)
BACKENDS = ("AES256_GCM", "XCHACHA20_POLY1305")
# Backend None: what the machine itself gives a second interpreter, for scale.
CELLS = [(size, backend) for size in SIZES for backend in BACKENDS] + [(0, None)]
CONFIGS = ("1 interpreter", "2 threads, 1 interpreter", "2 interpreters")

# Run in every worker, whatever interpreter it lives in: mint and open until the
# window closes, in batches so that reading the clock costs nothing that shows.
WORKER = """
import time
from sealwrights import Backend, Sealwright

def pairs_in_window(backend, size, start_at, stop_at):
    time.sleep(max(0.0, start_at - time.perf_counter()))
    done = 0
    if backend is None:  # the reference row: a pure Python loop, no module
        while time.perf_counter() < stop_at:
            for _ in range(256):
                sum(range(50))
            done += 256
        return done, time.perf_counter()
    sealwright = Sealwright(getattr(Backend, backend), key=0x0123456789ABCDEF0123456789ABCDEF)
    data = b"x" * size
    batch = 256 if size < 1024 else 8
    while time.perf_counter() < stop_at:
        for _ in range(batch):
            sealwright.decrypt(sealwright.encrypt(data))
        done += batch
    return done, time.perf_counter()
"""


class Workers:
    """The workers of one configuration; run() gives pairs per second."""

    def __init__(self, config):
        self.config = config
        self.namespace = {}
        exec(WORKER, self.namespace)
        self.interps = []
        if config == "2 interpreters":
            self.results = interpreters.create_queue()
            for _ in range(2):
                interp = interpreters.create()
                interp.prepare_main(results=self.results)
                interp.exec(WORKER)
                self.interps.append(interp)

    def close(self):
        for interp in self.interps:
            interp.close()

    def run(self, backend, size, seconds):
        # Every worker waits for the same start, measured on the one monotonic
        # clock all interpreters of the process share.
        start_at = time.perf_counter() + 0.05
        stop_at = start_at + seconds
        args = (backend, size, start_at, stop_at)
        outcomes = []
        if self.config == "1 interpreter":
            outcomes.append(self.namespace["pairs_in_window"](*args))
        elif self.config == "2 threads, 1 interpreter":
            run = lambda: outcomes.append(self.namespace["pairs_in_window"](*args))  # noqa: E731
            threads = [threading.Thread(target=run) for _ in range(2)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        else:
            code = f"results.put(pairs_in_window{args!r})"
            threads = [threading.Thread(target=interp.exec, args=(code,)) for interp in self.interps]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            outcomes = [self.results.get(timeout=60) for _ in self.interps]
        done = sum(pairs for pairs, _ in outcomes)
        return done / (max(end for _, end in outcomes) - start_at)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=1.0, help="length of one window")
    parser.add_argument("--repeats", type=int, default=5, help="windows per cell; the best counts")
    options = parser.parse_args()

    load_before = os.getloadavg()
    workers = {config: Workers(config) for config in CONFIGS}
    best = {}
    try:
        for _ in range(options.repeats):
            for size, backend in CELLS:
                for config in CONFIGS:  # interleaved, so drift hits every column alike
                    rate = workers[config].run(backend, size, options.seconds)
                    key = (size, backend, config)
                    best[key] = max(best.get(key, 0.0), rate)
    finally:
        for group in workers.values():
            group.close()
    load_after = os.getloadavg()

    print(f"# {datetime.date.today()} on {cpu_model()}, {os.cpu_count()} logical CPUs, "
          f"CPython {platform.python_version()}")
    print(f"# mint+open pairs per second (loops of sum(range(50)) in the reference row), best of "
          f"{options.repeats} windows of {options.seconds:g} s; "
          f"load average {load_before[0]:.2f} before, {load_after[0]:.2f} after")
    header = ["payload", "backend", *CONFIGS, "threads / 1", "interpreters / 1"]
    rows = []
    for size, backend in CELLS:
        rates = [best[(size, backend, config)] for config in CONFIGS]
        rows.append([
            "-" if backend is None else "64 B" if size == 64 else f"{size // 1024} KiB",
            "reference: pure Python" if backend is None else backend,
            *(f"{rate:,.0f}" for rate in rates),
            f"{rates[1] / rates[0]:.2f}x",
            f"{rates[2] / rates[0]:.2f}x",
        ])
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    print("| " + " | ".join(cell.ljust(width) for cell, width in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (width + 2) for width in widths) + "|")
    for row in rows:
        print("| " + " | ".join(cell.ljust(width) for cell, width in zip(row, widths)) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
