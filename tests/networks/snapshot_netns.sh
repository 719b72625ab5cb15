#!/bin/bash
# One snapshot inside a network namespace made for this run: a LAN with its router and a tunnel that
# carries 0.0.0.0/1 and 128.0.0.0/1. Usage: snapshot_netns.sh PROBE CORVANE
set -euo pipefail

readonly SKIP=77
probe=$1
corvane=$2
IP=/usr/sbin/ip
[[ -x $IP ]] || IP=/sbin/ip

if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: network namespaces need root"
    exit "$SKIP"
fi

ns="cvsnap$$${RANDOM}"
cleanup() {
    "$IP" netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT

fail() {
    echo "FAIL: $1"
    printf '%s\n' "$2"
    exit 1
}

setup() {
    "$IP" netns add "$ns"
    "$IP" -n "$ns" link set lo up
    "$IP" -n "$ns" link add lan0 type veth peer name lanpeer
    "$IP" -n "$ns" link add tun0 type veth peer name vpnpeer
    local dev
    for dev in lan0 lanpeer tun0 vpnpeer; do
        "$IP" -n "$ns" link set "$dev" up
    done
    "$IP" -n "$ns" addr add 192.168.77.1/24 dev lan0
    "$IP" -n "$ns" addr add 10.66.0.2/24 dev tun0
    "$IP" -n "$ns" route add default via 192.168.77.254 dev lan0
    "$IP" -n "$ns" route add 0.0.0.0/1 dev tun0
    "$IP" -n "$ns" route add 128.0.0.0/1 dev tun0
}

expect_line() {
    local output=$1 line=$2
    grep -qxF -- "$line" <<<"$output" || fail "missing line: $line" "$output"
}

setup

snapshot=$("$IP" netns exec "$ns" "$probe")
expect_line "$snapshot" "loaded=yes"
expect_line "$snapshot" "primary=lan0 192.168.77.0/24"
expect_line "$snapshot" "router=192.168.77.254"
expect_line "$snapshot" "macEgressIface=tun0"
expect_line "$snapshot" "macEgress=tun:default tun0"
expect_line "$snapshot" "row=svc:lan0 lan0 physical 192.168.77.254"
expect_line "$snapshot" "row=tun:default tun0 tunnel -"

report=$("$IP" netns exec "$ns" env QT_QPA_PLATFORM=offscreen "$corvane" --list-networks) ||
    fail "--list-networks did not exit 0" "$report"
grep -q "^  lan0  physical  svc:lan0  'lan0'  .*  connected  gateway: 192.168.77.254$" <<<"$report" ||
    fail "report lacks the LAN row" "$report"
grep -q "^  tun0  tunnel  tun:default  " <<<"$report" || fail "report lacks the tunnel row" "$report"
grep -q "^network list (2):$" <<<"$report" || fail "report lists other networks" "$report"
echo "ok: snapshot in $ns"
