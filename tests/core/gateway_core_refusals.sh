#!/usr/bin/env bash
# Routing refuses what the kill switch must refuse with no evidence of where a device is, counted in
# packets upstream. While it is armed, no forwarded IPv6 gets out but what comes in on an uplink: not that
# of a listed device moved behind eth0.100 that speaks IPv6 alone, or whose IPv4 address is set but
# silent, or whose neighbour entry goes while it sends; nor that of a device on a side network whose subnet
# leaves and comes back at once, twice; nor the LAN's while another program deletes our IPv6 rules. An
# uplink numbered like a LAN keeps its own forwarded IPv6, and a listed device behind an uplink gets no
# IPv4 out past the uplink's way around the device rules, which is for the LAN alone. While the kill
# switch is not armed, a device switched off gets nothing out through three flushes of the ruleset, nor
# does a listed device on a side network whose subnet left and came back. IPv4 forwarding is off before
# the core but on eth0.100, IPv6 forwarding on (a router, a container or virtual machine host). In network
# namespaces this test creates and always removes. Run as root.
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
    for name in v6 moved up6 off behind side; do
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

# side_subnet_back v6|v4: a listed device on eth0.100 (a side network) sends IPv6, or IPv4 from its own
# address, while eth0.100 moves to another subnet and back, twice: each time the core has seen it go, it
# stays away for a stretch of traffic and comes back. The second return comes within seconds of the first,
# as a lease renewed and then lost does. SUBNET_SEEN counts the moves the status followed within 4 s (4:
# the device not refused while away, refused again once back); with v4, the ruleset is flushed three
# times after that. ARRIVED of SENT reached the upstream host.
side_subnet_back() {
    local family=$1 sender=v6 i before
    SUBNET_SEEN=0
    write_clients $'192.168.77.10\n10.77.0.10\n'
    wait_until 4 status_has bad_via 10.77.0.10
    "$IP" -n "$NS_GW" neigh flush dev "$SECOND_IF"
    if [[ $family == v6 ]]; then
        v6_stream_start "$NS_C3"
    else
        sender=side
        before=$(lab_counter side)
        lab_sender_start side "$NS_C3" 4000 "$SERVER_ADDR"
    fi
    for ((i = 0; i < 2; i++)); do
        side_subnet_move 10.77.0.1 10.78.0.1
        wait_until 4 status_lacks bad_via 10.77.0.10 && SUBNET_SEEN=$((SUBNET_SEEN + 1))
        lab_sender_sends "$sender" "$PACKETS"
        side_subnet_move 10.78.0.1 10.77.0.1
        wait_until 4 status_has bad_via 10.77.0.10 && SUBNET_SEEN=$((SUBNET_SEEN + 1))
    done
    if [[ $family == v6 ]]; then
        v6_stream_stop
        ARRIVED=$V6_ARRIVED SENT=$V6_SENT
    else
        three_flushes
        lab_sender_sends side "$PACKETS"
        lab_sender_stop side
        wait_settled lab_counter side
        ARRIVED=$(($(lab_counter side) - before)) SENT=$SENDER_SENT
    fi
    write_clients $'192.168.77.10\n'
    wait_until 4 status_lacks bad_via 10.77.0.10
}
# side_subnet_move FROM TO: eth0.100's address FROM/24 replaced by TO/24 in one program; c3 keeps its way.
side_subnet_move() {
    "$IP" -n "$NS_GW" -batch - <<<"addr del $1/24 dev $SECOND_IF
addr add $2/24 dev $SECOND_IF"
    "$IP" -n "$NS_C3" route replace default via 10.77.0.1
}

# ipv6_rules_deleted PRIORITIES: the LAN's first client (listed, blocked) sends IPv6 while another program
# deletes our IPv6 rules of PRIORITIES (as a network manager does with rules it did not make), and for a
# stretch of traffic after; V6_ARRIVED of V6_SENT reached the upstream host. RULES6_BACK: the refusal was
# back within 4 s.
ipv6_rules_deleted() {
    local prio
    v6_stream_start "$NS_C1"
    lab_sender_sends v6 1000
    for prio in "$@"; do
        "$IP" -n "$NS_GW" -6 rule del priority "$prio"
    done
    lab_sender_sends v6 "$PACKETS"
    v6_stream_stop
    wait_until 4 eval '"$IP" -n "$NS_GW" -6 rule show | grep -q "^17790:"'
    RULES6_BACK=$?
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
in_ns "$NS_GW" /usr/sbin/sysctl -q -w net.ipv6.conf.all.forwarding=1 "net.ipv4.conf.${SECOND_IF//./\/}.forwarding=1"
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

side_subnet_back v6
check "armed: $SECOND_IF moved to another subnet and back twice, and the status followed each move ($SUBNET_SEEN of 4)" \
    eval '((SUBNET_SEEN == 4))'
check "armed: none of the IPv6 of the listed device there arrived meanwhile ($ARRIVED of $SENT)" \
    eval '((SENT > PACKETS && ARRIVED == 0))'

for rules in "17790" "17790 17795 17705"; do
    read -r -a priorities <<<"$rules"
    ipv6_rules_deleted "${priorities[@]}"
    check "armed: our IPv6 rules of priority $rules deleted by another program: none of the LAN's IPv6 arrived ($V6_ARRIVED of $V6_SENT)" \
        eval '((V6_SENT > PACKETS && V6_ARRIVED == 0))'
    check "armed: and the IPv6 refusal is back" eval '((RULES6_BACK == 0))'
done

behind_an_uplink
check "armed, the VPN up: none of a listed device's packets from behind the VPN's link got out through three flushes ($BEHIND_ARRIVED of $BEHIND_SENT)" \
    eval '((BEHIND_SENT > 1000 && BEHIND_ARRIVED == 0))'

switched_off_flushes
check "not armed (direct): none of the packets of a device switched off got out through three flushes ($OFF_ARRIVED of $OFF_SENT)" \
    eval '((DIRECT == 0 && OFF_SENT > 1000 && OFF_ARRIVED == 0))'

touch "$CTL/killswitch-off"
side_subnet_back v4
rm -f "$CTL/killswitch-off"
check "not armed: $SECOND_IF moved to another subnet and back twice, and the status followed each move ($SUBNET_SEEN of 4)" \
    eval '((SUBNET_SEEN == 4))'
check "not armed, $SECOND_IF forwarding before: none of the listed device's IPv4 there got out through three flushes after ($ARRIVED of $SENT)" \
    eval '((SENT > PACKETS && ARRIVED == 0))'

check "stop" stop_core
uplink_numbered_like_a_lan
check "armed: the forwarded IPv6 of an uplink numbered like a LAN goes on ($UP6_ARRIVED of $UP6_SENT)" \
    eval '((UP6_SENT >= PACKETS && UP6_ARRIVED * 10 >= UP6_SENT * 9))'

check "everything as before launch" same_as "$BASELINE"
core_test_end
