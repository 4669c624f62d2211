#!/usr/bin/env bash
# Starts the Xvfb that the X11 host tests share, on a display number it picks itself among the
# free ones (-displayfd), so no server of another program is ever used. The number goes to
# $state/display for on_test_display.sh, the process ids to $state/xvfb.pid for xvfb_stop.sh.
# A watchdog ends the server should the stop step never run.
set -euo pipefail
state="$1"
mkdir -p "$state"
rm -f "$state/display" "$state/display.new"
timeout 900 Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp -noreset \
  5>"$state/display.new" </dev/null >"$state/xvfb.log" 2>&1 &
pid=$!
echo "$pid" >"$state/xvfb.pid"
display=""
for _ in $(seq 200); do
  if [[ -s "$state/display.new" ]]; then
    display=$(head -n1 "$state/display.new")
    break
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "x11: Xvfb could not start" >&2
    cat "$state/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [[ -z "$display" ]] || ! xset -display ":$display" q >/dev/null 2>&1; then
  echo "x11: Xvfb gave no display that answers" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
# The server itself, under the watchdog, so the stop step can reach it directly too.
pgrep -P "$pid" >>"$state/xvfb.pid" || true
# Held keys repeat after 100 ms, 40 times a second, so a short hold shows repeats.
xset -display ":$display" r on r rate 100 40
# Written last: a test never sees a display that is not ready.
mv "$state/display.new" "$state/display"
echo "x11: Xvfb on :$display"
