#!/usr/bin/env bash
# Builds everything and runs the whole test suite. Stage times are printed; ctest's summary of
# the main pass is the last thing printed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"
jobs=${DUNAP_JOBS:-$(nproc)}
export CCACHE_DIR="${CCACHE_DIR:-$root/.cache/ccache}"

stage_start=0
stage() { stage_start=$(date +%s); echo "=== $1"; }
stage_end() { echo "=== $1 took $(( $(date +%s) - stage_start )) s"; }

stage "setup"
bash scripts/setup.sh
stage_end "setup"

stage "build (ci preset)"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
stage_end "build (ci preset)"

stage "build (asan preset)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
stage_end "build (asan preset)"

stage "unit tests under AddressSanitizer + UBSan"
ctest --preset asan -j "$jobs" --no-tests=error
stage_end "unit tests under AddressSanitizer + UBSan"

stage "benchmarks, quick mode"
bash scripts/bench.sh --quick build/ci/bench
stage_end "benchmarks, quick mode"

# Extra suites (wine, X11) start their own services from scripts/test.d.
for extra in scripts/test.d/*.sh; do
  [[ -e "$extra" ]] || continue
  stage "$(basename "$extra")"
  bash "$extra"
  stage_end "$(basename "$extra")"
done

stage "all tests"
ctest --preset ci -j "$jobs" --no-tests=error
