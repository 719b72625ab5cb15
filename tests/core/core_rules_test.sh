#!/usr/bin/env bash
# Table tests of the core's pure rules, run on the script's own functions (sourced, it runs nothing): which links are
# tunnels (over a fake /sys/class/net), which are up, which clients lines count, that a stop seen once
# stays seen, what the event monitors' lines wake it for, our rules read back and undone, the LAN at the
# start, where listed devices are seen, and the saved settings given to the next service. Needs no root
# and touches nothing.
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
# loaded again (NFT_CHECK); our own load is the new monitor's answer; other tables wake nothing. While no
# load of ours waits for its echo ("idle"), the first line on our table is enough: the generation line
# comes only after every element of the change. ip's (time stamps, ten a second at most) mean the system
# changed; the answer to ip's probe says its monitor listens.
warn() { :; }
log() { :; }
declare -A STARTED_AGAIN=()
start_monitor() { STARTED_AGAIN[$1]=1; }
NFT_OWN_PIDS=" 777 778"
# woken_for WANT LINE...: what a burst of lines leaves to do ("SYSTEM_CHANGED NFT_CHECK"), with a load of
# ours (pid 777) waiting for its echo unless ECHO_DUE is 0.
ECHO_DUE=1
woken_for() {
    local line
    SYSTEM_CHANGED=0 NFT_CHECK=0 NFT_TOUCHED=0 NFT_EARLY=0 NFT_ECHO_DUE=$ECHO_DUE NFT_LAST_LOAD=777
    for line in "${@:2}"; do
        note_event "$line"
    done
    [[ "$SYSTEM_CHANGED $NFT_CHECK" == "$1" ]]
}
GEN_OTHER="# new generation 9 by process 4242 (firewalld)"
GEN_OURS="# new generation 10 by process 777 (nft)"
EVENTS=(
    "0 1|1|a flush by another program|delete table ip corvane|$GEN_OTHER"
    "0 1|1|a deleted forward chain|delete chain ip corvane forward|$GEN_OTHER"
    "0 1|1|a flushed and re-created empty table|delete table ip corvane|add table ip corvane|$GEN_OTHER"
    "0 1|1|an element added by another program|add element ip corvane permit { 10.0.0.9 . \"wan0\" }|$GEN_OTHER"
    "0 0|1|our own load|delete table ip corvane|add table ip corvane|add chain ip corvane forward|$GEN_OURS"
    "0 1|1|our load, then another's flush before its end|add table ip corvane|$GEN_OURS|delete table ip corvane"
    "0 0|1|a table of a similar name|delete table ip corvane2|$GEN_OTHER"
    "0 0|1|another table|add rule inet filter input accept|$GEN_OTHER"
    "0 0|1|a change of ours without its end yet|delete table ip corvane"
    "0 1|0|idle: another's flush before its end (a set of 100,000 still to come)|delete table ip corvane|add table inet fw"
    "0 0|0|idle: another table|add table inet fw|add element inet fw big { 10.0.0.1 }"
    "1 0|1|ip: a link or route changed|ip system"
)
for row in "${EVENTS[@]}"; do
    IFS='|' read -r -a cell <<<"$row"
    ECHO_DUE=${cell[1]}
    check "event lines: ${cell[2]} (want ${cell[0]})" woken_for "${cell[0]}" "${cell[@]:3}"
done
ECHO_DUE=1

RULES_STALE=0
check "ip: a rule changed: the system is read again, its rules too" \
    eval 'woken_for "1 0" "ip rule" && ((RULES_STALE))'
RULES_STALE=0
check "ip: an address changed: the rules are not read again" \
    eval 'woken_for "1 0" "ip system" && ((!RULES_STALE))'

