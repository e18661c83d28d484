#!/usr/bin/env bash
# Runs a command beside a private BigQuery emulator on 127.0.0.1 and stops the emulator after.
# The command finds the emulator's REST address in MARLIX_TEST_BIGQUERY (http://127.0.0.1:PORT).
# The emulator runs in its own environment (make .venv-bqemu); it downloads nothing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
python=${BQEMU_PYTHON:-$here/../.venv-bqemu/bin/python}
if [ ! -x "$python" ]; then
  echo "The BigQuery emulator is not installed: make .venv-bqemu" >&2
  exit 1
fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'; }
rest_port=$(free_port)
grpc_port=$(free_port)
mkdir -p build
log=$(mktemp "$(pwd)/build/bqemulator.XXXXXX.log")
"$python" "$here/bqemulator/launch.py" "$rest_port" "$grpc_port" >"$log" 2>&1 &
emulator=$!
stop_emulator() {
  kill "$emulator" 2>/dev/null || true
  wait "$emulator" 2>/dev/null || true
  rm -f "$log"
}
trap stop_emulator EXIT

for _ in $(seq 1 120); do
  if python3 -c "import urllib.request, sys; urllib.request.urlopen('http://127.0.0.1:$rest_port/healthz', timeout=1)" 2>/dev/null; then
    break
  fi
  if ! kill -0 "$emulator" 2>/dev/null; then
    echo "The BigQuery emulator stopped:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.25
done

export MARLIX_TEST_BIGQUERY="http://127.0.0.1:$rest_port"
set +e
"$@"
status=$?
set -e
exit $status
