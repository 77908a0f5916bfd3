#!/bin/bash
# wine_run.sh BUILD PROGRAM [ARGS...]: runs a Windows test program under Wine
# in the build's private prefix (made on first use), with Wine's own
# messages off and the build folder on the DLL search path.
set -euo pipefail
BUILD=$1; shift
export WINEPREFIX=$BUILD/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# wineboot quietly prepares the prefix once; later runs find it ready.
[[ -f $WINEPREFIX/system.reg ]] || wineboot -i >/dev/null 2>&1
export WINEPATH="$(winepath -w "$BUILD" 2>/dev/null)"
exec wine "$@"
