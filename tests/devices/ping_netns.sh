#!/bin/bash
# One fping round over many answering addresses in a network namespace made for this run: every address
# answers the namespace itself (a local route over 10.77.0.0/17), and the round must report all of them
# as answering, however long fping takes to send the requests.
# Usage: ping_netns.sh PING_DRIVER [COUNT]
set -uo pipefail

readonly SKIP=77
driver=$1
count=${2:-20000}
here=$(dirname "$0")
if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: network namespaces need root"
    exit "$SKIP"
fi
if [[ ! -x /usr/bin/fping ]]; then
    echo "SKIP: fping is not installed"
    exit "$SKIP"
fi
# shellcheck source=../support/checks.sh
source "$here/../support/checks.sh"
IP=/usr/sbin/ip
[[ -x $IP ]] || IP=/sbin/ip

ns="cvping-$$-$RANDOM"
trap '"$IP" netns del "$ns" 2>/dev/null' EXIT
"$IP" netns add "$ns" || exit 1
"$IP" -n "$ns" link set lo up || exit 1
"$IP" -n "$ns" route add local 10.77.0.0/17 dev lo || exit 1

out=$(awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "10.77.%d.%d\n", int(i / 250), 1 + i % 250 }' |
    "$IP" netns exec "$ns" "$driver")
echo "$out"
check "all $count answering addresses are reported as answering" grep -q "^answered=$count silent=0 " <<<"$out"
finish
