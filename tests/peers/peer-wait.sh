# Sourced by the start scripts (start.sh, oauth2/start.sh): waiting for a
# server to answer, and recording its PID.  Needs DIR and die() from the caller.
greeting() { # port [host] -> first line sent by the server
  (exec 3<>"/dev/tcp/${2:-127.0.0.1}/$1" && IFS= read -r -t 2 l <&3 && printf 'QUIT\r\n' >&3 && printf '%s' "${l%$'\r'}") 2>/dev/null
}
http_status() { # port path -> status line of GET path
  (exec 3<>"/dev/tcp/127.0.0.1/$1" && printf 'GET %s HTTP/1.0\r\n\r\n' "$2" >&3 &&
   IFS= read -r -t 2 l <&3 && printf '%s' "${l%$'\r'}") 2>/dev/null
}
listeners() { # port -> number of listening sockets on it (Postfix binds with SO_REUSEPORT)
  local hex; printf -v hex '%04X' "$1"
  grep -c "^ *[0-9]*: [0-9A-F]*:$hex [0-9A-F]*:0000 0A " /proc/net/tcp || true
}
wait_ready() { # name port expected-prefix start-time [host] [http-path]
  local i g
  for ((i = 0; i < 200; i++)); do
    if [[ -n ${6:-} ]]; then g=$(http_status "$2" "$6") || g=; else g=$(greeting "$2" "${5:-}") || g=; fi
    [[ -n $g && $g == "$3"* ]] && {
      (( $(listeners "$2") == 1 )) || die "$1: another server listens on port $2 as well"
      echo "# $1 ready in $(( (${EPOCHREALTIME/./} - $4) / 1000 )) ms: $g" >&2; return 0; }
    sleep 0.05
  done
  tail -n 20 "$DIR/log/$1.log" >&2 2>/dev/null || true
  die "$1 did not answer on port $2${5:+ of $5}"
}
record() { # name pid
  local st; st=$(<"/proc/$2/stat"); st=${st##*) }; set -- "$1" "$2" $st
  echo "$1 $2 ${22}" >>"$DIR/pids"   # name, pid, start time (field 22 of /proc/PID/stat)
}
