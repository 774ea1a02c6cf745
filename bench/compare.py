"""Side-by-side cost of minting and opening a token, sealwrights against the
libraries a Python developer would otherwise reach for, in one process and one
run: best of several interleaved repeats, in ns per call, with peer/ours ratios.

    tools/bench [--repeats N] [--json PATH]
"""

import argparse
import base64
import datetime
import hashlib
import json
import os
import platform
import struct
import sys
import time
import timeit

from sealwrights import Backend, Sealwright

KEY = 0x0123456789ABCDEF0123456789ABCDEF
SIZES = (0, 64, 1024, 16384)
PURPOSE = b"session"


def backend_key(label: bytes) -> bytes:
    return hashlib.sha256(KEY.to_bytes(16, "big") + label).digest()


def context(expires_at: int, purpose: bytes = PURPOSE) -> bytes:
    return struct.pack(">BQB", 1, expires_at, len(purpose)) + purpose


def parse_context(raw: bytes):
    version, expires_at, size = struct.unpack_from(">BQB", raw)
    purpose = raw[10:]
    if version != 1 or len(purpose) != size:
        raise ValueError("invalid token")
    return expires_at, purpose


def hand_assembled(seal, open_, nonce_size):
    """The same token format written in Python around a primitive's one-shot API."""
    b64e, b64d = base64.urlsafe_b64encode, base64.urlsafe_b64decode

    def mint(data, expires_at):
        nonce = os.urandom(nonce_size)
        aad = context(expires_at)
        return b".".join((b64e(nonce), b64e(aad), b64e(seal(nonce, data, aad)))).decode()

    def open_token(token):
        nonce, aad, sealed = (b64d(part) for part in token.encode().split(b".", 2))
        plaintext = open_(nonce, sealed, aad)
        expires_at, purpose = parse_context(aad)
        if purpose != PURPOSE:
            raise ValueError("token was not minted for the expected purpose")
        if expires_at and time.time() >= expires_at:
            raise ValueError("token has expired")
        plaintext.decode()
        return plaintext

    return mint, open_token


def contenders():
    """(name, mint(data, expires_at) -> token, open(token) -> bytes), ours first."""
    found = []
    for backend, label in ((Backend.AES256_GCM, "aes"), (Backend.XCHACHA20_POLY1305, "xchacha")):
        sealwright = Sealwright(backend, key=KEY)
        # The methods themselves, called as a user calls them: encrypt(data, expires_at).
        found.append((f"sealwrights {label}", sealwright.encrypt, sealwright.decrypt))
    try:
        from cryptography.fernet import Fernet
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM

        fernet = Fernet(base64.urlsafe_b64encode(backend_key(b"fernet")))
        found.append(("fernet", lambda d, e: fernet.encrypt(d).decode(), lambda t: fernet.decrypt(t)))
        aesgcm = AESGCM(backend_key(b"aes256gcm"))
        found.append(("python aesgcm+base64", *hand_assembled(aesgcm.encrypt, aesgcm.decrypt, 12)))
    except ImportError:
        print("cryptography is not installed: Fernet and AESGCM skipped", file=sys.stderr)
    try:
        from nacl.bindings import (
            crypto_aead_xchacha20poly1305_ietf_decrypt as xc_open,
            crypto_aead_xchacha20poly1305_ietf_encrypt as xc_seal,
        )

        key = backend_key(b"xchacha20poly1305")
        found.append((
            "python pynacl xchacha+base64",
            *hand_assembled(lambda n, d, a: xc_seal(d, a, n, key), lambda n, s, a: xc_open(s, a, n, key), 24),
        ))
    except ImportError:
        print("PyNaCl is not installed: hand-assembled XChaCha20-Poly1305 skipped", file=sys.stderr)
    try:
        from itsdangerous import URLSafeTimedSerializer

        signer = URLSafeTimedSerializer(backend_key(b"itsdangerous"), salt=PURPOSE)
        found.append((
            "itsdangerous (signs only)",
            lambda d, e: signer.dumps(d.decode()),
            lambda t: signer.loads(t, max_age=3600).encode(),
        ))
    except ImportError:
        print("itsdangerous is not installed: skipped", file=sys.stderr)
    try:
        from jwcrypto import jwe, jwk

        jwe_key = jwk.JWK(kty="oct", k=base64.urlsafe_b64encode(backend_key(b"jwe")).rstrip(b"=").decode())
        header = json.dumps({"alg": "dir", "enc": "A256GCM"})

        def jwe_mint(data, expires_at):
            token = jwe.JWE(data, header)
            token.add_recipient(jwe_key)
            return token.serialize(compact=True)

        def jwe_open(text):
            token = jwe.JWE()
            token.deserialize(text, key=jwe_key)
            return token.payload

        found.append(("jwcrypto jwe dir+A256GCM", jwe_mint, jwe_open))
    except ImportError:
        print("jwcrypto is not installed: skipped", file=sys.stderr)
    return found


