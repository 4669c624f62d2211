#!/usr/bin/env bash
# Builds the fuzz tree (clang 14, only the parsers) and gives every libFuzzer target a short,
# fixed run: its seeds, the inputs that once broke a parser (tests/fuzz_repro), then a fixed
# number of fuzzed inputs. scripts/fuzz.sh SECONDS fuzzes for longer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
jobs=${DUNAP_JOBS:-$(nproc)}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/fuzz.sh --runs "${DUNAP_FUZZ_RUNS:-3000}" -j "$jobs"
