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

[[ -f $BUILD/CMakeCache.txt ]] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pelko smtp_send_bench >/dev/null 2>&1 || { echo "build failed: cmake --build $BUILD" >&2; exit 1; }

BENCH_NAME=smtp-bench
. "$ROOT/bench/peers_common.sh"
PORT=$(env_of SMTP_PORT)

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
