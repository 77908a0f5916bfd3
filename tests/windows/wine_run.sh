#!/bin/bash
# wine_run.sh BUILD PROGRAM [ARGS...]: runs a Windows test program under Wine
# in the build's private prefix (made on first use), with Wine's own
# messages off and the build folder on the DLL search path.
set -euo pipefail
BUILD=$1; shift
# shellcheck source=wine_prefix.sh
source "$(dirname "$0")/wine_prefix.sh"
wine_prefix "$BUILD"
export WINEPATH="$(winepath -w "$BUILD" 2>/dev/null)"
exec wine "$@"
