# apt-lock.sh: sourced by the installers.  Another apt-get, dpkg or unattended
# upgrade may hold the package locks; instead of failing at once, apt_get
# waits for them (up to APT_LOCK_WAIT seconds, 600 by default), says which
# lock it waits for and which process holds it, and gives apt-get the same
# time-out for the locks it takes itself (DPkg::Lock::Timeout).
APT_LOCK_WAIT=${APT_LOCK_WAIT:-600}
APT_LOCK_FILES=${APT_LOCK_FILES:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}

# "LOCK PID NAME" for the first lock file that a process holds (apt and dpkg
# take fcntl locks, which /proc/locks lists by device and inode); nothing
# when all are free.
apt_lock_holder() {
  local file id pid
  for file in $APT_LOCK_FILES; do
    [[ -e $file ]] || continue
    # /proc/locks gives the device as hex major:minor and the inode in decimal.
    id=$(stat -c '%Hd %Ld %i' "$file" 2>/dev/null | { read -r major minor inode; printf '%02x:%02x:%s' "$major" "$minor" "$inode"; })
    pid=$(awk -v id="$id" '$6 == id && $5 > 0 { print $5; exit }' /proc/locks)
    if [[ -n $pid ]]; then
      echo "$file $pid $(cat "/proc/$pid/comm" 2>/dev/null || echo unknown)"
      return
    fi
  done
}

# Waits until no package lock is held; 1 after APT_LOCK_WAIT seconds.
apt_wait_locks() {
  local waited=0 holder shown= file pid name
  while holder=$(apt_lock_holder) && [[ -n $holder ]]; do
    read -r file pid name <<<"$holder"
    if [[ $shown != "$holder" ]]; then
      echo "waiting up to ${APT_LOCK_WAIT} s for the package lock $file, held by process $pid ($name)" >&2
      shown=$holder
    fi
    if ((waited >= APT_LOCK_WAIT)); then
      echo "gave up: $file is still held by process $pid ($name) after ${APT_LOCK_WAIT} s" >&2
      return 1
    fi
    sleep 1
    waited=$((waited + 1))
  done
}

apt_get() {
  apt_wait_locks || return 1
  apt-get -o DPkg::Lock::Timeout="$APT_LOCK_WAIT" "$@"
}

# install_missing PKG...: installs those of the packages that are not
# installed yet (after one apt-get update) and leaves their names in MISSING,
# which is empty when nothing was needed.
install_missing() {
  MISSING=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || MISSING+=("$p")
  done
  ((${#MISSING[@]})) || return 0
  echo "installing: ${MISSING[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -q >/dev/null
  apt_get install -y -q --no-install-recommends "${MISSING[@]}" >/dev/null
}
