# shellcheck shell=bash
# A small LAN inside network namespaces, sourced by the scan test and the scan benchmark. "This
# computer" (192.168.66.2) and three hosts hang on one bridge in a switch namespace of their own:
#   192.168.66.1  router: dnsmasq answers DNS, with PTR records for the two hosts below
#   192.168.66.5  a host listening on TCP port 22 (name hosta)
#   192.168.66.6  a host that ignores ping but answers ARP (name hostb)
# and, when asked for, more hosts from 192.168.66.11 on (names hostN, port 22 open on every third one).
# Every name carries the caller's prefix, so parallel runs never meet.
#
#   lanlab_up PREFIX WORKDIR [MORE]   builds it with MORE extra hosts (needs root); lanlab_down removes
#                                     it, also after a failure. lanlab_expected prints what a scan must find.
#   lanlab_start NAME [MORE]          a work folder of its own (LANLAB_WORK) and the LAN, its prefix NAME,
#                                     this run's pid and a random number; both go when the script exits.

LANLAB_IP=/usr/sbin/ip
[[ -x $LANLAB_IP ]] || LANLAB_IP=/sbin/ip
LANLAB_NODES=(me r a b)
declare -A LANLAB_ADDRESS=([me]=192.168.66.2 [r]=192.168.66.1 [a]=192.168.66.5 [b]=192.168.66.6)
declare -A LANLAB_MAC=([me]=02:66:00:00:00:02 [r]=02:66:00:00:00:01 [a]=02:66:00:00:00:05 [b]=02:66:00:00:00:06)
declare -A LANLAB_NAME=([r]=- [a]=hosta [b]=hostb)
declare -A LANLAB_SSH=([r]=no [a]=yes [b]=no)
LANLAB_PIDS=()
LANLAB_PREFIX=""

# Extra host N (1-based): its node name, address, MAC, name and whether port 22 listens.
lanlab_add_extra() {
    local n=$1 node="e$1"
    LANLAB_NODES+=("$node")
    LANLAB_ADDRESS[$node]="192.168.66.$((10 + n))"
    LANLAB_MAC[$node]=$(printf '02:66:00:00:01:%02x' "$n")
    LANLAB_NAME[$node]="host$n"
    LANLAB_SSH[$node]=no
    ((n % 3 == 1)) && LANLAB_SSH[$node]=yes
    return 0
}

# "host <ip> <mac> <name> ssh=<yes|no>" for every host of the lab in address order, as the scan driver
# prints them; the router's name is the managed name the driver is given ($1).
lanlab_expected() {
    local router_name=$1 node name
    for node in "${LANLAB_NODES[@]}"; do
        [[ $node == me ]] && continue
        name=${LANLAB_NAME[$node]}
        [[ $node == r ]] && name=$router_name
        printf '%s host %s %s %s ssh=%s\n' "${LANLAB_ADDRESS[$node]##*.}" "${LANLAB_ADDRESS[$node]}" \
            "${LANLAB_MAC[$node]}" "$name" "${LANLAB_SSH[$node]}"
    done | sort -n | cut -d' ' -f2-
}

lanlab_listen_ssh() {
    "$LANLAB_IP" netns exec "$(lanlab_ns "$1")" /usr/bin/python3 -c '
import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 22))
s.listen(64)
while True:
    c, _ = s.accept()
    c.close()
' </dev/null >/dev/null 2>&1 &
    LANLAB_PIDS+=($!)
}

lanlab_ns() {
    echo "${LANLAB_PREFIX}$1"
}

lanlab_up() {
    LANLAB_PREFIX=$1
    local work=$2 more=${3:-0} node ns switch n
    local -a ptr=()
    for ((n = 1; n <= more; n++)); do
        lanlab_add_extra "$n"
    done
    switch=$(lanlab_ns sw)
    "$LANLAB_IP" netns add "$switch"
    "$LANLAB_IP" -n "$switch" link add br0 type bridge
    "$LANLAB_IP" -n "$switch" link set br0 up
    for node in "${LANLAB_NODES[@]}"; do
        ns=$(lanlab_ns "$node")
        "$LANLAB_IP" netns add "$ns"
        "$LANLAB_IP" -n "$ns" link set lo up
        "$LANLAB_IP" -n "$ns" link add eth0 address "${LANLAB_MAC[$node]}" type veth peer name "p-$node" netns "$switch"
        "$LANLAB_IP" -n "$switch" link set "p-$node" master br0 up
        "$LANLAB_IP" -n "$ns" addr add "${LANLAB_ADDRESS[$node]}/24" dev eth0
        "$LANLAB_IP" -n "$ns" link set eth0 up
    done
    "$LANLAB_IP" -n "$(lanlab_ns me)" route add default via 192.168.66.1
    "$LANLAB_IP" netns exec "$(lanlab_ns b)" sysctl -qw net.ipv4.icmp_echo_ignore_all=1

    for node in "${LANLAB_NODES[@]}"; do
        [[ ${LANLAB_SSH[$node]-no} == yes ]] && lanlab_listen_ssh "$node"
    done
    ptr=("--ptr-record=5.66.168.192.in-addr.arpa,hosta.lan" "--ptr-record=6.66.168.192.in-addr.arpa,hostb.home")
    for ((n = 1; n <= more; n++)); do
        ptr+=("--ptr-record=$((10 + n)).66.168.192.in-addr.arpa,host$n.lan")
    done
    "$LANLAB_IP" netns exec "$(lanlab_ns r)" /usr/sbin/dnsmasq --keep-in-foreground --conf-file=/dev/null \
        --no-resolv --no-hosts --bogus-priv --bind-interfaces --listen-address=192.168.66.1 --port=53 \
        --user=root --pid-file="$work/dnsmasq.pid" "${ptr[@]}" </dev/null >"$work/dnsmasq.log" 2>&1 &
    LANLAB_PIDS+=($!)
    lanlab_wait_ready
}

# The listener and the DNS server answer before the caller goes on.
lanlab_wait_ready() {
    local me tries
    me=$(lanlab_ns me)
    for tries in $(seq 50); do
        if "$LANLAB_IP" netns exec "$me" /usr/bin/nc -z -w 1 192.168.66.5 22 2>/dev/null &&
            [[ $("$LANLAB_IP" netns exec "$me" /usr/bin/dig +short +time=1 +tries=1 -x 192.168.66.5 @192.168.66.1) == hosta.lan. ]]; then
            "$LANLAB_IP" -n "$me" neigh flush all
            return 0
        fi
        sleep 0.1
    done
    echo "lanlab: the listener or the DNS server did not come up (after $tries tries)" >&2
    return 1
}

LANLAB_WORK=
lanlab_start() {
    LANLAB_WORK=$(mktemp -d)
    trap 'lanlab_down; rm -rf "$LANLAB_WORK"' EXIT
    lanlab_up "$1$$${RANDOM}" "$LANLAB_WORK" "${2:-0}"
}

lanlab_down() {
    local pid node
    for pid in "${LANLAB_PIDS[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    LANLAB_PIDS=()
    [[ -n $LANLAB_PREFIX ]] || return 0
    for node in "${LANLAB_NODES[@]}" sw; do
        "$LANLAB_IP" netns del "$(lanlab_ns "$node")" 2>/dev/null
    done
    return 0
}
