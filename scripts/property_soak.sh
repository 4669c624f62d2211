#!/usr/bin/env bash
# Runs every stateful property test with random seeds and ten times its cases, as before each
# landing; the test command keeps its fixed seeds. A failure prints its seed and the shrunk
# command list: keep that list as a row of the test's foundCases.
#
#   scripts/property_soak.sh [rounds]      (default 1; each round draws new seeds)
#
# DUNAP_PROPERTY_SCALE (default 10) multiplies each test's cases; BUILD_DIR (default build/ci)
# is the configured tree; the tests are built there first with DUNAP_JOBS jobs (default 5),
# unless DUNAP_SOAK_BUILD=0 (on a shared machine, build them inside its compile-slot lock).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
rounds=${1:-1}
build=${BUILD_DIR:-build/ci}
jobs=${DUNAP_JOBS:-5}
# The property tests are the tests whose sources include the property helper, named as their
# folder's CMakeLists.txt names them.
mapfile -t tests < <(grep -rl --include='*.cpp' 'support/property_check.h' tests | python3 -c '
import os, re, sys
for source in sys.stdin.read().split():
    folder, name = os.path.split(source)
    text = open(os.path.join(folder, "CMakeLists.txt")).read()
    for call in re.findall(r"dunap_add_\w*test\((.*?)\)", text, re.S):
        words = call.split()
        if name in words and "NAME" in words:
            print(words[words.index("NAME") + 1])
' | sort -u)
((${#tests[@]})) || { echo "property_soak: no property tests found" >&2; exit 1; }
echo "property_soak: ${tests[*]}"
if [[ "${DUNAP_SOAK_BUILD:-1}" != 0 ]]; then
  cmake --build "$build" -j "$jobs" --target "${tests[@]}"
fi
pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
failed=0
for ((round = 1; round <= rounds; ++round)); do
  echo "=== round $round of $rounds"
  DUNAP_PROPERTY_SEED=random DUNAP_PROPERTY_SCALE=${DUNAP_PROPERTY_SCALE:-10} \
    ctest --test-dir "$build" -R "$pattern" --timeout 3600 --output-on-failure -j "$jobs" ||
    failed=1
done
exit "$failed"
