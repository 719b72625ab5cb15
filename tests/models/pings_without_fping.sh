#!/bin/bash
# A computer without a working fping (Debian desktops do not install it): the devices model's pings and
# its LAN scan still see the LAN. The model runs in a LAN of network namespaces made for this run, with
# /usr/bin/fping hidden from it in a mount namespace of its own; net.ipv4.ping_group_range of its network
# namespace decides how it pings instead:
#   echo-socket    the range holds the model's group: one ICMP echo socket of the program
#   ping-program   the range is empty: ping once per address
# Devices that answer ping read online, the one that ignores ping and an address without a host read
# offline, the scan lists every live host, and the fallback is logged once however many rounds ran.
# Usage: pings_without_fping.sh echo-socket|ping-program PINGS_DRIVER
set -uo pipefail

readonly SKIP=77
way=$1
driver=$2
here=$(dirname "$0")
if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: network namespaces need root"
    exit "$SKIP"
fi
if [[ ! -e /usr/bin/fping ]]; then
    # Nothing to hide: the program finds no fping anyway.
    hide_fping=(/bin/sh -c 'exec "$@"' hide)
else
    # /dev/null in its place: the program cannot start it (exec says "Permission denied").
    hide_fping=(/usr/bin/unshare --mount -- /bin/sh -c 'mount --bind /dev/null /usr/bin/fping && exec "$@"' hide)
fi
# shellcheck source=../devices/lanlab.sh
source "$here/../devices/lanlab.sh"
# shellcheck source=../support/checks.sh
source "$here/../support/checks.sh"

# 17 hosts more than the lab's three: 20 live hosts, of which 192.168.66.6 ignores ping.
lanlab_start cvpings 17 || exit 1
work=$LANLAB_WORK
me=$(lanlab_ns me)
case "$way" in
echo-socket) range="0 2147483647" ;;
ping-program) range="1 0" ;;
*)
    echo "unknown way: $way" >&2
    exit 2
    ;;
esac
"$LANLAB_IP" netns exec "$me" sysctl -qw net.ipv4.ping_group_range="$range"
mkdir -p "$work/base"

# The managed devices: two that answer ping, the one that ignores it and an address without a host.
out=$("$LANLAB_IP" netns exec "$me" "${hide_fping[@]}" "$driver" "$work/base" \
    192.168.66.5 192.168.66.6 192.168.66.11 192.168.66.200 2>"$work/err")
code=$?
check_failure_details() {
    echo "driver exit $code; its output:"
    printf '%s\n' "$out"
    echo "its standard error:"
    head -c 2000 "$work/err"
}

check "the model pings the way the namespace allows" grep -qx "fallback=$way" <<<"$out"
devices=$(grep '^device ' <<<"$out")
expected_devices="device 192.168.66.5 online
device 192.168.66.6 offline
device 192.168.66.11 online
device 192.168.66.200 offline"
if [[ $devices == "$expected_devices" ]]; then
    pass "devices that answer ping read online, the others offline"
else
    fail "devices that answer ping read online, the others offline" "found:" "$devices" "expected:" "$expected_devices"
fi
# Address, MAC and SSH flag of each host (names come from the lab's DNS server, which is not the point here).
hosts=$(grep '^host ' <<<"$out" | cut -d' ' -f1-3,5)
expected_hosts=$(lanlab_expected - | cut -d' ' -f1-3,5)
if [[ $hosts == "$expected_hosts" ]]; then
    pass "the scan lists all 20 live hosts with their MAC addresses and SSH flags"
else
    fail "the scan lists all 20 live hosts with their MAC addresses and SSH flags" "found:" "$hosts" "expected:" "$expected_hosts"
fi
case "$way" in
echo-socket) logged="pinging with ICMP echo sockets instead" ;;
ping-program) logged="pinging with /usr/bin/ping, one address a run" ;;
esac
check "the fallback is logged once, saying how the program pings" \
    test "$(grep -c 'could not ping' "$work/err")" -eq 1 -a "$(grep -c "$logged" "$work/err")" -eq 1
finish
