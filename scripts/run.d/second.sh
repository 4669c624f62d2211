#!/usr/bin/env bash
# A second client on the back-end and media server of the run already going in this checkout
# (bash scripts/run.sh), in a profile of its own (run-profile-2/), so two people can talk.
# --running-pid only prints the running first client's process and fails if there is none.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root="$PWD"
build="$root/build/dev"
state="$root/run-profile/run.state"

running_pid() {
  [[ -f "$state" ]] || return 1
  local pid
  pid=$(sed -n 's/^pid=//p' "$state")
  [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || return 1
  echo "$pid"
}

if [[ "${1:-}" == "--running-pid" ]]; then
  running_pid
  exit
fi
if ! running_pid >/dev/null; then
  echo "run: no client of this checkout is running; start the first with: bash scripts/run.sh" >&2
  exit 1
fi
base_url=$(sed -n 's/^base_url=//p' "$state")
profile="$root/run-profile-2"
# shellcheck source=profile.sh
source "$root/scripts/run.d/profile.sh"
use_fresh_profile "$profile"
"$build/tools/profile_setting" "$XDG_DATA_HOME/dunap/settings.sqlite3" dunap.base_url "$base_url"
export DUNAP_UPDATE_URL="$base_url/updates"
echo "run: a second client on $base_url; sign in as the other user (sara / sara1234 or demo / demo1234)"
exec "$build/bin/dunap_app" "$@"
