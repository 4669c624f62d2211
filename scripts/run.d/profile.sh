# Sourced by the run's scripts: a fresh profile of our own for one client, and the environment
# that points the client at it. The user's own profile is never touched.

# use_fresh_profile <folder>: empties the folder and exports HOME, the XDG folders and the
# desktop session's sockets for a client started from this shell.
use_fresh_profile() {
  local profile="$1"
  rm -rf "$profile"
  mkdir -p "$profile/home" "$profile/data" "$profile/config" "$profile/cache" "$profile/runtime"
  chmod 700 "$profile/runtime"

  # What the desktop session needs from the real profile before HOME and XDG_RUNTIME_DIR move.
  local real_runtime="${XDG_RUNTIME_DIR:-}"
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
  # The tokens live as long as the profile: in memory for the run, never in the desktop keyring,
  # where the next run (with its fresh profile and back-end) would find the last run's refused pair.
  export DUNAP_SECRET_STORE=memory
}
