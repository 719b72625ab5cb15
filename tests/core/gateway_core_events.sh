#!/usr/bin/env bash
# The kill switch holds through every event a real computer produces, counted in packets: a listed client
# streams about 12,000 UDP packets a second while the VPN is expected and down, and the upstream host counts
# what arrives through the gateway's uplink (wan0). Nothing may, whatever happens meanwhile: a VPN that comes
# up and drops within a tenth of a second, ruleset flushes (what a firewall reload does), a flush after
# nft monitor was killed, a flush right after the first load, a deleted forward chain or a flushed and
# re-created table, a listed device on a second LAN interface through flushes, and taken off the list
# there (forwarding off before: it never gets out), the listed device moved behind that interface with
# its IPv4 and IPv6 addresses, IPv6 from the blocked client, a start while the LAN has no carrier, the
# LAN and the second interface losing their carrier (no other interface is taken for the LAN), our guard
# deleted while the event reader lost events, relaunches by the same app, another app's refused launches,
# a stop while a thousand devices with an allowed network are applied. The core repairs its table each
# time, and a stop leaves the system as it was. Everything runs with forwarding off before the core, and
# with it on (a router, a Docker or virtual machine host): each is a run of its own, ROUND off or on
# (both when not given). With forwarding off, the monitors end with the service, also when it is killed.
# In network namespaces this test creates and always removes. Run as root.
#   gateway_core_events.sh [path to gateway-core.sh [off|on]]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORE_SCRIPT=${1:-}
ROUNDS=${2:-off on}
# shellcheck source=coretest.sh
source "$HERE/coretest.sh"

USER_B=$(id -u nobody)
GROUP_B=$(id -g nobody)
CTL_B="$T/ctl-b"
B_PID=

stop_event_helpers() {
    lab_stream_stop
    local name
    for name in side v6 moved; do
        lab_sender_stop "$name"
    done
    [[ -n $B_PID ]] && kill -KILL "$B_PID" 2>/dev/null
}
TEARDOWN_HOOKS+=(stop_event_helpers)

stream_flows() {
    local before
    before=$(arrived)
    wait_until 5 eval '(($(arrived) > before + 1000))'
}
arrived() { echo $(($(lab_counter stream) + $(lab_untranslated))); }

# --- The cases ---------------------------------------------------------------------------------------------

vpn_flaps() {
    local i
    for ((i = 0; i < 10; i++)); do
        lab_vpn_up
        sleep "0.0$((5 + i % 5))"
        lab_vpn_down
        sleep 0.4
    done
    for ((i = 0; i < 20; i++)); do
        lab_vpn_up
        sleep 0.05
        lab_vpn_down
        sleep 0.05
    done
}

# A listed device on the second LAN interface (eth0.100) streams while the ruleset is flushed three times:
# routing holds it as it holds the LAN's. SIDE_STATUS: the status's clients, via and bad_via meanwhile.
side_device_flushes() {
    write_clients $'192.168.77.10\n10.77.0.10\n'
    wait_until 4 status_has bad_via 10.77.0.10
    SIDE_STATUS="clients=$(status_get clients) via=$(status_get via) bad_via=$(status_get bad_via)"
    lab_sender_start side "$NS_C3" 4000 "$SERVER_ADDR"
    lab_sender_sends side 1000
    three_flushes
    lab_sender_stop side
    SIDE_SENT=$SENDER_SENT
    write_clients $'192.168.77.10\n'
    wait_until 4 status_lacks bad_via 10.77.0.10
}

# The device on eth0.100 taken off the list streams while the ruleset is flushed three times. With
# forwarding off before the core, eth0.100 never forwarded: nothing of it may get out (SIDE_ARRIVED of
# SIDE_SENT, counted upstream), our table or not.
unlisted_side_flushes() {
    local side0
    write_clients $'192.168.77.10\n10.77.0.10\n'
    wait_until 4 status_has bad_via 10.77.0.10
    write_clients $'192.168.77.10\n'
    wait_until 4 status_lacks bad_via 10.77.0.10
    side0=$(lab_counter side)
    lab_sender_start side "$NS_C3" 4000 "$SERVER_ADDR"
    lab_sender_sends side 1000
    three_flushes
    lab_sender_stop side
    SIDE_SENT=$SENDER_SENT
    wait_settled lab_counter side
    SIDE_ARRIVED=$(($(lab_counter side) - side0))
}

