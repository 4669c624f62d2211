#!/usr/bin/env bash
# Cross-compiles the Windows tree (preset "windows", mingw-w64) and runs its tests under wine:
# the portable codec and channel suites and the Win32 host's own. One Xvfb on a fixed display
# and one persistent wineserver serve the whole run; both are stopped at the end. The wine
# prefix lives in the build tree, never in the user's profile.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root="$PWD"
build="$root/build/windows"
display=97
jobs=${DUNAP_JOBS:-$(nproc)}

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=":$display"

# Another run of this stage (another checkout) would want the same display: take turns.
exec 9>"/tmp/dunap-wine-display-$display.lock"
flock 9

xvfb_pid=""
wineserver_pid=""
cleanup() {
  # Ends the wine processes of this prefix, then the server itself.
  if [[ -n "$wineserver_pid" ]]; then
    wineserver -k 2>/dev/null || true
    kill "$wineserver_pid" 2>/dev/null || true
    wait "$wineserver_pid" 2>/dev/null || true
  fi
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

Xvfb ":$display" -screen 0 3840x2160x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -S "/tmp/.X11-unix/X$display" ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "wine: Xvfb could not start on :$display" >&2; exit 1; }
  sleep 0.1
done

mkdir -p "$WINEPREFIX"
wineserver -f -p >/dev/null 2>&1 &
wineserver_pid=$!
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "wine: making the prefix $WINEPREFIX"
  wine wineboot --init >/dev/null 2>&1
else
  # Brings up the session's services before the tests start in parallel: test processes
  # that race the first start-up can hang on exit.
  wine wineboot >/dev/null 2>&1
fi

set +e
ctest --test-dir "$build" -j 4 --output-on-failure --no-tests=error
rc=$?
set -e
if ((rc == 0)); then
  echo "wine: every Windows test passed"
else
  echo "wine: some Windows tests failed (see above)" >&2
fi
exit "$rc"
