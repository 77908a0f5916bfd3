#!/bin/bash
# TLS transfers beside curl in the same run, against the loopback servers'
# TLS ports (tests/peers, certificates of a test CA made at start): a mail
# with a large attachment over STARTTLS (PSendMail against curl --ssl-reqd),
# 255 messages of 100 KB over implicit TLS (pelko pop3 SAVEALL against curl
# pop3s://), and a large file stored and retrieved over explicit FTPS
# (pelko ftp against curl --ssl-reqd).  Prints whole-process time and peak
# memory of each.
# Usage: bench/tls_compare.sh [SMTP_MB [FTP_MB]]   (default: 50 200)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${PELKO_BENCH_BUILD:-$ROOT/build-bench}
SMTP_MB=${1:-50}
FTP_MB=${2:-200}

[[ -f $BUILD/CMakeCache.txt ]] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pelko pelko_cli smtp_send_bench >/dev/null 2>&1 || { echo "build failed: cmake --build $BUILD" >&2; exit 1; }

BENCH_NAME=tls-bench
. "$ROOT/bench/peers_common.sh"
CA=$(env_of TLS_CA_FILE)
export PELKO_CA_FILE=$CA
row() { printf '%-26s %-26s %10s %12s\n' "$@"; }
row "transfer" "client" "seconds" "peak KiB"

# --- SMTP over STARTTLS ---
PORT=$(env_of SMTP_STARTTLS_PORT)
file=$WORK/attachment.bin saves=$WORK/saved
head -c $((SMTP_MB * 1024 * 1024)) /dev/urandom >"$file"
mkdir -p "$saves"
read -r secs rss < <(measure "$BUILD/bench/smtp_send_bench" "localhost:$PORT:120:starttls" \
    "bench@smtp.test"$'\t'">#save $saves" "bench@example.org" "$file")
row "SMTP $SMTP_MB MB STARTTLS" "PSendMail" "$secs" "$rss"
delivered 1
copy=$(ls "$saves"/*.txt | head -1)
read -r secs rss < <(measure curl -sS --ssl-reqd --cacert "$CA" "smtp://localhost:$PORT" \
    --mail-from bench@example.org --mail-rcpt curl@smtp.test -T "$copy")
row "SMTP $SMTP_MB MB STARTTLS" "curl --ssl-reqd" "$secs" "$rss"
delivered 2
rm -f "$file" "$copy"

# --- POP3 over implicit TLS ---
PORT=$(env_of POP3_TLS_PORT)
printf 'many:{PLAIN}many-pass::::::\n' >>"$PEERS/dovecot/users"
sleep 1.1
python3 - "$WORK/100k.eml" <<'PY'
import sys
line = b"0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\r\n"
with open(sys.argv[1], "wb") as f:
    f.write(b"From: bench@example.org\r\nSubject: bench\r\n\r\n" + line * (102400 // len(line)))
PY
files=()
for ((i = 0; i < 255; i++)); do files+=("$WORK/100k.eml"); done
"$ROOT/tests/peers/pop3-put.sh" "$PEERS" many "${files[@]}"
mkdir -p "$WORK/ours" "$WORK/theirs"
read -r secs rss < <(measure "$BUILD/pelko" pop3 --no-progress --tls --server "localhost:$PORT:120" \
    --user many --password many-pass SAVEALL "$WORK/ours")
row "POP3 255 x 100 KB TLS" "pelko pop3 --tls" "$secs" "$rss"
read -r secs rss < <(measure curl -sS --cacert "$CA" -u many:many-pass "pop3s://localhost:$PORT/[1-255]" \
    -o "$WORK/theirs/#1")
row "POP3 255 x 100 KB TLS" "curl pop3s://" "$secs" "$rss"
(( $(ls "$WORK/ours" | wc -l) == 255 )) || { echo "pelko saved $(ls "$WORK/ours" | wc -l) of 255" >&2; exit 1; }
rm -rf "$WORK/ours" "$WORK/theirs"

# --- FTPS (AUTH TLS, PROT P), passive, type I ---
PORT=$(env_of FTP_STARTTLS_PORT) FUSER=$(env_of FTP_USER) FPASS=$(env_of FTP_PASS)
head -c $((FTP_MB * 1000000)) /dev/urandom >"$WORK/data.bin"
chmod a+r "$WORK/data.bin"
ftp() { PELKO_FTP_PASSWORD=$FPASS measure "$BUILD/pelko" ftp --no-progress --starttls \
          --server "localhost:$PORT" --user "$FUSER" --timeout 120 pasv "$@"; }
read -r secs rss < <(ftp put "$WORK/data.bin" bench-pelko.bin)
row "FTPS STOR $FTP_MB MB" "pelko ftp --starttls" "$secs" "$rss"
read -r secs rss < <(measure curl -sS --ssl-reqd --cacert "$CA" -u "$FUSER:$FPASS" -T "$WORK/data.bin" \
    "ftp://localhost:$PORT/bench-curl.bin")
row "FTPS STOR $FTP_MB MB" "curl --ssl-reqd" "$secs" "$rss"
read -r secs rss < <(ftp get bench-pelko.bin "$WORK/pelko.back")
row "FTPS RETR $FTP_MB MB" "pelko ftp --starttls" "$secs" "$rss"
read -r secs rss < <(measure curl -sS --ssl-reqd --cacert "$CA" -u "$FUSER:$FPASS" -o "$WORK/curl.back" \
    "ftp://localhost:$PORT/bench-curl.bin")
row "FTPS RETR $FTP_MB MB" "curl --ssl-reqd" "$secs" "$rss"
cmp -s "$WORK/data.bin" "$WORK/pelko.back" || { echo "pelko's copy differs" >&2; exit 1; }
cmp -s "$WORK/data.bin" "$WORK/curl.back" || { echo "curl's copy differs" >&2; exit 1; }
