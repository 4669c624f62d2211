#!/usr/bin/env bash
# Installs the Vazirmatn font (npm package "vazirmatn", OFL) into assets/fonts/node_modules;
# the build copies its TTF files into data/assets/fonts. Quick when the pinned version is there.
set -euo pipefail
dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../assets/fonts" && pwd)"
want=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["dependencies"]["vazirmatn"])' "$dir/package.json")
have=""
if [[ -f "$dir/node_modules/vazirmatn/package.json" ]]; then
  have=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$dir/node_modules/vazirmatn/package.json")
fi
if [[ "$have" == "$want" ]]; then
  exit 0
fi
echo "setup: installing vazirmatn $want from npm"
cd "$dir"
if [[ -f package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
else
  npm install --no-audit --no-fund --loglevel=error
fi
