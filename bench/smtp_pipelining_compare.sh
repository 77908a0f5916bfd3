#!/bin/bash
# One mail to N recipients (default 50) through a loopback proxy that adds
# DELAY_MS (default 20) to every reply of the real Postfix, as a distant
# server would: PSendMail with PIPELINING (as Postfix offers it) and without
# (the proxy hides it), Python's smtplib and curl.  Prints the median time
# per mail and the round trips per mail that the proxy counted (the
# connection's greeting, EHLO and AUTH included).
# Usage: bench/smtp_pipelining_compare.sh [N [COUNT [DELAY_MS]]]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${PELKO_BENCH_BUILD:-$ROOT/build-bench}
N=${1:-50} COUNT=${2:-5} DELAY=${3:-20}

[[ -f $BUILD/CMakeCache.txt ]] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pelko >/dev/null 2>&1 || { echo "build failed: cmake --build $BUILD" >&2; exit 1; }
command -v curl >/dev/null || { echo "needs curl" >&2; exit 2; }

BENCH_NAME=smtp-pipelining
. "$ROOT/bench/peers_common.sh"
PORT=$(env_of SMTP_PORT) USER=$(env_of SMTP_USER) PASS=$(env_of SMTP_PASS)

# run LABEL PROXY-OPTION CLIENT: one line of the table.
run() {
  local label=$1 option=$2 kind=$3 counts=$WORK/counts-$3-$RANDOM port line trips
  local -a args
  : >"$counts"
  coproc proxy { exec python3 "$ROOT/bench/reply_delay_proxy.py" "$PORT" "$DELAY" "$counts" $option; }
  read -r port <&"${proxy[0]}"
  if [[ $kind == engine ]]; then args=(engine "$BUILD/libpelko.so" "$port"); else args=("$kind" "$port"); fi
  line=$(python3 "$ROOT/bench/smtp_pipelining_clients.py" "${args[@]}" "$USER" "$PASS" "$N" "$COUNT")
  sleep 0.3  # the last connection's count
  kill "$proxy_PID" 2>/dev/null || true
  wait "$proxy_PID" 2>/dev/null || true
  trips=$(sort -n "$counts" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  printf '%-28s %12s %16s\n' "$label" "${line#per-mail-ms }" "$trips"
}

printf 'one mail to %d recipients, %d ms added to every reply, median of %d\n' "$N" "$DELAY" "$COUNT"
printf '%-28s %12s %16s\n' "sender" "ms per mail" "round trips"
run "PSendMail, PIPELINING" "" engine
run "PSendMail, no PIPELINING" --no-pipelining engine
run "Python smtplib" "" smtplib
run "curl" "" curl
