"""The /dev/urandom fallback, used where getrandom(2) is missing, in a child
interpreter whose getrandom is made to fail with ENOSYS. The application then
closes every descriptor it did not open, as daemons do, and may reuse the random
device's descriptor number for a file of its own: the nonces must still come
from the device, and the application's file must not be touched."""

import base64
import json

import pytest

CHILD = r"""
import base64, json, os, sys
from sealwrights import Backend, Sealwright

reuse, backend, path = sys.argv[1], sys.argv[2], sys.argv[3]
sealwright = Sealwright(getattr(Backend, backend), key=7)

def on_urandom():
    found = set()
    for name in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{name}") == "/dev/urandom":
                found.add(int(name))
        except OSError:
            pass
    return found

before = on_urandom()
sealwright.encrypt(b"first")
opened = on_urandom() - before
# Proves the fallback is in use: the first seal opened the device.
assert len(opened) == 1, f"the first seal opened {opened} on /dev/urandom"
number = opened.pop()

os.closerange(3, 4096)
if reuse != "closed":
    fd = os.open("/dev/zero" if reuse == "dev_zero" else path, os.O_RDONLY)
    if fd != number:
        os.dup2(fd, number)
        os.close(fd)

tokens = [sealwright.encrypt(b"attack at dawn") for _ in range(8)]
assert all(sealwright.decrypt(token) == b"attack at dawn" for token in tokens)
offset = None if reuse == "closed" else os.lseek(number, 0, os.SEEK_CUR)
print(json.dumps({"tokens": tokens, "offset": offset}))
"""

APPLICATION_DATA = b"the application's own file\n" * 200


@pytest.mark.parametrize("backend, nonce_size", [("AES256_GCM", 12), ("XCHACHA20_POLY1305", 24)])
@pytest.mark.parametrize("reuse", ["closed", "dev_zero", "regular_file"])
def test_nonces_stay_fresh_when_the_descriptor_is_closed_or_reused(run_with_shim, tmp_path, reuse, backend,
                                                                    nonce_size):
    data = tmp_path / "application-data"
    data.write_bytes(APPLICATION_DATA)
    child = run_with_shim("no_getrandom", CHILD, reuse, backend, data)
    assert child.returncode == 0, child.stderr
    result = json.loads(child.stdout)

    nonces = [base64.urlsafe_b64decode(token.split(".")[0]) for token in result["tokens"]]
    assert all(len(nonce) == nonce_size for nonce in nonces)
    assert len(set(nonces)) == len(nonces), "a nonce repeated"
    assert all(any(nonce) for nonce in nonces), "an all-zero nonce"
    assert not any(nonce in APPLICATION_DATA for nonce in nonces)
    if reuse != "closed":
        assert result["offset"] == 0, "the application's file offset moved"
