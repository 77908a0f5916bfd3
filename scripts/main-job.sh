#!/bin/bash
# main-job.sh: the round trip a user tries first.  Sends a mail with a
# Japanese subject and an attachment over SMTP, receives it over POP3 into a
# folder, decodes it, and prints what came back.
#
# By default it runs against local real servers (Postfix, Dovecot) that it
# starts on loopback with tests/peers/start.sh and stops afterwards.  To use
# servers of your own, set (the passwords are read from the environment only):
#   PELKO_SMTP_SERVER   host[:port]         PELKO_TO      recipient address
#   PELKO_SMTP_USER     SMTP AUTH user      PELKO_FROM    sender address
#   PELKO_SMTP_PASSWORD (optional, with PELKO_SMTP_USER)
#   PELKO_POP3_SERVER   host[:port]         PELKO_POP3_USER, PELKO_POP3_PASSWORD
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
PELKO=$BUILD/pelko
[[ -x $PELKO ]] || { echo "main-job: $PELKO is missing; run make first" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/pelko-run.XXXXXX")
PEERS=
cleanup() {
  [[ -z $PEERS ]] || "$ROOT/tests/peers/stop.sh" "$PEERS" >/dev/null 2>&1 || true
  rm -rf "$WORK" ${PEERS:+"$PEERS"}
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

if [[ -z ${PELKO_SMTP_SERVER:-} ]]; then
  step "starting local SMTP and POP3 servers on 127.0.0.1"
  PEERS=$(mktemp -d /tmp/pelko-peers-run.XXXXXX)
  "$ROOT/tests/peers/start.sh" "$PEERS" >"$WORK/peers.env" 2>"$WORK/peers.log" ||
    { cat "$WORK/peers.log" >&2; exit 1; }
  # shellcheck disable=SC1090
  . "$PEERS/env"
  SMTP_SERVER=127.0.0.1:$SMTP_PORT
  POP3_SERVER=127.0.0.1:$POP3_PORT
  TO=$POP3_USER@example.test
  FROM=sender@example.test
  export PELKO_SMTP_PASSWORD=$SMTP_PASS PELKO_POP3_PASSWORD=$POP3_PASS
  SMTP_AUTH=(--user "$SMTP_USER" --mechanism cram-md5)
  echo "SMTP on $SMTP_SERVER (AUTH as $SMTP_USER), POP3 on $POP3_SERVER (mailbox $POP3_USER)"
else
  SMTP_SERVER=$PELKO_SMTP_SERVER
  POP3_SERVER=${PELKO_POP3_SERVER:?set PELKO_POP3_SERVER too}
  POP3_USER=${PELKO_POP3_USER:?set PELKO_POP3_USER}
  : "${PELKO_POP3_PASSWORD:?set PELKO_POP3_PASSWORD}"
  TO=${PELKO_TO:?set PELKO_TO}
  FROM=${PELKO_FROM:?set PELKO_FROM}
  SMTP_AUTH=()
  [[ -z ${PELKO_SMTP_USER:-} ]] || SMTP_AUTH=(--user "$PELKO_SMTP_USER")
fi

SUBJECT="ペルコからのテスト送信 $(date +%H:%M:%S)"
printf 'attachment made at %s\n%s\n' "$(date -u)" "$(head -c 3000 /dev/urandom | base64 -w 76)" >"$WORK/report.txt"
ATTACH_SUM=$(sha256sum <"$WORK/report.txt" | cut -d' ' -f1)

step "sending: subject \"$SUBJECT\", one attachment"
"$PELKO" send --server "$SMTP_SERVER" --to "$TO" --from "テスト送信者 <$FROM>" \
  --subject "$SUBJECT" --body "こんにちは。Pelko の往復テストです。
添付ファイルを一つ付けました。" \
  --file "$WORK/report.txt|報告書.txt" "${SMTP_AUTH[@]}"
echo "sent to $TO"

if [[ -n $PEERS ]]; then
  # The local SMTP server delivers into a maildir of its own; offer what it
  # delivered to the POP3 mailbox.
  mapfile -t delivered < <("$ROOT/tests/peers/smtp-received.sh" "$PEERS" 1 10)
  "$ROOT/tests/peers/pop3-put.sh" "$PEERS" "$POP3_USER" "${delivered[@]}"
fi

step "receiving over POP3"
mkdir -p "$WORK/inbox" "$WORK/decoded"
count=0
for ((i = 0; i < 30; i++)); do
  stat=$("$PELKO" pop3 --server "$POP3_SERVER" --user "$POP3_USER" --no-progress STAT) || true
  count=${stat%% *}
  [[ $count =~ ^[0-9]+$ ]] && ((count > 0)) && break
  sleep 1
done
[[ $count =~ ^[0-9]+$ ]] && ((count > 0)) || { echo "main-job: the mail did not arrive" >&2; exit 1; }
"$PELKO" pop3 --server "$POP3_SERVER" --user "$POP3_USER" --no-progress LIST "$count"
saved=$("$PELKO" pop3 --server "$POP3_SERVER" --user "$POP3_USER" --no-progress SAVE "$count" "$WORK/inbox")
echo "saved as $saved"

step "decoding the saved mail"
"$PELKO" mime get "$saved" "$WORK/decoded"

got=$(find "$WORK/decoded" -type f | head -n 1)
if [[ -n $got && $(sha256sum <"$got" | cut -d' ' -f1) == "$ATTACH_SUM" ]]; then
  step "round trip complete: the attachment came back byte for byte"
else
  echo "main-job: the attachment did not come back intact" >&2
  exit 1
fi
