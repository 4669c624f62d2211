#!/bin/sh
# Runs a test with DUNAP_X11_DISPLAY set to the display that xvfb_start.sh's server took.
state="$1"
shift
if [ ! -s "$state/display" ]; then
  echo "x11: no test display in $state (the x11_display_start fixture did not run or failed)" >&2
  exit 1
fi
DUNAP_X11_DISPLAY=":$(head -n1 "$state/display")"
export DUNAP_X11_DISPLAY
exec "$@"
