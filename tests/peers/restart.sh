#!/bin/bash
# restart.sh DIR [START]: start the loopback test servers in DIR (with the
# start script START, by default ./start.sh; oauth2/start.sh for the OAuth
# 2.0 servers), stopping any left running there by an earlier run first.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: $0 DIR [START]" >&2; exit 2; }
[[ ! -s $1/pids ]] || "$HERE/stop.sh" "$1" >/dev/null || true
rm -rf "$1"
exec "${2:-$HERE/start.sh}" "$1"
