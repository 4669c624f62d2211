#!/usr/bin/env bash
# Runs the test command, or a chosen part of it, with the machine loaded to twice its cores by
# busy loops beside it, then runs the live and timing-sensitive tests again and again under the
# same load (`ctest --repeat until-fail:N`). Run it before landing a change to tests or timing:
# a test that waits on a time rather than on a condition fails here first.
#
#   bash scripts/test_under_load.sh                the whole test command, then the repeats
#   bash scripts/test_under_load.sh -R REGEX       only these tests of build/ci (built), then the repeats
#   bash scripts/test_under_load.sh --repeat-only  the repeats alone
#
# Options: --factor F (busy loops = F x cores, default 2), --repeat N (default 5; 0: none),
# --timing REGEX (the tests repeated; default below), --cpus LIST (the loops and the tests
# confined to these cores with taskset, "twice the cores" counted on them: the same load per
# core without slowing the rest of a shared machine). DUNAP_JOBS and DUNAP_TEST_JOBS are passed
# on to the test command; the parts run here use DUNAP_TEST_JOBS (default: the cores) at once.
# The busy loops and the load sampler are started here and stopped by their ids at the end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

factor=2
repeat=5
regex=""
full=1
cpus=""
# Live media, real servers and sockets, timers and threads at the program's end: where load
# stretched a time before.
timing='^(tst_livekit_media_library|tst_livekit_network|tst_livekit_room|tst_voice_call_live|tst_network_image_cache|tst_picture_backend|tst_app_shell|tst_shell_panes|tst_composer_screens|tst_x11_host|tst_signalr_hub_connection|tst_signalr_hub_order|tst_signalr_hub_protocol)$'
while (($#)); do
  case "$1" in
    --factor) factor="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --timing) timing="$2"; shift 2 ;;
    -R) regex="$2"; shift 2 ;;
    --repeat-only) full=0; shift ;;
    --cpus) cpus="$2"; shift 2 ;;
    -h | --help) awk 'NR > 1 && !/^#/ { exit } NR > 1' "$0"; exit 0 ;;
    *) echo "test_under_load: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

on=()
[[ -z "$cpus" ]] || on=(taskset -c "$cpus")
cores=$("${on[@]}" nproc)
loops=$(awk -v c="$cores" -v f="$factor" 'BEGIN { printf "%d", c * f }')
test_jobs=${DUNAP_TEST_JOBS:-$cores}
log=$(mktemp -t dunap-load.XXXXXX)
pids=()
sampler=""
stop_load() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  if [[ -n "$sampler" ]]; then
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    sampler=""
  fi
}
trap 'stop_load; rm -f "$log"' EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < loops; i++)); do
  "${on[@]}" bash -c 'while :; do :; done' &
  pids+=($!)
done
# The machine's one-minute load average every 20 s, for the summary (with --cpus it counts the
# other cores' work too).
(while :; do cut -d' ' -f1 /proc/loadavg >>"$log"; sleep 20; done) &
sampler=$!
echo "test_under_load: $loops busy loops on $cores cores${cpus:+ ($cpus)} (ids ${pids[0]}..${pids[-1]}), $(date -u '+%Y-%m-%d %H:%M UTC'), $(git rev-parse --short HEAD)"

results=()
failed=0
part() {
  local name="$1" start rc=0
  shift
  start=$(date +%s)
  echo "=== under load: $name"
  "${on[@]}" "$@" || rc=$?
  results+=("$name: $( ((rc == 0)) && echo passed || echo "FAILED (exit $rc)"), $(( $(date +%s) - start )) s")
  ((rc == 0)) || failed=1
}

if ((full)); then
  if [[ -n "$regex" ]]; then
    part "ctest -R '$regex'" ctest --preset ci -j "$test_jobs" -R "$regex" --output-on-failure
  else
    export DUNAP_JOBS=${DUNAP_JOBS:-$cores}
    part "the test command (scripts/test.sh)" bash scripts/test.sh
  fi
fi
if ((repeat > 0)); then
  part "timing-sensitive tests, --repeat until-fail:$repeat" \
    ctest --preset ci -j "$test_jobs" -R "$timing" --repeat "until-fail:$repeat" --output-on-failure
fi

stop_load
echo "=== under load ($loops busy loops on $cores cores${cpus:+ ($cpus)}), ended $(date -u '+%Y-%m-%d %H:%M UTC'):"
printf '    %s\n' "${results[@]}"
sort -g "$log" | awk 'NR == 1 { low = $1 } { high = $1 } END { if (NR) printf "    one-minute load %s to %s (%d samples)\n", low, high, NR }'
exit "$failed"
