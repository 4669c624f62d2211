#!/bin/sh
# Copies the read-only test server into the build tree and installs it there (npm ci); quick
# when the copy already matches.
set -eu
src="$1"; dest="$2"
# Only a checkout without shared/ beside it lacks the server (CI always has it).
if [ ! -f "$src/package.json" ]; then echo "no test server at $src: skipped"; exit 77; fi
if [ -f "$dest/.installed" ] && cmp -s "$src/package-lock.json" "$dest/package-lock.json"; then exit 0; fi
rm -rf "$dest"
mkdir -p "$dest"
cp -R "$src/." "$dest/"
chmod -R u+w "$dest"
sh "$dest/install.sh"
touch "$dest/.installed"
