#!/usr/bin/env bash
# SIGTERM in the first moments of the station, while its start has a controller
# that takes the connection and never answers: the station stops cleanly and
# exits with 0, however early the signal comes.
#
#   tests/host/early_sigterm_test.sh CORVEL_HMI SOURCE_DIR
set -euo pipefail
station_bin="$1"
source_dir="$2"
work="$(mktemp -d)"
pid=""
controller=""
cleanup() {
  for p in $pid $controller; do
    if kill -0 "$p" 2>/dev/null; then kill -KILL "$p"; wait "$p" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The controller: a loopback port that takes connections and answers nothing.
python3 -u - "$work/controller" <<'PY' &
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
open(sys.argv[1] + ".port", "w").write(str(s.getsockname()[1]))
held = []
while True:
    c, _ = s.accept()
    held.append(c)
    open(sys.argv[1] + ".connected", "w").write("yes")
PY
controller=$!
for _ in $(seq 1 100); do [ -s "$work/controller.port" ] && break; sleep 0.05; done
[ -s "$work/controller.port" ] || { echo "the controller did not listen"; exit 1; }

cp -R "$source_dir/demo" "$work/project"
sed -i "s/^port *= *1502/port = $(cat "$work/controller.port")/" "$work/project/host/modbus.ini"
"$station_bin" --project "$work/project" --port 0 --backend modbus >"$work/out" 2>"$work/log" &
pid=$!
# The first line of the log, and the controller's connection: the start is under way.
for _ in $(seq 1 200); do
  grep -q "on project" "$work/log" 2>/dev/null && [ -e "$work/controller.connected" ] && break
  sleep 0.01
done
grep -q "on project" "$work/log" || { echo "the station did not log its start"; cat "$work/log"; exit 1; }
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=""
if [ "$rc" -ne 0 ]; then
  echo "the station ended with $rc on an early SIGTERM (143: killed by it)"
  cat "$work/log"
  exit 1
fi
grep -q "stopped" "$work/log" || { echo "the station did not stop cleanly"; cat "$work/log"; exit 1; }
echo "ok: stopped with 0"
