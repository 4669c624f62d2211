#!/usr/bin/env bash
# Starts the host program of the dev build; it loads bin/data/app.so from beside itself.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
exec build/dev/bin/dunap_app "$@"
