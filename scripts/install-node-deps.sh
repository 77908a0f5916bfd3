#!/bin/bash
# install-node-deps.sh: the Node.js modules the tests use (nodemailer, whose
# MailComposer writes the mail of a corpus test), into one folder that the
# tests find by PELKO_NODE_MODULES or at this default.  Run as root; safe to
# rerun (nothing is fetched when the module is there).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/apt-lock.sh"
DIR=${PELKO_NODE_MODULES:-/usr/local/lib/pelko-test-node}
# Debian's nodejs and npm, unless the machine has a node with npm already.
command -v npm >/dev/null 2>&1 || install_missing nodejs npm
if [[ ! -f $DIR/node_modules/nodemailer/package.json ]]; then
  mkdir -p "$DIR"
  npm install --prefix "$DIR" --no-audit --no-fund --loglevel=error nodemailer@6 >/dev/null
fi
