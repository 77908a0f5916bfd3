#!/bin/bash
# Sends COUNT mails of about 10 KB to the loopback Postfix three ways in the
# same run: PSendMail2 (through `pelko batch`) with 100 mails per connection,
# Python's smtplib with the same prepared mails over one connection per 100,
# and curl with one process per mail.  Prints whole-process time, mails per
# second and peak memory of each run, and the best of the rounds; every mail
# is checked delivered before the next sender starts.
# Usage: bench/smtp_batch_compare.sh [COUNT [ROUNDS]]   (default: 1000 mails, 3 rounds)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${PELKO_BENCH_BUILD:-$ROOT/build-bench}
COUNT=${1:-1000}
ROUNDS=${2:-3}
GROUP=100

[[ -f $BUILD/CMakeCache.txt ]] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pelko pelko_cli >/dev/null 2>&1 || { echo "build failed: cmake --build $BUILD" >&2; exit 1; }
command -v curl >/dev/null || { echo "needs curl" >&2; exit 2; }

BENCH_NAME=smtp-batch-bench
. "$ROOT/bench/peers_common.sh"
PORT=$(env_of SMTP_PORT)
MAILDIR=$PEERS/mail/smtp/new

# Waits until COUNT messages were delivered in all.
delivered() {
  for ((i = 0; i < 1200; i++)); do
    (( $(ls "$MAILDIR" | wc -l) >= $1 )) && return 0
    sleep 0.05
  done
  echo "only $(ls "$MAILDIR" | wc -l) of $1 deliveries arrived" >&2; exit 1
}

# The body: 10 KB of text lines; the control file: one recipient a line.
python3 -c 'import sys; sys.stdout.write("".join("The quick brown fox jumps over the lazy dog, line %04d.\n" % i for i in range(186)))' >"$WORK/body.txt"
for ((i = 0; i < COUNT; i++)); do echo "Reader $i <batch-$i@smtp.test>"; done >"$WORK/control.txt"

# The prepared mails for smtplib and curl: the head a composer writes and the
# same body, one file per recipient.
mkdir "$WORK/mails"
python3 - "$WORK" "$COUNT" <<'EOF'
import email.utils, sys
work, count = sys.argv[1], int(sys.argv[2])
body = open(work + "/body.txt", "rb").read().replace(b"\n", b"\r\n")
for i in range(count):
    for sender in ("py", "curl"):
        head = ("To: Reader %d <%s-%d@smtp.test>\r\nMessage-ID: <%d.%s@bench.test>\r\nDate: %s\r\n"
                "From: bench@example.org\r\nSubject: batch benchmark\r\nMIME-Version: 1.0\r\n"
                "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                % (i, sender, i, i, sender, email.utils.formatdate(localtime=True)))
        open("%s/mails/%s-%d.eml" % (work, sender, i), "wb").write(head.encode() + body)
EOF

cat >"$WORK/smtplib_send.py" <<'EOF'
import smtplib, sys
port, work, count, group = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
mails = [open("%s/mails/py-%d.eml" % (work, i), "rb").read() for i in range(count)]
for start in range(0, count, group):
    with smtplib.SMTP("127.0.0.1", port) as s:
        for i in range(start, min(start + group, count)):
            s.sendmail("bench@example.org", ["py-%d@smtp.test" % i], mails[i])
EOF

cat >"$WORK/curl_send.sh" <<'EOF'
for ((i = 0; i < $3; i++)); do
  curl -sS "smtp://127.0.0.1:$1" --mail-from bench@example.org --mail-rcpt "curl-$i@smtp.test" \
       -T "$2/mails/curl-$i.eml" || exit 1
done
EOF

# One run of each sender; prints "seconds peak-KiB".
run_batch() {
  measure "$BUILD/pelko" batch --no-progress --server "bench.test/127.0.0.1:$PORT:60" \
      --list "$WORK/control.txt" --from bench@example.org --subject "batch benchmark" \
      --body-file "$WORK/body.txt" --group $GROUP
}
run_smtplib() { measure python3 "$WORK/smtplib_send.py" "$PORT" "$WORK" "$COUNT" $GROUP; }
run_curl() { measure bash "$WORK/curl_send.sh" "$PORT" "$WORK" "$COUNT"; }
declare -A LABEL=([batch]="PSendMail2 (group $GROUP)" [smtplib]="smtplib ($GROUP per connection)"
                  [curl]="curl (one process per mail)")
declare -A BEST=()

# The server's work for one run overlaps the next, so the senders take turns
# going first, and the best of the rounds is reported for each.
printf '%-6s %-30s %9s %10s %10s\n' "round" "$COUNT mails of 10 KB" "seconds" "mails/s" "peak KiB"
order=(batch smtplib curl) sent=0
for ((round = 1; round <= ROUNDS; round++)); do
  for name in "${order[@]}"; do
    read -r secs rss < <("run_$name")
    printf '%-6s %-30s %9s %10s %10s\n' "$round" "${LABEL[$name]}" "$secs" \
        "$(awk -v n="$COUNT" -v s="$secs" 'BEGIN { printf "%.0f", n / s }')" "$rss"
    if [[ -z ${BEST[$name]:-} ]] || awk -v a="$secs" -v b="${BEST[$name]}" 'BEGIN { exit !(a < b) }'; then
      BEST[$name]=$secs
    fi
    sent=$((sent + COUNT))
    delivered $sent
  done
  order=("${order[@]:1}" "${order[0]}")
done
for name in batch smtplib curl; do
  printf '%-6s %-30s %9s %10s\n' "best" "${LABEL[$name]}" "${BEST[$name]}" \
      "$(awk -v n="$COUNT" -v s="${BEST[$name]}" 'BEGIN { printf "%.0f", n / s }')"
done
