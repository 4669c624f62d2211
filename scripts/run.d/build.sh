#!/usr/bin/env bash
# Builds what the run starts in build/dev (the program, the application library it loads, its
# assets and the demo tools) with one progress line: what is being built and roughly how long is
# left. Compiler messages pass through as they come; the exit status is the build's.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=build/dev
targets=(dunap_app app dunap_assets fake_backend profile_setting)
jobs=${DUNAP_JOBS:-$(nproc)}
cmake --preset dev >/dev/null

# A step's share of the work by what it builds: a batch of sources (cmake/DunapUnity.cmake)
# costs about eight single ones, the protocol's generated code ten, code generators and copies
# next to nothing. On a first build the whole plan is weighed up front, so the estimate does not
# run ahead while the cheap steps finish first.
weigh='
function weight(s) {
  if (s ~ /\.pb\.cc\.o/) return 10
  if (s ~ /unity\/[^ ]*\.cpp\.o/) return 8
  if (s ~ /cmake_pch\.hxx\.(gch|pch)/) return 3
  if (s ~ /\.(cpp|cc|c)\.o/) return 1
  if (s ~ /^Linking/ || s ~ /^: && .*-o [^ ]*(\.so|bin\/[^ ]*)( |$)/) return 1
  return 0.05
}'
plan=0
if [[ ! -e "$build/bin/data/app.so" ]]; then
  plan=$(ninja -C "$build" -t commands "${targets[@]}" 2>/dev/null |
    awk "$weigh"' { w += weight($0) } END { printf "%.2f", w }') || plan=0
fi
tty=0
[[ -t 1 ]] && tty=1

progress='
function part(s) {
  if (s ~ /Re-running CMake|Re-checking globbed/) return "the build files"
  if (s ~ /livekit|media\.so/) return "the media layer"
  if (s ~ /signalr/) return "the hub client"
  if (s ~ /updater/) return "the updater"
  if (s ~ /engine|host|dunap_app/) return "the host program"
  if (s ~ /fake_backend/) return "the demo back-end"
  if (s ~ /tools|assets|profile_setting|merge_locales|make_sounds|gen_login_hero/) return "the tools and assets"
  if (s ~ / app\/|target app$|app\.so/) return "the application library"
  return "the client"
}
function clock(s) {
  s = int(s + 0.5)
  return s < 60 ? s " s" : int(s / 60) " min " sprintf("%02d", s % 60) " s"
}
function show(line) {
  if (tty) { printf "\r\033[K%s", line; shown = 1 } else print line
  fflush()
}
/^@@dunap / {
  f = $2; t = $3; e = $4
  sub(/^@@dunap [^@]*@@ /, "")
  what = part($0)
  done += weight($0)
  left = ""
  if (plan > 0 && done >= 0.03 * plan && e >= 10) {
    left = ", about " clock(e * (plan - done) / done) " left"
  } else if (plan == 0 && f >= 5 && e >= 10) {
    left = ", about " clock(e * (t - f) / f) " left"
  } else if (plan > 0) {
    left = ", estimating the time left"
  }
  if (f == t) left = ""
  line = sprintf("run: building %s (%d of %d steps, %s%s)", what, f, t, clock(e), left)
  # Without a terminal (a log), a line for every tenth of the steps.
  step = int(10 * f / (t > 0 ? t : 1))
  if (tty || step != lastStep || f == t) { show(line); lastShown = e }
  lastStep = step; steps = f; total = t; elapsed = e
  next
}
# A step can take minutes (a batch of sources): the line says the build goes on at least every
# 30 s, with what it was building last.
/^@@tick / {
  now = $2
  if (steps > 0 && steps < total && (tty || now - lastShown >= 30)) {
    show(sprintf("run: building %s (%d of %d steps, %s)", what, steps, total, clock(now)))
    lastShown = now
  }
  next
}
/^ninja: no work to do/ { next }
{
  if (shown) { printf "\n"; shown = 0 }
  print; fflush()
}
END {
  if (shown) printf "\n"
  if (steps > 0) printf "run: built %d steps in %s\n", steps, clock(elapsed)
}'

# With pipefail the pipeline fails with the build. A ticker beside the build tells the time.
(
  started=$SECONDS
  while sleep 10 >/dev/null; do echo "@@tick $((SECONDS - started))"; done &
  ticker=$!
  rc=0
  NINJA_STATUS='@@dunap %f %t %e @@ ' cmake --build --preset dev -j "$jobs" --target "${targets[@]}" 2>&1 || rc=$?
  kill "$ticker" 2>/dev/null || true
  exit "$rc"
) | awk -v plan="$plan" -v tty="$tty" "$weigh$progress"
