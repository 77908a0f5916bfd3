#!/bin/sh
# FTP transfer rates beside curl in the same run: a 200 MB file stored and
# retrieved in passive mode, type I, against a vsftpd of our own on 127.0.0.1
# (started here with tests/peers/start.sh and stopped afterwards).
#
#   bench/ftp_compare.sh [MB]     (default 200; build in build-bench-ftp)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
mb=${1:-200}
build=$root/build-bench-ftp
peers=/tmp/pelko-ftp-bench-$$
work=$(mktemp -d "${TMPDIR:-/tmp}/pelko-ftp-bench.XXXXXX")
cleanup() { "$root/tests/peers/stop.sh" "$peers" >/dev/null 2>&1 || true; rm -rf "$work" "$peers"; }
trap cleanup EXIT INT TERM

cmake -S "$root" -B "$build" -G Ninja -DPELKO_BENCH=ON -DPELKO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ftp_transfer_bench >/dev/null
"$root/tests/peers/start.sh" "$peers" >/dev/null 2>&1
port=$(sed -n 's/^FTP_PORT=//p' "$peers/env")
user=$(sed -n 's/^FTP_USER=//p' "$peers/env")
pass=$(sed -n 's/^FTP_PASS=//p' "$peers/env")

head -c $((mb * 1000000)) /dev/urandom > "$work/data.bin"
chmod a+r "$work" "$work/data.bin"

best() {  # seconds of the fastest of three runs of a command
    b=
    for _ in 1 2 3; do
        s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
        t=$(awk -v a="$s" -v b="$e" 'BEGIN { print b - a }')
        if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
    done
    echo "$b"
}
rate() { awk -v n="$mb" -v s="$1" 'BEGIN { printf "%8.1f MB/s  (%d MB in %.3f s)", n / s, n, s }'; }

url="ftp://127.0.0.1:$port"
echo "== FTP, $mb MB, passive mode, type I, vsftpd on 127.0.0.1 =="
PELKO_FTP_PASSWORD=$pass "$build/bench/ftp_transfer_bench" 127.0.0.1 "$port" "$user" \
    "$work/data.bin" bench-pelko.bin
echo "curl  store    $(rate "$(best curl -s --ftp-pasv -u "$user:$pass" -T "$work/data.bin" "$url/bench-curl.bin")")"
echo "curl  retrieve $(rate "$(best curl -s --ftp-pasv -u "$user:$pass" -o "$work/curl.back" "$url/bench-curl.bin")")"
cmp -s "$work/data.bin" "$work/curl.back" || echo "curl's copy differs" >&2
cmp -s "$work/data.bin" "$work/data.bin.back" || echo "pelko's copy differs" >&2
curl -s -u "$user:$pass" -Q "DELE bench-curl.bin" "$url/" >/dev/null || true
