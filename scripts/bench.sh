#!/usr/bin/env bash
# Runs every benchmark. --quick runs each once, briefly, so they cannot rot; the figures
# only count from a Release build: cmake --preset release && cmake --build --preset release,
# then scripts/bench.sh build/release/bench. The test command runs the quick pass from its
# sanitized tree, so the sanitizers get the same options as in the tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# As in the tests: tests/lsan.supp everywhere, and tests/lsan_media.supp added for the
# benchmark that runs real media pipelines (bench_livekit), as for the tests that do.
caller_lsan="${LSAN_OPTIONS:-}"
media_supp=$(mktemp)
trap 'rm -f "$media_supp"' EXIT
cat "$here/../tests/lsan.supp" "$here/../tests/lsan_media.supp" >"$media_supp"
lsan_default="suppressions=$here/../tests/lsan.supp:print_suppressions=0"
lsan_media="suppressions=$media_supp:print_suppressions=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The runtime options of the tests (DUNAP_TEST_ASAN_OPTIONS in cmake/DunapTesting.cmake).
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:intercept_tls_get_addr=0}"
quick=0
if [[ "${1:-}" == "--quick" ]]; then quick=1; shift; fi
dir="${1:-build/release/bench}"
shopt -s nullglob
benches=("$dir"/*)
if ((${#benches[@]} == 0)); then echo "bench: nothing in $dir"; exit 0; fi
for b in "${benches[@]}"; do
  [[ -x "$b" && -f "$b" ]] || continue
  # The figures depend on what else the machine does: each benchmark says the load it met.
  echo "--- $(basename "$b") (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  lsan="$lsan_default"
  asan="$ASAN_OPTIONS"
  # Its suppressions match stacks that only the slow unwinder records, as in the tests.
  if [[ "$(basename "$b")" == bench_livekit ]]; then
    lsan="$lsan_media"
    [[ "$asan" == *fast_unwind_on_malloc* ]] || asan="$asan:fast_unwind_on_malloc=0"
  fi
  export LSAN_OPTIONS="${caller_lsan:-$lsan}"
  if ((quick)); then
    ASAN_OPTIONS="$asan" QT_QPA_PLATFORM=offscreen "$b" --benchmark_min_time=0.001 --benchmark_repetitions=1 > /dev/null
  else
    ASAN_OPTIONS="$asan" QT_QPA_PLATFORM=offscreen "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
  fi
done
