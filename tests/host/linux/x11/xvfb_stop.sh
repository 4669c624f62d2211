#!/usr/bin/env bash
# Stops the Xvfb that xvfb_start.sh started, by the process ids it wrote down (the watchdog
# and the server); one that does not end on TERM within five seconds is killed.
set -uo pipefail
state="$1"
[[ -f "$state/xvfb.pid" ]] || exit 0
mapfile -t pids <"$state/xvfb.pid"
alive() {
  local p
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && return 0; done
  return 1
}
kill "${pids[@]}" 2>/dev/null || true
for _ in $(seq 50); do
  alive || break
  sleep 0.1
done
if alive; then kill -KILL "${pids[@]}" 2>/dev/null || true; fi
rm -f "$state/xvfb.pid" "$state/display"
