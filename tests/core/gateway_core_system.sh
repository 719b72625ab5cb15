#!/usr/bin/env bash
# The core leaves the system as it found it and cannot be steered from the user's side: kernel settings
# after a start and stop, route tables that /etc/iproute2 names, a control directory swapped for a link,
# a flood of clients files against the log. In network namespaces this test creates and always removes.
# Run as root.
#   gateway_core_system.sh [path to gateway-core.sh]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORE_SCRIPT=${1:-}
# shellcheck source=coretest.sh
source "$HERE/coretest.sh"
NETNS_ETC=

remove_system_fixtures() {
    lab_flood_stop
    lab_stream_stop
    if [[ -n $NETNS_ETC ]]; then
        rm -rf "$NETNS_ETC"
        rmdir /etc/netns 2>/dev/null
    fi
}
TEARDOWN_HOOKS+=(remove_system_fixtures)

gw_sysctl() { in_ns "$NS_GW" /bin/cat "/proc/sys/net/ipv4/$1"; }

core_test_begin
lab_start_server || exit 1
start_app
write_clients $'192.168.77.10\n'

# --- Kernel settings: a start and stop leaves every value as it was -------------------------------------
in_ns "$NS_GW" /usr/sbin/sysctl -q -w net.ipv4.conf.all.accept_redirects=0
in_ns "$NS_GW" /usr/sbin/sysctl -q -w "net/ipv4/conf/$SECOND_IF/forwarding=1"
in_ns "$NS_GW" /usr/sbin/sysctl -q -w "net/ipv4/conf/$LAN_IF/send_redirects=1"
BEFORE=$(gw_snapshot)
stream0=$(lab_counter stream)
lab_stream_start "$NS_C3" 2000
sleep 1
lab_stream_stop
without_core=$(($(lab_counter stream) - stream0))
sent_without_core=$STREAM_SENT
start_core direct
check "while running: forwarding on for the LAN and the way out alone, the global switch off, no ICMP redirects to the LAN" \
    eval '[[ $(gw_sysctl ip_forward) == 0 && $(gw_sysctl "conf/$LAN_IF/forwarding") == 1 &&
             $(gw_sysctl conf/wan0/forwarding) == 1 && $(gw_sysctl conf/tun0/forwarding) == 0 &&
             $(gw_sysctl conf/all/send_redirects) == 0 && $(gw_sysctl "conf/$LAN_IF/send_redirects") == 0 ]]'
check "the device reaches the server: the kernel forwards with the interfaces' own switches" \
    probe_becomes "$NS_C1" "$PEER_DIRECT" 4
stream0=$(lab_counter stream)
lab_stream_start "$NS_C3" 2000
sleep 1
lab_stream_stop
with_core=$(($(lab_counter stream) - stream0))
sent_with_core=$STREAM_SENT
# What a busy machine's sender managed to send is the measure, not the second it ran for.
check "forwarding the system had before (an unlisted host on $SECOND_IF: $without_core of $sent_without_core packets) goes on ($with_core of $sent_with_core)" \
    eval '((sent_without_core > 100 && sent_with_core > 100 &&
            without_core * 10 >= sent_without_core * 9 && with_core * 10 >= sent_with_core * 9))'

# Interfaces that appear later get what they need: the VPN's link made anew as it connects, then the LAN
# plugged in again (a new interface of the same name, with the kernel's default values). The kill switch
# is off: the VPN's drop leaves the device out directly.
touch "$CTL/killswitch-off"
lab_vpn_new
check "a VPN whose link is new: forwarding on for it, the global switch still off, the device goes out through it" \
    eval 'wait_until 4 status_is mode vpn && probe_becomes "$NS_C1" "$PEER_VPN" 4 &&
          [[ $(gw_sysctl conf/tun0/forwarding) == 1 && $(gw_sysctl ip_forward) == 0 ]]'
lab_vpn_down
check "the VPN down: its forwarding back off, the device out directly" \
    eval 'wait_until 4 status_is mode direct && probe_becomes "$NS_C1" "$PEER_DIRECT" 4 &&
          [[ $(gw_sysctl conf/tun0/forwarding) == 0 ]]'
lab_lan_replug
check "the LAN plugged in again: forwarding on and no ICMP redirects for the new interface, the device goes out" \
    eval 'probe_becomes "$NS_C1" "$PEER_DIRECT" 4 && [[ $(gw_sysctl "conf/$LAN_IF/forwarding") == 1 &&
          $(gw_sysctl "conf/$LAN_IF/send_redirects") == 0 && $(gw_sysctl ip_forward) == 0 ]]'
check "stop" stop_core
rm -f "$CTL/killswitch-off"
check "every forwarding, accept_redirects and send_redirects value is as before" same_as "$BEFORE"
check "the saved settings are gone from the run directory" eval '[[ ! -e $RUN/sysctl.saved ]]'

