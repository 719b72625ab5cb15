#!/usr/bin/env bash
# The core fails closed, shown by counting packets upstream: no client packet leaves while blocked, also
# while the core starts and stops; a listed device on another interface, an unlisted one there while our
# table is loaded again, a LAN that lost its address, a PPP uplink and connections from the uplinks into
# the LAN get nothing through; a tun device under any
# name is a VPN, and so is one whose routes are in a table of its own behind a rule (wg-quick). In
# network namespaces this test creates and always removes. Run as root.
#   gateway_core_failclosed.sh [path to gateway-core.sh]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORE_SCRIPT=${1:-}
# shellcheck source=coretest.sh
source "$HERE/coretest.sh"
TUN_PID=
LISTEN_PID=

stop_lab_helpers() {
    lab_stream_stop
    [[ -n $TUN_PID ]] && kill "$TUN_PID" 2>/dev/null
    [[ -n $LISTEN_PID ]] && kill "$LISTEN_PID" 2>/dev/null
}
TEARDOWN_HOOKS+=(stop_lab_helpers)

# Streams from a client for SECONDS (or while COMMAND... runs) and prints how many packets reached the
# server and how many client packets left untranslated meanwhile: "<arrived> <untranslated>"; SENT_FILE
# holds how many it sent.
SENT_FILE="$T/sent"
stream_for() {
    local ns=$1 seconds=$2 stream0 raw0
    stream0=$(lab_counter stream)
    raw0=$(lab_untranslated)
    lab_stream_start "$ns"
    sleep "$seconds"
    "${@:3}"
    lab_stream_stop
    echo "$STREAM_SENT" >"$SENT_FILE"
    sleep 0.2
    echo "$(($(lab_counter stream) - stream0)) $(($(lab_untranslated) - raw0))"
}

# Another program adds 2,000 chains to our table, COUNT times; each time the core loads it again.
our_table_filled() {
    local i n
    for ((i = 0; i < 2000; i++)); do
        echo "add chain ip corvane c$i"
    done >"$T/chains.nft"
    for ((i = 0; i < $1; i++)); do
        n=$(grep -c "loading it again" "$LOGF")
        in_ns "$NS_GW" "$NFT" -f "$T/chains.nft"
        wait_until 5 eval '(($(grep -c "loading it again" "$LOGF") > n))'
        wait_until 5 eval '! in_ns "$NS_GW" "$NFT" list chain ip corvane c0 >/dev/null 2>&1'
    done
}

nothing_left() { [[ $1 == "0 0" ]]; }

core_test_begin
lab_start_server || exit 1
start_app

# --- Start and stop while blocked: five cycles under a steady stream --------------------------------------
write_clients $'192.168.77.10\n192.168.77.11\n'
touch "$CTL/vpn-expected"
stream0=$(lab_counter stream)
raw0=$(lab_untranslated)
began=$EPOCHREALTIME
lab_stream_start "$NS_C1"
for cycle in 1 2 3 4 5; do
    start_core blocked
    sleep 0.3
    check "cycle $cycle: the core stops within 10 s" stop_core
