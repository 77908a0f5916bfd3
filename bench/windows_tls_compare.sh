#!/bin/bash
# TLS from the Windows library under Wine beside the Linux library, in the
# same run against the same loopback servers (tests/peers): a mail with a
# large attachment over STARTTLS and a large file retrieved over explicit
# FTPS (from the vsftpd without session reuse, which both can use).  The
# Windows side is pelko.exe of the Windows build (Schannel, Wine's GnuTLS
# underneath), the Linux side the pelko tool (OpenSSL).  Prints
# whole-process time and peak memory of each, and Wine's start-up alone.
# Usage: bench/windows_tls_compare.sh [SMTP_MB [FTP_MB]]   (default: 50 200)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${PELKO_BENCH_BUILD:-$ROOT/build-bench}
WIN_BUILD=${PELKO_WIN_BUILD:-$ROOT/build-win32}
SMTP_MB=${1:-50}
FTP_MB=${2:-200}

[[ -f $BUILD/CMakeCache.txt ]] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pelko pelko_cli >/dev/null 2>&1 || { echo "build failed: cmake --build $BUILD" >&2; exit 1; }
[[ -f $WIN_BUILD/pelko.exe ]] || { echo "no $WIN_BUILD/pelko.exe: run make windows" >&2; exit 1; }

BENCH_NAME=windows-tls-bench
. "$ROOT/bench/peers_common.sh"
CA=$(env_of TLS_CA_FILE)
row() { printf '%-24s %-22s %10s %12s\n' "$@"; }
windows() { "$ROOT/tests/windows/wine_run.sh" "$WIN_BUILD" "$WIN_BUILD/pelko.exe" "$@"; }
row "transfer" "client" "seconds" "peak KiB"
windows version >/dev/null  # the Wine prefix is made before anything is timed
read -r secs rss < <(measure "$ROOT/tests/windows/wine_run.sh" "$WIN_BUILD" "$WIN_BUILD/pelko.exe" version)
row "Wine start-up" "pelko.exe version" "$secs" "$rss"

# --- SMTP over STARTTLS ---
PORT=$(env_of SMTP_STARTTLS_PORT)
head -c $((SMTP_MB * 1024 * 1024)) /dev/urandom >"$WORK/attachment.bin"
n=0
for side in linux windows; do
  read -r secs rss < <(measure "$ROOT/bench/windows_tls_run.sh" "$side" "$BUILD" "$WIN_BUILD" send \
      --server "localhost:$PORT:120" --starttls --ca-file "$CA" --to "bench-$side@smtp.test" \
      --from bench@example.org --subject bench --body attached --file "$WORK/attachment.bin")
  n=$((n + 1)); delivered $n
  row "SMTP $SMTP_MB MB STARTTLS" "$side" "$secs" "$rss"
done

# --- FTPS (AUTH TLS, PROT P), passive, type I ---
PORT=$(env_of FTP_STARTTLS_NOREUSE_PORT) FUSER=$(env_of FTP_USER) FPASS=$(env_of FTP_PASS)
head -c $((FTP_MB * 1000000)) /dev/urandom >"$(env_of FTP_ROOT)/bench.bin"
chmod a+r "$(env_of FTP_ROOT)/bench.bin"
for side in linux windows; do
  read -r secs rss < <(PELKO_FTP_PASSWORD=$FPASS measure "$ROOT/bench/windows_tls_run.sh" "$side" "$BUILD" \
      "$WIN_BUILD" ftp --no-progress --starttls --ca-file "$CA" --server "localhost:$PORT" --user "$FUSER" \
      --timeout 120 pasv get bench.bin "$WORK/$side.back")
  row "FTPS RETR $FTP_MB MB" "$side" "$secs" "$rss"
  cmp -s "$(env_of FTP_ROOT)/bench.bin" "$WORK/$side.back" || { echo "the $side copy differs" >&2; exit 1; }
  rm -f "$WORK/$side.back"
done
