#!/bin/bash
# Installs the engine from BUILD into a temporary prefix and uses it from
# outside the source tree, as a developer on another project would: a C
# program through pkg-config, a C++ program through find_package(Pelko), a
# Python program through ctypes; then checks the exported symbols against the
# public headers, the Debian package's contents, the manual page and the
# bash completion.
set -euo pipefail
BUILD=$1
SOURCE=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pelko-install.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# A clean shell: nothing of the build's environment leaks into the callers.
clean() { env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$WORK" "$@"; }

cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
libdir=$(cd "$PREFIX" && dirname "$(find . -name 'libpelko.so.1' | head -1)")
libdir=$PREFIX/${libdir#./}

# The versioned library and its links, the headers, the tool and the metadata.
for f in "$libdir/libpelko.so" "$libdir/libpelko.so.1" include/pelko.h include/pelko_host.h bin/pelko bin/Mavlet.exe bin/Mavlet \
         "$libdir/pkgconfig/pelko.pc" "$libdir/cmake/Pelko/PelkoConfig.cmake" \
         "$libdir/cmake/Pelko/PelkoConfigVersion.cmake" share/man/man1/pelko.1 \
         share/bash-completion/completions/pelko; do
  [[ $f == /* ]] || f=$PREFIX/$f
  [ -e "$f" ] || fail "installed file missing: ${f#$PREFIX/}"
done
soname=$(readelf -d "$libdir/libpelko.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libpelko.so.1 ] && pass "SONAME $soname" || fail "SONAME is '$soname'"
[ -L "$libdir/libpelko.so" ] && [ -L "$libdir/libpelko.so.1" ] || fail "libpelko.so and .so.1 are not links"
# The companion under the name SendMailEx starts, runnable from the prefix.
[ "$(readlink "$PREFIX/bin/Mavlet")" = Mavlet.exe ] || fail "bin/Mavlet is not a link to Mavlet.exe"
usage=$(clean "$PREFIX/bin/Mavlet.exe" 2>&1 || true)
[[ $usage == "usage: Mavlet.exe "* ]] && pass "installed companion runs" || fail "installed companion printed '$usage'"
clean "$PREFIX/bin/pelko" version | grep -q '^PELKO.DLL = ' && pass "installed tool runs without LD_LIBRARY_PATH" \
  || fail "installed tool does not run"

# C through pkg-config.
mkdir -p "$WORK/c" && cd "$WORK/c"
cat > hello.c <<'C'
#include <pelko.h>
#include <stdio.h>
#include <string.h>
int main(void) {
    char out[64];
    int n = PBase64(0, "pelko", 5, out, sizeof out);
    printf("%s %.*s\n", strncmp(PelkoVersion(), "PELKO.DLL = ", 12) == 0 ? "version-ok" : "version-bad", n, out);
    return 0;
}
C
pc="PKG_CONFIG_PATH=$libdir/pkgconfig"
flags=$(clean env "$pc" pkg-config --cflags --libs pelko)
clean cc -Wall -Werror hello.c $flags -o hello
out=$(clean env LD_LIBRARY_PATH="$libdir" ./hello)
[ "$out" = "version-ok cGVsa28=" ] && pass "C program through pkg-config" || fail "C program printed '$out'"
[ "$(clean env "$pc" pkg-config --modversion pelko)" = "$(sed -n 's/^Version: //p' "$libdir/pkgconfig/pelko.pc")" ] \
  || fail "pkg-config --modversion"

# C++ through find_package(Pelko) and the imported target Pelko::pelko.
mkdir -p "$WORK/cxx" && cd "$WORK/cxx"
cat > CMakeLists.txt <<'CM'
cmake_minimum_required(VERSION 3.20)
project(caller CXX)
find_package(Pelko 1 REQUIRED)
add_executable(caller caller.cpp)
target_link_libraries(caller PRIVATE Pelko::pelko)
CM
cat > caller.cpp <<'CPP'
#include <pelko.h>
#include <cstdio>
int main() {
    PCStr s;
    s.AddStr("report.txt|text/plain");
    char* type = s.Find('|');
    std::printf("%s %s\n", s.GetBuffer(), type);
}
CPP
clean cmake -S . -B b -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
clean cmake --build b >/dev/null
out=$(clean ./b/caller)
[ "$out" = "report.txt text/plain" ] && pass "C++ program through find_package(Pelko)" \
  || fail "C++ program printed '$out'"

# Python through ctypes, finding the library by name.
out=$(clean env LD_LIBRARY_PATH="$libdir" python3 - <<'PY'
import ctypes, ctypes.util
name = ctypes.util.find_library("pelko")
lib = ctypes.CDLL(name)
lib.PelkoVersion.restype = ctypes.c_char_p
buf = ctypes.create_string_buffer(64)
n = lib.PBase64(1, b"cGVsa28=", 8, buf, 64)
print(name, lib.PelkoVersion().startswith(b"PELKO.DLL = "), buf.raw[:n].decode())
PY
)
[[ $out == libpelko.so* && $out == *" True pelko" ]] && pass "Python ctypes finds $out" \
  || fail "Python ctypes printed '$out'"

# Only what the public headers declare is exported: the P*/Pelko* C entries,
# the host entries and the members of the two classes.
headers=$(cat "$PREFIX"/include/*.h)
exported=$(nm -D --defined-only "$libdir/libpelko.so.1" | awk '{print $3}' | c++filt)
while read -r sym; do
  [ -n "$sym" ] || continue
  case $sym in
    PCStr::*|PSocket::*)
      member=${sym#*::}; member=${member%%(*}; member=${member#\~}
      grep -qF -- "$member" <<<"$headers" || fail "exported member not in the header: $sym" ;;
    *::*|*\(*) fail "internal C++ symbol exported: $sym" ;;
    *) grep -Eq "\b$sym\s*\(" <<<"$headers" || fail "exported symbol not declared in the headers: $sym" ;;
  esac
done <<<"$exported"
for entry in $(grep -hv '#define' "$PREFIX"/include/*.h | grep -oE 'PELKO_API[^;(]*\b[A-Za-z_][A-Za-z0-9_]*\s*\(' |
               sed -E 's/.*\b([A-Za-z_][A-Za-z0-9_]*)\s*\($/\1/'); do
  grep -qx "$entry" <<<"$exported" || fail "declared entry not exported: $entry"
done
pass "exported symbols match the headers ($(wc -l <<<"$exported") symbols)"

# The manual page renders without warnings; completion offers the commands.
warn=$(MANWIDTH=80 man --warnings -l "$PREFIX/share/man/man1/pelko.1" 2>&1 >/dev/null || true)
[ -z "$warn" ] && pass "manual page renders cleanly" || fail "man -l warns: $warn"
words=$(bash -c 'source "$1"; COMP_WORDS=(pelko s); COMP_CWORD=1; _pelko; echo "${COMPREPLY[*]}"' _ \
        "$PREFIX/share/bash-completion/completions/pelko")
[[ $words == *send* && $words == *sort* ]] && pass "completion offers '$words'" || fail "completion gave '$words'"
words=$(bash -c 'source "$1"; COMP_WORDS=("$2" sort --de); COMP_CWORD=2; _pelko; echo "${COMPREPLY[*]}"' _ \
        "$PREFIX/share/bash-completion/completions/pelko" "$PREFIX/bin/pelko")
[ "$words" = "--delete --desc" ] && pass "completion offers the options '$words'" || fail "option completion gave '$words'"

# The Debian package: its files, under /usr, and its run-time dependencies.
(cd "$BUILD" && cpack -G DEB -B "$WORK/package" >/dev/null 2>&1)
deb=$(ls "$WORK"/package/pelko_*.deb)
dpkg-deb -x "$deb" "$WORK/root"
for f in usr/bin/pelko usr/bin/Mavlet.exe usr/bin/Mavlet usr/include/pelko.h usr/include/pelko_host.h usr/share/man/man1/pelko.1; do
  [ -e "$WORK/root/$f" ] || fail "package lacks /$f"
done
[ "$(readlink "$WORK/root/usr/bin/Mavlet")" = Mavlet.exe ] || fail "the package's /usr/bin/Mavlet is not a link"
ls "$WORK"/root/usr/lib/libpelko.so.1 "$WORK"/root/usr/lib/*/libpelko.so.1 >/dev/null 2>&1 \
  || ls "$WORK"/root/usr/lib*/libpelko.so.1 >/dev/null 2>&1 || fail "package lacks libpelko.so.1"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libstdc++6* ]] && pass "package depends on: $depends" \
  || fail "package Depends is '$depends'"

if ((failures)); then echo "$failures failed"; exit 1; fi
echo "all passed"
