#!/bin/bash
# NetworkManager inside a network namespace made for this run (private /run, its own D-Bus, its own
# profiles): an Ethernet profile with a hard name on a veth, a WireGuard profile and an OpenVPN plugin
# profile. The snapshot names the service after its profile and lists both VPNs with their ids;
# --list-networks shows them. Usage: network_manager_netns.sh PROBE CORVANE
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=netns_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/netns_common.sh"

probe=$1
corvane=$2
readonly NM=/usr/sbin/NetworkManager NMCLI=/usr/bin/nmcli DBUS=/usr/bin/dbus-daemon
readonly WIRED='Lab: "wired" \ ünï'

require_root
for tool in "$NM" "$NMCLI" "$DBUS" /usr/bin/unshare /usr/bin/nsenter; do
    if [[ ! -x $tool ]]; then
        echo "SKIP: $tool is not installed"
        exit "$SKIP"
    fi
done

ns="cvnm$$${RANDOM}"
work=$(mktemp -d)
starter=
init=
cleanup() {
    # Ending the namespace's first process ends NetworkManager and D-Bus with it.
    if [[ -n $init ]]; then kill -KILL "$init" 2>/dev/null || true; fi
    end_job "$starter"
    "$IP" netns del "$ns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Runs a command inside the namespace's mount, network and process namespaces.
inside() {
    /usr/bin/nsenter -t "$init" -m -n -p -- env LC_ALL=C.UTF-8 "$@"
}

write_config() {
    mkdir -m 700 "$work/profiles"
    cat >"$work/nm.conf" <<EOF
[main]
plugins=keyfile
auth-polkit=root-only
no-auto-default=*
rc-manager=file
[keyfile]
path=$work/profiles
[connectivity]
enabled=false
[logging]
level=WARN
EOF
    # The namespace's first process: private /run and NetworkManager state, /sys read-only (else
    # NetworkManager waits for udev), no dispatcher scripts, then D-Bus and NetworkManager.
    cat >"$work/init.sh" <<EOF
set -e
mount --make-rprivate /
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /var/lib/NetworkManager
mount -t tmpfs tmpfs /etc/NetworkManager/dispatcher.d
mount -o remount,ro /sys
mkdir -p /run/dbus
$DBUS --system --fork
$NM --config=$work/nm.conf --pid-file=/run/nm.pid --state-file=/run/nm.state
touch $work/started
exec sleep infinity
EOF
}

start_network_manager() {
    "$IP" netns add "$ns"
    "$IP" -n "$ns" link set lo up
    "$IP" -n "$ns" link add eth0 type veth peer name peer0
    "$IP" -n "$ns" link set peer0 up
    write_config
    "$IP" netns exec "$ns" /usr/bin/unshare --mount --pid --fork --kill-child --mount-proc \
        /bin/sh "$work/init.sh" >"$work/init.log" 2>&1 &
    starter=$!
    wait_until 10 test -e "$work/started" || fail_now "NetworkManager did not start" "$(cat "$work/init.log")"
    init=$(pgrep -P "$starter" | head -n 1)
    [[ -n $init ]] || fail_now "no first process in the namespace" "$(cat "$work/init.log")"
    wait_until 10 nm_running || fail_now "NetworkManager does not answer" "$(cat "$work/init.log")"
}

nm_running() {
    inside "$NMCLI" -t -f RUNNING general 2>/dev/null | grep -qx running
}

add_profiles() {
    inside "$NMCLI" connection add type ethernet ifname eth0 con-name "$WIRED" ipv4.method manual \
        ipv4.addresses 192.168.88.2/24 ipv4.gateway 192.168.88.254 ipv6.method disabled >/dev/null
    inside "$NMCLI" connection add type wireguard ifname wg-corp con-name "Corp WG" autoconnect no \
        ipv4.method disabled ipv6.method disabled >/dev/null
    inside "$NMCLI" connection add type vpn con-name "Office VPN" autoconnect no \
        vpn.service-type org.freedesktop.NetworkManager.openvpn vpn.data remote=vpn.example.invalid >/dev/null
    wait_until 15 eth0_activated || fail_now "the Ethernet profile did not come up" "$(inside "$NMCLI" device status)"
}

eth0_activated() {
    inside "$NMCLI" -t -f GENERAL.STATE device show eth0 | grep -q '^GENERAL.STATE:100'
}

uuid_of() {
    inside "$NMCLI" -g connection.uuid connection show id "$1"
}

start_network_manager
add_profiles
corp=$(uuid_of "Corp WG")
office=$(uuid_of "Office VPN")

snapshot=$(inside "$probe")
expect_line "$snapshot" "primary=eth0 192.168.88.0/24"
expect_line "$snapshot" "router=192.168.88.254"
expect_line "$snapshot" "row=svc:$WIRED eth0 physical 192.168.88.254"
expect_line "$snapshot" "row=vpn:Corp WG  vpn -"
expect_line "$snapshot" "row=vpn:Office VPN  vpn -"
expect_line "$snapshot" "vpn=$corp disconnected Corp WG"
expect_line "$snapshot" "vpn=$office disconnected Office VPN"

report=$(inside env QT_QPA_PLATFORM=offscreen "$corvane" --list-networks) ||
    fail_now "--list-networks did not exit 0" "$report"
expect_line "$report" "Linux: network services, VPN connections and Wi-Fi names come from NetworkManager."
grep -qF "  eth0  physical  svc:$WIRED  '$WIRED'  program: —  source: NetworkManager  connected" <<<"$report" ||
    fail_now "report lacks the profile's row" "$report"
grep -qF "  —  vpn  vpn:Office VPN  'Office VPN'  program: —  source: NetworkManager  disconnected" <<<"$report" ||
    fail_now "report lacks the VPN row" "$report"
expect_no_macos_lines "$report"

# Without WireGuard in the kernel no VPN can connect here: recorded nmcli outputs stand in for a
# connected VPN and its interface (networks_snapshot_test, NetworkManagerReader.*).
if "$IP" -n "$ns" link add cvwgprobe type wireguard 2>/dev/null; then
    "$IP" -n "$ns" link del cvwgprobe
    key=$(head -c 32 /dev/urandom | base64)
    inside "$NMCLI" connection modify "Corp WG" wireguard.private-key "$key" ipv4.method manual \
        ipv4.addresses 10.77.0.2/24 >/dev/null
    inside "$NMCLI" connection up "Corp WG" >/dev/null
    snapshot=$(inside "$probe")
    expect_line "$snapshot" "vpn=$corp connected Corp WG"
    expect_line "$snapshot" "row=vpn:Corp WG wg-corp vpn -"
    pass "NetworkManager in $ns, WireGuard connected"
else
    pass "NetworkManager in $ns; no WireGuard in this kernel, so the connected VPN is checked on recorded nmcli outputs"
fi
finish
