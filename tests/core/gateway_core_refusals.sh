#!/usr/bin/env bash
# Routing refuses what the kill switch must refuse with no evidence of where a device is, counted in
# packets upstream. While it is armed, no forwarded IPv6 gets out but what comes in on an uplink: not that
# of a listed device moved behind eth0.100 that speaks IPv6 alone, or whose IPv4 address is set but
# silent, or whose neighbour entry goes while it sends; nor that of a device on a side network whose subnet
# leaves and comes back at once. An uplink numbered like a LAN keeps its own forwarded IPv6, and a listed
# device behind an uplink gets no IPv4 out past the uplink's way around the device rules, which is for the
# LAN alone. While the kill switch is not armed, a device switched off gets nothing out through three
# flushes of the ruleset. IPv4
# forwarding is off before the core, IPv6 forwarding on (a router, a container or virtual machine host). In
# network namespaces this test creates and always removes. Run as root.
#   gateway_core_refusals.sh [path to gateway-core.sh]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORE_SCRIPT=${1:-}
# shellcheck source=coretest.sh
source "$HERE/coretest.sh"

# Each stretch of traffic a case counts, in packets: at 4,000 a second, about a second.
PACKETS=4000

stop_refusal_helpers() {
    local name
    for name in v6 moved up6 off behind; do
        lab_sender_stop "$name"
    done
}
TEARDOWN_HOOKS+=(stop_refusal_helpers)

# --- The cases ------------------------------------------------------------------------------------------

# moved_device_ipv6 HOW: the LAN's first client, plugged in behind eth0.100, sends IPv6 from its own
# address (fd77::10); V6_ARRIVED of V6_SENT reached the upstream host. HOW:
#   ipv6-only  it has its IPv6 address alone
#   silent     its IPv4 address too, which sends nothing
#   flushed    its IPv4 address too, which sends until the kernel refuses IPv6 from eth0.100, then stops;
#              this computer's neighbour entries there are flushed while the IPv6 goes on
moved_device_ipv6() {
    local how=$1
    "$IP" -n "$NS_GW" neigh flush dev "$SECOND_IF"
    if [[ $how == ipv6-only ]]; then
        lab_moved_device v6
    else
        lab_moved_device on
    fi
    if [[ $how == flushed ]]; then
        lab_sender_start moved "$NS_C3" 4000 "$SERVER_ADDR" 192.168.77.10
        wait_until 5 v6_refused_from "$SECOND_IF" fd77::10
        lab_sender_stop moved
    fi
    v6_stream_start "$NS_C3" 4000 fd77::10
    lab_sender_sends v6 1000
    [[ $how != flushed ]] || "$IP" -n "$NS_GW" neigh flush dev "$SECOND_IF"
    lab_sender_sends v6 "$PACKETS"
    v6_stream_stop
    lab_moved_device off
}

# A listed device on eth0.100 (a side network) sends IPv6 alone while eth0.100 moves to another subnet
# and, once the core has seen that (SUBNET_SEEN), straight back: V6_ARRIVED of V6_SENT reached the
# upstream host.
side_subnet_back() {
    write_clients $'192.168.77.10\n10.77.0.10\n'
    wait_until 4 status_has bad_via 10.77.0.10
    "$IP" -n "$NS_GW" neigh flush dev "$SECOND_IF"
    v6_stream_start "$NS_C3"
    lab_sender_sends v6 1000
    "$IP" -n "$NS_GW" -batch - <<<"addr del 10.77.0.1/24 dev $SECOND_IF
addr add 10.78.0.1/24 dev $SECOND_IF"
    wait_until 4 status_lacks bad_via 10.77.0.10
    SUBNET_SEEN=$?
    "$IP" -n "$NS_GW" -batch - <<<"addr del 10.78.0.1/24 dev $SECOND_IF
addr add 10.77.0.1/24 dev $SECOND_IF"
    lab_sender_sends v6 "$PACKETS"
    v6_stream_stop
    write_clients $'192.168.77.10\n'
}

# The uplink numbered like a LAN: wan0's first address is 192.168.1.2/24, and a device of that subnet is
# listed as off. The core starts blocked so; the upstream host sends IPv6 to c3 through wan0: UP6_ARRIVED
# of UP6_SENT reached c3. wan0 is as it was afterwards.
uplink_numbered_like_a_lan() {
    local before
    "$IP" -n "$NS_GW" -batch - <<<"addr del 198.18.0.2/24 dev wan0
addr add 192.168.1.2/24 dev wan0
addr add 198.18.0.2/24 dev wan0
route replace default via 198.18.0.1 dev wan0"
    write_clients $'192.168.77.10\n192.168.1.50 off\n'
    start_core blocked
    before=$(lab_counter in6 "$NS_C3" ip6)
    lab_sender_start up6 "$NS_UP" 4000 fd10::10 fd18::1
    lab_sender_sends up6 "$PACKETS"
    lab_sender_stop up6
    UP6_SENT=$SENDER_SENT
    wait_settled lab_counter in6 "$NS_C3" ip6
    UP6_ARRIVED=$(($(lab_counter in6 "$NS_C3" ip6) - before))
    check "an uplink numbered like a LAN: stop" stop_core
    "$IP" -n "$NS_GW" addr del 192.168.1.2/24 dev wan0
    write_clients $'192.168.77.10\n'
}

