# Sourced by the start scripts (start.sh, oauth2/start.sh): what both do to set up
# their servers in DIR (checks, a free block of ports, the folders, the Dovecot
# configurations, the start of each server and the head of DIR/env).  Needs DIR and
# PEER_USER from the caller; sets PUID and PGID.

die() { echo "start.sh: $*" >&2; exit 1; }

check_setup() { # relative-path-of-this-folder: the peer account, a DIR free for servers
  id "$PEER_USER" >/dev/null 2>&1 || die "user $PEER_USER missing: run ${1}install.sh first"
  [[ ! -s $DIR/pids ]] || die "$DIR/pids exists: servers already started there (${1}stop.sh $DIR)"
  (( ${#DIR} <= 64 )) || die "DIR path too long for unix socket names (max 64 characters)"
  PUID=$(id -u "$PEER_USER"); PGID=$(id -g "$PEER_USER")
}

# --- ports: free on 127.0.0.1, and on ::1 too when IPV6_HOST names it ---
port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null || return 1
  [[ ${IPV6_HOST:-none} == none ]] || ! (exec 3<>"/dev/tcp/::1/$1") 2>/dev/null
}
range_free() { local p; for ((p = $1; p <= $2; p++)); do port_free "$p" || return 1; done; }
free_block() { # first slots size: BLOCK = first + k * size (k below slots) whose size ports are free
  local try
  for ((try = 0; try < 50; try++)); do
    BLOCK=$(( $1 + (RANDOM % $2) * $3 ))
    range_free "$BLOCK" $((BLOCK + $3 - 1)) && return 0
  done
  return 1
}

# --- the folders: DIR's own, Postfix's, and the SMTP and POP3 maildirs ---
make_layout() { # [--owned PATH]... pop3-user...: PATHs and the mail belong to PEER_USER
  local owned=("$DIR/mail") u
  while [[ ${1:-} == --owned ]]; do owned+=("$2"); shift 2; done
  chmod a+x "$DIR"   # the servers' unprivileged processes must reach DIR
  mkdir -p "$DIR"/{log,postfix/etc,postfix/spool,postfix/data,dovecot/run,dovecot/state} "$DIR"/mail/smtp/{new,cur,tmp}
  for u; do mkdir -p "$DIR/mail/pop3/$u"/{new,cur,tmp}; done
  install -d -m 700 -o postfix "$DIR/postfix/spool/private"   # Dovecot's auth socket for Postfix
  chown postfix "$DIR/postfix/data"
  chown -R "$PEER_USER:$PEER_USER" "${owned[@]}"
  setpriv --reuid="$PUID" --regid="$PGID" --clear-groups test -w "$DIR/mail/smtp/new" ||
    die "user $PEER_USER cannot reach $DIR (every parent directory needs o+x)"
}

# --- Dovecot ---
dovecot_conf() { # folder instance protocol listen mechanisms mail-root ssl-line...
  # The configuration of an instance whose run and state live in DIR/FOLDER, its log
  # in DIR/log/FOLDER.log, its users in DIR/dovecot/users and their mail under
  # DIR/mail/MAIL-ROOT; its services (standard input) between the common head and tail.
  local folder=$1 instance=$2 protocol=$3 listen=$4 mechanisms=$5 root=$6; shift 6
  printf '%s\n' "base_dir = $DIR/$folder/run" "state_dir = $DIR/$folder/state" "instance_name = $instance" \
    "protocols = $protocol" "listen = $listen" "$@"
  cat <<EOF
disable_plaintext_auth = no
auth_mechanisms = $mechanisms
auth_failure_delay = 0
log_path = $DIR/log/$folder.log
mail_location = maildir:$DIR/mail/$root/%u
mail_fsync = never
first_valid_uid = $PUID
last_valid_uid = $PUID
passdb {
  driver = passwd-file
  args = scheme=PLAIN $DIR/dovecot/users
}
userdb {
  driver = static
  args = uid=$PUID gid=$PGID home=$DIR/mail/$root/%u
}
EOF
  cat
  cat <<EOF
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
protocol $protocol {
  mail_max_userip_connections = 100
}
EOF
}

derive_dovecot() { # source folder port [sed-option...]
  # A second Dovecot from the configuration SOURCE: run and state in DIR/FOLDER, the
  # instance FOLDER-PORT, its log DIR/log/FOLDER.log, no auth socket for Postfix, and
  # the sed options' other changes; written to DIR/FOLDER/dovecot.conf.
  local source=$1 folder=$2 port=$3; shift 3
  mkdir -p "$DIR/$folder"/{run,state}
  sed -e "s|^base_dir = .*|base_dir = $DIR/$folder/run|" \
      -e "s|^state_dir = .*|state_dir = $DIR/$folder/state|" \
      -e "s|^instance_name = .*|instance_name = $folder-$port|" \
      -e "s|^log_path = .*|log_path = $DIR/log/$folder.log|" \
      "$@" "$source" | awk '/^service auth \{/ { skip = 1 } skip && /^\}/ { skip = 0; next } !skip' \
    >"$DIR/$folder/dovecot.conf"
}

# --- starting ---
launch() { # name command...: runs the server in its own session, its output in
  # DIR/log/NAME.out, and records it (record, from peer-wait.sh); T is its start time
  local name=$1; shift
  T=${EPOCHREALTIME/./}
  setsid "$@" </dev/null >>"$DIR/log/$name.out" 2>&1 &
  record "$name" "$!"
}

mail_env() { # smtp-user smtp-password pop3-user pop3-password: the first lines of DIR/env
  cat <<EOF
PEERS_DIR=$DIR
SMTP_HOST=127.0.0.1
SMTP_PORT=$SMTP_PORT
SMTP_USER=$1
SMTP_PASS=$2
SMTP_MAILDIR=$DIR/mail/smtp
POP3_HOST=127.0.0.1
POP3_PORT=$POP3_PORT
POP3_USER=$3
POP3_PASS=$4
POP3_MAILDIR=$DIR/mail/pop3/$3
EOF
}
