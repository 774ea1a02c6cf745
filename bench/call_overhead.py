"""What the Python call adds to a 64-byte AES-256-GCM mint: Sealwright.encrypt
timed from Python against the C++ library's own seal, in one run, alternating
the two so that drift hits both, best of the rounds.

    python bench/call_overhead.py [--bench build/bench/sealwright_bench] [--rounds 5]

The C++ rows come from the Google Benchmark binary (build it as the README's
Performance section shows): Seal/aes/string/64 allocates its result as the
Python call does, Seal/aes/buffer/64 reuses one. The last row is the
interpreter's own share, measured without us: a call to a C method that returns
a new str as long as the token (bytes.decode of the token's bytes).
"""

import argparse
import json
import subprocess
import sys
import time
import timeit

from sealwrights import Backend, Sealwright

ROWS = ("Seal/aes/string/64", "Seal/aes/buffer/64")


def python_ns(statement, namespace, number=200_000):
    return min(timeit.repeat(statement, globals=namespace, number=number, repeat=5)) / number * 1e9


def cpp_ns(binary):
    filter_ = "^(" + "|".join(ROWS) + ")$"
    out = subprocess.run(
        [binary, f"--benchmark_filter={filter_}", "--benchmark_min_time=0.2s",
         "--benchmark_repetitions=3", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    best = {}
    for row in json.loads(out)["benchmarks"]:
        if row.get("run_type") == "iteration" and row["run_name"] in ROWS:
            best[row["run_name"]] = min(best.get(row["run_name"], float("inf")), row["real_time"])
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", default="build/bench/sealwright_bench")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    sealwright = Sealwright(Backend.AES256_GCM, key=0x0123456789ABCDEF0123456789ABCDEF)
    data = b"0123456789abcdef" * 4
    expires_at = int(time.time()) + 3600
    token_bytes = sealwright.encrypt(data, expires_at).encode()
    namespace = {"encrypt": sealwright.encrypt, "data": data, "expires_at": expires_at,
                 "decode": token_bytes.decode}

    best = {"python": float("inf"), "interpreter": float("inf")}
    for _ in range(args.rounds):
        best["python"] = min(best["python"], python_ns("encrypt(data, expires_at)", namespace))
        best["interpreter"] = min(best["interpreter"], python_ns("decode()", namespace))
        for row, ns in cpp_ns(args.bench).items():
            best[row] = min(best.get(row, float("inf")), ns)

    print(f"# 64-byte AES-256-GCM mint, ns per call, best of {args.rounds} alternating rounds")
    print(f"{'Python: Sealwright.encrypt(data, expires_at)':46} {best['python']:7.1f}")
    for row in ROWS:
        print(f"{'C++: ' + row:46} {best[row]:7.1f}   Python / C++ = {best['python'] / best[row]:.2f}")
    print(f"{'interpreter: a C method returning a new str':46} {best['interpreter']:7.1f}"
          f"   ({len(token_bytes)} characters, bytes.decode)")


if __name__ == "__main__":
    sys.exit(main())
