#!/usr/bin/env bash
# Builds the client and starts it against the local demo back-end, in a profile of its own.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# Said before the build, so nobody waits for a build that cannot be shown.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session." >&2
  exit 1
fi
# --second: another client on the back-end and media server of the run already going.
if [[ "${1:-}" == "--second" ]]; then
  shift
  exec bash scripts/run.d/second.sh "$@"
fi
bash scripts/setup.sh
# Only what the run starts, with a line saying what is being built and how long is left.
bash scripts/run.d/build.sh
exec scripts/run.d/demo.sh "$@"
