#!/usr/bin/env bash
# Builds the GStreamer plug-ins Debian 12 lacks (AV1 depayloader and decoder) from crates.io, at
# the versions in platform/livekit/gst-plugins/Cargo.lock, into platform/livekit/gst-plugins/lib.
# Quick when they are built: the build folder is outside the clone (one for every checkout on the
# machine, as the compiler cache is), so a fresh clone finds them built. Needs cargo (rustup)
# and libdav1d-dev (scripts/packages.txt).
set -euo pipefail
dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../platform/livekit/gst-plugins" && pwd)"
export PATH="$HOME/.cargo/bin:$PATH"
if ! command -v cargo >/dev/null; then
  echo "setup: cargo not found: received AV1 video will not be decoded" >&2
  exit 0
fi
target="${CARGO_TARGET_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/dunap/cargo-target}"
if ! cargo build --quiet --release --locked --manifest-path "$dir/Cargo.toml" --target-dir "$target" \
  -p gst-plugin-rtp -p gst-plugin-dav1d -j "${DUNAP_SETUP_JOBS:-5}"; then
  echo "setup: the AV1 plug-ins did not build: received AV1 video will not be decoded" >&2
  exit 0
fi
mkdir -p "$dir/lib"
for plugin in libgstrsrtp.so libgstdav1d.so; do
  cmp -s "$target/release/$plugin" "$dir/lib/$plugin" || cp "$target/release/$plugin" "$dir/lib/$plugin"
done