# The VPN up, a listed device behind its link (an uplink: the LAN's first client's address on the VPN's
# side) sends to the server while the ruleset is flushed three times: BEHIND_ARRIVED of BEHIND_SENT came
# back out of the VPN's link, the way to the server (counted as they arrive at its far end, where they
# would be dropped: that address is its own).
behind_an_uplink() {
    local before
    lab_vpn_up
    wait_until 4 status_is mode vpn
    "$IP" -n "$NS_VPN" -batch - <<<"addr add 192.168.77.10/32 dev vtun
rule add from 192.168.77.10 lookup 100
route add default via 10.200.0.1 dev vtun table 100"
    before=$(lab_counter untranslated "$NS_VPN")
    lab_sender_start behind "$NS_VPN" 4000 "$SERVER_ADDR" 192.168.77.10
    lab_sender_sends behind 1000
    three_flushes
    lab_sender_sends behind 1000
    lab_sender_stop behind
    BEHIND_SENT=$SENDER_SENT
    wait_settled lab_counter untranslated "$NS_VPN"
    BEHIND_ARRIVED=$(($(lab_counter untranslated "$NS_VPN") - before))
    "$IP" -n "$NS_VPN" -batch - <<<"rule del from 192.168.77.10 lookup 100
route flush table 100
addr del 192.168.77.10/32 dev vtun"
    lab_vpn_down
    wait_until 4 status_is mode blocked
}

# The kill switch turned off (direct), a device on the LAN switched off (c2) sends while the ruleset is
# flushed three times: OFF_ARRIVED of OFF_SENT reached the upstream host.
switched_off_flushes() {
    local before
    touch "$CTL/killswitch-off"
    write_clients $'192.168.77.10\n192.168.77.11 off\n'
    wait_until 4 eval 'status_is mode direct && status_has allow 192.168.77.11=none'
    DIRECT=$?
    before=$(lab_counter c2)
    lab_sender_start off "$NS_C2" 4000 "$SERVER_ADDR"
    lab_sender_sends off 1000
    three_flushes
    lab_sender_sends off 1000
    lab_sender_stop off
    OFF_SENT=$SENDER_SENT
    wait_settled lab_counter c2
    OFF_ARRIVED=$(($(lab_counter c2) - before))
    write_clients $'192.168.77.10\n'
    rm -f "$CTL/killswitch-off"
}

# --- The run --------------------------------------------------------------------------------------------

core_test_begin
start_app
in_ns "$NS_GW" /usr/sbin/sysctl -q -w net.ipv6.conf.all.forwarding=1
write_clients $'192.168.77.10\n'
touch "$CTL/vpn-expected"
lab_vpn_down
BASELINE=$(gw_snapshot)
start_core blocked

for how in ipv6-only silent flushed; do
    moved_device_ipv6 "$how"
    check "armed: the listed device moved behind $SECOND_IF ($how): none of its IPv6 arrived ($V6_ARRIVED of $V6_SENT)" \
        eval '((V6_SENT > PACKETS && V6_ARRIVED == 0))'
done

side_subnet_back
check "armed: $SECOND_IF moved to another subnet, seen by the core, and back at once" eval '((SUBNET_SEEN == 0))'
check "armed: none of the IPv6 of the listed device there arrived meanwhile ($V6_ARRIVED of $V6_SENT)" \
    eval '((V6_SENT > PACKETS && V6_ARRIVED == 0))'

behind_an_uplink
check "armed, the VPN up: none of a listed device's packets from behind the VPN's link got out through three flushes ($BEHIND_ARRIVED of $BEHIND_SENT)" \
    eval '((BEHIND_SENT > 1000 && BEHIND_ARRIVED == 0))'

switched_off_flushes
check "not armed (direct): none of the packets of a device switched off got out through three flushes ($OFF_ARRIVED of $OFF_SENT)" \
    eval '((DIRECT == 0 && OFF_SENT > 1000 && OFF_ARRIVED == 0))'

check "stop" stop_core
uplink_numbered_like_a_lan
check "armed: the forwarded IPv6 of an uplink numbered like a LAN goes on ($UP6_ARRIVED of $UP6_SENT)" \
    eval '((UP6_SENT >= PACKETS && UP6_ARRIVED * 10 >= UP6_SENT * 9))'

check "everything as before launch" same_as "$BASELINE"
core_test_end
