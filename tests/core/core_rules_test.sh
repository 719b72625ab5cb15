#!/usr/bin/env bash
# Table tests of the core's pure rules, run on the script's own functions (sourced, it runs nothing): which links are
# tunnels (over a fake /sys/class/net), which are up, which clients lines count, that a stop seen once
# stays seen, what the event monitors' lines wake it for, our rules read back and undone, the LAN at the
# start, the IPv6 guard and its order, the refusals by address, a reader that fell silent, and the saved
# settings given to the next service. Needs no root and touches nothing but a process of its own.
#   core_rules_test.sh [path to gateway-core.sh]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORE_SCRIPT=${1:-$HERE/../../resources/gateway-core.sh}
# shellcheck source=../support/checks.sh
source "$HERE/../support/checks.sh"

# shellcheck source=../../resources/gateway-core.sh
source "$CORE_SCRIPT"
for fn in is_tunnel link_has_carrier stop_reason parse_clients subnet_holds_clients note_event wait_events \
    scan_rules split_rule_lines wait_for; do
    declare -F "$fn" >/dev/null || fail_now "the core has no function $fn"
done

# expect WANT NAME COMMAND...: the shared check when WANT is true, check_not when it is false.
expect() {
    if [[ $1 == true ]]; then
        check "${@:2}"
    else
        check_not "${@:2}"
    fi
}

SYS=$(mktemp -d /tmp/corvane-core-rules.XXXXXX)
trap 'rm -rf "$SYS"' EXIT

# name, its kernel link type (empty: no type file), whether it has tun_flags, and the answer.
TUNNELS=(
    "utun3 1 no true"
    "ipsec0 1 no true"
    "tun0 1 no true"
    "tap1 1 no true"
    "wg0-mullvad 65534 no true"
    "wg0 1 no true"
    "vpnx0 65534 yes true"
    "tapx 1 yes true"
    "nordlynx 65534 no true"
    "tailscale0 65534 no true"
    "gre1 778 no true"
    "sit1 776 no true"
    "ipip1 768 no true"
    "ip6tnl0 769 no true"
    "vti0 768 no true"
    "xfrm0 823 no true"
    "ppp0 512 no false"
    "pppoe-wan 512 no false"
    "eth0 1 no false"
    "eth0.100 1 no false"
    "br-1a2b3c 1 no false"
    "enp3s0 1 no false"
    "wlan0 1 no false"
    "lo 772 no false"
    "missing0 - no false"
    "garbled0 65534x no false"
    "empty0 '' no false"
)
export CORVANE_SYS_CLASS_NET=$SYS
for row in "${TUNNELS[@]}"; do
    read -r name type flags want <<<"$row"
    if [[ $type != - ]]; then
        mkdir -p "$SYS/$name"
        if [[ $type == "''" ]]; then
            : >"$SYS/$name/type"
        else
            printf '%s\n' "$type" >"$SYS/$name/type"
        fi
        [[ $flags == yes ]] && printf '0x1001\n' >"$SYS/$name/tun_flags"
    fi
    expect "$want" "is_tunnel $name (type $type, tun_flags $flags)" is_tunnel "$name"
done

# A name outside the interface-name rule never reaches the file system and is never a tunnel.
mkdir -p "$SYS/x" && printf '65534\n' >"$SYS/x/type"
for name in "../x" "tun0/../x" "-tun" ".x" "tun 0" ""; do
    check_not "is_tunnel '$name' (not an interface name)" is_tunnel "$name"
done

# Without the variable the real /sys/class/net answers: loopback is no tunnel.
unset CORVANE_SYS_CLASS_NET
check_not "is_tunnel lo on the real sysfs" is_tunnel lo

# "Up" is administratively up with carrier.
declare -A IF_FLAGS=(
    [a]='<BROADCAST,MULTICAST,UP,LOWER_UP>'
    [b]='<NO-CARRIER,BROADCAST,MULTICAST,UP>'
    [c]='<BROADCAST,MULTICAST>'
    [d]='<POINTOPOINT,MULTICAST,NOARP,UP,LOWER_UP>'
    [e]='<BROADCAST,MULTICAST,LOWER_UP>'
)
for row in "a true" "b false" "c false" "d true" "e false" "absent false"; do
    read -r name want <<<"$row"
    expect "$want" "link_has_carrier $name (${IF_FLAGS[$name]-no link})" link_has_carrier "$name"
done

# Clients lines: which count, with what policy. The limit counts non-empty lines, valid or not: after as
# many invalid lines as leave room for 14 more, the table's last line is one too many.
CLIENT_LINES_IN=(
    "192.168.77.10|follow"
    "192.168.77.11 allow=eth0.100,br-1a2b3c|allow eth0.100,br-1a2b3c"
    "192.168.77.12 allow=wg0-mullvad|allow wg0-mullvad"
    "192.168.77.13 allow=a;b|-"
    "192.168.77.14 allow=-x|-"
    "192.168.77.15 allow=a:b|-"
    "192.168.77.16 off|off"
    "192.168.77.17 |follow"
    "192.168.77.18  off|-"
    "192.168.77.10 off|follow"
    "192.168.077.19|-"
    "172.31.0.20 allow=wan0,|-"
    "172.15.0.21|-"
    "10.0.0.22 allow=a,b,c,d,e,f,g,h,i|-"
    "10.0.0.23|-"
)
printf -v text 'junk\n\n%.0s' $(seq $((MAX_CLIENT_LINES - 14)))
for row in "${CLIENT_LINES_IN[@]}"; do
    text+="${row%|*}"$'\n\n'
