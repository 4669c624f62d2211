#!/usr/bin/env bash
# Installs the npm package @livekit/protocol (Apache-2.0) into platform/livekit/protocol/node_modules;
# the build reads LiveKit's signalling schema from it. Quick when the pinned version is there.
set -euo pipefail
dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../platform/livekit/protocol" && pwd)"
want=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["dependencies"]["@livekit/protocol"])' "$dir/package.json")
have=""
if [[ -f "$dir/node_modules/@livekit/protocol/package.json" ]]; then
  have=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$dir/node_modules/@livekit/protocol/package.json")
fi
[[ "$have" == "$want" ]] && exit 0
echo "setup: installing @livekit/protocol $want from npm"
cd "$dir"
npm ci --no-audit --no-fund --loglevel=error
