#!/bin/bash
# windows_tls_run.sh linux|windows BUILD WIN_BUILD ARGS...: runs the pelko
# tool of one side with ARGS (for bench/windows_tls_compare.sh, which times it).
set -euo pipefail
side=$1 BUILD=$2 WIN_BUILD=$3
shift 3
if [[ $side == linux ]]; then
  exec "$BUILD/pelko" "$@"
fi
exec "$(dirname "$0")/../tests/windows/wine_run.sh" "$WIN_BUILD" "$WIN_BUILD/pelko.exe" "$@"
