#!/usr/bin/env bash
# The Windows tool chain (mingw-w64, wine, Xvfb, GoogleTest sources) comes from Debian's
# packages listed in scripts/packages.txt, which setup.sh installs; this only checks that
# what the Windows tree needs is there, so a failure names the missing piece early.
set -euo pipefail
missing=()
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineserver Xvfb; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[[ -f /usr/src/googletest/CMakeLists.txt ]] || missing+=("/usr/src/googletest")
if ((${#missing[@]})); then
  echo "setup: the Windows tool chain is incomplete (missing: ${missing[*]});" \
       "see g++-mingw-w64-x86-64-posix, wine, wine64, xvfb and googletest in scripts/packages.txt" >&2
  exit 1
fi
