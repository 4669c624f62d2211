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
    echo "run: $program is missing; build first (bash scripts/run.d/build.sh)." >&2
    exit 1
  fi
done

# A run already going in this checkout keeps its profile: a second client joins it instead.
if running=$(bash "$root/scripts/run.d/second.sh" --running-pid 2>/dev/null); then
  echo "run: a client of this checkout is running (process $running); for a second client on" \
    "the same back-end and media server: bash scripts/run.sh --second" >&2
  exit 1
fi
# The demo back-end keeps nothing between runs, so a session stored by the last run would be
# refused anyway: every run starts with a fresh profile.
# shellcheck source=profile.sh
source "$root/scripts/run.d/profile.sh"
use_fresh_profile "$profile"

# wait_until <process> <tries> <probe...>: the probe every 0.1 s until it succeeds (0), the
# process ends or the tries run out (1).
wait_until() {
  local pid="$1" tries="$2"
  shift 2
  for _ in $(seq 1 "$tries"); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
livekit_answers() { curl -sf -o /dev/null http://127.0.0.1:7880/ 2>/dev/null; }
test_sfu_ready() {
  media_url=$(sed -n 's/^READY //p' "$profile/sfu.out" 2>/dev/null | head -n 1)
  [[ -n "$media_url" ]]
}
backend_port() {
  port=$(head -n 1 "$ports" 2>/dev/null | tr -dc '0-9')
  [[ -n "$port" ]]
}

# The media server the demo's voice tokens point at (README: DUNAP_MEDIA_URL); "livekit" starts
# the LiveKit server the set-up built, "test-sfu" the LiveKit-protocol test server beside the
# checkout, either on loopback for this run.
media_url="${DUNAP_MEDIA_URL:-}"
media_key="${DUNAP_MEDIA_KEY:-devkey}"
media_secret="${DUNAP_MEDIA_SECRET:-secret}"
sfu=""
backend=""
# The LiveKit server only starts draining on the first signal; the second ends it.
trap 'kill $backend $sfu 2>/dev/null || true; [[ -z "$sfu" ]] || { sleep 0.5; kill $sfu 2>/dev/null || true; }' EXIT
livekit_server="$root/build/livekit-server/livekit-server"
if [[ "$media_url" == "livekit" && ! -x "$livekit_server" ]]; then
  echo "run: no LiveKit server was built (the set-up needs Go 1.26 for it): using the test server"
  media_url="test-sfu"
fi
if [[ "$media_url" == "livekit" ]]; then
  # Its development key, loopback candidates and a fixed range of UDP ports.
  cat > "$profile/livekit.yaml" <<YAML
port: 7880
bind_addresses: ["127.0.0.1"]
rtc:
  tcp_port: 7881
  port_range_start: 50000
  port_range_end: 50199
  use_external_ip: false
  node_ip: 127.0.0.1
  enable_loopback_candidate: true
keys:
  $media_key: $media_secret
logging:
  level: info
YAML
  "$livekit_server" --config "$profile/livekit.yaml" > "$profile/livekit.log" 2>&1 &
  sfu=$!
  media_url=""
  if wait_until "$sfu" 150 livekit_answers; then media_url="ws://127.0.0.1:7880"; fi
  if [[ -z "$media_url" ]]; then
    echo "run: the LiveKit server did not start (see $profile/livekit.log)" >&2
    exit 1
  fi
  echo "run: LiveKit server on $media_url"
fi
if [[ "$media_url" == "test-sfu" ]]; then
  sfu_src="$root/../shared/tools/livekit-test-sfu"
  if [[ ! -d "$sfu_src" ]]; then
    common="$(git -C "$root" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)"
    [[ -n "$common" ]] && sfu_src="$(dirname "$common")/../shared/tools/livekit-test-sfu"
  fi
  sh "$root/tests/platform/livekit/install_test_sfu.sh" "$sfu_src" "$build/livekit-test-sfu" >&2 || {
    echo "run: the media test server could not be installed from $sfu_src" >&2
    exit 1
  }
  node "$build/livekit-test-sfu/sfu.mjs" 0 --api-key "$media_key" --api-secret "$media_secret" \
    > "$profile/sfu.out" 2> "$profile/sfu.log" &
  sfu=$!
  media_url=""
  if ! wait_until "$sfu" 150 test_sfu_ready; then media_url=""; fi
  if [[ -z "$media_url" ]]; then
    echo "run: the media test server did not start (see $profile/sfu.log)" >&2
    exit 1
  fi
  echo "run: media test server on $media_url"
fi

ports="$profile/fake_backend.port"
"$build/bin/fake_backend" --demo --media-url "$media_url" --media-key "$media_key" --media-secret "$media_secret" \
  > "$ports" 2> "$profile/fake_backend.log" &
backend=$!
port=""
if ! wait_until "$backend" 100 backend_port; then port=""; fi
if [[ -z "$port" ]]; then
  echo "run: the demo back-end did not start (see $profile/fake_backend.log)" >&2
  exit 1
fi
"$build/tools/profile_setting" "$XDG_DATA_HOME/dunap/settings.sqlite3" dunap.base_url "http://127.0.0.1:$port"
# The update check goes to the demo back-end too (it has no releases), so not even a name
# lookup leaves the machine.
export DUNAP_UPDATE_URL="http://127.0.0.1:$port/updates"
echo "run: demo back-end on http://127.0.0.1:$port; sign in as demo / demo1234 (or sara / sara1234)"
# What a second client of this run needs (bash scripts/run.sh --second).
printf 'pid=%s\nbase_url=%s\n' "$$" "http://127.0.0.1:$port" > "$profile/run.state"
"$build/bin/dunap_app" "$@"
