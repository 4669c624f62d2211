#!/usr/bin/env bash
# Builds the LiveKit media server (Apache-2.0) from the Go module proxy into build/livekit-server,
# for the live media tests and DUNAP_MEDIA_URL=livekit. Quick when the pinned version is there.
# Without a Go new enough for its go.mod it says so in one line, and the tests and the run fall
# back to the test server of ../shared/tools/livekit-test-sfu.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# The newest release on the module proxy that go install can build: the later ones (1.13.6 on)
# replace pion's WebRTC, DTLS and ICE with LiveKit's forks, which the proxy does not serve and
# go install does not take. Its go.mod asks for Go 1.26.
version=v1.13.5
need_go=1.26
dest="$root/build/livekit-server"
stamp="$dest/.version"
[[ -x "$dest/livekit-server" && "$(cat "$stamp" 2>/dev/null)" == "$version" ]] && exit 0

go_bin="$(command -v go || true)"
[[ -z "$go_bin" && -x /usr/local/go/bin/go ]] && go_bin=/usr/local/go/bin/go
have_go=""
[[ -n "$go_bin" ]] && have_go="$("$go_bin" env GOVERSION 2>/dev/null | sed 's/^go//')"
if [[ -z "$have_go" ]] || ! printf '%s\n%s\n' "$need_go" "$have_go" | sort -V -C; then
  echo "setup: no Go $need_go or newer (${have_go:-none found}): the LiveKit server is not built; the live tests and DUNAP_MEDIA_URL=livekit use the test server"
  exit 0
fi
# The module and build caches outside the checkout, so a fresh clone reuses them.
cache="${XDG_CACHE_HOME:-$HOME/.cache}/dunap/go"
echo "setup: building livekit-server $version with Go $have_go (a few minutes the first time)"
mkdir -p "$dest"
GOBIN="$dest" GOMODCACHE="$cache/mod" GOCACHE="$cache/build" GOFLAGS="-buildvcs=false -modcacherw" \
  GOTOOLCHAIN=local CGO_ENABLED=0 "$go_bin" install -p "${DUNAP_JOBS:-5}" -trimpath \
  "github.com/livekit/livekit-server/cmd/server@$version"
mv -f "$dest/server" "$dest/livekit-server"
echo "$version" > "$stamp"
