#!/usr/bin/env bash
# Formats every C and C++ file in the repository with the style in .clang-format.
# Pass file names to format only those; --check changes nothing and fails when a file would
# change (the test command runs it).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
check=0
if [[ "${1:-}" == "--check" ]]; then
  check=1
  shift
fi
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.c' '*.cc')
fi
((${#files[@]})) || exit 0
if ((check)); then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format --style=file --dry-run -Werror
  echo "format: ${#files[@]} files as .clang-format says"
else
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format -i --style=file
fi