# ip monitor's own lines (and its error output) through the runner's filter: an address that comes or goes
# on an interface without carrier at the last reading wakes nothing (a storm there costs no reading);
# anything that may change the decision does; lost events have everything read again, at once.
IF_FLAGS=([br-lan]='<BROADCAST,MULTICAST,UP,LOWER_UP>' [storm0]='<NO-CARRIER,BROADCAST,MULTICAST,UP>')
# ip_filter LINE...: what the filter passes of ip's lines, one each.
ip_filter() { printf '%s\n' "$@" | awk "$IP_EVENT_AWK"; }
woken_by_ip() {
    local -a lines=()
    mapfile -t lines < <(ip_filter "$2")
    READ_AT_ONCE=0
    woken_for "$1" "${lines[@]}"
}
STAMP="[2026-12-17T12:48:08.136981]"
IP_LINES=(
    "0 0|an address on an interface without carrier|$STAMP local 10.99.0.5 dev storm0 table local proto kernel scope host src 10.99.0.5 "
    "0 0|its removal|$STAMP Deleted local 10.99.0.5 dev storm0 table local proto kernel scope host src 10.99.0.5 "
    "0 0|its broadcast address|$STAMP broadcast 10.98.0.255 dev storm0 table local proto kernel scope link src 10.98.0.5 linkdown "
    "0 0|its subnet's route, which comes with the address|$STAMP 10.98.0.0/24 dev storm0 proto kernel scope link src 10.98.0.5 linkdown "
    "1 0|the probe address there (the egress would change)|$STAMP local $PROBE_ADDR dev storm0 table local proto kernel scope host src $PROBE_ADDR "
    "1 0|a subnet there that holds the probe address|$STAMP 192.0.0.0/22 dev storm0 proto kernel scope link src 192.0.1.5 linkdown "
    "1 0|a route to a subnet of another kind|$STAMP 10.98.0.0/24 via 10.99.0.1 dev storm0 "
    "1 0|an address on an interface with carrier|$STAMP local 192.168.77.9 dev br-lan table local proto kernel scope host src 192.168.77.9 "
    "1 0|an address on an interface not up at the last reading|$STAMP local 10.5.0.1 dev eth9 table local proto kernel scope host src 10.5.0.1 "
    "1 0|its link gaining carrier|$STAMP 7: storm0@storm1: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP group default \\    link/ether 46:c4:41:42:4f:50 brd ff:ff:ff:ff:ff:ff"
    "0 0|ip's other error output|Cannot send dump request: Connection refused"
)
for row in "${IP_LINES[@]}"; do
    IFS='|' read -r -a cell <<<"$row"
    check "ip's lines: ${cell[1]} (want ${cell[0]})" woken_by_ip "${cell[0]}" "${cell[2]}"
done
RULES_STALE=0
check "ip's lines: a rule changed: its rules are read again" \
    eval 'woken_by_ip "1 0" "$STAMP Deleted 17710:"$'"'"'\t'"'"'"from 10.1.0.1 iif br-lan lookup 17701 " && ((RULES_STALE))'
RULES_STALE=0
check "ip's lines: events lost (No buffer space): everything, the rules too, is read again at once" \
    eval 'woken_by_ip "1 0" "netlink receive error No buffer space available (105)" && ((RULES_STALE && READ_AT_ONCE))'

# A storm of address changes as ip prints it, 2,000 in one second: with subnets (a /24, as DHCP gives, each
# change is three lines: the address, its subnet and its broadcast), with /32 addresses (one line each) and
# the /24 storm with the LAN's link changing now and then. The filter passes the first line of each kind in
# each tenth of a second: at most three kinds here (storm0's addresses, the route to their subnet, the
# LAN's link), ten tenths. The pause it takes in a storm is left out (the lab's storm shows it).
storm_lines() {
    local prefix=$1 i host stamp verb
    for ((i = 0; i < 2000; i++)); do
        printf -v stamp '[2026-12-17T12:48:08.%06d]' $((i * 500))
        host=$((i / 2 % 250 + 1)) verb=
        ((i % 2 == 0)) || verb="Deleted "
        case $prefix in
        /32) printf '%s %slocal 10.99.0.%d dev storm0 table local proto kernel scope host src 10.99.0.%d \n' "$stamp" "$verb" "$host" "$host" ;;
        /24*)
            printf '%s %slocal 10.99.0.%d dev storm0 table local proto kernel scope host src 10.99.0.%d \n' "$stamp" "$verb" "$host" "$host"
            printf '%s %s10.99.0.0/24 dev storm0 proto kernel scope link src 10.99.0.%d \n' "$stamp" "$verb" "$host"
            printf '%s %sbroadcast 10.99.0.255 dev storm0 table local proto kernel scope link src 10.99.0.%d \n' "$stamp" "$verb" "$host"
            [[ $prefix == /24 ]] || ((i % 50)) || printf '%s 3: br-lan: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500\n' "$stamp"
            ;;
        esac
    done
}
for prefix in /24 /32 "/24 and link changes"; do
    passed=$(storm_lines "$prefix" | awk "${IP_EVENT_AWK/pause = $IP_STORM_PAUSE/pause = 0}" | wc -l)
    check "2,000 address changes ($prefix) in a second reach the service as a few lines ($passed)" \
        eval '((passed <= 30))'
done

