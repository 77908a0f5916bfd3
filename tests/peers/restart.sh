#!/bin/bash
# restart.sh DIR: start the loopback test servers in DIR, stopping any left
# running there by an earlier run first.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
[[ $# -eq 1 ]] || { echo "usage: $0 DIR" >&2; exit 2; }
[[ ! -s $1/pids ]] || "$HERE/stop.sh" "$1" >/dev/null || true
rm -rf "$1"
exec "$HERE/start.sh" "$1"
