#!/usr/bin/env bash
# Checks, from the host, what README.md's "Use it" promises of tools/devroot:
# the venv's tools first on PATH, the calling directory at its own path,
# SEALWRIGHTS_* and --env variables passed through, nothing else of the host's.
# Run by .ci/run after tools/test (which leaves the venv built).
set -euo pipefail
devroot=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tools/devroot
app=$(mktemp -d /tmp/sealwrights-app.XXXXXX)
trap 'rm -rf "$app"' EXIT
cat >"$app/app.py" <<'PY'
import os
import sys

import sealwrights

print(sys.prefix)
print(os.getcwd())
for name in ("SEALWRIGHTS_KEY", "FORWARDED", "SET_HERE", "HOST_ONLY"):
    print(f"{name}={os.environ.get(name, '-')}")
print(sealwrights.Sealwright(sealwrights.Backend.AES256_GCM, key_env="SEALWRIGHTS_KEY"))
PY

fail() {
  echo "devroot_shell: $*" >&2
  exit 1
}

cd "$app"
key=$("$devroot" sealwrights keygen)
[[ $key =~ ^[0-9]+$ ]] || fail "sealwrights keygen printed '$key'"
out=$(SEALWRIGHTS_KEY=$key FORWARDED=yes HOST_ONLY=leak \
  "$devroot" --env FORWARDED --env SET_HERE=1 python "$app/app.py")
expected="/src/build/root-venv
$app
SEALWRIGHTS_KEY=$key
FORWARDED=yes
SET_HERE=1
HOST_ONLY=-"
[ "$(printf '%s\n' "$out" | head -6)" = "$expected" ] || fail "got:
$out
expected:
$expected"

tools=$("$devroot" bash -c 'for tool in python pip sealwrights pytest mypy; do command -v "$tool"; done')
for tool in python pip sealwrights pytest mypy; do
  grep -q -x "/src/build/root-venv/bin/$tool" <<<"$tools" || fail "$tool is not the venv's: $tools"
done
"$devroot" mypy --version >/dev/null
"$devroot" pytest --version >/dev/null
echo "devroot_shell: the shell, the calling directory and the environment are as documented"
