#!/usr/bin/env bash
# Starts the one Xvfb that the X11 host tests share, on a fixed display, and remembers its
# process id for xvfb_stop.sh. A run from another checkout takes turns: the server itself
# holds the display's lock until it is stopped. A watchdog ends it should the stop step
# never run.
set -euo pipefail
display="$1"
state="$2"
mkdir -p "$state"
exec 9>"/tmp/dunap-x11-display-$display.lock"
if ! flock -w 300 9; then
  echo "x11: display :$display stayed busy" >&2
  exit 1
fi
timeout 900 Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp -noreset </dev/null >"$state/xvfb.log" 2>&1 &
pid=$!
echo "$pid" >"$state/xvfb.pid"
for _ in $(seq 100); do
  if xset -display ":$display" q >/dev/null 2>&1; then
    # The server itself, under the watchdog, so the stop step can reach it directly too.
    pgrep -P "$pid" >>"$state/xvfb.pid" || true
    # Held keys repeat after 100 ms, 40 times a second, so a short hold shows repeats.
    xset -display ":$display" r on r rate 100 40
    exit 0
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "x11: Xvfb could not start on :$display" >&2
    cat "$state/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "x11: Xvfb on :$display did not answer" >&2
kill "$pid" 2>/dev/null || true
exit 1
