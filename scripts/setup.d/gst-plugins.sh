#!/usr/bin/env bash
# Builds the GStreamer plug-ins Debian 12 lacks (AV1 depayloader and decoder) from crates.io, at
# the versions in platform/livekit/gst-plugins/Cargo.lock, into platform/livekit/gst-plugins/lib.
# Quick when they are built. Needs cargo (rustup) and libdav1d-dev (scripts/packages.txt).
set -euo pipefail
dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../platform/livekit/gst-plugins" && pwd)"
export PATH="$HOME/.cargo/bin:$PATH"
if ! command -v cargo >/dev/null; then
  echo "setup: cargo not found: received AV1 video will not be decoded" >&2
  exit 0
fi
if ! cargo build --quiet --release --locked --manifest-path "$dir/Cargo.toml" \
  -p gst-plugin-rtp -p gst-plugin-dav1d -j "${DUNAP_SETUP_JOBS:-5}"; then
  echo "setup: the AV1 plug-ins did not build: received AV1 video will not be decoded" >&2
  exit 0
fi
mkdir -p "$dir/lib"
for plugin in libgstrsrtp.so libgstdav1d.so; do
  cmp -s "$dir/target/release/$plugin" "$dir/lib/$plugin" || cp "$dir/target/release/$plugin" "$dir/lib/$plugin"
done
