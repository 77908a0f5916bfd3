#!/bin/bash
# Sends a prepared message file (the ">#xfr" option) to the loopback Postfix
# with PSendMail (bench/smtp_send_bench.cpp) and, in the same run, the same
# file with curl smtp://... -T, on the plain port and over STARTTLS; prints
# whole-process time and peak memory of each, for several message sizes, so
# that growth with the size shows (the engine streams the file: its memory
# should stay flat).
# Usage: bench/smtp_xfr_compare.sh [SIZE_MB...]   (default: 5 68)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${PELKO_BENCH_BUILD:-$ROOT/build-bench}
SIZES=("$@")
[[ $# -eq 0 ]] && SIZES=(5 68)

[[ -f $BUILD/CMakeCache.txt ]] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pelko smtp_send_bench >/dev/null 2>&1 || { echo "build failed: cmake --build $BUILD" >&2; exit 1; }

BENCH_NAME=smtp-xfr-bench
. "$ROOT/bench/peers_common.sh"
PLAIN=$(env_of SMTP_PORT)
TLS=$(env_of SMTP_STARTTLS_PORT)
CA=$(env_of TLS_CA_FILE)
export PELKO_CA_FILE=$CA

# A prepared message of about SIZE MB: a head, then Base64-like lines.
prepare() {
  python3 - "$1" "$2" <<'PY'
import base64, os, sys
path, mb = sys.argv[1], int(sys.argv[2])
with open(path, "wb") as f:
    f.write(b"From: Bench <bench@example.org>\r\nTo: someone@example.org\r\nSubject: prepared\r\n"
            b"Message-ID: <1@example.org>\r\nMIME-Version: 1.0\r\n\r\n")
    block = base64.encodebytes(os.urandom(57 * 18000)).replace(b"\n", b"\r\n")
    for _ in range(max(1, mb * 1024 * 1024 // len(block))):
        f.write(block)
PY
}

printf '%-8s %-10s %-14s %10s %12s\n' "size" "link" "sender" "seconds" "peak KiB"
count=0
for mb in "${SIZES[@]}"; do
  file=$WORK/prepared-$mb.eml
  prepare "$file" "$mb"
  for link in plain starttls; do
    if [[ $link == plain ]]; then server="127.0.0.1:$PLAIN:120"; url="smtp://127.0.0.1:$PLAIN"; tls=()
    else server="localhost:$TLS:120:starttls"; url="smtp://localhost:$TLS"; tls=(--ssl-reqd --cacert "$CA"); fi
    read -r secs rss < <(measure "$BUILD/bench/smtp_send_bench" "$server" \
        "xfr-$mb-$link@smtp.test"$'\t'">#xfr $file" "bench@example.org" "")
    printf '%-8s %-10s %-14s %10s %12s\n' "${mb} MB" "$link" "PSendMail" "$secs" "$rss"
    delivered $((++count))
    read -r secs rss < <(measure curl -sS "${tls[@]}" "$url" --mail-from bench@example.org \
        --mail-rcpt "curl-$mb-$link@smtp.test" -T "$file")
    printf '%-8s %-10s %-14s %10s %12s\n' "${mb} MB" "$link" "curl -T" "$secs" "$rss"
    delivered $((++count))
  done
  rm -f "$file"
done
