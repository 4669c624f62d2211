#!/usr/bin/env bash
# Builds everything and runs the whole test suite: one sanitized tree (preset "ci",
# AddressSanitizer + UBSan) runs every test label, the changed sources are linted, the
# benchmarks run once in quick mode, and the extra suites (wine) run from scripts/test.d. A
# stage that fails does not stop the later ones; the run fails at the end, with every stage's
# result, wall and CPU time listed, and ctest's summary of the main pass comes last.
#
# The whole run stops with a message after DUNAP_TEST_TIMEOUT (default 75m), well inside CI's
# 90 minutes, so a hang shows which stage it was in. DUNAP_JOBS sets the job count.
# DUNAP_TEST_JOBS sets how many tests run at once in the main pass (default: DUNAP_JOBS).
# Most tests wait on servers, sockets and timers rather than compute, so more of them than
# cores keep the cores busy (RESOURCE_LOCKs still keep the tests that share a display apart);
# but at DUNAP_JOBS + 4 on two busy cores two tests' time limits ran out, so it is not the default.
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
test_jobs=${DUNAP_TEST_JOBS:-$jobs}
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
# Every stage runs whatever an earlier one did: a failure is recorded, and the run fails at
# the end with each stage's result listed.
results=()
failed=0
stage() {
  local name="$1" start rc=0
  shift
  start=$(date +%s)
  sample_cpu
  local cpu=$cpu_now
  echo "=== $name"
  "$@" || rc=$?
  sample_cpu
  local line
  line="$name: $( ((rc == 0)) && echo passed || echo "FAILED (exit $rc)"), $(( $(date +%s) - start )) s (CPU $(( cpu_now - cpu )) s)"
  echo "=== $line"
  results+=("$line")
  ((rc == 0)) || failed=1
}

ccache_count() { ccache --print-stats 2>/dev/null | awk -v k="$1" '$1 == k { print $2 }'; }
ccache_hits() { echo $(( $(ccache_count direct_cache_hit) + $(ccache_count preprocessed_cache_hit) )); }

# The test server's npm install waits on the network, not on the cores: it runs beside the
# build, from the tree's own ctest fixture (the same paths and script as in the tests), and the
# quick benchmarks wait for it before bench_livekit would install it itself. If it fails there,
# bench_livekit and the fixture of the main pass try again and report it.
sfu_pid=""
sfu_log=$(mktemp)
install_test_server() {
  ctest --preset ci -R '^livekit_test_sfu_install$' >"$sfu_log" 2>&1 &
  sfu_pid=$!
}
wait_test_server() {
  [[ -n "$sfu_pid" ]] || return 0
  local rc=0
  wait "$sfu_pid" || rc=$?
  sfu_pid=""
  ((rc == 0)) || { echo "test: the test server's install beside the build failed (exit $rc):"; cat "$sfu_log"; }
  return 0
}

build_ci() {
  local hits_before misses_before rc=0
  hits_before=$(ccache_hits)
  misses_before=$(ccache_count cache_miss)
  if cmake --preset ci >/dev/null; then
    install_test_server
    cmake --build --preset ci -j "$jobs" || rc=$?
  else
    rc=1
  fi
  # Counted over the whole cache, so builds in other checkouts at the same time add to them.
  echo "ccache: $(( $(ccache_hits) - hits_before )) hits, $(( $(ccache_count cache_miss) - misses_before )) misses in this build"
  ccache -s
  return "$rc"
}

stage "setup" bash scripts/setup.sh
# Every C and C++ file as .clang-format says (scripts/format.sh formats them).
stage "formatting" bash scripts/format.sh --check
stage "build (ci preset: sanitized)" build_ci
# Static analysis of the sources changed since the tree was last clean as a whole (the whole
# tree is more than CI's time on two cores); scripts/lint.sh says how that commit is kept.
stage "lint (sources changed since scripts/lint_clean_commit)" bash scripts/lint.sh --changed
# From the sanitized tree: the quick pass is a smoke run that checks no budget; it only shows
# the benchmarks still build and run (and run clean under the sanitizers). Figures come from
# scripts/bench.sh on a Release tree.
bench_quick() { wait_test_server; bash scripts/bench.sh --quick build/ci/bench; }
stage "benchmarks, quick mode (smoke run, no budgets)" bench_quick
# Extra suites (wine) start their own services from scripts/test.d.
for extra in scripts/test.d/*.sh; do
  [[ -e "$extra" ]] || continue
  stage "$(basename "$extra")" bash "$extra"
done
ctest_log=$(mktemp)
trap 'rm -f "$cpu_file" "$ctest_log" "$sfu_log"' EXIT
main_tests() { ctest --preset ci -j "$test_jobs" --no-tests=error 2>&1 | tee "$ctest_log"; return "${PIPESTATUS[0]}"; }
stage "all tests (sanitized)" main_tests

sample_cpu
echo "=== stages:"
printf '    %s\n' "${results[@]}"
echo "=== total $(( $(date +%s) - run_start )) s (CPU $cpu_now s)"
# ctest's own summary of the main pass closes the output.
grep -E "tests passed|tests failed out of|Total Test time" "$ctest_log" || echo "ctest: the main pass did not run"
if ((failed)); then
  echo "test: FAILED (see the stages above)" >&2
  exit 1
fi
