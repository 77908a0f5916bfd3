#!/bin/bash
# install-deps.sh: install what building and testing the engine needs on a
# Debian machine (run as root): the toolchain, GoogleTest, Python for the
# independent checks, and the real SMTP, POP3 and FTP servers the tests use.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# apt_get: apt-get that waits for the package locks (see apt-lock.sh).
source "$HERE/apt-lock.sh"

PKGS=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev python3 curl
      clang libclang-rt-14-dev mpack s-nail dpkg-dev file man-db libssl-dev openssl)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -q >/dev/null
  apt_get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi
# The apt lists are fresh now (or were not needed): the peers' installer may skip its update.
SKIP_APT_UPDATE=${missing:+1} "$HERE/../tests/peers/install.sh"
