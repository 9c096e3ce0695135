#!/usr/bin/env bash
# corvel-hmi on the plant's broker, as mosquitto_sub sees it: its status online
# with its page, each machine's state, retained; killed with SIGKILL, the
# broker's last will marks it offline.
#   killed_station_test.sh CORVEL-TEST-SERVERS CORVEL-HMI SOURCE-DIR
set -euo pipefail
servers="$1" station_bin="$2" source_dir="$3"
work="$(mktemp -d)"
source "$(dirname "${BASH_SOURCE[0]}")/../support/broker.sh"
# Waits (bounded) until the file has a line matching the pattern.
wait_for() {
  for _ in $(seq 1 2000); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.01; done
  echo "never seen: $2"; cat "$1"; return 1
}

start_broker "$servers"

station="hall_$$"
cp -R "$source_dir/demo" "$work/project"
python3 - "$work/project/host/station.json" "$port" "$station" <<'PY'
import json, sys
path, port, station = sys.argv[1], sys.argv[2], sys.argv[3]
settings = json.load(open(path, encoding="utf-8"))
settings.update({"station": station, "mqtt": {"url": f"mqtt://127.0.0.1:{port}", "plant": "werk"}})
json.dump(settings, open(path, "w", encoding="utf-8"))
PY

mosquitto_sub -h 127.0.0.1 -p "$port" -t "corvel/werk/$station/#" -v -W 60 >"$work/seen" &
pids+=($!)
"$station_bin" --project "$work/project" --port 0 >"$work/out" 2>"$work/log" &
station_pid=$!
pids+=("$station_pid")
wait_for "$work/out" 'open http://127.0.0.1:[0-9]*/'
page="$(sed -n 's#.*open \(http://127\.0\.0\.1:[0-9]*/\).*#\1#p' "$work/out" | head -n 1)"

wait_for "$work/seen" "^corvel/werk/$station/status .*\"state\":\"online\""
grep -q "^corvel/werk/$station/status .*\"page\":\"$page\"" "$work/seen" || { cat "$work/seen"; exit 1; }
wait_for "$work/seen" "^corvel/werk/$station/1/state .*\"name\":"
wait_for "$work/seen" "^corvel/werk/$station/2/state .*\"name\":"
kill -9 "$station_pid"
wait_for "$work/seen" "^corvel/werk/$station/status .*\"state\":\"offline\""
# Retained: a subscriber that comes later learns both.
mosquitto_sub -h 127.0.0.1 -p "$port" -t "corvel/werk/$station/status" -C 1 -W 20 | grep -q '"offline"'
mosquitto_sub -h 127.0.0.1 -p "$port" -t "corvel/werk/$station/1/state" -C 1 -W 20 | grep -q '"machine":1'
echo "ok"
