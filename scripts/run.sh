#!/usr/bin/env bash
# Builds the client and starts it against the local demo back-end, in a profile of its own.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# Said before the build, so nobody waits for a build that cannot be shown.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session." >&2
  exit 1
fi
bash scripts/setup.sh
cmake --preset dev >/dev/null
# Only what the run starts: the program, the application library it loads and the demo tools.
cmake --build --preset dev -j "${DUNAP_JOBS:-$(nproc)}" --target dunap_app app dunap_assets fake_backend profile_setting
exec scripts/run.d/demo.sh "$@"
