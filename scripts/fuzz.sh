#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz tree (preset "fuzz": cmake --preset fuzz &&
# cmake --build --preset fuzz). Each first replays its seeds (the tests' fixtures and
# tests/fuzz_repro) whole, then fuzzes from them with inputs of up to 4 KB.
#   scripts/fuzz.sh SECONDS     each target for SECONDS; what it learns stays in build/fuzz/corpus
#   scripts/fuzz.sh --runs N    each target for N inputs from a fixed seed (the test command's run)
# -j N runs N targets at once. A finding (crash, leak, broken property) is written to
# build/fuzz/findings/<target>/ and makes the script fail. One line of figures per target.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="$PWD/build/fuzz"
list="$build/fuzz_targets.txt"
seconds="" runs="" parallel=1
while (($#)); do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    -j) parallel="$2"; shift 2 ;;
    *) seconds="$1"; shift ;;
  esac
done
if [[ -z "$seconds" && -z "$runs" ]]; then
  echo "usage: scripts/fuzz.sh SECONDS | --runs N [-j N]" >&2
  exit 2
fi
[[ -f "$list" ]] || { echo "fuzz: no fuzz tree in $build (cmake --preset fuzz)" >&2; exit 2; }

# intercept_tls_get_addr=0: as in the tests (cmake/DunapTesting.cmake), the leak checker's
# exit scan otherwise crashes now and then on a misread dynamic TLS block.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:intercept_tls_get_addr=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_LOGGING_RULES="*.debug=false"

run_one() {
  local name="$1" known="$2"; shift 2
  local exe="$build/fuzz/$name" out="$build/findings/$name" log="$build/logs/$name.log"
  mkdir -p "$out" "$(dirname "$log")"
  local common=(-artifact_prefix="$out/" -timeout=10 -rss_limit_mb=2048)
  local status=0
  # Every seed and every input that once broke a parser, whole, once each.
  mapfile -t inputs < <(find "$@" -type f ! -name '*.md' | sort)
  "$exe" "${common[@]}" "${inputs[@]}" >"$log" 2>&1 || status=$?
  local corpus args=("${common[@]}" -print_final_stats=1 -max_len=4096)
  if [[ -n "$runs" ]]; then
    corpus=$(mktemp -d)
    args+=(-runs="$runs" -seed=1)
  else
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    args+=(-max_total_time="$seconds")
  fi
  ((status == 0)) && { "$exe" "${args[@]}" "$corpus" "$@" >>"$log" 2>&1 || status=$?; }
  [[ -n "$runs" ]] && rm -rf "$corpus"
  local execs cov ft
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1 || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  if ((status != 0)); then
    local verdict="FAIL"
    [[ "$known" == known-fault ]] && verdict="KNOWN FAULT (not failing the run)"
    echo "$verdict $name (exit $status): see $log and $out"
    grep -E "^(==[0-9]+==ERROR|SUMMARY|property broken)" "$log" | head -3 | sed 's/^/     /' || true
    [[ "$known" == known-fault ]] && return 0
    return 1
  fi
  printf '%-22s %10s executions  %6s edges  %6s features\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}"
}

failed=0
pids=()
while read -r name known seeds; do
  [[ -n "$name" ]] || continue
  # shellcheck disable=SC2086
  run_one "$name" "$known" $seeds &
  pids+=($!)
  if ((${#pids[@]} >= parallel)); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done <"$list"
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit "$failed"
