#!/bin/sh
# Runs a test on an X display of its own: an Xvfb on a free display number (it picks one and
# tells it through a file descriptor), stopped when the test ends; a watchdog ends it should
# this script be killed first. Exit 77 (skipped) where Xvfb is not installed.
if ! command -v Xvfb >/dev/null 2>&1; then echo "no Xvfb here: skipped"; exit 77; fi
state=$(mktemp -d) || exit 3
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$state"' EXIT
timeout 900 Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp -noreset 5>"$state/display" </dev/null 2>"$state/log" &
xvfb=$!
for _ in $(seq 400); do
  [ -s "$state/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then echo "Xvfb did not start:"; cat "$state/log"; exit 3; fi
  sleep 0.05
done
if [ ! -s "$state/display" ]; then echo "Xvfb gave no display"; exit 3; fi
DISPLAY=":$(head -n1 "$state/display")" QT_QPA_PLATFORM=xcb "$@"
