#!/bin/bash
# caller_peers.sh SOURCE BUILD CALLER: the C caller test against the local
# servers: a mail with a known subject is put into the POP3 mailbox, then the
# caller (under Wine) sends through Postfix, receives from Dovecot and decodes,
# in plain text and over TLS.
set -euo pipefail
SOURCE=$1 BUILD=$2 CALLER=$3
# shellcheck disable=SC1090
source <(sed 's/^/export /' "$PELKO_PEERS_ENV")
WORK=$(mktemp -d "$BUILD/caller-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
SUBJECT="Windows caller check $$"
printf 'From: someone@example.org\r\nTo: %s@example.org\r\nSubject: %s\r\nDate: Thu, 24 Dec 2026 10:00:00 +0900\r\n\r\nbody\r\n' \
  "$POP3_USER" "$SUBJECT" >"$WORK/mail.eml"
"$SOURCE/tests/peers/pop3-put.sh" "$PEERS_DIR" "$POP3_USER" "$WORK/mail.eml"
export PELKO_WIN_SMTP="127.0.0.1:$SMTP_PORT" PELKO_WIN_POP3="127.0.0.1:$POP3_PORT"
export PELKO_WIN_POP3_USER=$POP3_USER PELKO_WIN_POP3_PASS=$POP3_PASS
# The TLS forms, trusting the servers' test CA.
export PELKO_WIN_SMTP_STARTTLS="localhost:$SMTP_STARTTLS_PORT:starttls" PELKO_WIN_SMTP_TLS="127.0.0.1:$SMTP_TLS_PORT:tls"
export PELKO_WIN_SMTP_TLS_WRONG_NAME="localhost:$SMTP_TLS_WRONG_NAME_PORT:tls"
export PELKO_WIN_POP3_STARTTLS="localhost:$POP3_STARTTLS_PORT:starttls" PELKO_WIN_POP3_TLS="127.0.0.1:$POP3_TLS_PORT:tls"
export PELKO_CA_FILE=$TLS_CA_FILE
# shellcheck source=wine_prefix.sh
source "$SOURCE/tests/windows/wine_prefix.sh"
wine_prefix "$BUILD"
export PELKO_WIN_WORK="$(winepath -w "$WORK")"
export PELKO_WIN_EXPECTED_SUBJECT=$SUBJECT
cd "$BUILD"
"$SOURCE/tests/windows/wine_run.sh" "$BUILD" "$CALLER"
