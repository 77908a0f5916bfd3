#!/bin/bash
# Sends a mail with a large attachment to the loopback Postfix with
# PSendMail (bench/smtp_send_bench.cpp) and, in the same run, the same
# prepared message (the engine's saved copy of what it sent) with
# curl smtp://... -T; prints whole-process time and peak memory of each,
# for several attachment sizes, so that growth with the size shows.
# Usage: bench/smtp_compare.sh [SIZE_MB...]   (default: 5 50)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${PELKO_BENCH_BUILD:-$ROOT/build-bench}
SIZES=("$@")
[[ $# -eq 0 ]] && SIZES=(5 50)

[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (package time)" >&2; exit 2; }
[[ -f $BUILD/CMakeCache.txt ]] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pelko smtp_send_bench >/dev/null 2>&1 || { echo "build failed: cmake --build $BUILD" >&2; exit 1; }

WORK=$(mktemp -d /tmp/pelko-smtp-bench.XXXXXX)
chmod a+x "$WORK"  # the servers' unprivileged processes must reach it
PEERS=$WORK/peers
cleanup() { "$ROOT/tests/peers/stop.sh" "$PEERS" >/dev/null 2>&1 || true; rm -rf "$WORK"; }
trap cleanup EXIT
"$ROOT/tests/peers/start.sh" "$PEERS" >/dev/null
PORT=$(grep '^SMTP_PORT=' "$PEERS/env" | cut -d= -f2)
MAILDIR=$PEERS/mail/smtp/new

# Runs a command under /usr/bin/time -v; prints "seconds peak-KiB".
measure() {
  /usr/bin/time -v "$@" >"$WORK/out" 2>"$WORK/time" || { cat "$WORK/out" "$WORK/time" >&2; exit 1; }
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$WORK/time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time")
  echo "$(awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.3f", s }' <<<"$wall") $rss"
}

# Waits until COUNT messages were delivered in all.
delivered() {
  for ((i = 0; i < 600; i++)); do
    (( $(ls "$MAILDIR" | wc -l) >= $1 )) && return 0
    sleep 0.05
  done
  echo "delivery did not arrive" >&2; exit 1
}

printf '%-8s %-14s %10s %12s\n' "size" "sender" "seconds" "peak KiB"
count=0
for mb in "${SIZES[@]}"; do
  file=$WORK/attachment-$mb.bin saves=$WORK/saved-$mb
  head -c $((mb * 1024 * 1024)) /dev/urandom >"$file"
  mkdir -p "$saves"
  read -r secs rss < <(measure "$BUILD/bench/smtp_send_bench" "127.0.0.1:$PORT:60" \
      "bench-$mb@smtp.test"$'\t'">#save $saves" "bench@example.org" "$file")
  printf '%-8s %-14s %10s %12s\n' "${mb} MB" "PSendMail" "$secs" "$rss"
  delivered $((++count))
  copy=$(ls "$saves"/*.txt | head -1)
  read -r secs rss < <(measure curl -sS "smtp://127.0.0.1:$PORT" --mail-from bench@example.org \
      --mail-rcpt "curl-$mb@smtp.test" -T "$copy")
  printf '%-8s %-14s %10s %12s\n' "${mb} MB" "curl -T" "$secs" "$rss"
  delivered $((++count))
  rm -f "$file" "$copy"
done
