#!/bin/bash
# start.sh DIR: start, on 127.0.0.1 with all configuration and state in DIR,
#   - token_endpoint.py, an OAuth 2.0 token introspection endpoint (RFC 7662) over HTTP,
#   - Dovecot 2.3: POP3, and SASL for Postfix; PLAIN/LOGIN check passwords, XOAUTH2 and
#     OAUTHBEARER (RFC 7628) check bearer tokens with token_endpoint.py (oauth2 passdb),
#   - Postfix 3.7: two SMTP submission ports (AUTH required to send) whose AUTH is Dovecot's
#     (the second, and a second Dovecot for POP3, offer XOAUTH2 but not OAUTHBEARER).
# Prints NAME=value lines (also written to DIR/env). Stop with ../stop.sh DIR.
set -euo pipefail

[[ $# -eq 1 ]] || { echo "usage: $0 DIR" >&2; exit 2; }
mkdir -p "$1"
DIR=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
PYTHON=${PYTHON:-python3}

PEER_USER=testpeer            # local account made by ../install.sh; owns the mail files
USER_A=alice PASS_A=alice-secret
USER_B=bob   PASS_B=bob-secret

. "$HERE/../peer-setup.sh"
for cmd in dovecot postfix "$PYTHON"; do
  command -v "$cmd" >/dev/null || die "$cmd not found: run ../install.sh first"
done
check_setup ../
IPV6_HOST=none   # these servers listen on 127.0.0.1 alone

# --- ports: a free block of 32 below the ephemeral range (the grid the other peers use);
# SMTP, POP3, the introspection endpoint, and the XOAUTH2-only SMTP and POP3 take 5,
# IMAP and the XOAUTH2-only IMAP 2 more ---
free_block 10016 700 32 || die "no free block of ports found"
base=$BLOCK
SMTP_PORT=${SMTP_PORT:-$base}
POP3_PORT=${POP3_PORT:-$((base + 1))}
OAUTH_PORT=${OAUTH_PORT:-$((base + 2))}
SMTP_XOAUTH2_PORT=${SMTP_XOAUTH2_PORT:-$((base + 3))}
POP3_XOAUTH2_PORT=${POP3_XOAUTH2_PORT:-$((base + 4))}
IMAP_PORT=${IMAP_PORT:-$((base + 5))}
IMAP_XOAUTH2_PORT=${IMAP_XOAUTH2_PORT:-$((base + 6))}
for p in "$SMTP_PORT" "$POP3_PORT" "$OAUTH_PORT" "$SMTP_XOAUTH2_PORT" "$POP3_XOAUTH2_PORT" "$IMAP_PORT" \
         "$IMAP_XOAUTH2_PORT"; do
  (( p > 1024 )) && port_free "$p" || die "port $p is in use or not allowed"
done

# --- layout ---
mkdir -p "$DIR"/oauth2
make_layout "$USER_A" "$USER_B"

# --- configuration, from the templates beside this script ---
render() { # template output
  sed -e "s|@DIR@|$DIR|g" -e "s|@PUID@|$PUID|g" -e "s|@PGID@|$PGID|g" \
      -e "s|@SMTP_PORT@|$SMTP_PORT|g" -e "s|@POP3_PORT@|$POP3_PORT|g" -e "s|@OAUTH_PORT@|$OAUTH_PORT|g" \
      -e "s|@SMTP_XOAUTH2_PORT@|$SMTP_XOAUTH2_PORT|g" -e "s|@IMAP_PORT@|$IMAP_PORT|g" \
      "$HERE/$1" >"$2"
  ! grep -v '^#' "$2" | grep -q '@[A-Z_]*@' || die "unreplaced @NAME@ in $2"
}
printf '%s:{PLAIN}%s::::::\n' "$USER_A" "$PASS_A" "$USER_B" "$PASS_B" >"$DIR/dovecot/users"
cp "$HERE/tokens.json" "$DIR/oauth2/tokens.json"
render dovecot.conf.in "$DIR/dovecot/dovecot.conf"
render dovecot-oauth2.conf.ext.in "$DIR/dovecot/dovecot-oauth2.conf.ext"
render main.cf.in "$DIR/postfix/etc/main.cf"
render master.cf.in "$DIR/postfix/etc/master.cf"
# A second Dovecot that offers only PLAIN LOGIN XOAUTH2 on POP3_XOAUTH2_PORT (same
# passdbs, users and mailboxes).
derive_dovecot "$DIR/dovecot/dovecot.conf" dovecot-xoauth2 "$POP3_XOAUTH2_PORT" \
  -e "s|^auth_mechanisms = .*|auth_mechanisms = plain login xoauth2|" \
  -e "s|    port = $POP3_PORT\$|    port = $POP3_XOAUTH2_PORT|" \
  -e "s|    port = $IMAP_PORT\$|    port = $IMAP_XOAUTH2_PORT|"
grep -q "port = $POP3_XOAUTH2_PORT" "$DIR/dovecot-xoauth2/dovecot.conf" || die "could not derive dovecot-xoauth2.conf"
touch -d '-1 minute' "$DIR"/postfix/etc/*.cf   # postfix waits 1.5 s on a just-written main.cf

# --- start, wait for each to answer, record PIDs ---
trap 'rc=$?; if ((rc)) && [[ -s $DIR/pids ]]; then "$HERE/../stop.sh" "$DIR" >&2; fi' EXIT
. "$HERE/../peer-wait.sh"

t0=${EPOCHREALTIME/./}
t=$t0
setsid "$PYTHON" "$HERE/token_endpoint.py" --port "$OAUTH_PORT" --tokens "$DIR/oauth2/tokens.json" \
  </dev/null >>"$DIR/log/introspect.log" 2>&1 &
record introspect "$!"
wait_ready introspect "$OAUTH_PORT" "HTTP/1.1 200" "$t" "" /health

launch dovecot dovecot -F -c "$DIR/dovecot/dovecot.conf"
t=$T
launch dovecot-xoauth2 dovecot -F -c "$DIR/dovecot-xoauth2/dovecot.conf"
t2=$T
wait_ready dovecot "$POP3_PORT" "+OK" "$t"
wait_ready dovecot-xoauth2 "$POP3_XOAUTH2_PORT" "+OK" "$t2"
wait_ready dovecot "$IMAP_PORT" "* OK" "$t"
wait_ready dovecot-xoauth2 "$IMAP_XOAUTH2_PORT" "* OK" "$t2"

t=${EPOCHREALTIME/./}
postfix -c "$DIR/postfix/etc" start </dev/null >>"$DIR/log/postfix.out" 2>&1
record postfix "$(tr -d ' ' <"$DIR/postfix/spool/pid/master.pid")"
wait_ready postfix "$SMTP_PORT" "220" "$t"
wait_ready postfix "$SMTP_XOAUTH2_PORT" "220" "$t"
echo "# all ready in $(( (${EPOCHREALTIME/./} - t0) / 1000 )) ms" >&2

{ mail_env "$USER_A" "$PASS_A" "$USER_A" "$PASS_A"; cat <<EOF; } >"$DIR/env"
SMTP_XOAUTH2_PORT=$SMTP_XOAUTH2_PORT
POP3_XOAUTH2_PORT=$POP3_XOAUTH2_PORT
IMAP_PORT=$IMAP_PORT
IMAP_XOAUTH2_PORT=$IMAP_XOAUTH2_PORT
OAUTH_USER=$USER_A
OAUTH_TOKEN=tok-alice-valid
OAUTH_TOKEN_EXPIRED=tok-alice-expired
OAUTH_TOKEN_UNKNOWN=tok-nobody-knows
OAUTH_TOKEN_SERVER_ERROR=tok-server-error
OAUTH_TOKEN_SLOW=tok-slow
OAUTH_OTHER_USER=$USER_B
OAUTH_OTHER_PASS=$PASS_B
OAUTH_OTHER_TOKEN=tok-bob-valid
OAUTH_OTHER_MAILDIR=$DIR/mail/pop3/$USER_B
OAUTH_INTROSPECT_URL=http://127.0.0.1:$OAUTH_PORT/introspect
OAUTH_TOKENS_FILE=$DIR/oauth2/tokens.json
EOF
cat "$DIR/env"