done
CLIENTS_CANON=
parse_clients "$text"
# What the parse says of one address: follow, off, "allow NAMES" or -.
policy_of() {
    local line
    for line in "${CLIENT_LINES[@]}"; do
        if [[ ${line%% *} == "$1" ]]; then
            [[ $line == *" "*" "* ]] && echo "allow ${line##* }" || echo follow
            return
        fi
    done
    [[ " ${OFF[*]} " == *" $1 "* ]] && echo off || echo -
}
for row in "${CLIENT_LINES_IN[@]}"; do
    line=${row%|*} want=${row#*|}
    [[ $line == "192.168.77.10 off" ]] && continue
    got=$(policy_of "${line%% *}")
    check "clients line '$line' gives '$want' (got '$got')" test "$got" == "$want"
done
check "the address as a number" test "${CLIENT_LINES[0]}" == "192.168.77.10 $(((192 << 24) | (168 << 16) | (77 << 8) | 10))"
check "the kinds in file order: ${FOLLOWING[*]} / ${OFF[*]} / ${ALLOWING[*]}" test \
    "${FOLLOWING[*]}/${OFF[*]}/${ALLOWING[*]}" == "192.168.77.10 192.168.77.17/192.168.77.16/192.168.77.11 192.168.77.12"
check "a first list counts as all added" test "$CLIENTS_ADDED $CLIENTS_REMOVED $CLIENTS_CHANGED" == "5 0 0"
parse_clients $'192.168.77.10 off\n192.168.77.11 allow=eth0.100,br-1a2b3c\n192.168.77.40\n'
check "the changes against the last list ($CLIENTS_ADDED added, $CLIENTS_REMOVED removed, $CLIENTS_CHANGED changed)" \
    test "$CLIENTS_ADDED $CLIENTS_REMOVED $CLIENTS_CHANGED" == "1 3 1"

# Which subnet holds a device that is not off, on and off octet boundaries.
parse_clients $'192.168.77.10\n10.77.0.200 allow=wan0\n172.16.5.9 off\n'
declare -A IF_PREFIX=() IF_NET=() IF_MASK=()
SUBNETS=(
    "192.168.77.0 24 true"
    "192.168.78.0 24 false"
    "192.168.7.0 24 false"
    "10.77.0.128 25 true"
    "10.77.0.0 25 false"
    "10.77.0.192 27 true"
    "172.16.0.0 16 false"
    "10.0.0.0 8 true"
    "10.64.0.0 10 true"
)
for row in "${SUBNETS[@]}"; do
    read -r net prefix want <<<"$row"
    IFS=. read -r a b c d <<<"$net"
    IF_PREFIX[x]=$prefix
    IF_NET[x]=$(((a << 24) | (b << 16) | (c << 8) | d))
    IF_MASK[x]=$(((0xFFFFFFFF << (32 - prefix)) & 0xFFFFFFFF))
    expect "$want" "subnet $net/$prefix holds a device that is not off" subnet_holds_clients x
done

# The stop request: a file seen once stops the core even when it is gone at the next look.
STOP_REQUESTED=
STOP_SEEN=
APP_PID=4242
flag_calls=0
control_flag() {
    flag_calls=$((flag_calls + 1))
    [[ $1 == stop && $flag_calls == 1 ]]
}
app_gone() { return 1; }
check "a stop file seen is a stop" stop_reason
check "a stop file seen once is still a stop after it went" stop_reason
check "the reason names the request (${REASON-})" test "${REASON-}" == "stop requested"

# Event lines. nft's: a change that touched our table by any process but our own loads has the table
# loaded again (NFT_CHECK) and the system read again with it (what flushed our table may have flushed our
# rules); our own load is the new monitor's answer; other tables wake nothing. While no load of ours waits
# for its echo ("idle"), the first line on our table is enough: the generation line comes only after every
# element of the change. The event reader's (a few a second at most) mean the system changed; its answer
# to the probe says it listens; that it is alive changes nothing.
warn() { :; }
log() { :; }
declare -A STARTED_AGAIN=()
start_monitor() { STARTED_AGAIN[$1]=1; }
NFT_OWN_PIDS=" 777 778"
# woken_for WANT LINE...: what a burst of lines leaves to do ("SYSTEM_CHANGED NFT_CHECK"), with a load of
# ours (pid 777) waiting for its echo unless ECHO_DUE is 0.
ECHO_DUE=1
# kernel_routes NAME=NET/PREFIX[@GATEWAY]...: the kernel's main table as /proc/net/route has it.
ROUTES_FILE="$SYS/route"
kernel_routes() {
    local item name route cidr gateway net mask
    printf 'Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n' >"$ROUTES_FILE"
    for item in "$@"; do
        name=${item%%=*} route=${item#*=}
        cidr=${route%@*} gateway=0
        if [[ $route == *@* ]]; then
            parse_ipv4 "${route#*@}"
            gateway=$IP_INT
        fi
        parse_ipv4 "${cidr%/*}"
        net=$IP_INT mask=$(((0xFFFFFFFF << (32 - ${cidr#*/})) & 0xFFFFFFFF))
        # The kernel prints each number's bytes as they lie in memory: the last octet first.
        printf '%s\t%08X\t%08X\t0001\t0\t0\t0\t%08X\t0\t0\t0\n' "$name" \
            $(((net & 255) << 24 | (net >> 8 & 255) << 16 | (net >> 16 & 255) << 8 | net >> 24)) \
            $(((gateway & 255) << 24 | (gateway >> 8 & 255) << 16 | (gateway >> 16 & 255) << 8 | gateway >> 24)) \
            $(((mask & 255) << 24 | (mask >> 8 & 255) << 16 | (mask >> 16 & 255) << 8 | mask >> 24)) >>"$ROUTES_FILE"
    done
}
# woken_for "SYSTEM_CHANGED NFT_CHECK" LINE...: the lines of a burst, then what follows it in wait_tick.
woken_for() {
    local line
    SYSTEM_CHANGED=0 NFT_CHECK=0 NFT_TOUCHED=0 NFT_EARLY=0 NFT_ECHO_DUE=$ECHO_DUE NFT_LAST_LOAD=777
    for line in "${@:2}"; do
        note_event "$line"
    done
    look_at_addresses
    [[ "$SYSTEM_CHANGED $NFT_CHECK" == "$1" ]]
}
GEN_OTHER="# new generation 9 by process 4242 (firewalld)"
GEN_OURS="# new generation 10 by process 777 (nft)"
EVENTS=(
    "1 1|1|a flush by another program|delete table ip corvane|$GEN_OTHER"
    "1 1|1|a deleted forward chain|delete chain ip corvane forward|$GEN_OTHER"
    "1 1|1|a flushed and re-created empty table|delete table ip corvane|add table ip corvane|$GEN_OTHER"
    "1 1|1|an element added by another program|add element ip corvane permit { 10.0.0.9 . \"wan0\" }|$GEN_OTHER"
    "0 0|1|our own load|delete table ip corvane|add table ip corvane|add chain ip corvane forward|$GEN_OURS"
    "1 1|1|our load, then another's flush before its end|add table ip corvane|$GEN_OURS|delete table ip corvane"
    "0 0|1|a table of a similar name|delete table ip corvane2|$GEN_OTHER"
    "0 0|1|another table|add rule inet filter input accept|$GEN_OTHER"
    "0 0|1|a change of ours without its end yet|delete table ip corvane"
    "1 1|0|idle: another's flush before its end (a set of 100,000 still to come)|delete table ip corvane|add table inet fw"
    "0 0|0|idle: another table|add table inet fw|add element inet fw big { 10.0.0.1 }"
    "1 0|1|the reader: a route the way out depends on changed|netlink system"
    "1 0|1|the reader: a line it never writes|netlink bogus"
    "1 0|1|the reader: an address line without its interface|netlink addr"
    "1 0|1|the reader: a link line without its interface|netlink link"
    "0 0|1|the reader: it is alive|netlink alive"
)
for row in "${EVENTS[@]}"; do
    IFS='|' read -r -a cell <<<"$row"
    ECHO_DUE=${cell[1]}
    check "event lines: ${cell[2]} (want ${cell[0]})" woken_for "${cell[0]}" "${cell[@]:3}"
done
ECHO_DUE=1

RULES_STALE=0
check "the reader: a rule changed: the system is read again, its rules too" \
    eval 'woken_for "1 0" "netlink rule" && ((RULES_STALE))'
RULES_STALE=0
check "the reader: a route changed: the rules are not read again" \
    eval 'woken_for "1 0" "netlink system" && ((!RULES_STALE))'
RULES_STALE=0 READ_AT_ONCE=0
check "the reader: events lost (the kernel's overflow): everything, the rules too, is read again at once" \
    eval 'woken_for "1 0" "netlink lost" && ((RULES_STALE && READ_AT_ONCE))'
RULES_STALE=0 READ_AT_ONCE=0
check "another program flushed our table: the rules are read again from the kernel, at once, with the load" \
    eval 'woken_for "1 1" "delete table ip corvane" "$GEN_OTHER" && ((RULES_STALE && READ_AT_ONCE))'

# The reader's address lines name the interface alone: an address that comes or goes on an interface
# without carrier at the last reading wakes nothing (a storm there costs no reading, whatever its
# subnets); on one not seen up then, it does.
IF_FLAGS=([br-lan]='<BROADCAST,MULTICAST,UP,LOWER_UP>' [storm0]='<NO-CARRIER,BROADCAST,MULTICAST,UP>')
kernel_routes storm0=192.168.77.0/24 eth9=10.5.0.0/24
NO_CARRIER_LINES=(
    "0 0|an address on an interface without carrier, in a listed device's subnet|netlink addr storm0"
    "1 0|an address on an interface not up at the last reading|netlink addr eth9"
    "1 0|an address on the LAN before any was found|netlink addr br-lan"
    "1 0|a line that names subnets, which the reader never writes|netlink addr storm0 10.99.0.0/24"
)
for row in "${NO_CARRIER_LINES[@]}"; do
    IFS='|' read -r -a cell <<<"$row"
    check "the reader's lines: ${cell[1]} (want ${cell[0]})" woken_for "${cell[0]}" "${cell[2]}"
done

# Which interfaces' addresses the decision looks at, once a LAN was found: with carrier, the LAN, a side
# LAN, the egress, one a device is allowed, one not seen up; any other as the kernel routes once the burst
# is read: it counts when one of its subnets (a route without a gateway) could be a LAN's and holds a
# listed device (a side LAN, or a LAN to be), however the events were folded: a subnet that went and came
# back is seen as back.
parse_clients $'192.168.77.10\n10.1.0.5 allow=wg0,wan1\n10.50.0.9 off\n'
LAST_LAN=br-lan LAST_SIDE_LANS=(eth0.100) EGRESS=wan0
for name in br-lan eth0.100 wan0 wan1 storm1 storm2; do
    IF_FLAGS[$name]='<BROADCAST,MULTICAST,UP,LOWER_UP>'
done
# want|what|the routes of storm1 in the kernel|the lines
ADDRESS_EVENTS=(
    "1|the LAN||netlink addr br-lan"
    "1|a side LAN||netlink addr eth0.100"
    "1|the egress||netlink addr wan0"
    "1|an interface a device is allowed||netlink addr wan1"
    "1|an interface not up at the last reading||netlink addr eth9"
    "0|another interface with carrier and no subnet||netlink addr storm1"
    "0|a subnet there that holds no listed device|10.99.0.0/24|netlink addr storm1"
    "0|nor a device that is off|10.50.0.0/24|netlink addr storm1"
    "1|a subnet there that holds a listed device (one that came back)|192.168.77.0/24|netlink addr storm1"
    "1|a subnet off the octets that holds one|10.1.0.0/29|netlink addr storm1"
    "1|one among others|10.99.0.0/24 192.168.77.0/24 10.99.1.0/24|netlink addr storm1"
    "0|a route through a gateway there to one|192.168.77.0/24@10.99.0.254|netlink addr storm1"
    "0|a subnet too small for a LAN|192.168.77.10/31|netlink addr storm1"
    "0|a public subnet|8.8.8.0/24|netlink addr storm1"
    "1|one of two interfaces in a burst|192.168.77.0/24|netlink addr storm2|netlink addr storm1"
)
for row in "${ADDRESS_EVENTS[@]}"; do
    IFS='|' read -r -a cell <<<"$row"
    read -r -a routes <<<"${cell[2]}"
    kernel_routes storm2=10.99.3.0/24 "${routes[@]/#/storm1=}"
    check "an address on ${cell[1]} (want ${cell[0]})" woken_for "${cell[0]} 0" "${cell[@]:3}"
done

# The clients count as they are now: a subnet that held no listed device holds one once a device of it is
# listed.
kernel_routes storm1=10.99.7.0/24
check_not "a subnet that holds no listed device" woken_for "1 0" "netlink addr storm1"
parse_clients $'192.168.77.10\n10.99.7.20\n'
check "the same subnet once a device of it is listed" woken_for "1 0" "netlink addr storm1"
kernel_routes

# The reader's link lines: a link that came, went or changed wakes a reading on an interface the decision
# looks at, one without carrier at the last reading, one not seen up then, and one whose subnet holds a
# listed device; a link that flaps anywhere else costs nothing.
parse_clients $'192.168.77.10\n10.1.0.5 allow=wg0,wan1\n10.99.7.20\n'
IF_FLAGS[storm2]='<NO-CARRIER,BROADCAST,MULTICAST,UP>'
IF_NET=([storm1]=$(((10 << 24) | (99 << 16))))
IF_PREFIX=([storm1]=24)
IF_MASK=([storm1]=$((0xFFFFFF00)))
LINK_EVENTS=(
    "1|the LAN|netlink link br-lan"
    "1|a side LAN|netlink link eth0.100"
    "1|the egress|netlink link wan0"
    "1|an interface a device is allowed|netlink link wan1"
    "1|an interface not up at the last reading|netlink link eth9"
    "1|an interface without carrier at the last reading|netlink link storm2"
    "0|another interface with carrier|netlink link storm1"
)
for row in "${LINK_EVENTS[@]}"; do
    IFS='|' read -r -a cell <<<"$row"
    check "a link on ${cell[1]} (want ${cell[0]})" woken_for "${cell[0]} 0" "${cell[2]}"
done
IF_NET[storm1]=$(((10 << 24) | (99 << 16) | (7 << 8)))
check "a link on another interface whose subnet holds a listed device" woken_for "1 0" "netlink link storm1"
unset 'IF_FLAGS[storm2]'
IF_NET=() IF_PREFIX=() IF_MASK=()
LAST_LAN='' LAST_SIDE_LANS=() EGRESS=''

MONITOR_LIVE=([netlink]=0 [nft]=0)
check "the reader's answer to the probe: the system is read again" woken_for "1 0" "netlink probe"
check "and the reader counts as listening" test "${MONITOR_LIVE[netlink]}" == 1
woken_for "0 0" "$GEN_OURS"
check "our load heard: nft's monitor counts as listening" test "${MONITOR_LIVE[nft]}" == 1

# A runner's last line: its monitor is started again at once, or after a pause when it ended right after
# its start; the pause doubles while that goes on.
MONITOR_PID=([nft]=1 [netlink]=2)
MONITOR_STARTED=([nft]=$((${EPOCHREALTIME/./} - 60000000)) [netlink]=${EPOCHREALTIME/./})
note_event "$MONITOR_END nft 7"
check "the last line of a runner ended before (another pid) is no monitor's end" \
    eval '((MONITOR_PID[nft] == 1)) && [[ -z ${STARTED_AGAIN[nft]-} ]]'
note_event "$MONITOR_END nft 1"
note_event "$MONITOR_END netlink 2"
check "a monitor that ran a while is started again" test "${STARTED_AGAIN[nft]-}" == 1
check "a monitor that ended at once is not started at once" test "${STARTED_AGAIN[netlink]-none}" == none
check "after a monitor's end the table is loaded and the system read again" test "$SYSTEM_CHANGED $NFT_CHECK" == "1 1"
look_after_monitors $((MONITOR_RESTART_AT[netlink] - 1))
check "nor before its pause is over" test "${STARTED_AGAIN[netlink]-none}" == none
look_after_monitors "${MONITOR_RESTART_AT[netlink]}"
check "it is started again once its pause is over" test "${STARTED_AGAIN[netlink]-}" == 1
first_pause=${MONITOR_BACKOFF[netlink]}
MONITOR_PID[netlink]=3
MONITOR_STARTED[netlink]=${EPOCHREALTIME/./}
note_event "$MONITOR_END netlink 3"
check "ended at once again: the pause doubles ($first_pause, then ${MONITOR_BACKOFF[netlink]} us)" \
    test "${MONITOR_BACKOFF[netlink]}" == $((first_pause * 2))

# A line that arrives in two parts, the read timing out in between, is still one line.
exec {EVENT_FD}< <(printf '# new generation 3 by pro'; sleep 0.4; printf 'cess 4242 (nft)\n'; sleep 0.5)
SYSTEM_CHANGED=0 NFT_CHECK=0 PARTIAL_EVENT='' NFT_TOUCHED=1
for ((i = 0; i < 40 && NFT_CHECK == 0; i++)); do
    wait_events 0.1
done
check "a line read in two parts is one event" test "$SYSTEM_CHANGED $NFT_CHECK" == "1 1"

# Our rules as ip shows them (numbers: a refusal is 8) are what apply_routing would add again.
RULES_READ=1
RULE_LINES=(
    "17710:	from 192.168.77.11 iif br-lan.77 lookup 17701 "
    "17780:	from all iif br-lan.77 lookup 17799 "
    "17790:	from all iif br-lan.77 8 "
    "17790:	from all iif eth0.100 [detached] 8 "
    "17790:	from 192.168.77.10 8 "
    "17790:	from all 8 "
    "17790:	not from all iif lo 8 "
    "17750:	from all iif br-lan.77 lookup 100 "
    "17799:	from all fwmark 0xc0a1f00d lookup 17799 "
    "32766:	from all lookup 254 "
)
scan_rules
mapfile -t got < <(printf '%s\n' "${!HAVE_RULE[@]}" | sort)
check "our rules are read back as they are written (${got[*]})" test "${got[*]}" == \
    "priority 17710 from 192.168.77.11 iif br-lan.77 lookup 17701 priority 17780 iif br-lan.77 lookup 17799 priority 17790 from 192.168.77.10 prohibit priority 17790 iif br-lan.77 prohibit priority 17790 iif eth0.100 prohibit priority 17790 not iif lo prohibit"
HAVE_RULE=()
RULES_READ=1
scan_rules
check "the same rules again give the same without a match (${#HAVE_RULE[@]} of 6)" \
    eval '((RULES_CACHED && ${#HAVE_RULE[@]} == 6)) && [[ -n ${HAVE_RULE["priority 17790 iif eth0.100 prohibit"]-} ]]'

# The uplinks' way past the per-device rules (for the LAN, and for IPv6 anywhere), as ip shows it
# (unresolved while the rule it goes to is missing), is ours; a goto or nop rule of another kind or
# priority is not, nor a destination on any other rule or one that is no network.
RULES_READ=1
RULE_LINES=(
    "17705:	from all to 192.168.77.0/24 iif wan0 goto 17795 "
    "17705:	from all to 192.168.77.0/24 iif tun0 [detached] goto 17795 [unresolved] "
    "17705:	from all iif lo goto 17795 "
    "17795:	from all nop "
    "17705:	from all to 192.168.77.0/33 iif wan1 goto 17795 "
    "17705:	from all to 192.168.077.0/24 iif wan1 goto 17795 "
    "17780:	from all to 10.0.0.0/8 iif br-lan.77 lookup 17799 "
    "17790:	from all to 10.0.0.0/8 8 "
    "17705:	from all iif wan0 goto 17790 "
    "17706:	from all iif wan0 goto 17795 "
    "17796:	from all nop "
    "17795:	from 10.0.0.1 nop "
)
scan_rules
mapfile -t got < <(printf '%s\n' "${!HAVE_RULE[@]}" | sort)
check "the uplinks' way past the device rules is read back as it is written (${got[*]})" test "${got[*]}" == \
    "priority 17705 iif lo goto 17795 priority 17705 to 192.168.77.0/24 iif tun0 goto 17795 priority 17705 to 192.168.77.0/24 iif wan0 goto 17795 priority 17795 nop"

# What undo removes of a reading's rules and routes: every rule and route of ours, by number and
# interface, and nothing else.
UNDO_IN=(
    "0:	from all lookup 255 "
    "17705:	from all iif wan0 goto 17795 "
    "17705:	from all to 192.168.77.0/24 iif wan1 goto 17795 "
    "17705:	from all iif tun0 [detached] goto 17795 [unresolved] "
    "17710:	from 192.168.77.11 iif br-lan.77 lookup 17701 "
    "17780:	from all iif br-lan.77 lookup 17799 "
    "17790:	from 192.168.77.10 8 "
    "17795:	from all nop "
    "17799:	from all fwmark 0xc0a1f00d lookup 17799 "
    "32766:	from all lookup 254 "
    "32765:	from all iif wan0 goto 32766 "
    "default via 10.200.0.2 dev tun0 table 17799 "
    "default via 198.18.0.1 dev wan0 table 254 "
)
UNDO_WANT="route flush table 17799
rule del priority 17705 iif tun0 goto 17795
rule del priority 17705 iif wan0 goto 17795
rule del priority 17705 iif wan1 goto 17795
rule del priority 17710 lookup 17701
rule del priority 17780 lookup 17799
rule del priority 17790 prohibit
rule del priority 17795 nop
rule del priority 17799 lookup 17799"
undone=$(printf '%s\n' "${UNDO_IN[@]}" | awk -v pfirst="$RULE_PRIORITY_FIRST" -v plast="$RULE_PRIORITY_LAST" \
    -v tfirst="$TABLE_FIRST" -v tlast="$TABLE_LAST" -v block="$BLOCK_PRIORITY" "$UNDO_ROUTING_AWK" | sort)
check "undo removes our rules and routes, the uplinks' way past them too, and nothing else" test "$undone" == "$UNDO_WANT"

# The LAN at the start is what the user listed: the interface whose subnet holds the listed devices,
# with carrier or without; only when none does, the egress that could be a LAN, else the first one.
# case | the interfaces ("name flags address", ";" between them) | the list | the egress | LAN and
# LAST_LAN wanted
UP='<BROADCAST,MULTICAST,UP,LOWER_UP>'
DOWN='<NO-CARRIER,BROADCAST,MULTICAST,UP>'
LAN_CASES=(
    "the LAN without carrier: no_lan, and no other taken|br-lan $DOWN 192.168.77.1/24;eth0.100 $UP 10.77.0.1/24;wan0 $UP 198.18.0.2/24|192.168.77.10|wan0|-|br-lan"
    "the LAN with carrier|br-lan $UP 192.168.77.1/24;eth0.100 $UP 10.77.0.1/24|192.168.77.10|wan0|br-lan|br-lan"
    "the listed subnet's interface, not the first one|eth0.100 $UP 10.77.0.1/24;br-lan $UP 192.168.77.1/24|192.168.77.10|wan0|br-lan|br-lan"
    "no subnet holds the list: the egress that could be a LAN|eth0.100 $UP 10.77.0.1/24;wlan0 $UP 192.168.1.5/24|172.16.0.9|wlan0|wlan0|wlan0"
    "no subnet holds the list: else the first that could|br-lan $DOWN 192.168.77.1/24;eth0.100 $UP 10.77.0.1/24;wan0 $UP 198.18.0.2/24|172.16.0.9|wan0|eth0.100|eth0.100"
    "a tunnel is no LAN|tun0 $UP 192.168.77.2/24;br-lan $DOWN 192.168.77.1/24|192.168.77.10|tun0|-|br-lan"
    "nothing that could be a LAN|wan0 $UP 198.18.0.2/24|192.168.77.10|wan0|-|-"
)
# set_interfaces "name flags address;...": the interfaces of a reading.
set_interfaces() {
    local spec name flags cidr
    local -a specs
    IF_FLAGS=() IF_ADDR=() IF_PREFIX=() IF_NET=() IF_MASK=() IF_ORDER=()
    IFS=';' read -r -a specs <<<"$1"
    for spec in "${specs[@]}"; do
        read -r name flags cidr <<<"$spec"
        IF_FLAGS[$name]=$flags
        IF_ADDR[$name]=${cidr%/*}
        IF_PREFIX[$name]=${cidr#*/}
        parse_ipv4 "${cidr%/*}"
        IF_MASK[$name]=$(((0xFFFFFFFF << (32 - ${cidr#*/})) & 0xFFFFFFFF))
        IF_NET[$name]=$((IP_INT & IF_MASK[$name]))
        IF_ORDER+=("$name")
    done
}
for row in "${LAN_CASES[@]}"; do
    IFS='|' read -r what ifs list egress want_lan want_last <<<"$row"
    set_interfaces "$ifs"
    parse_clients "$list"$'\n'
    LAST_LAN='' EGRESS=$egress
    choose_lan
    check "the LAN at the start: $what (want ${want_lan} and ${want_last}, got ${LAN:--} and ${LAST_LAN:--})" \
        test "${LAN:--} ${LAST_LAN:--}" == "$want_lan $want_last"
done
set_interfaces "br-lan $DOWN 192.168.77.1/24;eth0.100 $UP 10.77.0.1/24"
parse_clients $'192.168.77.10\n10.77.0.10\n'
LAST_LAN=br-lan
choose_lan
check "the LAN chosen without carrier stays chosen when another interface with carrier holds a listed device" \
    test "${LAN:--} $LAST_LAN" == "- br-lan"
LAST_LAN='' EGRESS='' IF_FLAGS=() IF_ORDER=()

# The IPv6 guard needs no evidence of where a listed device is: while armed, every forwarded IPv6 packet
# is refused but what comes in on an uplink (never a side LAN), and this computer's own (on lo) goes on.
# armed | uplinks | side LANs | the ways past the refusal wanted ("-": none; none: no guard at all)
GUARD6_CASES=(
    "1|wan0|-|wan0"
    "1|wan0 tun0|eth0.100|tun0 wan0"
    "1|wan0 eth0.100|eth0.100|wan0"
    "1|-|-|-"
    "0|wan0 tun0|-|none"
)
# The ways past the IPv6 refusal decided, by interface, or "none" when no guard is wanted.
guard6_passes() {
    local key
    local -a names=()
    for key in "${!WANT_RULE6[@]}"; do
        [[ $key != *" goto $PASSED_PRIORITY" ]] || names+=("$(cut -d' ' -f4 <<<"$key")")
    done
    if ((${#WANT_RULE6[@]} == 0)); then
        echo none
    elif [[ -z ${WANT_RULE6["priority $BLOCK_PRIORITY not iif lo prohibit"]-} ]]; then
        echo "no refusal"
    elif [[ -z ${WANT_RULE6["priority $PASSED_PRIORITY nop"]-} ]]; then
        echo "no rule to go to"
    elif ((${#names[@]} == 0)); then
        echo -
    else
        printf '%s\n' "${names[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
    fi
}
for row in "${GUARD6_CASES[@]}"; do
    IFS='|' read -r armed uplinks sides want <<<"$row"
    ARMED=$armed WANT_RULE6=()
    read -r -a UPLINKS <<<"${uplinks//-/}"
    read -r -a LAST_SIDE_LANS <<<"${sides//-/}"
    decide_guard6
    passes=$(guard6_passes)
    check "the IPv6 guard, armed $armed, uplinks $uplinks, side LANs $sides: the ways past it $want (got $passes)" \
        test "$passes" == "$want"
done
ARMED=0 UPLINKS=() LAST_SIDE_LANS=()

# The IPv6 guard goes in as the rule it passes to, the ways past, then the refusal, and goes in the reverse
# order: at no moment does the refusal stand without the uplinks' way past it.
# shellcheck disable=SC2317 # run by apply_rules6
ip() {
    BATCH=$(cat)
}
HAVE_RULE6=() WANT_RULE6=(["priority 17790 not iif lo prohibit"]=1 ["priority 17705 iif tun0 goto 17795"]=1
    ["priority 17705 iif wan0 goto 17795"]=1 ["priority 17795 nop"]=1)
apply_rules6
check "the IPv6 guard in: $(tr '\n' ',' <<<"$BATCH")" eval '[[ $(head -n1 <<<"$BATCH") == "rule add priority 17795 nop" &&
    $(tail -n1 <<<"$BATCH") == "rule add priority 17790 not iif lo prohibit" && $(wc -l <<<"$BATCH") -eq 4 ]]'
WANT_RULE6=()
HAVE_RULE6+=(["priority 17790 iif br-lan.77 prohibit"]=1)
apply_rules6
check "the IPv6 guard out: $(tr '\n' ',' <<<"$BATCH")" eval '[[ $(head -n2 <<<"$BATCH" | grep -c prohibit) -eq 2 &&
    $(tail -n1 <<<"$BATCH") == "rule del priority 17795 nop" && $(wc -l <<<"$BATCH") -eq 5 && ${#HAVE_RULE6[@]} -eq 0 ]]'
unset -f ip

# A listed device that may not leave is refused by its address, whatever happens to the nftables table:
# all of them while armed; else those that are off or have no way out, never one that follows this
# computer or an address of this computer's own.
parse_clients $'192.168.77.10\n192.168.77.11 off\n192.168.77.12 allow=wan1\n192.168.77.13 off\n192.168.77.14\n'
declare -A OWN_ADDRS=([192.168.77.13]=1)
refused_by_address() {
    local key
    WANT_RULE=()
    BAD_OUT=("${@:2}")
    ARMED=$1
    refuse_listed_addresses
    for key in "${!WANT_RULE[@]}"; do
        cut -d' ' -f4 <<<"$key"
    done | sort | tr '\n' ' ' | sed 's/ $//'
}
check "armed: every listed device refused by its address but this computer's own ($(refused_by_address 1))" \
    test "$(refused_by_address 1)" == "192.168.77.10 192.168.77.11 192.168.77.12 192.168.77.14"
check "not armed: the ones off and without a way out ($(refused_by_address 0 192.168.77.12))" \
    test "$(refused_by_address 0 192.168.77.12)" == "192.168.77.11 192.168.77.12"
ARMED=0 OWN_ADDRS=() BAD_OUT=() WANT_RULE=()

# A reader that fell silent is ended and a new one started at once: silent is more than 1.5 s without a
# line before the last time the event pipe was found empty. A service that was busy meanwhile, with the
# reader's lines still waiting in the pipe, has not found it empty since.
# seconds since its last line when the pipe was found empty | found empty how long ago | replaced
SILENCE_CASES=(
    "2.0|0|true"
    "1.0|0|false"
    "2.0|5|true"
    "0.5|5|false"
)
declare -A STARTED_AGAIN=()
sleep 60 &
nft_stand_in=$!
for row in "${SILENCE_CASES[@]}"; do
    IFS='|' read -r silent ago want <<<"$row"
    # The reader's runner: a process of this test, stopped.
    sleep 5 &
    stand_in=$!
    kill -STOP "$stand_in"
    now=${EPOCHREALTIME/./}
    EVENTS_EMPTY_AT=$((now - ${ago}000000))
    READER_HEARD_AT=$((EVENTS_EMPTY_AT - $(awk -v s="$silent" 'BEGIN { printf "%d", s * 1000000 }')))
    MONITOR_PID=([netlink]=$stand_in [nft]=$nft_stand_in) MONITOR_LIVE=([netlink]=1 [nft]=1)
    MONITOR_STARTED=([netlink]=$((now - 60000000)) [nft]=$((now - 60000000)))
    STARTED_AGAIN=() SYSTEM_CHANGED=0 READ_AT_ONCE=0 SCANNED_AT=$now NFT_LOADED_AT=$now
    look_after_monitors "$now"
    # Left alone, it ends by itself within 5 s once continued; ended by the core, at once by SIGKILL.
    if [[ $want == true ]]; then kill -CONT "$stand_in"; else kill -KILL "$stand_in"; fi 2>/dev/null
    rc=0
    wait "$stand_in" 2>/dev/null || rc=$?
    expect "$want" "a reader silent for $silent s when the pipe was empty, $ago s ago: ended ($rc) and a new one started" \
        eval '((rc == 137 && SYSTEM_CHANGED && READ_AT_ONCE)) && [[ ${STARTED_AGAIN[netlink]-} == 1 && -z ${STARTED_AGAIN[nft]-} ]]'
done
kill "$nft_stand_in"
wait "$nft_stand_in" 2>/dev/null
MONITOR_PID=() MONITOR_LIVE=() MONITOR_STARTED=() READER_HEARD_AT=0 EVENTS_EMPTY_AT=0

# The saved kernel settings given to the next service: this service's values first, then the file's
# other keys, each once, nothing but settings lines; no service is told while this one holds the lock.
SAVED_SYSCTL="$SYS/sysctl.saved"
printf '%s\n' "conf/all/forwarding 1" "conf/tun0/forwarding 0" "conf/tun0/forwarding 1" "junk line" \
    "conf/../x/forwarding 0" "conf/eth1/send_redirects 2" >"$SAVED_SYSCTL"
declare -A SAVED=([conf/all/forwarding]=0 [conf/br-lan/forwarding]=0)
SAVED_ORDER=(conf/all/forwarding conf/br-lan/forwarding)
live_service() { return 1; }
give_saved_sysctls
check "the saved settings given: this service's first, the file's other keys once, nothing else" \
    test "$(<"$SAVED_SYSCTL")" == $'conf/all/forwarding 0\nconf/br-lan/forwarding 0\nconf/tun0/forwarding 0'

# One reading holds the route lookup, the rules, then links, addresses and routes: the rules are split
# off, also when the lookup found no route and when there are none.
LOOKUP="192.0.2.1 via 198.18.0.1 dev wan0 src 198.18.0.2 uid 0 \    cache "
RULE0="0:	from all lookup 255 "
RULE1="32766:	from all lookup 254 "
LINK="1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536"
ROUTE="default via 198.18.0.1 dev wan0 "
SPLITS=(
    "2|3|lookup, two rules, link and route|$LOOKUP|$RULE0|$RULE1|$LINK|$ROUTE"
    "2|1|no lookup|$RULE0|$RULE1|$LINK"
    "0|3|no rules|$LOOKUP|$LINK|$ROUTE"
    "1|1|nothing after the rules|$LOOKUP|$RULE0"
)
for row in "${SPLITS[@]}"; do
    IFS='|' read -r -a cell <<<"$row"
    SYSTEM_LINES=("${cell[@]:3}")
    split_rule_lines
    check "a reading split: ${cell[2]} (${#RULE_LINES[@]} rules, ${#SYSTEM_LINES[@]} other lines)" \
        eval '((${#RULE_LINES[@]} == cell[0] && ${#SYSTEM_LINES[@]} == cell[1]))'
done

# The lock file taken again after the run folder was removed: only another service that holds the new
# file is handed the work; a folder removed again meanwhile names nobody (a hand-over to nobody would
# leave the table, the guard and the kernel settings behind with no service).
LOCKS="$SYS/locks"
mkdir -p "$LOCKS"
flock "$LOCKS/held.lock" -c "touch '$LOCKS/held.ready'; sleep 30" &
holder=$!
wait_until 10 test -e "$LOCKS/held.ready" || fail_now "the other service's stand-in holds its lock"
: >"$LOCKS/free.lock"
# answer (0 taken, 1 not), hand-over | case | lock file
LOCK_CASES=(
    "1 -|the folder removed again|$LOCKS/gone/service.lock"
    "0 -|a new lock file nobody holds|$LOCKS/free.lock"
    "1 1|a new lock file another service holds|$LOCKS/held.lock"
)
for row in "${LOCK_CASES[@]}"; do
    IFS='|' read -r want what file <<<"$row"
    exec {SERVICE_LOCK_FD}<>"$LOCKS/own.lock"
    SERVICE_LOCK=$file HANDOVER='' rc=0
    lock_again || rc=$?
    check "the lock taken again: $what (want $want)" test "$rc ${HANDOVER:--}" == "$want"
    [[ -z $SERVICE_LOCK_FD ]] || exec {SERVICE_LOCK_FD}>&-
done
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

# A trapped signal ends `wait` early; wait_for waits on until the child has ended, with its status.
trap 'GOT_USR1=1' USR1
GOT_USR1=0
sleep 0.5 &
child=$!
(sleep 0.1 && kill -USR1 $$) &
began=${EPOCHREALTIME/./}
rc=0
wait_for "$child" || rc=$?
waited=$((${EPOCHREALTIME/./} - began))
check "a signal during the wait: it waits for the child to end ($rc after $waited us, signal seen $GOT_USR1)" \
    eval '((rc == 0 && waited >= 400000 && GOT_USR1 == 1))'
(exit 3) &
child=$!
sleep 0.1
check "a child that ended already: its own status" eval 'rc=0; wait_for "$child" || rc=$?; ((rc == 3))'
trap - USR1

finish
