"""Every success and error path through the module, as calls that can be
repeated. test_leaks.py runs each many times and watches traced memory under the
standard interpreter; run as a script under the debug interpreter, this file
does the same with the interpreter's reference total, prints every path whose
total grew and exits with status 1 if any did.

Only the module and the standard library are used, so the script also runs
where the interpreter has nothing else built for it.
"""

import gc
import os
import sys

from sealwrights import Backend, Sealwright

KEY = 0x0123456789ABCDEF0123456789ABCDEF
KEY_ENV = "SEALWRIGHTS_LEAK_PATHS_KEY"
UNSET_ENV = "SEALWRIGHTS_LEAK_PATHS_UNSET"
LATER = 4_000_000_000
WARM_UP = 50


class Index:
    def __index__(self):
        return LATER


def altered(token):
    """The token with its last Base64 group replaced: still decodable, no longer authentic."""
    return token[:-4] + ("AAAA" if not token.endswith("AAAA") else "BBBB")


def paths():
    """(name, call) pairs; a call either returns or raises an Exception."""
    os.environ[KEY_ENV] = str(KEY)
    os.environ.pop(UNSET_ENV, None)
    aes = Sealwright(Backend.AES256_GCM, key=KEY)
    xchacha = Sealwright(Backend.XCHACHA20_POLY1305, key=KEY)
    token = aes.encrypt(b"hello", expires_at=LATER, purpose="login")
    session = xchacha.encrypt(b"hello")
    expired = aes.encrypt(b"hello", expires_at=1)
    aes_gcm = Backend.AES256_GCM
    return [
        # Constructor
        ("new, direct key", lambda: Sealwright(aes_gcm, key=KEY)),
        ("new, key from the environment", lambda: Sealwright(aes_gcm, key_env=KEY_ENV)),
        ("new, __index__ key", lambda: Sealwright(aes_gcm, key=Index())),
        ("new, no key", lambda: Sealwright(aes_gcm)),
        ("new, both keys", lambda: Sealwright(aes_gcm, key=KEY, key_env=KEY_ENV)),
        ("new, unset variable", lambda: Sealwright(aes_gcm, key_env=UNSET_ENV)),
        ("new, variable name with NUL", lambda: Sealwright(aes_gcm, key_env="A\0B")),
        ("new, key not an int", lambda: Sealwright(aes_gcm, key="1")),
        ("new, negative key", lambda: Sealwright(aes_gcm, key=-1)),
        ("new, key over 128 bits", lambda: Sealwright(aes_gcm, key=2**128)),
        ("new, backend not a Backend", lambda: Sealwright(0, key=KEY)),
        ("new, key_env not a str", lambda: Sealwright(aes_gcm, key_env=b"X")),
        ("new, key_env with a surrogate", lambda: Sealwright(aes_gcm, key_env="\ud800")),
        ("new, no arguments", lambda: Sealwright()),
        ("new, unexpected keyword", lambda: Sealwright(aes_gcm, key=KEY, other=1)),
        ("new, too many positional", lambda: Sealwright(aes_gcm, KEY, None, None)),
        # Backend
        ("Backend repr", lambda: repr(aes_gcm)),
        ("Backend int", lambda: int(aes_gcm)),
        ("Backend == int", lambda: aes_gcm == 0),
        ("Backend != str", lambda: aes_gcm != "AES256_GCM"),
        ("Backend ordering", lambda: aes_gcm < Backend.XCHACHA20_POLY1305),
        # encrypt
        ("encrypt, defaults", lambda: aes.encrypt(b"hello")),
        ("encrypt, every argument", lambda: xchacha.encrypt(b"hello", expires_at=LATER, purpose="p")),
        ("encrypt, __index__ expiry", lambda: aes.encrypt(b"hello", Index())),
        ("encrypt, data not bytes", lambda: aes.encrypt("hello")),
        ("encrypt, expiry not an int", lambda: aes.encrypt(b"hello", "1")),
        ("encrypt, negative expiry", lambda: aes.encrypt(b"hello", -1)),
        ("encrypt, expiry over 64 bits", lambda: aes.encrypt(b"hello", 2**64)),
        ("encrypt, purpose not a str", lambda: aes.encrypt(b"hello", None, b"p")),
        ("encrypt, purpose with a surrogate", lambda: aes.encrypt(b"hello", None, "\udc80")),
        ("encrypt, ill-formed UTF-8", lambda: aes.encrypt(b"ab\xff")),
        ("encrypt, UTF-8 cut short", lambda: aes.encrypt(b"ab\xe2\x82")),
        ("encrypt, plaintext too long", lambda: aes.encrypt(bytes(16385))),
        ("encrypt, zero expiry", lambda: aes.encrypt(b"hello", 0)),
        ("encrypt, empty purpose", lambda: aes.encrypt(b"hello", None, "")),
        ("encrypt, purpose too long", lambda: aes.encrypt(b"hello", None, "p" * 256)),
        ("encrypt, no arguments", lambda: aes.encrypt()),
        ("encrypt, unexpected keyword", lambda: aes.encrypt(b"hello", other=1)),
        ("encrypt, multiple values", lambda: aes.encrypt(b"hello", data=b"hello")),
        # decrypt and decrypt_for
        ("decrypt", lambda: xchacha.decrypt(session)),
        ("decrypt_for", lambda: aes.decrypt_for(token, "login")),
        ("decrypt, token not a str", lambda: aes.decrypt(b"token")),
        ("decrypt_for, purpose not a str", lambda: aes.decrypt_for(token, b"login")),
        ("decrypt, token with a surrogate", lambda: aes.decrypt("\ud800")),
        ("decrypt, too few segments", lambda: aes.decrypt("AAAA.AAAA")),
        ("decrypt, oversized", lambda: aes.decrypt("A" * 32769)),
        ("decrypt, invalid Base64", lambda: aes.decrypt("A.A.A")),
        ("decrypt, other backend's token", lambda: aes.decrypt(session)),
        ("decrypt, tampered", lambda: aes.decrypt_for(altered(token), "login")),
        ("decrypt, expired", lambda: aes.decrypt(expired)),
        ("decrypt, wrong purpose", lambda: aes.decrypt(token)),
        ("decrypt, no arguments", lambda: aes.decrypt()),
        ("decrypt_for, purpose missing", lambda: aes.decrypt_for(token)),
        ("decrypt, unexpected keyword", lambda: aes.decrypt(token=token, other=1)),
    ]


def repeat(call, times):
    for _ in range(times):
        try:
            call()
        except Exception:
            pass


def growth(call, measure, times):
    """How much `measure()` grows over `times` calls, once caches have settled."""
    repeat(call, WARM_UP)
    gc.collect()
    before = measure()
    repeat(call, times)
    gc.collect()
    return measure() - before


def main():
    times = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    leaks = []
    for name, call in paths():
        grew = growth(call, sys.gettotalrefcount, times)
        # One reference kept per call would add `times`; a handful is noise.
        if grew > times // 10:
            leaks.append(f"{name}: reference total grew by {grew} over {times} calls")
    print("\n".join(leaks) if leaks else f"flat over {times} calls on every path")
    return 1 if leaks else 0


if __name__ == "__main__":
    sys.exit(main())
