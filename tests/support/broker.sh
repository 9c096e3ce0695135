# A mosquitto broker of a shell test's own, from corvel-test-servers. Sourced
# once `work` names the test's scratch folder: start_broker PROGRAM starts it and
# sets `port`; at exit the processes in `pids` are killed, the broker stops (the
# end of its standard input) and the folder goes.
pids=()
servers_pid=""
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  exec 3>&- 2>/dev/null || true
  [ -z "$servers_pid" ] || wait "$servers_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_broker() {
  mkfifo "$work/servers.in"
  "$1" mosquitto <"$work/servers.in" >"$work/servers.out" &
  servers_pid=$!
  exec 3>"$work/servers.in"
  for _ in $(seq 1 2000); do grep -q '^ready' "$work/servers.out" && break; sleep 0.01; done
  port="$(sed -n 's|^mosquitto mqtt://127.0.0.1:\([0-9]*\) .*|\1|p' "$work/servers.out")"
  [ -n "$port" ] || { echo "no broker: $(cat "$work/servers.out")"; exit 1; }
}
