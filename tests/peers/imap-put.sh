#!/bin/bash
# imap-put.sh DIR USER MAILBOX [FILE...]: add raw message files, in the given order, to a
# mailbox of USER on the IMAP server (INBOX, or a folder by its name on disk, in modified
# UTF-7: "Work", "&ZeVnLIqe-"); the folder is made when missing. Each file keeps its bytes.
set -euo pipefail

(( $# >= 3 )) || { echo "usage: $0 DIR USER MAILBOX [FILE...]" >&2; exit 2; }
DIR=$1 NAME=$2 BOX=$3; shift 3
OWNER=testpeer
MD=$DIR/mail/imap/$NAME
[[ $BOX == INBOX ]] || MD=$MD/.$BOX
install -d -o "$OWNER" -g "$OWNER" "$MD" "$MD/new" "$MD/cur" "$MD/tmp"

(( $# > 0 )) || exit 0
names=()
n=0
for f in "$@"; do
  n=$((n + 1)); name=$(date +%s).P$$Q$n.peers
  cp -- "$f" "$MD/tmp/$name"
  names+=("$name")
done
cd "$MD/tmp"
chown "$OWNER:$OWNER" -- "${names[@]}"
chmod 644 -- "${names[@]}"
mv -t ../new -- "${names[@]}"
