#!/usr/bin/env bash
# Formats every C and C++ file in the repository with the style in .clang-format.
# Pass file names to format only those.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.c' '*.cc')
fi
((${#files[@]})) || exit 0
printf '%s\0' "${files[@]}" | xargs -0 -n 50 clang-format -i --style=file