done
lab_stream_stop
sent=$STREAM_SENT
rate=$(awk -v n="$sent" -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", n / (b - a) }')
sleep 0.2
arrived=$(($(lab_counter stream) - stream0))
untranslated=$(($(lab_untranslated) - raw0))
echo "#      $sent packets sent at $rate per second through 5 starts and stops"
# 12,000 a second are asked for; a busy machine may send somewhat fewer, which still shows a leak.
check "the stream ran ($rate packets a second)" eval '((rate >= 5000))'
check "no packet of it arrived upstream ($arrived)" eval '((arrived == 0))'
check "no untranslated client packet left ($untranslated)" eval '((untranslated == 0))'

# The same counters see the stream when the core lets it through.
rm -f "$CTL/vpn-expected"
start_core direct
counts=$(stream_for "$NS_C1" 1)
sent=$(<"$SENT_FILE")
# A busy machine may send fewer than asked: what counts is that what was sent arrived.
check "direct mode: the stream arrives, translated ($counts of $sent)" \
    eval '[[ $sent -gt 100 && $((${counts% *} * 10)) -ge $((sent * 9)) && ${counts#* } -eq 0 ]]'

# --- A listed device on a second private interface --------------------------------------------------------
write_clients $'192.168.77.10\n10.77.0.10\n'
wait_until 4 status_has bad_via 10.77.0.10
counts=$(stream_for "$NS_C3" 1)
check "direct mode: a listed device on $SECOND_IF gets nothing out ($counts)" nothing_left "$counts"
touch "$CTL/vpn-expected"
check "blocked" wait_until 4 status_is mode blocked
counts=$(stream_for "$NS_C3" 1)
check "blocked: a listed device on $SECOND_IF gets nothing out ($counts)" nothing_left "$counts"
write_clients $'192.168.77.10\n'
wait_until 4 status_lacks bad_via 10.77.0.10
counts=$(stream_for "$NS_C3" 1)
check "blocked: an unlisted device on $SECOND_IF gets nothing out ($counts)" nothing_left "$counts"
# Each load replaces our table in one transaction, and the kernel gives the new forward chain its policy
# only at the transaction's end, after the old chain is gone. Another program that fills our table with
# 2,000 chains has it loaded again, and has that moment last long enough to count: what only the drop of
# unknown traffic stops (an unlisted device, forwarding off before) must get nothing out then either.
counts=$(stream_for "$NS_C3" 1 our_table_filled 3)
check "blocked: an unlisted device on $SECOND_IF gets nothing out through 3 loads of our table ($counts)" nothing_left "$counts"
check "stop" stop_core
rm -f "$CTL/vpn-expected"

# --- Connections from the upstream network into the LAN, in vpn mode -----------------------------------------
lab_spawn "$NS_C1" /usr/bin/python3 "$LABTOOL" listen 0.0.0.0 2222 lan-device
LISTEN_PID=$LAB_SPAWNED
"$IP" -n "$NS_UP" route add 192.168.77.0/24 via 198.18.0.2
inbound() {
    in_ns "$NS_UP" /usr/bin/timeout 2 /bin/bash -c \
        'exec 3<>/dev/tcp/192.168.77.10/2222 && IFS= read -r line <&3 && printf "%s\n" "$line"' 2>/dev/null
}
inbound_fails() { [[ -z $(inbound) ]]; }
lab_vpn_up
start_core vpn
check "vpn mode: the device's own traffic leaves through the VPN" probe_becomes "$NS_C1" "$PEER_VPN" 4
check "vpn mode: a connection from the upstream network to a LAN device fails" inbound_fails
check "stop" stop_core
# Forwarding already on before the core: the core leaves it on, and still keeps the uplinks out.
in_ns "$NS_GW" /usr/sbin/sysctl -q -w net.ipv4.ip_forward=1
check "without the core, forwarding on: the upstream reaches the LAN device (the probe works)" \
    wait_until 4 eval '[[ $(inbound) == lan-device ]]'
start_core vpn
check "forwarding on before: a connection from the upstream network to a LAN device fails" inbound_fails
check "forwarding on before: the device's own traffic still leaves through the VPN" probe_becomes "$NS_C1" "$PEER_VPN" 4
check "stop" stop_core
in_ns "$NS_GW" /usr/sbin/sysctl -q -w net.ipv4.ip_forward=0
kill "$LISTEN_PID" 2>/dev/null
LISTEN_PID=
lab_vpn_down

# --- The LAN loses its address --------------------------------------------------------------------------
start_core direct
raw0=$(lab_untranslated)
lab_stream_start "$NS_C1"
sleep 0.5
"$IP" -n "$NS_GW" link set "$SECOND_IF" down
"$IP" -n "$NS_GW" addr del 192.168.77.1/24 dev "$LAN_IF"
check "address gone: the core reports no LAN" wait_until 4 status_is error no_lan
stream0=$(lab_counter stream)
sleep 5
arrived=$(($(lab_counter stream) - stream0))
check "5 s without a LAN address: no client packet arrived upstream ($arrived)" eval '((arrived == 0))'
"$IP" -n "$NS_GW" addr add 192.168.77.1/24 dev "$LAN_IF"
"$IP" -n "$NS_GW" link set "$SECOND_IF" up
check "address back: mode direct" wait_until 4 status_is mode direct
stream0=$(lab_counter stream)
sleep 2.5
arrived=$(($(lab_counter stream) - stream0))
lab_stream_stop
untranslated=$(($(lab_untranslated) - raw0))
check "address back: the stream flows again ($arrived)" eval '((arrived > 0))'
check "no untranslated client packet left at any time ($untranslated)" eval '((untranslated == 0))'
check "stop" stop_core

# --- A tun device without a tunnel's name carries the default route -----------------------------------------
touch "$CTL/vpn-expected"
lab_spawn "$NS_GW" /usr/bin/python3 "$LABTOOL" tun vpnx0 "$T/tun.ready" "$T/tun.count"
TUN_PID=$LAB_SPAWNED
wait_until 5 test -e "$T/tun.ready"
"$IP" -n "$NS_GW" addr add 10.201.0.1/30 dev vpnx0
"$IP" -n "$NS_GW" link set vpnx0 up
"$IP" -n "$NS_GW" route add 0.0.0.0/1 dev vpnx0
"$IP" -n "$NS_GW" route add 128.0.0.0/1 dev vpnx0
start_core vpn
check "vpnx0 is the VPN: vpn 1, egress vpnx0" eval 'status_is vpn 1 && status_is egress vpnx0'
counts=$(stream_for "$NS_C1" 1)
check "the stream goes into the tunnel, none of it upstream ($counts)" nothing_left "$counts"
kill "$TUN_PID"
wait "$TUN_PID" 2>/dev/null
TUN_PID=
read -r tunneled <"$T/tun.count"
check "the tunnel took the stream ($tunneled packets)" eval '((tunneled > 1000))'
check "the tun device gone: blocked" wait_until 4 status_is mode blocked
counts=$(stream_for "$NS_C1" 1)
check "blocked after the tunnel went: nothing leaves ($counts)" nothing_left "$counts"
check "stop" stop_core

# --- A VPN whose routes are in a table of its own (as wg-quick sets one up) -----------------------------------
# Its default route is in table 51820 and a rule sends everything not marked there; main keeps the uplink's.
wg_style_up() {
    "$IP" -n "$NS_GW" link set tun0 up
    "$IP" -n "$NS_GW" route add default via 10.200.0.2 dev tun0 table 51820
    "$IP" -n "$NS_GW" rule add not fwmark 51820 table 51820
    "$IP" -n "$NS_GW" rule add table main suppress_prefixlength 0
}
wg_style_down() {
    "$IP" -n "$NS_GW" rule del table main suppress_prefixlength 0
    "$IP" -n "$NS_GW" rule del not fwmark 51820 table 51820
    "$IP" -n "$NS_GW" link set tun0 down
}
for forwarding in 0 1; do
    in_ns "$NS_GW" /usr/sbin/sysctl -q -w "net.ipv4.ip_forward=$forwarding"
    wg_style_up
    start_core vpn
    check "forwarding $forwarding before: a VPN in a table of its own is the VPN: egress tun0" \
        eval 'status_is vpn 1 && status_is egress tun0 && status_has via 192.168.77.10=tun0'
    check "forwarding $forwarding before: the device leaves through it" probe_becomes "$NS_C1" "$PEER_VPN" 4
    up0=$(lab_counter uplink)
    lab_stream_start "$NS_C1"
    sleep 0.5
    wg_style_down
    check "forwarding $forwarding before: that VPN goes: blocked" wait_until 4 status_is mode blocked
    sleep 1
    lab_stream_stop
    sleep 0.2
    leak=$(($(lab_counter uplink) - up0))
    check "forwarding $forwarding before: nothing of the stream went through the uplink ($leak)" eval '((leak == 0))'
    check "stop" stop_core
done
in_ns "$NS_GW" /usr/sbin/sysctl -q -w net.ipv4.ip_forward=0

# --- A PPP uplink is not a VPN ---------------------------------------------------------------------------
"$IP" -n "$NS_GW" link set wan0 down
"$IP" -n "$NS_GW" link set wan0 name ppp0
"$IP" -n "$NS_GW" link set ppp0 up
"$IP" -n "$NS_GW" route add default via 198.18.0.1 dev ppp0
start_core blocked
check "ppp0 uplink with the VPN expected and down: blocked, vpn 0, egress ppp0" \
    eval 'status_is vpn 0 && status_is egress ppp0'
counts=$(stream_for "$NS_C1" 2)
check "nothing leaves through ppp0 ($counts)" nothing_left "$counts"
rm -f "$CTL/vpn-expected"
check "the VPN no longer expected: direct through ppp0" wait_until 4 status_is mode direct
check "the device leaves through ppp0" probe_becomes "$NS_C1" "$PEER_DIRECT" 4
check "stop" stop_core
"$IP" -n "$NS_GW" link set ppp0 down
"$IP" -n "$NS_GW" link set ppp0 name wan0
"$IP" -n "$NS_GW" link set wan0 up
"$IP" -n "$NS_GW" route add default via 198.18.0.1 dev wan0

core_test_end
