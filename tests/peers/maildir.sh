# Sourced by pop3-put.sh and imap-put.sh: raw message files put into a maildir of
# the test servers, owned by the account they run the mail as.
OWNER=testpeer

maildir_make() { # maildir: the folder and its new, cur and tmp, made when missing
  install -d -o "$OWNER" -g "$OWNER" "$1" "$1/new" "$1/cur" "$1/tmp"
}

maildir_add() { # maildir namer file...: each file, in order, as a new message named by
  # NAMER N (which sets `name` for the Nth); written in tmp, then all moved to new at once
  local md=$1 namer=$2 n=0 f name names=()
  shift 2
  for f; do
    n=$((n + 1)); "$namer" "$n"
    cp -- "$f" "$md/tmp/$name"
    names+=("$name")
  done
  cd "$md/tmp"
  chown "$OWNER:$OWNER" -- "${names[@]}"
  chmod 644 -- "${names[@]}"
  mv -t ../new -- "${names[@]}"
}
