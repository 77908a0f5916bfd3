#!/bin/bash
# tool_peers.sh SOURCE BUILD: the pelko tool as a Windows program under Wine:
# UTF-8 arguments reach it whole (taken from the wide command line), its
# conversions agree with the Linux tool's, and it sends to Postfix and reads
# the POP3 mailbox of Dovecot, also over TLS.  Prints "N passed, N failed".
set -uo pipefail
SOURCE=$1 BUILD=$2
# shellcheck disable=SC1090
source <(sed 's/^/export /' "$PELKO_PEERS_ENV")
cd "$BUILD"
run() { "$SOURCE/tests/windows/wine_run.sh" "$BUILD" ./pelko.exe "$@" 2>&1 | tr -d '\r'; }
passed=0 failed=0
check() {  # NAME WANT GOT
  if [[ $3 == "$2" ]]; then passed=$((passed + 1)); echo "ok   $1"
  else failed=$((failed + 1)); echo "FAIL $1: wanted [$2], got [$3]"; fi
}
check "version" "PELKO.DLL = Mar  3 2007" "$(run version)"
# こんにちは in CP932, in Base64 (the Linux tool gives the same).
check "Japanese argument encodes as CP932" "grGC8YLJgr+CzQ==" "$(run base64 encode 'こんにちは')"
check "encoded word decodes back to UTF-8" "こんにちは" "$(run base64 header '=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=')"
run base64 encode '😀' >/dev/null; check "a character CP932 lacks is refused" "1" "${PIPESTATUS[0]}"
check "send to Postfix" "" "$(run send --server "127.0.0.1:$SMTP_PORT" --to alice@example.org --from sender@example.org \
      --subject 'ウィンドウズから' --body '本文です')"
check "send over STARTTLS with --ca-file" "" "$(run send --server "localhost:$SMTP_STARTTLS_PORT" --starttls \
      --ca-file "$TLS_CA_FILE" --to alice@example.org --from sender@example.org --subject 'TLS' --body 'over TLS')"
check "a certificate for another name is refused" "pelko send: Cant connect Server TLS certificate for another name" \
      "$(run send --server "localhost:$SMTP_TLS_WRONG_NAME_PORT" --tls --ca-file "$TLS_CA_FILE" \
         --to alice@example.org --from sender@example.org --subject 'TLS' --body 'over TLS')"
# FTPS with the password from the environment and --ca-file (which changes
# the environment after the password was read).
printf 'over FTPS\n' >"$FTP_ROOT/tool-tls-$$.txt"
got=$(PELKO_FTP_PASSWORD=$FTP_PASS run ftp --no-progress --starttls --ca-file "$TLS_CA_FILE" \
      --server "localhost:$FTP_STARTTLS_NOREUSE_PORT" --user "$FTP_USER" pasv get "tool-tls-$$.txt" "tool-tls-$$.txt" |
      tail -1)
check "ftp get over AUTH TLS" "226 Transfer complete.|over FTPS" "$got|$(cat "tool-tls-$$.txt" 2>/dev/null)"
rm -f "tool-tls-$$.txt" "$FTP_ROOT/tool-tls-$$.txt"
stat=$(PELKO_POP3_PASSWORD=$POP3_PASS run pop3 --server "127.0.0.1:$POP3_PORT" --user "$POP3_USER" --no-progress STAT)
[[ $stat =~ ^[0-9]+\ [0-9]+$ ]]; check "pop3 STAT from Dovecot" "0" "$?"
echo "$passed passed, $failed failed"
(( failed == 0 ))