# A service killed outright: cleanup puts the settings back from the run directory.
start_core direct
kill -KILL "$SERVICE_PID"
wait_until 5 service_gone "$SERVICE_PID"
check "after a killed service, cleanup succeeds" eval 'core cleanup >/dev/null 2>&1'
check "after a killed service and cleanup, everything is as before" same_as "$BEFORE"
in_ns "$NS_GW" /usr/sbin/sysctl -q -w net.ipv4.conf.all.accept_redirects=1
in_ns "$NS_GW" /usr/sbin/sysctl -q -w "net/ipv4/conf/$SECOND_IF/forwarding=0"

# --- Route tables that /etc/iproute2/rt_tables.d names -------------------------------------------------------
NETNS_ETC=/etc/netns/$NS_GW
mkdir -p "$NETNS_ETC"
cp -a /etc/iproute2 "$NETNS_ETC/iproute2"
mkdir -p "$NETNS_ETC/iproute2/rt_tables.d"
printf '17701 lab_one\n17702 lab_two\n' >"$NETNS_ETC/iproute2/rt_tables.d/lab.conf"
BEFORE=$(gw_snapshot)
write_clients $'192.168.77.10\n192.168.77.11 allow=wan0\n'
start_core direct
check "the allowed device has its route table" wait_until 4 status_has via 192.168.77.11=wan0
# The rules are read whole before they are searched: ip writes one rule at a time, and a grep -q that
# quits at the first match would leave it writing into a closed pipe (SIGPIPE, a failed pipeline).
rules_name_lab_table() {
    local rules
    rules=$(in_ns "$NS_GW" "$IP" -4 rule show) && [[ $rules == *"lookup lab_"* ]]
}
check "ip names our table (the lab's rt_tables.d applies)" rules_name_lab_table
check "the allowed device reaches the server" probe_becomes "$NS_C2" "$PEER_DIRECT" 4
check "stop" stop_core
check "named tables: no rule or route of ours is left after stop" same_as "$BEFORE"
start_core direct
wait_until 4 status_has via 192.168.77.11=wan0
kill -KILL "$SERVICE_PID"
wait_until 5 service_gone "$SERVICE_PID"
core cleanup >/dev/null 2>&1
check "named tables: none left after a killed service and cleanup" same_as "$BEFORE"
rm -rf "$NETNS_ETC"
rmdir /etc/netns 2>/dev/null
NETNS_ETC=
write_clients $'192.168.77.10\n'

# --- The control directory swapped for a link while the core runs -----------------------------------------
start_core direct
mv "$CTL" "$T/ctl.moved"
mkdir -m 700 "$T/elsewhere"
touch "$T/elsewhere/stop"
printf '192.168.77.11\n' >"$T/elsewhere/clients"
ln -s "$T/elsewhere" "$CTL"
hb=$(status_get heartbeat)
wait_until 6 eval '(( $(status_get heartbeat) > hb + 2 ))'
check "the core does not follow the link: no stop seen, the same clients" \
    eval '! service_gone "$SERVICE_PID" && status_is mode direct && [[ $(status_get clients) == 192.168.77.10 ]]'
touch "$T/ctl.moved/stop"
check "a stop in the directory it opened still stops it" \
    eval 'wait_until 10 status_is mode off && wait_until 5 service_gone "$SERVICE_PID"'
rm -f "$CTL"
mv "$T/ctl.moved" "$CTL"
rm -f "$CTL/stop"

# --- A stop seen once is final, even when the file goes again at once ---------------------------------------
start_core direct
for ((i = 0; i < 60; i++)); do
    touch "$CTL/stop"
    sleep 0.05
    rm -f "$CTL/stop"
    service_gone "$SERVICE_PID" && break
    sleep 0.05
done
check "a stop file that keeps disappearing still stops the core" wait_until 10 service_gone "$SERVICE_PID"

# --- The log: capped lines, a rotated file, and a clients-file flood -----------------------------------------
head -c 1100000 /dev/zero | tr '\0' 'x' >"$LOGF"
printf '\n' >>"$LOGF"
start_core direct
check "a log past its cap is rotated: one old file kept, the new one small" \
    eval '[[ $(stat -c %s "$LOGF.1") -ge 1100000 && $(stat -c %s "$LOGF") -lt 100000 ]]'
size0=$(stat -c %s "$LOGF")
reads0=$(grep -c 'clients: ' "$LOGF")
lab_flood_start "$CTL"
sleep 8
lab_flood_stop
grown=$(($(stat -c %s "$LOGF") - size0))
reads=$(($(grep -c 'clients: ' "$LOGF") - reads0))
longest=$(awk '{ if (length($0) > m) m = length($0) } END { print m + 0 }' "$LOGF")
echo "#      8 s of a new 1024-line clients file every 0.1 s: log +$grown bytes, $reads reads, longest line $longest"
check "the flood is read at most once a second, less while it lasts ($reads reads in 8 s)" eval '((reads >= 1 && reads <= 8))'
check "the flood adds little to the log ($grown bytes)" eval '((grown < 4000))'
check "log lines are capped ($longest characters)" eval '((longest <= 500))'
check "the core is still at work" eval 'status_is mode direct && ! service_gone "$SERVICE_PID"'
check "stop" stop_core

core_test_end
