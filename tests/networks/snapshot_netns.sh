#!/bin/bash
# One snapshot inside a network namespace made for this run: a LAN interface named eth0.100 with the
# default route and its router, a tun device vpnx0 held open by a helper that carries 0.0.0.0/1 and
# 128.0.0.0/1 (the VPN's way of taking the default route), and a bridge without members.
# Usage: snapshot_netns.sh PROBE CORVANE TUN_HOLDER
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=netns_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/netns_common.sh"

probe=$1
corvane=$2
tun_holder=$3

require_root
if [[ ! -c /dev/net/tun ]]; then
    echo "SKIP: no /dev/net/tun"
    exit "$SKIP"
fi

ns="cvsnap$$${RANDOM}"
work=$(mktemp -d)
holder=
cleanup() {
    end_job "$holder"
    "$IP" netns del "$ns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# eth0.100 is a VLAN where the kernel has one, else a veth under that name: the name is what counts.
add_lan() {
    "$IP" -n "$ns" link add lanbase type veth peer name lanpeer
    if ! "$IP" -n "$ns" link add link lanbase name eth0.100 type vlan id 100 2>/dev/null; then
        "$IP" -n "$ns" link del lanbase
        "$IP" -n "$ns" link add eth0.100 type veth peer name lanpeer
    else
        "$IP" -n "$ns" link set lanbase up
    fi
    "$IP" -n "$ns" link set lanpeer up
    "$IP" -n "$ns" link set eth0.100 up
    "$IP" -n "$ns" addr add 192.168.77.1/24 dev eth0.100
    "$IP" -n "$ns" route add default via 192.168.77.254 dev eth0.100
}

add_tunnel() {
    "$IP" netns exec "$ns" "$tun_holder" vpnx0 >"$work/holder" 2>&1 &
    holder=$!
    wait_until 5 grep -qx ready "$work/holder" || fail_now "the tun helper did not start" "$(cat "$work/holder")"
    "$IP" -n "$ns" link set vpnx0 up
    "$IP" -n "$ns" addr add 10.66.0.2/24 dev vpnx0
    "$IP" -n "$ns" route add 0.0.0.0/1 dev vpnx0
    "$IP" -n "$ns" route add 128.0.0.0/1 dev vpnx0
}

# Up and addressed, but its last member is gone (docker0 once its containers stopped): no carrier, so
# not a network. (A bridge that never had a member keeps the carrier it was created with.)
add_empty_bridge() {
    "$IP" -n "$ns" link add br-1a2b3c type bridge
    "$IP" -n "$ns" link set br-1a2b3c up
    "$IP" -n "$ns" addr add 192.168.99.1/24 dev br-1a2b3c
    "$IP" -n "$ns" link add ctr0 type veth peer name ctr1
    "$IP" -n "$ns" link set ctr0 master br-1a2b3c
    "$IP" -n "$ns" link set ctr0 up
    "$IP" -n "$ns" link del ctr0
    # The kernel publishes the lost carrier a moment later.
    wait_until 3 bridge_down || fail_now "the bridge kept its carrier" "$("$IP" -n "$ns" link show br-1a2b3c)"
}

bridge_down() {
    [[ $("$IP" netns exec "$ns" cat /sys/class/net/br-1a2b3c/operstate) == down ]]
}

"$IP" netns add "$ns"
"$IP" -n "$ns" link set lo up
add_lan
add_tunnel
add_empty_bridge

snapshot=$("$IP" netns exec "$ns" "$probe")
expect_line "$snapshot" "loaded=yes"
expect_line "$snapshot" "lan=eth0.100 192.168.77.0/24"
expect_line "$snapshot" "primary=eth0.100 192.168.77.0/24"
expect_line "$snapshot" "router=192.168.77.254"
expect_line "$snapshot" "thisComputerEgressIface=vpnx0"
expect_line "$snapshot" "thisComputerEgress=tun:default vpnx0"
expect_line "$snapshot" "row=svc:eth0.100 eth0.100 physical 192.168.77.254"
expect_line "$snapshot" "row=tun:default vpnx0 tunnel -"
! grep -q "br-1a2b3c" <<<"$snapshot" || fail_now "the member-less bridge is listed" "$snapshot"
[[ $(grep -c '^row=' <<<"$snapshot") -eq 2 ]] || fail_now "other rows are listed" "$snapshot"

report=$("$IP" netns exec "$ns" env QT_QPA_PLATFORM=offscreen "$corvane" --list-networks) ||
    fail_now "--list-networks did not exit 0" "$report"
grep -q "^  eth0.100  physical  svc:eth0.100  'eth0.100'  .*  connected  gateway: 192.168.77.254$" \
    <<<"$report" || fail_now "report lacks the LAN row" "$report"
grep -q "^  vpnx0  tunnel  tun:default  " <<<"$report" || fail_now "report lacks the tunnel row" "$report"
grep -q "^network list (2):$" <<<"$report" || fail_now "report lists other networks" "$report"
expect_no_macos_lines "$report"
pass "snapshot in $ns"
finish
