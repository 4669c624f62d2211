#!/usr/bin/env bash
# Starts the fake back-end with demo data on loopback, points a profile of our own at it and
# runs the client in that profile. The user's own profile is never touched.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root="$PWD"
build="$root/build/dev"
profile="$root/run-profile"
for program in "$build/bin/dunap_app" "$build/bin/fake_backend" "$build/tools/profile_setting"; do
  if [[ ! -x "$program" ]]; then
    echo "run: $program is missing; build first (cmake --build --preset dev --target dunap_app app fake_backend profile_setting)." >&2
    exit 1
  fi
done

# The demo back-end keeps nothing between runs, so a session stored by the last run would be
# refused anyway: every run starts with a fresh profile.
rm -rf "$profile"
mkdir -p "$profile/home" "$profile/data" "$profile/config" "$profile/cache" "$profile/runtime"
chmod 700 "$profile/runtime"

# What the desktop session needs from the real profile before HOME and XDG_RUNTIME_DIR move.
real_runtime="${XDG_RUNTIME_DIR:-}"
if [[ -z "${XAUTHORITY:-}" && -f "$HOME/.Xauthority" ]]; then export XAUTHORITY="$HOME/.Xauthority"; fi
if [[ -n "${WAYLAND_DISPLAY:-}" && "$WAYLAND_DISPLAY" != /* && -n "$real_runtime" ]]; then
  export WAYLAND_DISPLAY="$real_runtime/$WAYLAND_DISPLAY"
fi
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && -S "$real_runtime/bus" ]]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$real_runtime/bus"
fi
if [[ -z "${PULSE_SERVER:-}" && -S "$real_runtime/pulse/native" ]]; then
  export PULSE_SERVER="unix:$real_runtime/pulse/native"
fi
export HOME="$profile/home" XDG_DATA_HOME="$profile/data" XDG_CONFIG_HOME="$profile/config"
export XDG_CACHE_HOME="$profile/cache" XDG_RUNTIME_DIR="$profile/runtime"

ports="$profile/fake_backend.port"
"$build/bin/fake_backend" --demo > "$ports" 2> "$profile/fake_backend.log" &
backend=$!
trap 'kill "$backend" 2>/dev/null || true' EXIT
port=""
for _ in $(seq 1 100); do
  port=$(head -n 1 "$ports" 2>/dev/null | tr -dc '0-9')
  [[ -n "$port" ]] && break
  if ! kill -0 "$backend" 2>/dev/null; then break; fi
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "run: the demo back-end did not start (see $profile/fake_backend.log)" >&2
  exit 1
fi
"$build/tools/profile_setting" "$XDG_DATA_HOME/dunap/settings.sqlite3" dunap.base_url "http://127.0.0.1:$port"
# The update check goes to the demo back-end too (it has no releases), so not even a name
# lookup leaves the machine.
export DUNAP_UPDATE_URL="http://127.0.0.1:$port/updates"
echo "run: demo back-end on http://127.0.0.1:$port; sign in as demo / demo1234 (or sara / sara1234)"
"$build/bin/dunap_app" "$@"
