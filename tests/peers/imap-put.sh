#!/bin/bash
# imap-put.sh DIR USER MAILBOX [FILE...]: add raw message files, in the given order, to a
# mailbox of USER on the IMAP server (INBOX, or a folder by its name on disk, in modified
# UTF-7: "Work", "&ZeVnLIqe-"); the folder is made when missing. Each file keeps its bytes.
set -euo pipefail

(( $# >= 3 )) || { echo "usage: $0 DIR USER MAILBOX [FILE...]" >&2; exit 2; }
DIR=$1 NAME=$2 BOX=$3; shift 3
. "$(dirname "$0")/maildir.sh"
MD=$DIR/mail/imap/$NAME
[[ $BOX == INBOX ]] || MD=$MD/.$BOX
maildir_make "$MD"

(( $# > 0 )) || exit 0
timed() { name=$(date +%s).P$$Q$1.peers; }
maildir_add "$MD" timed "$@"
