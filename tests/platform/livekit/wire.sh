#!/bin/sh
# A real path between a test and its media server, for delay, jitter and bandwidth limits (the
# kernel here has no netem): the server gets a network namespace of its own, joined to the
# test's by two tap devices with a VDE wire filter between them.
#   wire.sh up DIR      this side 10.77.0.1 (tap0), the server's side 10.77.0.2 (tap1); prints
#                       the pid that holds the server's namespace
#   wire.sh down DIR    ends what up started
# The filter takes commands on DIR/filter ("delay 50+10", "bandwidth 62500", "loss 5").
set -eu
what="$1"; dir="$2"
if [ "$what" = down ]; then
  for f in "$dir"/*.pid; do
    [ -f "$f" ] || continue
    kill "$(cat "$f")" 2>/dev/null || true
    rm -f "$f"
  done
  # The test's own tap stays until removed; the server's goes with its namespace.
  ip tuntap del dev tap0 mode tap 2>/dev/null || true
  exit 0
fi
mkdir -p "$dir"
# The server's namespace lives as long as this process.
unshare -n sleep 86400 </dev/null >/dev/null 2>&1 &
echo $! > "$dir/holder.pid"
holder=$!
server="nsenter --net=/proc/$holder/ns/net"
# unshare may not have made the namespace yet.
for _ in $(seq 1 100); do
  [ "$(readlink /proc/$holder/ns/net)" != "$(readlink /proc/$$/ns/net)" ] && break
  sleep 0.02
done
$server ip link set lo up
vde_switch -s "$dir/near" -d -p "$dir/near.pid" </dev/null >/dev/null 2>&1
vde_switch -s "$dir/far" -d -p "$dir/far.pid" </dev/null >/dev/null 2>&1
wirefilter -v "$dir/near:$dir/far" -M "$dir/filter" --daemon -p "$dir/filter.pid" </dev/null >/dev/null 2>&1
ip tuntap add dev tap0 mode tap
ip addr add 10.77.0.1/24 dev tap0
ip link set tap0 up
$server ip tuntap add dev tap1 mode tap
$server ip addr add 10.77.0.2/24 dev tap1
$server ip link set tap1 up
vde_plug2tap -s "$dir/near" -d -P "$dir/near-tap.pid" tap0 </dev/null >/dev/null 2>&1
$server vde_plug2tap -s "$dir/far" -d -P "$dir/far-tap.pid" tap1 </dev/null >/dev/null 2>&1
echo "$holder"
