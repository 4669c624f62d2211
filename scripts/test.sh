#!/usr/bin/env bash
# Builds everything and runs the whole test suite: one sanitized tree (preset "ci",
# AddressSanitizer + UBSan) runs every test label, the benchmarks run once in quick mode, and
# the extra suites (wine) run from scripts/test.d. Stage times are printed; ctest's summary of
# the main pass comes last, before the total.
#
# The whole run stops with a message after DUNAP_TEST_TIMEOUT (default 75m), well inside CI's
# 90 minutes, so a hang shows which stage it was in. DUNAP_JOBS sets the job count.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"
limit=${DUNAP_TEST_TIMEOUT:-75m}

if [[ -z "${_DUNAP_TEST_UNDER_TIMEOUT:-}" ]]; then
  # timeout signals the whole process group, so the tests it started stop too.
  _DUNAP_TEST_UNDER_TIMEOUT=1 timeout -k 30s "$limit" bash "$root/scripts/test.sh" "$@" &
  pid=$!
  trap 'kill -TERM "$pid" 2>/dev/null || true' INT TERM
  rc=0
  wait "$pid" || rc=$?
  # A forwarded signal interrupts wait before the run has ended.
  while kill -0 "$pid" 2>/dev/null; do
    rc=0
    wait "$pid" || rc=$?
  done
  if ((rc == 124 || rc == 137)); then
    echo "test: stopped after $limit (DUNAP_TEST_TIMEOUT): something hangs or the machine is too slow;" \
      "the stage printed last above did not finish" >&2
  fi
  exit "$rc"
fi

jobs=${DUNAP_JOBS:-$(nproc)}
export DUNAP_JOBS="$jobs"
# One compiler cache for every checkout on the machine, outside the clone, so a fresh clone
# starts warm from any earlier build of the same sources.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-40G}"

# CPU seconds used so far by the programs this script ran: with the wall time it shows how
# a stage would fare on fewer cores, whatever else the machine is doing. `times` runs in this
# shell itself: in a $(...) subshell its counters of finished children start at zero.
cpu_file=$(mktemp)
trap 'rm -f "$cpu_file"' EXIT
cpu_now=0
sample_cpu() {
  times >"$cpu_file"
  cpu_now=$(awk 'NR == 2 { n = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] } printf "%d", n }' "$cpu_file")
}
run_start=$(date +%s)
stage_start=0
stage_cpu=0
stage() { stage_start=$(date +%s); sample_cpu; stage_cpu=$cpu_now; echo "=== $1"; }
stage_end() { sample_cpu; echo "=== $1 took $(( $(date +%s) - stage_start )) s (CPU $(( cpu_now - stage_cpu )) s)"; }

ccache_count() { ccache --print-stats 2>/dev/null | awk -v k="$1" '$1 == k { print $2 }'; }
ccache_hits() { echo $(( $(ccache_count direct_cache_hit) + $(ccache_count preprocessed_cache_hit) )); }

stage "setup"
bash scripts/setup.sh
stage_end "setup"

stage "build (ci preset: sanitized)"
hits_before=$(ccache_hits)
misses_before=$(ccache_count cache_miss)
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
stage_end "build (ci preset: sanitized)"
# Counted over the whole cache, so builds in other checkouts at the same time add to them.
echo "ccache: $(( $(ccache_hits) - hits_before )) hits, $(( $(ccache_count cache_miss) - misses_before )) misses in this build"
ccache -s

# From the sanitized tree: the quick pass only shows the benchmarks still run (and run clean
# under the sanitizers); figures come from scripts/bench.sh on a Release tree.
stage "benchmarks, quick mode"
bash scripts/bench.sh --quick build/ci/bench
stage_end "benchmarks, quick mode"

# Extra suites (wine) start their own services from scripts/test.d.
for extra in scripts/test.d/*.sh; do
  [[ -e "$extra" ]] || continue
  stage "$(basename "$extra")"
  bash "$extra"
  stage_end "$(basename "$extra")"
done

stage "all tests (sanitized)"
rc=0
ctest --preset ci -j "$jobs" --no-tests=error || rc=$?
stage_end "all tests (sanitized)"
sample_cpu
echo "=== total $(( $(date +%s) - run_start )) s (CPU $cpu_now s)"
exit "$rc"
