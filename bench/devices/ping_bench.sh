#!/usr/bin/env bash
# One fping round over many answering addresses in a network namespace (a local route over
# 10.77.0.0/17): for 1,000, 5,000 and 20,000 addresses, the round's time, its deadline and how many
# answered. Needs root and fping; prints figures, asserts nothing (tests/devices/ping_netns.sh does).
#   ping_bench.sh [build dir]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${1:-$ROOT/build}
[[ $BUILD == /* ]] || BUILD="$ROOT/$BUILD"
DRIVER="$BUILD/tests/devices/devices_ping_driver"
IP=/usr/sbin/ip
[[ -x $IP ]] || IP=/sbin/ip

if [[ $(id -u) -ne 0 ]]; then
    echo "ping_bench: skipped (needs root for network namespaces)"
    exit 0
fi
if [[ ! -x $DRIVER || ! -x /usr/bin/fping ]]; then
    echo "ping_bench: skipped ($DRIVER or fping missing: build the tests first)"
    exit 0
fi

ns="cvpingb-$$-$RANDOM"
trap '"$IP" netns del "$ns" 2>/dev/null' EXIT
"$IP" netns add "$ns" && "$IP" -n "$ns" link set lo up &&
    "$IP" -n "$ns" route add local 10.77.0.0/17 dev lo || exit 1

for count in 1000 5000 20000; do
    out=$(awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "10.77.%d.%d\n", int(i / 250), 1 + i % 250 }' |
        "$IP" netns exec "$ns" "$DRIVER")
    echo "ping_bench: addresses=$count $out"
done
