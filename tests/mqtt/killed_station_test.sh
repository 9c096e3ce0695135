#!/usr/bin/env bash
# A station killed with SIGKILL: a subscriber of Debian's (mosquitto_sub) sees
# its state, then the broker's last will marking it offline, retained.
#   killed_station_test.sh CORVEL-TEST-SERVERS PUBLISH-AND-WAIT
set -euo pipefail
servers="$1" publisher="$2"
work="$(mktemp -d)"
source "$(dirname "${BASH_SOURCE[0]}")/../support/broker.sh"

# The broker lives while our end of its standard input stays open.
start_broker "$servers"

station="hall_$$"
"$publisher" "mqtt://127.0.0.1:$port" werk "$station" >"$work/publisher.out" &
publisher_pid=$!
pids+=("$publisher_pid")
for _ in $(seq 1 2000); do grep -q published "$work/publisher.out" && break; sleep 0.01; done
grep -q published "$work/publisher.out" || { echo "the publisher did not publish"; exit 1; }

# Subscribed before the kill: the retained online status first, then the will.
mosquitto_sub -h 127.0.0.1 -p "$port" -t "corvel/werk/$station/#" -v -C 3 -W 20 >"$work/seen" &
sub_pid=$!
pids+=("$sub_pid")
for _ in $(seq 1 2000); do [ "$(wc -l <"$work/seen")" -ge 2 ] && break; sleep 0.01; done
kill -9 "$publisher_pid"
wait "$sub_pid" || { echo "mosquitto_sub saw:"; cat "$work/seen"; exit 1; }

cat "$work/seen"
grep -q "^corvel/werk/$station/M01/state {\"plan\":\"ok\",\"shift\":2}$" "$work/seen"
grep -q "^corvel/werk/$station/status {\"state\":\"online\",\"station\":\"$station\"}$" "$work/seen"
tail -n 1 "$work/seen" | grep -q "^corvel/werk/$station/status {\"state\":\"offline\",\"station\":\"$station\"}$"
# Retained: a subscriber that comes later learns it too.
mosquitto_sub -h 127.0.0.1 -p "$port" -t "corvel/werk/$station/status" -C 1 -W 20 | grep -q '"offline"'
