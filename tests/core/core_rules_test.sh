#!/usr/bin/env bash
# Table tests of the core's pure rules, run on the functions taken from the script itself: which links are
# tunnels (over a fake /sys/class/net), which are up, which clients lines count, and that a stop seen
# once stays seen. Needs no root and touches nothing.
#   core_rules_test.sh [path to gateway-core.sh]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORE_SCRIPT=${1:-$HERE/../../resources/gateway-core.sh}
PASSED=0
FAILED=0

# The text of one function of the script, from "name() {" to its closing brace at the line start.
core_function() {
    awk -v head="$1() {" '$0 == head { on = 1 } on { print } on && $0 == "}" { exit }' "$CORE_SCRIPT"
}

for fn in is_tunnel link_has_carrier stop_reason parse_clients valid_client_addr parse_ipv4 is_private_octets \
    valid_ifname; do
    body=$(core_function "$fn")
    if [[ -z $body ]]; then
        echo "FAIL - the core has no function $fn"
        exit 1
    fi
    eval "$body"
done

expect() {
    local want=$1 description=$2
    shift 2
    local got=false
    "$@" && got=true
    if [[ $got == "$want" ]]; then
        PASSED=$((PASSED + 1))
    else
        FAILED=$((FAILED + 1))
        echo "FAIL - $description: expected $want, got $got"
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
    expect false "is_tunnel '$name' (not an interface name)" is_tunnel "$name"
done

# Without the variable the real /sys/class/net answers: loopback is no tunnel.
unset CORVANE_SYS_CLASS_NET
expect false "is_tunnel lo on the real sysfs" is_tunnel lo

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

# Clients lines: interface names follow the Linux rule in allow= lists too.
MAX_CLIENT_LINES=1024
MAX_ALLOW_NAMES=8
declare -A POLICY=()
CLIENTS=()
parse_clients $'192.168.77.10\n192.168.77.11 allow=eth0.100,br-1a2b3c\n192.168.77.12 allow=wg0-mullvad\n'\
$'192.168.77.13 allow=a;b\n192.168.77.14 allow=-x\n192.168.77.15 allow=a:b\n192.168.77.16 off\n'
CLIENTS_WANT=(
    "192.168.77.10 follow"
    "192.168.77.11 allow:eth0.100,br-1a2b3c"
    "192.168.77.12 allow:wg0-mullvad"
    "192.168.77.13 -"
    "192.168.77.14 -"
    "192.168.77.15 -"
    "192.168.77.16 off"
)
for row in "${CLIENTS_WANT[@]}"; do
    read -r addr want <<<"$row"
    got=${POLICY[$addr]--}
    expect true "clients line of $addr gives '$want' (got '$got')" test "$got" == "$want"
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
expect true "a stop file seen is a stop" stop_reason
expect true "a stop file seen once is still a stop after it went" stop_reason
expect true "the reason names the request (${REASON-})" test "${REASON-}" == "stop requested"

echo "$PASSED passed, $FAILED failed"
[[ $FAILED -eq 0 ]]
