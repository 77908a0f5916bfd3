# Shared by the benchmark scripts that talk to the loopback servers; source it
# after setting ROOT (the project folder).  It makes WORK, starts the servers
# in WORK/peers (PEERS) and stops them and removes WORK on exit.
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (package time)" >&2; exit 2; }

WORK=$(mktemp -d "/tmp/pelko-${BENCH_NAME:-bench}.XXXXXX")
chmod a+x "$WORK"  # the servers' unprivileged processes must reach it
PEERS=$WORK/peers
cleanup() { "$ROOT/tests/peers/stop.sh" "$PEERS" >/dev/null 2>&1 || true; rm -rf "$WORK"; }
trap cleanup EXIT
"$ROOT/tests/peers/start.sh" "$PEERS" >/dev/null
env_of() { grep "^$1=" "$PEERS/env" | cut -d= -f2; }

# Waits until COUNT messages were delivered in all to the SMTP maildir.
delivered() {
  local i
  for ((i = 0; i < 600; i++)); do
    (( $(ls "$PEERS/mail/smtp/new" | wc -l) >= $1 )) && return 0
    sleep 0.05
  done
  echo "delivery did not arrive" >&2; exit 1
}

# Runs a command under /usr/bin/time -v; prints "seconds peak-KiB".
measure() {
  /usr/bin/time -v "$@" >"$WORK/out" 2>"$WORK/time" || { cat "$WORK/out" "$WORK/time" >&2; exit 1; }
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$WORK/time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time")
  echo "$(awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.3f", s }' <<<"$wall") $rss"
}
