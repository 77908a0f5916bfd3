# wine_prefix.sh, sourced: `wine_prefix BUILD` sets up the environment for
# the build's private Wine prefix and prepares the prefix once.  Many tests
# start at the same time on a fresh build; the first one prepares the prefix
# under a lock while the others wait, since two wineboots on one new prefix
# leave it broken.
wine_prefix() {
  local build=$1
  export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [[ -f $WINEPREFIX/system.reg ]] && return 0
  (
    flock 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$build/wineprefix.lock"
}
