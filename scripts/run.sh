#!/usr/bin/env bash
# Builds the client and starts it against the local demo back-end, in a profile of its own.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display (DISPLAY is not set); start it from a desktop session." >&2
  exit 1
fi
exec scripts/run.d/demo.sh "$@"
