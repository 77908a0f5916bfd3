#!/bin/bash
# install-windows-deps.sh: install what building and testing the Windows
# library needs on a Debian machine (run as root): the 32-bit MinGW-w64
# compiler, GoogleTest's sources (cross-built with that compiler) and Wine for
# 32-bit programs (i386 packages, so the i386 architecture is enabled first).
# Wine's TLS provider loads the i386 GnuTLS, which wine32 only recommends (and
# recommendations are not installed): it is named here.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# apt_get: apt-get that waits for the package locks (see apt-lock.sh).
source "$HERE/apt-lock.sh"

PKGS=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
      googletest wine wine32:i386 libgnutls30:i386 cmake ninja-build)
need_update=
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi
install_missing "${PKGS[@]}"
# A newly added architecture needs fresh lists even when nothing was missing.
if ((${#MISSING[@]} == 0)) && [[ -n $need_update ]]; then
  apt_get update -q >/dev/null
fi