def ns_per_call(function, args, budget_s=0.02):
    """Calls per loop sized so one loop takes about `budget_s`; ns per call.

    The loop is timeit's: the call is compiled as written, f(a0, a1), so no
    argument unpacking is counted. The collector stays on, as in service.
    """
    names = [f"a{i}" for i in range(len(args))]
    timer = timeit.Timer(f"f({', '.join(names)})", "import gc; gc.enable()",
                         globals={"f": function, **dict(zip(names, args))})
    loops = 1
    while True:
        elapsed = timer.timeit(loops)
        if elapsed > budget_s or loops >= 1 << 20:
            return elapsed * 1e9 / loops
        loops *= 2


def measure(repeats):
    expires_at = int(time.time()) + 3600
    found = contenders()
    best = {}
    for size in SIZES:
        data = (b"0123456789abcdef" * (size // 16 + 1))[:size]
        tokens = {}
        for name, mint, open_ in found:
            try:
                token = mint(data, expires_at)
                if open_(token) == data:
                    tokens[name] = token
                    continue
            except Exception as error:  # a peer that cannot carry this payload
                print(f"{name} skipped at {size} bytes: {error!r:.80}", file=sys.stderr)
        for _ in range(repeats):  # interleaved, so drift hits every contender alike
            for name, mint, open_ in found:
                if name not in tokens:
                    continue
                for op, function, args in (("mint", mint, (data, expires_at)), ("open", open_, (tokens[name],))):
                    value = ns_per_call(function, args)
                    key = (name, size, op)
                    best[key] = min(best.get(key, value), value)
    return [name for name, _, _ in found], best


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def report(names, best, path):
    ours_for = {"aes": "sealwrights aes", "xchacha": "sealwrights xchacha"}
    print(f"# {datetime.date.today()} on {cpu_model()}, CPython {platform.python_version()}")
    print("# ns per call, best of the repeats; ratio = peer / sealwrights (same backend family)")
    header = f"{'contender':32} {'bytes':>6} {'mint ns':>10} {'open ns':>10} {'mint x':>8} {'open x':>8}"
    print(header)
    print("-" * len(header))
    rows = []
    for size in SIZES:
        for name in names:
            if (name, size, "mint") not in best:
                continue
            reference = ours_for["xchacha" if "xchacha" in name else "aes"]
            mint, open_ = best[(name, size, "mint")], best[(name, size, "open")]
            ratio_mint = mint / best[(reference, size, "mint")]
            ratio_open = open_ / best[(reference, size, "open")]
            print(f"{name:32} {size:6d} {mint:10.0f} {open_:10.0f} {ratio_mint:8.1f} {ratio_open:8.1f}")
            rows.append({"contender": name, "bytes": size, "mint_ns": mint, "open_ns": open_,
                         "mint_ratio": ratio_mint, "open_ratio": ratio_open})
        print()
    if path:
        with open(path, "w") as out:
            json.dump({"date": str(datetime.date.today()), "cpu": cpu_model(),
                       "python": platform.python_version(), "rows": rows}, out, indent=1)
        print(f"written to {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--json", default="build/compare.json")
    args = parser.parse_args()
    names, best = measure(args.repeats)
    report(names, best, args.json)


if __name__ == "__main__":
    main()
