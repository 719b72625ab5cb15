#!/usr/bin/env bash
# shellcheck shell=bash
# A real Linux computer for end-to-end tests: OpenSSH, sudo and NetworkManager run inside network,
# mount, PID and UTS namespaces, so nothing reaches this machine's own files or network. See README.md.
#
#   remote  eth0 NET.2 ----+
#                          +-- router br0 NET.254 (bridge; dnsmasq with --dhcp) -- wan0 198.18.1.2
#   controller lan0 NET.1 -+                                                           |
#   controller wan0 198.18.0.2 ------------------------- uplink 198.18.0.1 / 198.18.1.1 -+
#   uplink: server 203.0.113.10 on lo (`server` answers "peer <source address>" on port 8080;
#           `address-server` answers HTTP GETs on port 8081 with the caller's address)
#
# Every namespace name carries a random id and NET is a random 10.x.y subnet, so parallel runs never
# meet. `down` removes everything, also after a failed or partial `up`.

set -euo pipefail

RLAB_SELF=$(readlink -f "${BASH_SOURCE[0]}")
# This script as the remote sees it: the copy that `up` puts in the lab's folder, mounted on /mnt there.
readonly RLAB_REMOTE_COPY=/mnt/remote-lab.sh
IP=/usr/sbin/ip
[[ -x $IP ]] || IP=/sbin/ip

rlab_die() {
    printf 'remote-lab: %s\n' "$*" >&2
    exit 1
}

rlab_load() {
    local dir=$1
    [[ -f $dir/lab.env ]] || rlab_die "no lab in $dir"
    # shellcheck source=/dev/null
    source "$dir/lab.env"
}

rlab_random_hex() {
    od -An -N"$1" -tx1 /dev/urandom | tr -d ' \n'
}

rlab_env_line() {
    printf '%s=%q\n' "$1" "$2" >>"$LAB_DIR/lab.env"
}