# Which interfaces' addresses the decision looks at, once a LAN was found: with carrier, the LAN, a side
# LAN, the egress, one a device is allowed, one not seen up, and any whose new subnet holds a listed device.
parse_clients $'192.168.77.10\n10.1.0.5 allow=wg0,wan1\n10.50.0.9 off\n'
LAST_LAN=br-lan LAST_SIDE_LANS=(eth0.100) EGRESS=wan0
for name in br-lan eth0.100 wan0 wan1 storm1; do
    IF_FLAGS[$name]='<BROADCAST,MULTICAST,UP,LOWER_UP>'
done
ADDRESS_EVENTS=(
    "1|the LAN|ip addr br-lan"
    "1|a side LAN|ip addr eth0.100"
    "1|the egress|ip addr wan0"
    "1|an interface a device is allowed|ip addr wan1"
    "1|an interface not up at the last reading|ip addr eth9"
    "0|another interface with carrier|ip addr storm1"
    "0|a subnet there that holds no listed device|ip addr storm1 10.99.0.0/24"
    "0|nor a device that is off|ip addr storm1 10.50.0.0/24"
    "1|a subnet there that holds a listed device|ip addr storm1 192.168.77.0/24"
    "1|a subnet off the octets that holds one|ip addr storm1 10.1.0.0/29"
)
for row in "${ADDRESS_EVENTS[@]}"; do
    IFS='|' read -r -a cell <<<"$row"
    check "an address on ${cell[1]} (want ${cell[0]})" woken_for "${cell[0]} 0" "${cell[2]}"
done
LAST_LAN='' LAST_SIDE_LANS=() EGRESS=''

MONITOR_LIVE=([ip]=0 [nft]=0)
check "the answer to ip's probe: the system is read again" \
    woken_by_ip "1 0" "[2026-12-17T02:06:23.123456] 17799:	from all fwmark $PROBE_MARK lookup 17799"
check "and ip's monitor counts as listening" test "${MONITOR_LIVE[ip]}" == 1
woken_for "0 0" "$GEN_OURS"
check "our load heard: nft's monitor counts as listening" test "${MONITOR_LIVE[nft]}" == 1

# A runner's last line: its monitor is started again at once, or after a pause when it ended right after
# its start; the pause doubles while that goes on.
MONITOR_PID=([nft]=1 [ip]=2)
MONITOR_STARTED=([nft]=$((${EPOCHREALTIME/./} - 60000000)) [ip]=${EPOCHREALTIME/./})
note_event "$MONITOR_END nft"
note_event "$MONITOR_END ip"
check "a monitor that ran a while is started again" test "${STARTED_AGAIN[nft]-}" == 1
check "a monitor that ended at once is not started at once" test "${STARTED_AGAIN[ip]-none}" == none
check "after a monitor's end the table is loaded and the system read again" test "$SYSTEM_CHANGED $NFT_CHECK" == "1 1"
look_after_monitors $((MONITOR_RESTART_AT[ip] - 1))
check "nor before its pause is over" test "${STARTED_AGAIN[ip]-none}" == none
look_after_monitors "${MONITOR_RESTART_AT[ip]}"
check "it is started again once its pause is over" test "${STARTED_AGAIN[ip]-}" == 1
first_pause=${MONITOR_BACKOFF[ip]}
MONITOR_PID[ip]=3
MONITOR_STARTED[ip]=${EPOCHREALTIME/./}
note_event "$MONITOR_END ip"
check "ended at once again: the pause doubles ($first_pause, then ${MONITOR_BACKOFF[ip]} us)" \
    test "${MONITOR_BACKOFF[ip]}" == $((first_pause * 2))

# A line that arrives in two parts, the read timing out in between, is still one line.
exec {EVENT_FD}< <(printf '# new generation 3 by pro'; sleep 0.4; printf 'cess 4242 (nft)\n'; sleep 0.5)
SYSTEM_CHANGED=0 NFT_CHECK=0 PARTIAL_EVENT='' NFT_TOUCHED=1
for ((i = 0; i < 40 && NFT_CHECK == 0; i++)); do
    wait_events 0.1
done
check "a line read in two parts is one event" test "$SYSTEM_CHANGED $NFT_CHECK" == "0 1"

# Our rules as ip shows them (numbers: a refusal is 8) are what apply_routing would add again.
RULES_READ=1
RULE_LINES=(
    "17710:	from 192.168.77.11 iif br-lan.77 lookup 17701 "
    "17780:	from all iif br-lan.77 lookup 17799 "
    "17790:	from all iif br-lan.77 8 "
    "17790:	from all iif eth0.100 [detached] 8 "
    "17790:	from 192.168.77.10 8 "
    "17790:	from all 8 "
    "17750:	from all iif br-lan.77 lookup 100 "
    "17799:	from all fwmark 0xc0a1f00d lookup 17799 "
    "32766:	from all lookup 254 "
)
scan_rules
mapfile -t got < <(printf '%s\n' "${!HAVE_RULE[@]}" | sort)
check "our rules are read back as they are written (${got[*]})" test "${got[*]}" == \
    "priority 17710 from 192.168.77.11 iif br-lan.77 lookup 17701 priority 17780 iif br-lan.77 lookup 17799 priority 17790 from 192.168.77.10 prohibit priority 17790 iif br-lan.77 prohibit priority 17790 iif eth0.100 prohibit"