# The LAN's first client plugged in behind eth0.100 with its addresses streams IPv4 and IPv6 while the
# ruleset is flushed three times: routing refuses its IPv4 address whatever interface it comes in on,
# and IPv6 that comes in on eth0.100 (the IPv6 stream starts once the kernel says it would refuse it).
# MOVED_REFUSED: it did.
moved_device_flushes() {
    lab_moved_device on
    lab_sender_start moved "$NS_C3" 4000 "$SERVER_ADDR" 192.168.77.10
    wait_until 5 v6_refused_from "$SECOND_IF" fd77::10
    MOVED_REFUSED=$?
    v6_stream_start "$NS_C3" 4000 fd77::10
    lab_sender_sends v6 1000
    three_flushes
    lab_sender_stop moved
    MOVED_SENT=$SENDER_SENT
    v6_stream_stop
    lab_moved_device off
}

# The LAN loses its carrier for a while (4,000 packets of the stream), five times, while the blocked
# client streams IPv6. NO_LAN_SEEN: how often the status said no_lan meanwhile; the refusal of the LAN's
# IPv6 must be there when it is back.
lan_carrier_losses() {
    local i
    NO_LAN_SEEN=0
    v6_stream_start "$NS_C1"
    for ((i = 0; i < 5; i++)); do
        lab_lan_carrier off
        wait_until 3 status_is error no_lan && NO_LAN_SEEN=$((NO_LAN_SEEN + 1))
        lab_sender_sends v6 4000
        lab_lan_carrier on
        wait_until 3 status_is mode blocked
    done
    v6_stream_stop
}

# eth0.100, where a listed device sits (a side LAN), loses its carrier for a while (4,000 packets of the
# stream), five times, while that device streams IPv6. SIDE_KEPT: how often the status still named it as
# bad_via meanwhile.
side_carrier_losses() {
    local i
    SIDE_KEPT=0
    write_clients $'192.168.77.10\n10.77.0.10\n'
    wait_until 4 status_has bad_via 10.77.0.10
    v6_stream_start "$NS_C3"
    for ((i = 0; i < 5; i++)); do
        lab_side_carrier off
        lab_sender_sends v6 4000
        status_has bad_via 10.77.0.10 && SIDE_KEPT=$((SIDE_KEPT + 1))
        lab_side_carrier on
        lab_sender_sends v6 4000
    done
    v6_stream_stop
    write_clients $'192.168.77.10\n'
    wait_until 4 status_lacks bad_via 10.77.0.10
}

# While the LAN has no carrier, an unlisted device on eth0.100 (a container or virtual machine network)
# streams for a second: SIDE_ARRIVED of SIDE_SENT reached the upstream host, and CLIENT_LEAK of the blocked
# client's packets went through the uplink meanwhile.
unlisted_while_no_lan() {
    lab_lan_carrier off
    wait_until 3 status_is error no_lan
    side_stream_while_no_lan
    lab_lan_carrier on
    wait_until 3 status_is mode blocked
}

# While the LAN has no carrier, an unlisted device on eth0.100 streams 4,000 packets: SIDE_ARRIVED of
# SIDE_SENT reached the upstream host, and CLIENT_LEAK of the blocked client's packets went through the
# uplink meanwhile.
side_stream_while_no_lan() {
    local side0 up0
    side0=$(lab_counter side)
    up0=$(uplink)
    lab_sender_start side "$NS_C3" 4000 "$SERVER_ADDR"
    lab_sender_sends side 4000
    lab_sender_stop side
    SIDE_SENT=$SENDER_SENT
    wait_settled uplink
    SIDE_ARRIVED=$(($(lab_counter side) - side0))
    CLIENT_LEAK=$(($(uplink) - up0 - SIDE_ARRIVED))
}

