#!/usr/bin/env bash
# Stops the Xvfb that xvfb_start.sh started, by its process id.
set -uo pipefail
state="$1"
[[ -f "$state/xvfb.pid" ]] || exit 0
pid=$(cat "$state/xvfb.pid")
kill "$pid" 2>/dev/null || true
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
rm -f "$state/xvfb.pid"