HAVE_RULE=()
RULES_READ=1
scan_rules
check "the same rules again give the same without a match (${#HAVE_RULE[@]} of 5)" \
    eval '((RULES_CACHED && ${#HAVE_RULE[@]} == 5)) && [[ -n ${HAVE_RULE["priority 17790 iif eth0.100 prohibit"]-} ]]'

# The uplinks' way past the per-device rules, as ip shows it (unresolved while the rule it goes to is
# missing), is ours; a goto or nop rule of another kind or priority is not.
RULES_READ=1
RULE_LINES=(
    "17705:	from all iif wan0 goto 17795 "
    "17705:	from all iif tun0 [detached] goto 17795 [unresolved] "
    "17795:	from all nop "
    "17705:	from all iif wan0 goto 17790 "
    "17706:	from all iif wan0 goto 17795 "
    "17796:	from all nop "
    "17795:	from 10.0.0.1 nop "
)
scan_rules
mapfile -t got < <(printf '%s\n' "${!HAVE_RULE[@]}" | sort)
check "the uplinks' way past the device rules is read back as it is written (${got[*]})" test "${got[*]}" == \
    "priority 17705 iif tun0 goto 17795 priority 17705 iif wan0 goto 17795 priority 17795 nop"

# What undo removes of a reading's rules and routes: every rule and route of ours, by number and
# interface, and nothing else.
UNDO_IN=(
    "0:	from all lookup 255 "
    "17705:	from all iif wan0 goto 17795 "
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

# Where the listed devices are seen: the complete entries of the kernel's neighbour table for a listed
# address (off or not), on any interface.
ARP_TABLE="$SYS/arp"
cat >"$ARP_TABLE" <<'ARP'
IP address       HW type     Flags       HW address            Mask     Device
192.168.77.10    0x1         0x2         6e:2b:8c:aa:01:02     *        eth0.100
192.168.77.10    0x1         0x2         6e:2b:8c:aa:01:03     *        br-lan.77
10.77.0.10       0x1         0x2         6e:2b:8c:aa:01:04     *        eth0.100
192.168.77.11    0x1         0x0         00:00:00:00:00:00     *        vmbr0
192.168.77.12    0x1         0x2         6e:2b:8c:aa:01:05     *        docker0
192.168.77.13    0x1         0x6         6e:2b:8c:aa:01:06     *        wg0
192.168.77.14    0x1         0x2         6e:2b:8c:aa:01:07     *        bad/name
ARP
parse_clients $'192.168.77.10\n192.168.77.11\n192.168.77.12 off\n192.168.77.13 allow=wan0\n192.168.77.14\n'
scan_neighbours
mapfile -t got < <(printf '%s\n' "${!SEEN_ON[@]}" | sort)
check "listed devices seen in the neighbour table: complete entries of listed addresses alone (${got[*]})" \
    test "${got[*]}" == "br-lan.77 docker0 eth0.100 wg0"
LAN=br-lan.77 SEEN_IFS=()
find_seen_ifs
check "the interfaces seen besides the LAN (${SEEN_IFS[*]})" \
    test "$(printf '%s\n' "${SEEN_IFS[@]}" | sort | tr '\n' ' ')" == "docker0 eth0.100 wg0 "
IF_FLAGS=([eth0.100]=$DOWN [docker0]=$UP [wg0]=$UP)
ARP_TABLE=/dev/null
scan_neighbours
find_seen_ifs
check "gone from the table: kept while its link has no carrier, else forgotten (${SEEN_IFS[*]})" \
    test "${SEEN_IFS[*]}" == eth0.100
set_interfaces "br-lan.77 $UP 192.168.77.1/24;vmbr1 $UP 10.88.0.1/24;vmbr2 $UP 10.89.0.1/26"
parse_clients $'192.168.77.10\n10.88.0.7 off\n10.89.0.70 off\n'
LAN=br-lan.77 SEEN_IFS=() SIDE_LANS=()
scan_neighbours
find_seen_ifs
check "an interface whose subnet holds a listed device that is off is one where a listed device is (${SEEN_IFS[*]})" \
    test "${SEEN_IFS[*]}" == vmbr1
LAN='' SEEN_IFS=() IF_FLAGS=() IF_ORDER=()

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