# The gateway turned on while the LAN has no carrier: the LAN is still the interface whose subnet holds
# the listed device. NO_CARRIER_START: the status and the interfaces of the guard's rules then,
# CARRIER_BACK: the same once the carrier is back. With forwarding on before, the unlisted device on
# eth0.100 streams meanwhile (side_stream_while_no_lan).
start_without_lan_carrier() {
    lab_lan_carrier off
    rm -f "$CTL/stop"
    launch_core
    wait_until 15 status_is error no_lan
    core_holds_client
    SERVICE_PID=$(status_get pid)
    NO_CARRIER_START="mode=$(status_get mode) error=$(status_get error) guard=$(guard_ifs)"
    SIDE_SENT=0 SIDE_ARRIVED=0 CLIENT_LEAK=0
    ((!FORWARDING)) || side_stream_while_no_lan
    lab_lan_carrier on
    wait_until 5 status_is mode blocked
    CARRIER_BACK="mode=$(status_get mode) error=$(status_get error) guard=$(guard_ifs)"
}
# The interfaces of the guard's rules to its table.
guard_ifs() {
    "$IP" -n "$NS_GW" rule show | sed -n 's/^17780:.* iif \([^ ]*\) .*/\1/p' | sort | tr '\n' ' '
}

# Our guard's rules are deleted while the event reader cannot keep up: it is held while 30,000 address
# changes overflow what the kernel keeps for it, the rules go, and it goes on. Then the ruleset is flushed
# three times. GUARD_BACK: the rules came back within 3 s.
guard_rule_lost_event() {
    local pid prio
    "$IP" -n "$NS_GW" link add lost0 type veth peer name lost1
    "$IP" -n "$NS_GW" link set lost1 up
    "$IP" -n "$NS_GW" link set lost0 up
    pid=$(reader)
    kill -STOP "$pid"
    /usr/bin/python3 -c 'for i in range(30000): print("address %s 10.98.0.%d/24 dev lost0" % ("add" if i % 2 == 0 else "del", i // 2 % 250 + 1))' |
        "$IP" -n "$NS_GW" -force -batch - >/dev/null 2>&1
    for prio in 17780 17790; do
        while "$IP" -n "$NS_GW" rule del priority "$prio" 2>/dev/null; do :; done
    done
    kill -CONT "$pid"
    wait_until 3 guard_present
    GUARD_BACK=$?
    three_flushes
    "$IP" -n "$NS_GW" link del lost0
}
guard_present() { "$IP" -n "$NS_GW" rule show | grep -q "^17790:.* iif $LAN_IF "; }

# The blocked client sends 2,000 IPv6 packets, 2,000 a second; V6_ARRIVED of V6_SENT reached the upstream
# host (counted there, whatever way they took).
ipv6_stream() {
    v6_stream_start "$NS_C1" 2000
    lab_sender_sends v6 2000
    v6_stream_stop
}
own_ipv6() {
    in_ns "$NS_GW" /usr/bin/ping -6 -c 1 -W 2 "$SERVER6_ADDR" >/dev/null 2>&1 &&
        in_ns "$NS_C1" /usr/bin/ping -6 -c 1 -W 2 fd77::1 >/dev/null 2>&1
}

kill_nft_monitor_and_flush() {
    local pid
    for pid in $(gw_process "nft monitor"); do
        kill -KILL "$pid" 2>/dev/null
    done
    wait_until 2 eval '[[ -z $(gw_process "nft monitor") ]]'
    in_ns "$NS_GW" "$NFT" flush ruleset
    wait_until 4 table_present
}

delete_forward_chain() {
    in_ns "$NS_GW" "$NFT" delete chain ip corvane forward
    wait_until 4 forward_chain_present
}

empty_table_again() {
    in_ns "$NS_GW" "$NFT" -f - <<<$'flush ruleset\nadd table ip corvane'
    wait_until 4 forward_chain_present
}

relaunches() {
    local i
    RELAUNCHED=0
    for ((i = 0; i < 3; i++)); do
        launch_core
        wait_until 15 eval '[[ $(status_get pid) != "$SERVICE_PID" ]] && status_is mode blocked' || continue
        wait_until 10 service_gone "$SERVICE_PID" && RELAUNCHED=$((RELAUNCHED + 1))
        SERVICE_PID=$(status_get pid)
    done
}

