#!/usr/bin/env bash
# Table tests of the core's pure rules, run on the script's own functions (sourced, it runs nothing): which links are
# tunnels (over a fake /sys/class/net), which are up, which clients lines count, that a stop seen once
# stays seen, and what the event monitors' lines wake it for. Needs no root and touches nothing.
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
# comes only after every element of the change. The event reader's (a few a second at most) mean the system
# changed; its answer to the probe says it listens.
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
    "1 0|1|the reader: a link or route changed|netlink system"
    "1 0|1|the reader: a line it never writes|netlink bogus"
    "1 0|1|the reader: an address line without its interface|netlink addr"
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
check "the reader: a link changed: the rules are not read again" \
    eval 'woken_for "1 0" "netlink system" && ((!RULES_STALE))'
RULES_STALE=0 READ_AT_ONCE=0
check "the reader: events lost (the kernel's overflow): everything, the rules too, is read again at once" \
    eval 'woken_for "1 0" "netlink lost" && ((RULES_STALE && READ_AT_ONCE))'

# The reader's address lines: an address that comes or goes on an interface without carrier at the last
# reading wakes nothing (a storm there costs no reading, over one subnet or many); on one not seen up
# then, it does.
IF_FLAGS=([br-lan]='<BROADCAST,MULTICAST,UP,LOWER_UP>' [storm0]='<NO-CARRIER,BROADCAST,MULTICAST,UP>')
NO_CARRIER_LINES=(
    "0 0|an address on an interface without carrier|netlink addr storm0"
    "0 0|with its subnet|netlink addr storm0 10.99.0.0/24"
    "0 0|more subnets than the reader lists|netlink addr storm0 many"
    "1 0|an address on an interface not up at the last reading|netlink addr eth9 10.5.0.0/24"
    "1 0|an address on the LAN before any was found|netlink addr br-lan"
)
for row in "${NO_CARRIER_LINES[@]}"; do
    IFS='|' read -r -a cell <<<"$row"
    check "the reader's lines: ${cell[1]} (want ${cell[0]})" woken_for "${cell[0]}" "${cell[2]}"
done

# Which interfaces' addresses the decision looks at, once a LAN was found: with carrier, the LAN, a side
# LAN, the egress, one a device is allowed, one not seen up, and any whose new subnet holds a listed device.
parse_clients $'192.168.77.10\n10.1.0.5 allow=wg0,wan1\n10.50.0.9 off\n'
LAST_LAN=br-lan LAST_SIDE_LANS=(eth0.100) EGRESS=wan0
for name in br-lan eth0.100 wan0 wan1 storm1; do
    IF_FLAGS[$name]='<BROADCAST,MULTICAST,UP,LOWER_UP>'
done
ADDRESS_EVENTS=(
    "1|the LAN|netlink addr br-lan"
    "1|a side LAN|netlink addr eth0.100"
    "1|the egress|netlink addr wan0"
    "1|an interface a device is allowed|netlink addr wan1"
    "1|an interface not up at the last reading|netlink addr eth9"
    "0|another interface with carrier|netlink addr storm1"
    "0|a subnet there that holds no listed device|netlink addr storm1 10.99.0.0/24"
    "0|nor a device that is off|netlink addr storm1 10.50.0.0/24"
    "0|nor 200 subnets that hold none|netlink addr storm1 $(printf '10.99.%d.0/24 ' {0..199})"
    "1|a subnet there that holds a listed device|netlink addr storm1 192.168.77.0/24"
    "1|one among others|netlink addr storm1 10.99.0.0/24 10.99.1.0/24 192.168.77.0/24 10.99.2.0/24"
    "1|a subnet off the octets that holds one|netlink addr storm1 10.1.0.0/29"
    "1|more subnets there than the reader lists|netlink addr storm1 many"
)
for row in "${ADDRESS_EVENTS[@]}"; do
    IFS='|' read -r -a cell <<<"$row"
    check "an address on ${cell[1]} (want ${cell[0]})" woken_for "${cell[0]} 0" "${cell[2]}"
done

# The answers are kept, until the clients change: a subnet that held no listed device holds one once a
# device of it is listed.
check_not "a subnet that holds no listed device, again" woken_for "1 0" "netlink addr storm1 10.99.7.0/24"
parse_clients $'192.168.77.10\n10.99.7.20\n'
check "the same subnet once a device of it is listed" woken_for "1 0" "netlink addr storm1 10.99.7.0/24"

# The reader's neighbour lines: a listed device (on or off) seen on another interface than the LAN has the
# system read; the LAN's own neighbours and unlisted ones on other interfaces change nothing.
parse_clients $'192.168.77.10\n10.50.0.9 off\n'
NEIGHBOUR_EVENTS=(
    "1|a listed device behind another interface|netlink neigh eth0.100 10.77.0.10 192.168.77.10"
    "1|a listed device that is off|netlink neigh storm1 10.50.0.9"
    "0|the listed device on the LAN|netlink neigh br-lan 192.168.77.10 192.168.77.11"
    "0|unlisted neighbours elsewhere|netlink neigh eth0.100 10.77.0.10 10.77.0.11"
    "0|an address that only starts like a listed one|netlink neigh eth0.100 192.168.77.100"
    "1|more neighbours than the reader lists|netlink neigh eth0.100 many"
)
for row in "${NEIGHBOUR_EVENTS[@]}"; do
    IFS='|' read -r -a cell <<<"$row"
    check "neighbours: ${cell[1]} (want ${cell[0]})" woken_for "${cell[0]} 0" "${cell[2]}"
done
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
note_event "$MONITOR_END nft"
note_event "$MONITOR_END netlink"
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
note_event "$MONITOR_END netlink"
check "ended at once again: the pause doubles ($first_pause, then ${MONITOR_BACKOFF[netlink]} us)" \
    test "${MONITOR_BACKOFF[netlink]}" == $((first_pause * 2))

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
give_saved_sysctls() { GAVE=1; }
LOCKS="$SYS/locks"
mkdir -p "$LOCKS"
flock "$LOCKS/held.lock" -c "touch '$LOCKS/held.ready'; sleep 30" &
holder=$!
wait_until 10 test -e "$LOCKS/held.ready" || fail_now "the other service's stand-in holds its lock"
: >"$LOCKS/free.lock"
# answer (0 taken, 1 not), hand-over, saved settings given | case | lock file
LOCK_CASES=(
    "1 - 0|the folder removed again|$LOCKS/gone/service.lock"
    "0 - 0|a new lock file nobody holds|$LOCKS/free.lock"
    "1 1 1|a new lock file another service holds|$LOCKS/held.lock"
)
for row in "${LOCK_CASES[@]}"; do
    IFS='|' read -r want what file <<<"$row"
    exec {SERVICE_LOCK_FD}<>"$LOCKS/own.lock"
    SERVICE_LOCK=$file HANDOVER='' GAVE=0 rc=0
    lock_again || rc=$?
    check "the lock taken again: $what (want $want)" test "$rc ${HANDOVER:--} $GAVE" == "$want"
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
