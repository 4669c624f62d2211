#!/bin/sh
# Runs a test in a private network namespace where only loopback is up, so nothing it sends
# can leave the machine. Exit 77 (skipped) only where namespaces cannot be made at all.
if [ "$(id -u)" = 0 ]; then ns="unshare -n"; else ns="unshare -rn"; fi
if ! $ns true 2>/dev/null; then echo "no network namespaces here: skipped"; exit 77; fi
exec $ns sh -c 'ip link set lo up || exit 3; exec "$@"' sh "$@"