# Waits until a command succeeds, up to $1 tenths of a second.
rlab_poll() {
    local tries=$1 i
    shift
    for ((i = 0; i < tries; i++)); do
        if "$@" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

rlab_in() {
    local ns=$1
    shift
    "$IP" netns exec "$ns" "$@"
}

# ---- up ----------------------------------------------------------------------------------------

rlab_keys() {
    local home=$LAB_DIR/home
    mkdir -p "$home/.ssh"
    chmod 700 "$home" "$home/.ssh"
    ssh-keygen -q -t ed25519 -N '' -C "cvlab-controller" -f "$home/.ssh/id_ed25519"
    ssh-keygen -q -t ed25519 -N '' -C "cvlab-host" -f "$LAB_DIR/host_ed25519_key"
    printf '%s %s\n' "$LAB_REMOTE_IP" "$(cut -d' ' -f1-2 "$LAB_DIR/host_ed25519_key.pub")" \
        >"$home/.ssh/known_hosts"
    # Programs in the controller see this home as root's (ssh reads known_hosts from the user database).
    awk -F: -v OFS=: -v home="$home" '$3 == 0 { $6 = home } { print }' /etc/passwd >"$LAB_DIR/passwd"
}

rlab_links() {
    local ns
    for ns in "$LAB_NS_RTR" "$LAB_NS_CTL" "$LAB_NS_REMOTE" "$LAB_NS_UP"; do
        "$IP" netns add "$ns"
        "$IP" -n "$ns" link set lo up
    done
    "$IP" -n "$LAB_NS_RTR" link add br0 type bridge
    "$IP" -n "$LAB_NS_RTR" addr add "$LAB_RTR_IP/24" dev br0
    "$IP" -n "$LAB_NS_RTR" link set br0 up
    "$IP" -n "$LAB_NS_REMOTE" link add eth0 address "$LAB_REMOTE_MAC" type veth peer name prm netns "$LAB_NS_RTR"
    "$IP" -n "$LAB_NS_CTL" link add lan0 type veth peer name pct netns "$LAB_NS_RTR"
    for port in prm pct; do
        "$IP" -n "$LAB_NS_RTR" link set "$port" master br0
        "$IP" -n "$LAB_NS_RTR" link set "$port" up
    done
    "$IP" -n "$LAB_NS_CTL" addr add "$LAB_CTL_IP/24" dev lan0
    "$IP" -n "$LAB_NS_CTL" link set lan0 up

    "$IP" -n "$LAB_NS_UP" addr add "$LAB_SERVER_IP/32" dev lo
    "$IP" -n "$LAB_NS_CTL" link add wan0 type veth peer name uct netns "$LAB_NS_UP"
    "$IP" -n "$LAB_NS_RTR" link add wan0 type veth peer name urt netns "$LAB_NS_UP"
    "$IP" -n "$LAB_NS_UP" addr add 198.18.0.1/24 dev uct
    "$IP" -n "$LAB_NS_UP" addr add 198.18.1.1/24 dev urt
    "$IP" -n "$LAB_NS_UP" link set uct up
    "$IP" -n "$LAB_NS_UP" link set urt up
    "$IP" -n "$LAB_NS_CTL" addr add "$LAB_PEER_CTL/24" dev wan0
    "$IP" -n "$LAB_NS_CTL" link set wan0 up
    "$IP" -n "$LAB_NS_CTL" route add default via 198.18.0.1
    "$IP" -n "$LAB_NS_RTR" addr add "$LAB_PEER_RTR/24" dev wan0
    "$IP" -n "$LAB_NS_RTR" link set wan0 up
    "$IP" -n "$LAB_NS_RTR" route add default via 198.18.1.1
    rlab_in "$LAB_NS_RTR" /usr/sbin/sysctl -q -w net.ipv4.ip_forward=1
    rlab_in "$LAB_NS_RTR" /usr/sbin/nft -f - <<'EOF'
table ip rlab {
	chain post {
		type nat hook postrouting priority srcnat; policy accept;
		oifname "wan0" masquerade
	}
}
EOF
}

rlab_dhcp() {
    rlab_in "$LAB_NS_RTR" /usr/sbin/dnsmasq --keep-in-foreground --conf-file=/dev/null --user=root \
        --port=0 --interface=br0 --bind-interfaces --dhcp-authoritative \
        --dhcp-range="$LAB_NET.100,$LAB_NET.150,255.255.255.0,1h" \
        --dhcp-host="$LAB_REMOTE_MAC,$LAB_REMOTE_IP" --dhcp-option="option:router,$LAB_RTR_IP" \
        --dhcp-option="option:dns-server,$LAB_RTR_IP" \
        --dhcp-option="option:classless-static-route,0.0.0.0/0,$LAB_RTR_IP,$LAB_DHCP_ROUTE,$LAB_RTR_IP" \
        --dhcp-leasefile="$LAB_DIR/dnsmasq.leases" --pid-file="$LAB_DIR/dnsmasq.pid" \
        --log-facility="$LAB_DIR/dnsmasq.log" &
    printf '%s\n' "$!" >>"$LAB_DIR/pids"
}

rlab_remote_route_is() {
    [[ $(rlab_default_via) == "$1" ]]
}

rlab_sshd_answers() {
    rlab_in "$LAB_NS_CTL" /usr/bin/timeout 1 /bin/bash -c "exec 3<>/dev/tcp/$LAB_REMOTE_IP/22"
}

# The remote's PID 1: the first process below $1 whose PID namespace is not this one ($! above is the
# shell that runs `ip netns exec`, and unshare itself stays in this namespace).
rlab_first_in_new_pid_ns() {
    local pid=$1 own children
    own=$(readlink /proc/self/ns/pid)
    while [[ $(readlink "/proc/$pid/ns/pid") == "$own" ]]; do
        children=$(cat "/proc/$pid/task/$pid/children")
        pid=${children%% *}
        [[ -n $pid ]] || rlab_die "the remote has no PID 1"
    done
    printf '%s\n' "$pid"
}

rlab_up() {
    local dhcp=0
    if [[ ${1-} == --dhcp ]]; then
        dhcp=1
        shift
    fi
    [[ $# -eq 1 ]] || rlab_die "usage: up [--dhcp] DIR"
    LAB_DIR=$(readlink -f "$1")
    mkdir -p "$LAB_DIR"
    chmod 700 "$LAB_DIR"
    [[ ! -e $LAB_DIR/lab.env ]] || rlab_die "$LAB_DIR already holds a lab"

    local id octets
    id="$$$(rlab_random_hex 3)"
    octets=$(od -An -N2 -tu1 /dev/urandom | awk '{ print ($1 % 200) + 20 "." ($2 % 250) + 1 }')
    : >"$LAB_DIR/lab.env"
    chmod 600 "$LAB_DIR/lab.env"
    rlab_env_line LAB_DIR "$LAB_DIR"
    rlab_env_line LAB_ID "$id"
    rlab_env_line LAB_NS_RTR "cvr${id}rt"
    rlab_env_line LAB_NS_CTL "cvr${id}ct"
    rlab_env_line LAB_NS_REMOTE "cvr${id}rm"
    rlab_env_line LAB_NS_UP "cvr${id}up"
    rlab_load "$LAB_DIR"
    # From here on a failure leaves nothing behind.
    trap 'rlab_down "$LAB_DIR" >/dev/null 2>&1' ERR

    rlab_env_line LAB_DHCP "$dhcp"
    rlab_env_line LAB_NET "10.$octets"
    rlab_env_line LAB_CTL_IP "10.$octets.1"
    rlab_env_line LAB_REMOTE_IP "10.$octets.2"
    rlab_env_line LAB_RTR_IP "10.$octets.254"
    rlab_env_line LAB_REMOTE_MAC "02:c0:$(rlab_random_hex 1):$(rlab_random_hex 1):$(rlab_random_hex 1):02"
    rlab_env_line LAB_SERVER_IP 203.0.113.10
    rlab_env_line LAB_SERVER_PORT 8080
    rlab_env_line LAB_ADDRESS_PORT 8081
    rlab_env_line LAB_ADDRESS_URL "http://203.0.113.10:8081/"
    rlab_env_line LAB_PEER_CTL 198.18.0.2
    rlab_env_line LAB_PEER_RTR 198.18.1.2
    # With --dhcp the lease also hands out a route of its own (besides the default route).
    rlab_env_line LAB_DHCP_ROUTE 192.0.2.0/24
    rlab_env_line LAB_HOME "$LAB_DIR/home"
    rlab_env_line LAB_SSH_DIR "$LAB_DIR/home/.ssh"
    rlab_env_line LAB_HOSTNAME "cvlab-${id:0:6}"
    # Three logins: sudo with a password, sudo without one, and no sudo at all. Random passwords.
    rlab_env_line LAB_USER_PW cvpw
    rlab_env_line LAB_USER_NP cvnp
    rlab_env_line LAB_USER_PLAIN cvplain
    rlab_env_line LAB_PASSWORD_PW "Pw$(rlab_random_hex 8)"
    rlab_env_line LAB_PASSWORD_NP "Np$(rlab_random_hex 8)"
    rlab_env_line LAB_PASSWORD_PLAIN "Pl$(rlab_random_hex 8)"
    rlab_load "$LAB_DIR"

    rlab_keys
    rlab_links
    ((dhcp == 0)) || rlab_dhcp

    # Inside the remote /tmp, /var/tmp, /home, /root and /run are private, so the checkout may be out of
    # sight there: the remote runs the copy in the lab's folder, which it sees as /mnt.
    install -m 700 "$RLAB_SELF" "$LAB_DIR/remote-lab.sh"
    rlab_in "$LAB_NS_REMOTE" /usr/bin/unshare --pid --fork --kill-child --mount-proc --uts \
        /bin/bash "$LAB_DIR/remote-lab.sh" __init "$LAB_DIR" >"$LAB_DIR/init.log" 2>&1 &
    LAB_UNSHARE_PID=$!
    rlab_env_line LAB_UNSHARE_PID "$LAB_UNSHARE_PID"
    printf '%s\n' "$LAB_UNSHARE_PID" >>"$LAB_DIR/pids"
    # A loaded machine may take a minute or two for each of these: every wait ends as soon as it holds.
    rlab_poll 1200 test -e "$LAB_DIR/ready" || rlab_die "the remote did not start (see $LAB_DIR/init.log)"
    local pid1
    pid1=$(rlab_first_in_new_pid_ns "$LAB_UNSHARE_PID")
    rlab_env_line LAB_REMOTE_PID "$pid1"
    rlab_load "$LAB_DIR"
    rlab_poll 1200 rlab_remote_route_is "$LAB_RTR_IP" ||
        rlab_die "NetworkManager did not bring up the remote's profile (see $LAB_DIR/init.log)"
    rlab_poll 600 rlab_sshd_answers || rlab_die "sshd does not answer (see $LAB_DIR/init.log)"
    trap - ERR
}

# ---- the remote's PID 1 ------------------------------------------------------------------------

rlab_init() {
    rlab_load "$1"
    mount --make-rprivate /
    mount --bind "$LAB_DIR" /mnt
    local lab=/mnt d
    mount -t tmpfs -o mode=755 tmpfs /run
    mkdir -p /run/lab-etc/upper /run/lab-etc/work
    mount -t overlay overlay -o lowerdir=/etc,upperdir=/run/lab-etc/upper,workdir=/run/lab-etc/work /etc
    for d in /tmp /var/tmp /home /var/log /var/lib/NetworkManager /var/lib/sudo /usr/local/sbin /var/backups /root; do
        [[ -d $d ]] && mount -t tmpfs -o mode=755 tmpfs "$d"
    done
    chmod 1777 /tmp /var/tmp
    chmod 700 /root
    mount -o remount,ro /sys

    hostname "$LAB_HOSTNAME"
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$LAB_HOSTNAME" >/etc/hosts
    printf '%s\n' "$LAB_HOSTNAME" >/etc/hostname

    rm -f /etc/NetworkManager/dispatcher.d/01-ifupdown /etc/NetworkManager/conf.d/* \
        /etc/NetworkManager/system-connections/*
    cat >/etc/NetworkManager/NetworkManager.conf <<'EOF'
[main]
plugins=keyfile
auth-polkit=root-only
no-auto-default=*
rc-manager=file
dhcp=internal

[connectivity]
enabled=false
EOF
    local profile=/etc/NetworkManager/system-connections/lab-eth0.nmconnection ipv4
    if [[ $LAB_DHCP == 1 ]]; then
        ipv4=$'method=auto'
    else
        ipv4=$"method=manual
address1=$LAB_REMOTE_IP/24
gateway=$LAB_RTR_IP
dns=$LAB_RTR_IP;"
    fi
    cat >"$profile" <<EOF
[connection]
id=Wired connection 1
uuid=$(cat /proc/sys/kernel/random/uuid)
type=ethernet
interface-name=eth0
autoconnect=true

[ipv4]
$ipv4

[ipv6]
method=link-local
EOF
    chmod 600 "$profile"

    local user
    for user in "$LAB_USER_PW" "$LAB_USER_NP" "$LAB_USER_PLAIN"; do
        useradd -m -s /bin/bash "$user"
        mkdir -p "/home/$user/.ssh"
        touch "/home/$user/.ssh/authorized_keys"
        chmod 700 "/home/$user/.ssh"
        chmod 600 "/home/$user/.ssh/authorized_keys"
        chown -R "$user:$user" "/home/$user/.ssh"
    done
    usermod -aG sudo "$LAB_USER_PW"
    printf '%s:%s\n%s:%s\n%s:%s\n' "$LAB_USER_PW" "$LAB_PASSWORD_PW" "$LAB_USER_NP" "$LAB_PASSWORD_NP" \
        "$LAB_USER_PLAIN" "$LAB_PASSWORD_PLAIN" | chpasswd
    printf '%s ALL=(ALL) NOPASSWD: ALL\n' "$LAB_USER_NP" >/etc/sudoers.d/cvlab
    chmod 440 /etc/sudoers.d/cvlab

    install -m 600 "$lab/host_ed25519_key" /etc/ssh/cvlab_host_ed25519_key
    cat >/etc/ssh/cvlab_sshd_config <<'EOF'
Port 22
ListenAddress 0.0.0.0
HostKey /etc/ssh/cvlab_host_ed25519_key
PidFile /run/sshd.pid
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin no
AuthorizedKeysFile .ssh/authorized_keys
StrictModes yes
EOF

    mkdir -p /run/dbus /run/sshd
    chmod 755 /run/sshd
    dbus-daemon --system --fork
    /usr/sbin/NetworkManager --debug >/var/log/NetworkManager.log 2>&1 &
    /usr/sbin/sshd -f /etc/ssh/cvlab_sshd_config -E /var/log/sshd.log
    touch "$lab/ready"

    # PID 1 of the remote: reaps orphans until the lab is taken down.
    trap 'exit 0' TERM INT
    while :; do
        sleep 1 &
        wait $! || true
    done
}

# ---- commands ----------------------------------------------------------------------------------

# The remote's current default gateway (empty when it has none).
rlab_default_via() {
    "$IP" -n "$LAB_NS_REMOTE" -4 route show default 2>/dev/null | awk '$2 == "via" { print $3; exit }'
}

rlab_down() {
    local dir=$1 pid ns
    [[ -f $dir/lab.env ]] || return 0
    rlab_load "$dir"
    if [[ -f $LAB_DIR/pids ]]; then
        while read -r pid; do
            kill -KILL "$pid" 2>/dev/null || true
        done <"$LAB_DIR/pids"
    fi
    for ns in "$LAB_NS_REMOTE" "$LAB_NS_CTL" "$LAB_NS_RTR" "$LAB_NS_UP"; do
        [[ -e /run/netns/$ns ]] || continue
        # Anything still running inside would keep the namespace alive.
        for pid in $("$IP" netns pids "$ns" 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null || true
        done
        "$IP" netns del "$ns" 2>/dev/null || true
    done
    rm -rf "$LAB_DIR"
}

rlab_ctl() {
    local dir=$1
    shift
    rlab_load "$dir"
    # shellcheck disable=SC2016 # expanded by the inner shell
    rlab_in "$LAB_NS_CTL" /usr/bin/unshare --mount --propagation private /bin/bash -c \
        'mount --bind "$1" /etc/passwd && shift && exec "$@"' rlab-ctl "$LAB_DIR/passwd" \
        /usr/bin/env HOME="$LAB_HOME" "$@"
}

rlab_remote() {
    local dir=$1
    shift
    rlab_load "$dir"
    /usr/bin/nsenter -t "$LAB_REMOTE_PID" -m -u -n -p -- "$@"
}

rlab_wait_route() {
    local dir=$1 want=$2 tenths=${3:-100}
    rlab_load "$dir"
    rlab_poll "$tenths" rlab_remote_route_is "$want"
}

rlab_authorize() {
    local dir=$1 user=$2
    rlab_load "$dir"
    # shellcheck disable=SC2016 # expanded by the inner shell
    rlab_remote "$dir" /bin/bash -c 'cat >>"/home/$1/.ssh/authorized_keys"' rlab "$user" <"$LAB_SSH_DIR/id_ed25519.pub"
}

# Replaces a login's password with the one on standard input (never an argument).
rlab_setpw() {
    local dir=$1 user=$2 pw
    rlab_load "$dir"
    IFS= read -r pw || true
    printf '%s:%s\n' "$user" "$pw" | rlab_remote "$dir" /usr/sbin/chpasswd
}

# Starts peer_server.py: rlab_start_server NAMESPACE ADDRESS PORT [http|closer].
rlab_start_server() {
    local ns=$1 address=$2 port=$3
    shift 3
    rlab_in "$ns" /usr/bin/python3 "${RLAB_SELF%/*}/peer_server.py" "$address" "$port" "$@" \
        >"$LAB_DIR/server-$port.log" 2>&1 &
    printf '%s\n' "$!" >>"$LAB_DIR/pids"
    rlab_poll 50 rlab_in "$ns" /usr/bin/timeout 1 /bin/bash -c "exec 3<>/dev/tcp/$address/$port" ||
        rlab_die "the server on port $port did not start (see $LAB_DIR/server-$port.log)"
}

rlab_server() {
    rlab_load "$1"
    rlab_start_server "$LAB_NS_UP" "$LAB_SERVER_IP" "$LAB_SERVER_PORT"
}

rlab_address_server() {
    rlab_load "$1"
    rlab_start_server "$LAB_NS_UP" "$LAB_SERVER_IP" "$LAB_ADDRESS_PORT" http
}

# A listener on the router's port 22 that is no SSH server (it accepts and hangs up).
rlab_closer() {
    rlab_load "$1"
    rlab_start_server "$LAB_NS_RTR" "$LAB_RTR_IP" 22 closer
}

# Restarts the remote's NetworkManager. With --boot the remote starts again as after a power cycle:
# every process but PID 1, D-Bus and the SSH server ends at once, eth0 loses its addresses and routes,
# and NetworkManager's state in /run is gone; what is on disk stays.
rlab_restart_nm() {
    local boot=0
    if [[ ${1-} == --boot ]]; then
        boot=1
        shift
    fi
    rlab_load "$1"
    rlab_remote "$1" /bin/bash "$RLAB_REMOTE_COPY" __restart-nm "$boot"
}

# Stops the remote's NetworkManager until start-nm: the devices keep their addresses and routes.
rlab_stop_nm() {
    rlab_load "$1"
    rlab_remote "$1" /bin/bash "$RLAB_REMOTE_COPY" __stop-nm /mnt
}

rlab_start_nm() {
    rlab_load "$1"
    rlab_remote "$1" /bin/bash "$RLAB_REMOTE_COPY" __start-nm /mnt
}

rlab_nm_pids() {
    local p
    for p in /proc/[0-9]*; do
        [[ $(cat "$p/comm" 2>/dev/null) == NetworkManager ]] && printf '%s\n' "${p#/proc/}"
    done
    return 0
}

rlab_nm_stopped() {
    [[ -z $(rlab_nm_pids) ]]
}

rlab_nm_answers() {
    [[ $(/usr/bin/nmcli -t -f RUNNING general 2>/dev/null) == running ]]
}

# Runs inside the remote. On a loaded machine NetworkManager may take a minute or more to stop or to
# answer: both are waited for up to 120 s, and each wait ends as soon as it holds.
rlab_stop_nm_inside() {
    local p
    for p in $(rlab_nm_pids); do
        kill -TERM "$p"
    done
    rlab_poll 1200 rlab_nm_stopped || rlab_die "NetworkManager does not stop within 120 s"
}

# Runs inside the remote.
rlab_start_nm_inside() {
    /usr/bin/setsid -f /bin/sh -c 'exec /usr/sbin/NetworkManager --debug >>/var/log/NetworkManager.log 2>&1' \
        </dev/null >/dev/null 2>&1
    rlab_poll 1200 rlab_nm_answers || rlab_die "NetworkManager does not answer within 120 s of its start"
}

# Runs inside the remote.
rlab_restart_nm_inside() {
    local boot=$1 p keep
    keep=" 1 $$ $(cat /run/sshd.pid 2>/dev/null) "
    rlab_stop_nm_inside
    if ((boot)); then
        for p in /proc/[0-9]*; do
            p=${p#/proc/}
            [[ $keep == *" $p "* || $(cat "/proc/$p/comm" 2>/dev/null) == dbus-daemon ]] ||
                kill -KILL "$p" 2>/dev/null || true
        done
        "$IP" link set eth0 down
        "$IP" addr flush dev eth0
        "$IP" route flush dev eth0
        rm -rf /run/NetworkManager
    fi
    rlab_start_nm_inside
}

# systemd-resolved as scripts/bootstrap unpacked it (never installed: see there).
readonly RLAB_RESOLVED=/usr/local/lib/corvane-lab/systemd-resolved

# Starts systemd-resolved inside the remote, with its bus policy, its own user and resolvectl on the path,
# as on a computer that uses it; NetworkManager hands it the DNS servers once its configuration says
# dns=systemd-resolved. `resolved-stop` ends it.
rlab_resolved() {
    rlab_load "$1"
    [[ -x $RLAB_RESOLVED/lib/systemd/systemd-resolved ]] ||
        rlab_die "systemd-resolved is not unpacked in $RLAB_RESOLVED (scripts/bootstrap)"
    rlab_remote "$1" /bin/bash "$RLAB_REMOTE_COPY" __resolved "$RLAB_RESOLVED"
}

rlab_resolved_stop() {
    rlab_load "$1"
    rlab_remote "$1" /bin/bash "$RLAB_REMOTE_COPY" __resolved-stop /mnt
}

rlab_resolved_answers() {
    /usr/bin/dbus-send --system --print-reply --dest=org.freedesktop.resolve1 /org/freedesktop/resolve1 \
        org.freedesktop.DBus.Peer.Ping
}

# Runs inside the remote.
rlab_resolved_inside() {
    local root=$1
    id systemd-resolve >/dev/null 2>&1 || useradd -r -M -s /usr/sbin/nologin systemd-resolve
    install -d -o systemd-resolve -g systemd-resolve /run/systemd/resolve
    mkdir -p /etc/dbus-1/system.d
    cp "$root/usr/share/dbus-1/system.d/org.freedesktop.resolve1.conf" /etc/dbus-1/system.d/
    /usr/bin/dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ReloadConfig >/dev/null
    ln -sf "$root/usr/bin/resolvectl" /usr/local/sbin/resolvectl
    # shellcheck disable=SC2016 # expanded by the inner shell
    /usr/bin/setsid -f /bin/sh -c 'echo $$ >/run/lab-resolved.pid; exec "$1"' sh "$root/lib/systemd/systemd-resolved" \
        </dev/null >>/var/log/systemd-resolved.log 2>&1
    rlab_poll 1200 rlab_resolved_answers || rlab_die "systemd-resolved does not answer within 120 s of its start"
}

# Runs inside the remote.
rlab_resolved_stop_inside() {
    local pid
    pid=$(cat /run/lab-resolved.pid 2>/dev/null) || return 0
    kill -TERM "$pid" 2>/dev/null
    rlab_poll 1200 test ! -e "/proc/$pid" || rlab_die "systemd-resolved does not stop within 120 s"
    rm -f /run/lab-resolved.pid /usr/local/sbin/resolvectl
}

rlab_usage() {
    cat >&2 <<'EOF'
usage: remote-lab.sh up [--dhcp] DIR      bring a lab up; DIR/lab.env then holds its names
       remote-lab.sh down DIR             take it down and remove DIR (safe after a partial up)
       remote-lab.sh ctl DIR CMD...       run CMD in the controller (HOME and root's home: DIR/home)
       remote-lab.sh remote DIR CMD...    run CMD as root inside the remote computer
       remote-lab.sh via DIR              print the remote's default gateway
       remote-lab.sh wait-route DIR ADDR [TENTHS]  poll until the remote's default goes via ADDR
       remote-lab.sh authorize DIR USER   authorize the controller's key for USER on the remote
       remote-lab.sh setpw DIR USER       set USER's password on the remote from standard input
       remote-lab.sh server DIR           start the peer server on the uplink
       remote-lab.sh address-server DIR   start the HTTP "what is my address" server ($LAB_ADDRESS_URL)
       remote-lab.sh closer DIR           a listener on the router's port 22 that hangs up (no SSH)
       remote-lab.sh restart-nm [--boot] DIR  restart the remote's NetworkManager (--boot: as after a
                                          power cycle)
       remote-lab.sh stop-nm DIR          stop the remote's NetworkManager (until start-nm)
       remote-lab.sh start-nm DIR         start it again
       remote-lab.sh resolved DIR         start systemd-resolved on the remote (scripts/bootstrap unpacks it)
       remote-lab.sh resolved-stop DIR    and end it
EOF
    exit 2
}

rlab_main() {
    local cmd=${1-}
    [[ $# -ge 2 ]] || rlab_usage
    shift
    case $cmd in
    up) rlab_up "$@" ;;
    down) rlab_down "$@" ;;
    ctl) rlab_ctl "$@" ;;
    remote) rlab_remote "$@" ;;
    via)
        rlab_load "$1"
        rlab_default_via
        ;;
    wait-route) rlab_wait_route "$@" ;;
    authorize) rlab_authorize "$@" ;;
    setpw) rlab_setpw "$@" ;;
    server) rlab_server "$@" ;;
    address-server) rlab_address_server "$@" ;;
    closer) rlab_closer "$@" ;;
    restart-nm) rlab_restart_nm "$@" ;;
    stop-nm) rlab_stop_nm "$@" ;;
    start-nm) rlab_start_nm "$@" ;;
    resolved) rlab_resolved "$@" ;;
    resolved-stop) rlab_resolved_stop "$@" ;;
    __init) rlab_init "$@" ;;
    __restart-nm) rlab_restart_nm_inside "$@" ;;
    __stop-nm) rlab_stop_nm_inside ;;
    __start-nm) rlab_start_nm_inside ;;
    __resolved) rlab_resolved_inside "$@" ;;
    __resolved-stop) rlab_resolved_stop_inside ;;
    *) rlab_usage ;;
    esac
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    rlab_main "$@"
fi
