#!/usr/bin/env bash
# Starts the fake back-end with demo data on loopback, points a profile of our own at it and
# runs the client in that profile. The user's own profile is never touched.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root="$PWD"
build="$root/build/dev"
profile="$root/run-profile"
mkdir -p "$profile/home" "$profile/data" "$profile/config" "$profile/cache" "$profile/runtime"
chmod 700 "$profile/runtime"
export HOME="$profile/home" XDG_DATA_HOME="$profile/data" XDG_CONFIG_HOME="$profile/config"
export XDG_CACHE_HOME="$profile/cache" XDG_RUNTIME_DIR="$profile/runtime"

log="$profile/fake_backend.log"
"$build/bin/fake_backend" --demo > "$log" 2>&1 &
backend=$!
trap 'kill "$backend" 2>/dev/null || true' EXIT
port=""
for _ in $(seq 1 100); do
  port=$(head -n 1 "$log" 2>/dev/null | tr -dc '0-9')
  [[ -n "$port" ]] && break
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "run: the demo back-end did not start (see $log)" >&2
  exit 1
fi
"$build/tools/profile_setting" "$XDG_DATA_HOME/dunap/settings.sqlite3" dunap.base_url "http://127.0.0.1:$port"
echo "run: demo back-end on http://127.0.0.1:$port; sign in as demo / demo1234 (or sara / sara1234)"
"$build/bin/dunap_app" "$@"
