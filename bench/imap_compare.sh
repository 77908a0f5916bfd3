#!/bin/bash
# Saves a mailbox from the loopback Dovecot imapd with `pelko imap SAVEALL` and,
# in the same run, the same messages with curl imap://... and with Python's
# imaplib (one UID FETCH 1:* (BODY.PEEK[]) into files); prints the
# whole-process time and peak memory of each, plain and over implicit TLS:
# 1,000 messages of 100 KB, and one message of 50 MB (and any sizes given,
# so that growth with the size would show).
# Usage: bench/imap_compare.sh [LARGE_MB...]   (default: 50)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${PELKO_BENCH_BUILD:-$ROOT/build-bench}
SIZES=("$@")
[[ $# -eq 0 ]] && SIZES=(50)
COUNT=${IMAP_BENCH_COUNT:-1000}

[[ -f $BUILD/CMakeCache.txt ]] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pelko_cli >/dev/null

BENCH_NAME=imap-bench
. "$ROOT/bench/peers_common.sh"
PORT=$(env_of IMAP_PORT)
TLS_PORT=$(env_of IMAP_TLS_PORT)
USER_NAME=carol
PASS=$(env_of IMAP_PASS)
CA=$(env_of TLS_CA_FILE)
export PELKO_IMAP_PASSWORD=$PASS

# A message of about SIZE bytes of text lines.
make_message() {
  python3 - "$1" "$2" <<'PY'
import sys
size, path = int(sys.argv[1]), sys.argv[2]
head = b"From: bench@example.org\r\nSubject: bench\r\n\r\n"
line = b"0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\r\n"
with open(path, "wb") as f:
    f.write(head)
    n = len(head)
    while n < size:
        f.write(line)
        n += len(line)
PY
}

# Python's imaplib: every message of MAILBOX into FOLDER/UID.
cat >"$WORK/imaplib_saveall.py" <<'PY'
import imaplib, os, ssl, sys
host, port, tls, ca, user, password, mailbox, folder = sys.argv[1:9]
if tls == "tls":
    session = imaplib.IMAP4_SSL(host, int(port), ssl_context=ssl.create_default_context(cafile=ca))
else:
    session = imaplib.IMAP4(host, int(port))
session.login(user, password)
session.select(mailbox, readonly=True)
typ, data = session.uid("FETCH", "1:*", "(UID BODY.PEEK[])")
for item in data:
    if isinstance(item, tuple):
        uid = item[0].split(b"UID ")[1].split()[0].decode()
        with open(os.path.join(folder, uid), "wb") as f:
            f.write(item[1])
session.logout()
PY

# pelko SAVEALL, curl of UIDs 1..N and imaplib into fresh folders; checks
# that all three hold the same bytes.
compare() {
  local label=$1 box=$2 count=$3 mode=$4 secs rss
  local ours=$WORK/ours theirs=$WORK/curl py=$WORK/py server url host=127.0.0.1 port=$PORT
  rm -rf "$ours" "$theirs" "$py"; mkdir -p "$ours" "$theirs" "$py"
  server=127.0.0.1:$PORT:120 url=imap://127.0.0.1:$PORT
  if [[ $mode == tls ]]; then
    server=localhost:$TLS_PORT:120:tls url=imaps://localhost:$TLS_PORT host=localhost port=$TLS_PORT
  fi
  read -r secs rss < <(PELKO_CA_FILE=$CA measure "$BUILD/pelko" imap --no-progress --server "$server" \
      --user "$USER_NAME" SAVEALL "$box" "$ours")
  printf '%-18s %-6s %-22s %10s %12s\n' "$label" "$mode" "pelko imap SAVEALL" "$secs" "$rss"
  local range=1 out=$theirs/1
  (( count > 1 )) && range="[1-$count]" out="$theirs/#1"
  read -r secs rss < <(measure curl -sS --cacert "$CA" -u "$USER_NAME:$PASS" "$url/$box;UID=$range" -o "$out")
  printf '%-18s %-6s %-22s %10s %12s\n' "$label" "$mode" "curl imap://" "$secs" "$rss"
  read -r secs rss < <(measure python3 "$WORK/imaplib_saveall.py" "$host" "$port" "$mode" "$CA" "$USER_NAME" \
      "$PASS" "$box" "$py")
  printf '%-18s %-6s %-22s %10s %12s\n' "$label" "$mode" "python imaplib" "$secs" "$rss"
  local saved=("$ours"/*) n=1
  [[ ${#saved[@]} -eq $count ]] || { echo "pelko saved ${#saved[@]} of $count" >&2; exit 1; }
  for f in "${saved[@]}"; do
    cmp -s "$f" "$theirs/$n" || { echo "message $n differs from curl's copy" >&2; exit 1; }
    cmp -s "$f" "$py/$n" || { echo "message $n differs from imaplib's copy" >&2; exit 1; }
    n=$((n + 1))
  done
  rm -rf "$ours" "$theirs" "$py"
}

printf '%-18s %-6s %-22s %10s %12s\n' "mailbox" "link" "client" "seconds" "peak KiB"

make_message 102400 "$WORK/100k.eml"
files=()
for ((i = 0; i < COUNT; i++)); do files+=("$WORK/100k.eml"); done
"$ROOT/tests/peers/imap-put.sh" "$PEERS" "$USER_NAME" many "${files[@]}"
for mode in plain tls; do compare "$COUNT x 100 KB" many "$COUNT" "$mode"; done

for mb in "${SIZES[@]}"; do
  make_message $((mb * 1024 * 1024)) "$WORK/large.eml"
  "$ROOT/tests/peers/imap-put.sh" "$PEERS" "$USER_NAME" "large$mb" "$WORK/large.eml"
  rm -f "$WORK/large.eml"
  for mode in plain tls; do compare "1 x $mb MB" "large$mb" 1 "$mode"; done
done
