#!/usr/bin/env bash
# The station out of file descriptors (a low ulimit -n): it must not spin on
# the connections it cannot take, must say so at most once a second, and must
# serve again once connections close.
#
#   tests/host/emfile_test.sh CORVEL_HMI SOURCE_DIR
set -euo pipefail
station_bin="$1"
source_dir="$2"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; wait "$pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp -R "$source_dir/demo" "$work/project"
(ulimit -n 48; exec "$station_bin" --project "$work/project" --port 0 >"$work/out" 2>"$work/log") &
pid=$!
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's#.*open http://127\.0\.0\.1:\([0-9]*\)/.*#\1#p' "$work/out" | head -n 1)"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the station did not come up"; cat "$work/log"; exit 1; }

python3 - "$port" "$work/log" <<'PY'
import socket, sys, time, urllib.request
port, log = int(sys.argv[1]), sys.argv[2]
held = []
for _ in range(80):  # more than the descriptors the station has left
    s = socket.create_connection(("127.0.0.1", port))
    held.append(s)
time.sleep(2.5)
warnings = sum("accept failed" in line for line in open(log, encoding="utf-8", errors="replace"))
assert 1 <= warnings <= 4, f"{warnings} accept warnings in 2.5 s: the station spins or says nothing"
for s in held:
    s.close()
deadline = time.time() + 5
while True:
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/health", timeout=2) as r:
            assert r.status == 200
            break
    except Exception:
        if time.time() > deadline:
            raise
        time.sleep(0.2)
print(f"ok: {warnings} warnings, serving again")
PY
