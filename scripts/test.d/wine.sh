#!/usr/bin/env bash
# Cross-compiles the Windows tree (preset "windows", mingw-w64) and runs its tests under wine:
# the portable codec and channel suites and the Win32 host's own. One Xvfb on a free display
# and one persistent wineserver serve the whole run; both are stopped at the end. The tests'
# wine prefix lives in the build tree, never in the user's profile; it starts as a copy of a
# template made once per wine version in the user's cache folder, because making a prefix
# takes longer than all the tests together.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root="$PWD"
build="$root/build/windows"
jobs=${DUNAP_JOBS:-$(nproc)}
cache="${XDG_CACHE_HOME:-$HOME/.cache}/dunap"
template="$cache/wineprefix-$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' '_')"

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=""
wineserver_pid=""
cleanup() {
  # Ends the wine processes of this prefix, then the server itself.
  if [[ -n "$wineserver_pid" ]]; then
    timeout 30 wineserver -k 2>/dev/null || true
    kill "$wineserver_pid" 2>/dev/null || true
    wait "$wineserver_pid" 2>/dev/null || true
  fi
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -f "$display_file"
}
display_file=$(mktemp)
trap cleanup EXIT
trap 'exit 143' INT TERM

# The server picks a display number nobody holds (-displayfd) and says which: a server that
# another program runs is never used, whatever its screen size.
Xvfb -displayfd 5 -screen 0 3840x2160x24 -nolisten tcp -noreset 5>"$display_file" </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
  [[ -s "$display_file" ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "wine: Xvfb could not start" >&2; exit 1; }
  sleep 0.05
done
[[ -s "$display_file" ]] || { echo "wine: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"
echo "wine: Xvfb on $DISPLAY"

# Runs wineboot with a time limit: a wine that waits for something that never comes must not
# hold the run until CI's own limit.
boot() {
  if ! timeout -k 10 300 wine wineboot "$@" >/dev/null 2>&1; then
    echo "wine: wineboot $* did not finish within 5 minutes (prefix $WINEPREFIX)" >&2
    exit 1
  fi
}

# Runs a wineserver for the current WINEPREFIX until the end of the stage.
start_server() {
  wineserver -f -p >/dev/null 2>&1 &
  wineserver_pid=$!
}

# Makes the template once; other checkouts wait for it rather than make their own.
make_template() {
  mkdir -p "$cache"
  exec 8>"$template.lock"
  if ! flock -w 600 8; then
    echo "wine: another run has held $template.lock for 10 minutes" >&2
    exit 1
  fi
  if [[ ! -f "$template/system.reg" ]]; then
    echo "wine: making the template prefix $template"
    rm -rf "$template.tmp"
    mkdir -p "$template.tmp"
    (
      export WINEPREFIX="$template.tmp"
      boot --init
      # Writes the registry out before the copy is made.
      timeout 60 wineserver -w || true
    )
    mv "$template.tmp" "$template"
  fi
  exec 8>&-
}

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  make_template
  echo "wine: copying the template prefix into $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  cp -a "$template" "$WINEPREFIX"
fi
start_server
# Brings up the session's services before the tests start in parallel: test processes that
# race the first start-up can hang on exit.
boot

set +e
ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error
rc=$?
set -e
if ((rc == 0)); then
  echo "wine: every Windows test passed"
else
  echo "wine: some Windows tests failed (see above)" >&2
fi
exit "$rc"
