#!/bin/bash
# Retrieves messages from the loopback Dovecot with `pelko pop3 SAVEALL` and,
# in the same run, the same messages with curl pop3://...; prints the
# whole-process time and peak memory of each: 255 messages of 100 KB, 255
# of 1 KB, and one large message at two sizes (so that growth with the size
# would show).
# Then the time per command round trip of a SIZE listing of 255 messages.
# Usage: bench/pop3_compare.sh [LARGE_MB...]   (default: 5 50)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${PELKO_BENCH_BUILD:-$ROOT/build-bench}
SIZES=("$@")
[[ $# -eq 0 ]] && SIZES=(5 50)

[[ -f $BUILD/CMakeCache.txt ]] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pelko_cli >/dev/null

BENCH_NAME=pop3-bench
. "$ROOT/bench/peers_common.sh"
PORT=$(env_of POP3_PORT)
SERVER=127.0.0.1:$PORT:120

# A message of about SIZE bytes of text lines, some of them dot-stuffed.
make_message() {
  python3 - "$1" "$2" <<'PY'
import sys
size, path = int(sys.argv[1]), sys.argv[2]
head = b"From: bench@example.org\r\nSubject: bench\r\n\r\n"
line = b"0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\r\n"
dots = b"..a line that began with a dot\r\n"
with open(path, "wb") as f:
    f.write(head)
    n = len(head)
    i = 0
    while n < size:
        chunk = dots if i % 50 == 0 else line
        f.write(chunk)
        n += len(chunk)
        i += 1
PY
}

# Adds a user with its own empty mailbox; the server sees it a second later.
add_user() {
  printf '%s:{PLAIN}%s::::::\n' "$1" "$1-pass" >>"$PEERS/dovecot/users"
  sleep 1.1
}

# pelko SAVEALL into a fresh folder, then curl of messages 1..N; checks that
# both hold the same messages (curl keeps the last line end, pelko does not).
compare() {
  local label=$1 user=$2 count=$3 secs rss
  local ours=$WORK/ours-$user theirs=$WORK/curl-$user
  rm -rf "$ours" "$theirs"; mkdir -p "$ours" "$theirs"
  read -r secs rss < <(measure "$BUILD/pelko" pop3 --no-progress --server "$SERVER" --user "$user" \
      --password "$user-pass" SAVEALL "$ours")
  printf '%-22s %-20s %10s %12s\n' "$label" "pelko pop3 SAVEALL" "$secs" "$rss"
  local range=1 out=$theirs/1
  (( count > 1 )) && range="[1-$count]" out="$theirs/#1"
  read -r secs rss < <(measure curl -sS -u "$user:$user-pass" "pop3://127.0.0.1:$PORT/$range" \
      -o "$out")
  printf '%-22s %-20s %10s %12s\n' "$label" "curl pop3://" "$secs" "$rss"
  local saved=("$ours"/*) n=1
  [[ ${#saved[@]} -eq $count ]] || { echo "pelko saved ${#saved[@]} of $count" >&2; exit 1; }
  for f in "${saved[@]}"; do
    local c=$theirs/$n
    cmp -s <(cat "$f"; printf '\r\n') "$c" || { echo "message $n differs from curl's copy" >&2; exit 1; }
    n=$((n + 1))
  done
  rm -rf "$ours" "$theirs"
}

printf '%-22s %-20s %10s %12s\n' "mailbox" "client" "seconds" "peak KiB"

add_user many
make_message 102400 "$WORK/100k.eml"
files=()
for ((i = 0; i < 255; i++)); do files+=("$WORK/100k.eml"); done
"$ROOT/tests/peers/pop3-put.sh" "$PEERS" many "${files[@]}"
compare "255 x 100 KB" many 255

# Small messages: the cost per file (naming, creating) rather than per byte.
add_user small
make_message 1024 "$WORK/1k.eml"
files=()
for ((i = 0; i < 255; i++)); do files+=("$WORK/1k.eml"); done
"$ROOT/tests/peers/pop3-put.sh" "$PEERS" small "${files[@]}"
compare "255 x 1 KB" small 255

for mb in "${SIZES[@]}"; do
  add_user "large$mb"
  make_message $((mb * 1024 * 1024)) "$WORK/large.eml"
  "$ROOT/tests/peers/pop3-put.sh" "$PEERS" "large$mb" "$WORK/large.eml"
  rm -f "$WORK/large.eml"
  compare "1 x $mb MB" "large$mb" 1
done

# Round trips: SIZE of 255 messages is STAT and 255 LIST n, one after the
# other; STAT alone is the cost of the session around them.
run() { "$BUILD/pelko" pop3 --no-progress --server "$SERVER" --user many --password many-pass "$@" >/dev/null; }
best() {  # the fastest of five runs, in seconds
  local b=999 t0 t1
  for i in 1 2 3 4 5; do
    t0=$EPOCHREALTIME; "$@"; t1=$EPOCHREALTIME
    b=$(awk -v a="$b" -v x="$t0" -v y="$t1" 'BEGIN { d = y - x; print (d < a) ? d : a }')
  done
  echo "$b"
}
stat_s=$(best run STAT)
size_s=$(best run SIZE)
uidl_s=$(best run UIDL)
awk -v s="$stat_s" -v z="$size_s" -v u="$uidl_s" 'BEGIN {
  printf "\nsession with STAT only: %.3f s\n", s
  printf "SIZE of 255 messages:   %.3f s  (%.3f ms per LIST n round trip)\n", z, (z - s) * 1000 / 255
  printf "UIDL of 255 messages:   %.3f s  (%.3f ms per UIDL n round trip)\n", u, (u - s) * 1000 / 255
}'
