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
install_missing "${PKGS[@]}"
# The apt lists are fresh now (or were not needed): the peers' installer may skip its update.
SKIP_APT_UPDATE=${MISSING:+1} "$HERE/../tests/peers/install.sh"
"$HERE/install-node-deps.sh"