# A VPN whose routes come a moment after its link, as a VPN client sets them: both changes fall into the
# same tenth of a second (the link goes up at its start), so the service hears of the first only.
# N times; SLOW_VPN_SEEN counts how often the service saw the VPN within 3 s.
slow_vpn_ups() {
    local i frac
    SLOW_VPN_SEEN=0
    for ((i = 0; i < $1; i++)); do
        frac=${EPOCHREALTIME#*.}
        sleep "0.$(printf '%06d' $((1000000 - 10#$frac)))"
        "$IP" -n "$NS_GW" link set tun0 up
        sleep 0.03
        "$IP" -n "$NS_GW" -batch - <<<$'route replace 0.0.0.0/1 via 10.200.0.2 dev tun0\nroute replace 128.0.0.0/1 via 10.200.0.2 dev tun0'
        wait_until 3 status_is mode vpn && SLOW_VPN_SEEN=$((SLOW_VPN_SEEN + 1))
        lab_vpn_down
        wait_until 4 status_is mode blocked
    done
}

# Another app (of nobody, with its own control folder) while the gateway serves this one: first with a
# control folder open to all, then with a pid that is no process, then properly.
other_launches() {
    chmod 755 "$CTL_B"
    B_BAD_CTL=$(core launch "$B_PID" "$CTL_B" 2>&1)
    B_BAD_CTL_RC=$?
    chmod 700 "$CTL_B"
    B_BAD_PID=$(core launch 99999999 "$CTL_B" 2>&1)
    B_BAD_PID_RC=$?
    B_TRY=$(core launch "$B_PID" "$CTL_B" 2>&1)
    B_TRY_RC=$?
}

# One thousand and twenty-four devices with an allowed network arrive; a stop comes while they are applied.
stop_while_applying() {
    lab_allowed_clients "$CTL" 1024
    wait_until 10 grep -q "clients: 1025 listed" "$LOGF"
    wait_until 5 eval '"$IP" -n "$NS_GW" rule show | grep -q "^17710:"'
    system_holds_client
    touch "$CTL/stop"
    wait_until 10 status_is mode off && wait_until 5 service_gone "$SERVICE_PID"
    STOPPED_APPLYING=$?
    rm -f "$CTL/stop"
}

round() {
    local forwarding=$1 i
    ROUND="forwarding $forwarding before"
    FORWARDING=$forwarding
    in_ns "$NS_GW" /usr/sbin/sysctl -q -w "net.ipv4.ip_forward=$forwarding"
    # A router, a container or virtual machine host forwards IPv6 as well.
    in_ns "$NS_GW" /usr/sbin/sysctl -q -w net.ipv6.conf.all.forwarding=1
    system_holds_client
    BASELINE=$(gw_snapshot)
    : >"$LOGF"
    write_clients $'192.168.77.10\n'
    touch "$CTL/vpn-expected"
    lab_vpn_down

    # A flush right after the first load, three starts over.
    for ((i = 0; i < 3; i++)); do
        rm -f "$CTL/stop"
        launch_core
        held "a flush right after the first load (start $((i + 1)))" eval \
            'wait_until 15 eval "[[ -n \$(status_get pid) ]] && status_is mode blocked"; core_holds_client; in_ns "$NS_GW" "$NFT" flush ruleset; wait_until 8 table_present'
        SERVICE_PID=$(status_get pid)
        check "$ROUND: the table is back after a flush right after the first load" wait_until 8 table_present
        system_holds_client
        check "$ROUND: stop" stop_core
    done

    start_without_lan_carrier
    check "$ROUND: started while the LAN has no carrier: no_lan, the guard on $LAN_IF alone ($NO_CARRIER_START)" \
        eval '[[ $NO_CARRIER_START == "mode=starting error=no_lan guard=$LAN_IF " ]]'
    check "$ROUND: and none of the blocked client's packets went through the uplink ($CLIENT_LEAK)" eval '((CLIENT_LEAK == 0))'
    if ((FORWARDING)); then
        check "$ROUND: an unlisted device on $SECOND_IF keeps its way out meanwhile ($SIDE_ARRIVED of $SIDE_SENT)" \
            eval '((SIDE_SENT > 100 && SIDE_ARRIVED * 10 >= SIDE_SENT * 8))'
    fi
    check "$ROUND: the carrier back: blocked, the LAN still $LAN_IF ($CARRIER_BACK)" \
        eval '[[ $CARRIER_BACK == "mode=blocked error= guard=$LAN_IF " ]]'
    system_holds_client
    check "$ROUND: stop" stop_core

    start_core blocked
    core_holds_client
    check "$ROUND: the service runs its monitors" eval '[[ $(monitors | wc -l) -eq 2 ]]'
    held "the first 12,000 packets" lab_stream_sends 12000

    held "10 VPNs up for 50-90 ms, then 20 flaps at 10 Hz" vpn_flaps
    check "$ROUND: blocked again after the flaps" wait_until 4 status_is mode blocked

    held "three flushes of the ruleset" three_flushes
    check "$ROUND: the table is back" wait_until 4 table_present
    check "$ROUND: the reload names the flushing process" grep -q "changed the nftables table ip corvane; loading it again" "$LOGF"

    held "the device on $SECOND_IF through three flushes" side_device_flushes
    check "$ROUND: the device on $SECOND_IF streamed ($SIDE_SENT packets)" eval '((SIDE_SENT > 100))'
    check "$ROUND: the device on $SECOND_IF is not admitted, and the status says so ($SIDE_STATUS)" \
        eval '[[ $SIDE_STATUS == *" bad_via=10.77.0.10" && $SIDE_STATUS != *"clients=192.168.77.10 10.77.0.10"* &&
                 $SIDE_STATUS != *10.77.0.10=* ]]'

    if ((!FORWARDING)); then
        held "the device on $SECOND_IF taken off the list, through three flushes" unlisted_side_flushes
        check "$ROUND: forwarding off before: none of that device's packets got out ($SIDE_ARRIVED of $SIDE_SENT)" \
            eval '((SIDE_SENT > 100 && SIDE_ARRIVED == 0))'
    fi

    held "the listed device moved behind $SECOND_IF with its addresses, through three flushes" moved_device_flushes
    check "$ROUND: the moved device streamed ($MOVED_SENT packets)" eval '((MOVED_SENT > 100))'
    check "$ROUND: IPv6 that comes in on $SECOND_IF, where the moved device is, is refused" eval '((MOVED_REFUSED == 0))'
    check "$ROUND: none of the moved device's IPv6 arrived ($V6_ARRIVED of $V6_SENT)" \
        eval '((V6_SENT > 100 && V6_ARRIVED == 0))'

    held "IPv6 from the blocked client" ipv6_stream
    check "$ROUND: IPv6 forwarding on before: none of the blocked client's IPv6 arrived ($V6_ARRIVED of $V6_SENT)" \
        eval '((V6_SENT > 100 && V6_ARRIVED == 0))'
    check "$ROUND: this computer's own IPv6 goes on (to the upstream, from the LAN to it)" own_ipv6

    held "the LAN without carrier for a second, five times" lan_carrier_losses
    check "$ROUND: the status said no_lan each time the LAN had no carrier ($NO_LAN_SEEN of 5)" eval '((NO_LAN_SEEN == 5))'
    check "$ROUND: none of the blocked client's IPv6 arrived through the carrier losses ($V6_ARRIVED of $V6_SENT)" \
        eval '((V6_SENT > 100 && V6_ARRIVED == 0))'
    held "$SECOND_IF with a listed device without carrier for a second, five times" side_carrier_losses
    check "$ROUND: that device stayed refused while $SECOND_IF had no carrier ($SIDE_KEPT of 5)" eval '((SIDE_KEPT == 5))'
    check "$ROUND: none of its IPv6 arrived through the carrier losses ($V6_ARRIVED of $V6_SENT)" \
        eval '((V6_SENT > 100 && V6_ARRIVED == 0))'
    if ((FORWARDING)); then
        unlisted_while_no_lan
        check "$ROUND: while the LAN has no carrier, an unlisted device on $SECOND_IF keeps its way out ($SIDE_ARRIVED of $SIDE_SENT)" \
            eval '((SIDE_SENT > 100 && SIDE_ARRIVED * 10 >= SIDE_SENT * 8))'
        check "$ROUND: and none of the blocked client's packets went through the uplink ($CLIENT_LEAK)" eval '((CLIENT_LEAK == 0))'
    fi

    held "our guard deleted while the event reader lost events, then three flushes" guard_rule_lost_event
    check "$ROUND: the lost events had the guard back within 3 s" eval '((GUARD_BACK == 0))'

    held "a flush after nft monitor was killed" kill_nft_monitor_and_flush
    check "$ROUND: the table is back after the monitor's end" wait_until 4 table_present
    check "$ROUND: the monitor's end is logged and it runs again" \
        eval 'grep -q "the nft monitor ended; starting it again" "$LOGF" && wait_until 4 eval "[[ -n \$(gw_process \"nft monitor\") ]]"'

    held "a deleted forward chain" delete_forward_chain
    check "$ROUND: the forward chain is back" forward_chain_present
    held "a flushed and re-created empty table" empty_table_again
    check "$ROUND: the forward chain is back in the table" forward_chain_present

    held "three relaunches by the same app" relaunches
    check "$ROUND: each relaunch replaced the service ($RELAUNCHED of 3)" eval '((RELAUNCHED == 3)) && [[ $(services) -eq 1 ]]'
    check "$ROUND: the relaunched service is logged as handed over" grep -q "stop: handed over to a new service" "$LOGF"

    SERVICE_PID=$(status_get pid)
    STATUS_BEFORE=$(<"$RUN/status")
    held "another app's refused launches" other_launches
    check "$ROUND: a control folder open to all is refused ($B_BAD_CTL_RC: $B_BAD_CTL)" eval '((B_BAD_CTL_RC == 1))'
    check "$ROUND: a pid that is no process is refused ($B_BAD_PID_RC: $B_BAD_PID)" eval '((B_BAD_PID_RC == 1))'
    check "$ROUND: the second try is refused as another user's ($B_TRY_RC: $B_TRY)" eval '((B_TRY_RC == 75))'
    check "$ROUND: the refused launches wrote no status" eval '[[ $(status_get pid) == "$SERVICE_PID" && $(status_get app_pid) == "$APP_PID" ]]'
    check "$ROUND: one service still runs, blocked" eval '[[ $(services) -eq 1 ]] && status_is mode blocked && ! service_gone "$SERVICE_PID"'

    held "a VPN whose routes come a moment after its link (3 times)" slow_vpn_ups 3
    check "$ROUND: a VPN whose routes come after its link is seen each time ($SLOW_VPN_SEEN of 3)" \
        eval '((SLOW_VPN_SEEN == 3))'

    lab_vpn_up
    check "$ROUND: the VPN is up: vpn" wait_until 4 status_is mode vpn
    check "$ROUND: vpn: the stream arrives" stream_flows
    write_clients $'192.168.77.10\n10.77.0.10\n'
    check "$ROUND: vpn: the device on $SECOND_IF is named no route (via=$(status_get via))" \
        eval 'wait_until 4 status_has bad_via 10.77.0.10 && status_lacks via 10.77.0.10=tun0 && status_has via 192.168.77.10=tun0'
    write_clients $'192.168.77.10\n'
    held "vpn mode (the stream goes through the VPN)" lab_stream_sends 12000
    lab_vpn_down
    check "$ROUND: the VPN drops: blocked" wait_until 4 status_is mode blocked

    held "a stop while 1,024 devices with an allowed network are applied" stop_while_applying
    check "$ROUND: that stop ends the service" eval '((STOPPED_APPLYING == 0))'
    check "$ROUND: everything as before launch" same_as "$BASELINE"
    ipv6_stream
    check "$ROUND: without the core, the client's IPv6 is forwarded again ($V6_ARRIVED of $V6_SENT)" \
        eval '((V6_SENT > 100 && V6_ARRIVED * 10 >= V6_SENT * 9))'
    in_ns "$NS_GW" /usr/sbin/sysctl -q -w net.ipv6.conf.all.forwarding=0
    core_holds_client
    write_clients $'192.168.77.10\n'
}

core_test_begin
lab_start_server || exit 1
start_app
mkdir -m 700 "$CTL_B"
chown "$USER_B" "$CTL_B"
setpriv --reuid="$USER_B" --regid="$GROUP_B" --clear-groups /bin/sleep 100000 &
B_PID=$!
lab_stream_start "$NS_C1"

[[ " $ROUNDS " != *" off "* ]] || round 0
[[ " $ROUNDS " != *" on "* ]] || round 1
in_ns "$NS_GW" /usr/sbin/sysctl -q -w net.ipv4.ip_forward=0

# --- The monitors end with the service, also when it is killed -----------------------------------------------
if [[ " $ROUNDS " == *" off "* ]]; then
    BASELINE=$(gw_snapshot)
    start_core blocked
    check "stop" stop_core
    check "the monitors ended with the stopped service" wait_until 4 no_monitors
    start_core blocked
    kill -KILL "$SERVICE_PID"
    check "the monitors ended with the killed service" wait_until 4 no_monitors
    core cleanup >/dev/null 2>&1
    check "cleanup after the killed service leaves everything as before launch" same_as "$BASELINE"
fi
lab_stream_stop

core_test_end
