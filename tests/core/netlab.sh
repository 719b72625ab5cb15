# shellcheck shell=bash
# A small network in namespaces for the gateway core: LAN clients behind a gateway, an upstream "internet"
# with a server, a VPN reached through a veth named tun0, and a second private network. Sourced by the
# end-to-end tests and the benchmark. Every name carries LAB_ID, so parallel runs never meet; lab_down
# removes it all. The gateway's interface names hold a dot and a dash, as Linux names do.
#
#   c1 (192.168.77.10) --+
#                        +-- sw (bridge) -- gw br-lan.77 192.168.77.1/24
#   c2 (192.168.77.11) --+                  gw wan0      198.18.0.2/24  -- up ugw 198.18.0.1/24
#                                           gw tun0      10.200.0.1/30  -- vpn vtun 10.200.0.2/30
#   c3 (10.77.0.10) ----------------------- gw eth0.100  10.77.0.1/24
#   up: server 203.0.113.10 (on lo), uvpn 198.51.100.1/24 -- vpn out0 198.51.100.2/24 (translated)
#   IPv6, routed without translation: c1 fd77::10 -- gw br-lan.77 fd77::1, c3 fd10::10 -- gw eth0.100
#   fd10::1, gw wan0 fd18::2 -- up ugw fd18::1, server fd03::10 (on lo). Forwarding of IPv6 is off in the
#   gateway until a test turns it on.
#
# The server answers each TCP connection on port 8080 with "peer <source address>", so a client sees
# which way its traffic left: 198.18.0.2 through wan0, 198.51.100.2 through the VPN. Named counters in the
# upstream and VPN namespaces count what arrives: "stream" (UDP to the server's port 9999, any source)
# "uplink" (the stream's packets that came in from the gateway's wan0, not through the VPN) and
# "untranslated" (any packet still carrying a client's own address), "side" (the stream's packets from
# eth0.100's subnet, untranslated), "c2" (the stream's packets from c2's address, untranslated); in the
# upstream's table ip6 count, "stream6" (UDP to the server's IPv6 address and the stream's port that came
# in from wan0); in c3's, "in6" (UDP to c3's own IPv6 address and the stream's port).

NETLAB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
LAB_ID=${LAB_ID:-$$}
LAB_PREFIX="cvc${LAB_ID}"
NS_C1="${LAB_PREFIX}c1"
NS_C2="${LAB_PREFIX}c2"
NS_SW="${LAB_PREFIX}sw"
NS_GW="${LAB_PREFIX}gw"
NS_UP="${LAB_PREFIX}up"
NS_VPN="${LAB_PREFIX}vpn"
NS_C3="${LAB_PREFIX}c3"
LAB_NAMESPACES=("$NS_C1" "$NS_C2" "$NS_C3" "$NS_SW" "$NS_GW" "$NS_UP" "$NS_VPN")
LAN_IF=br-lan.77
SECOND_IF=eth0.100
CLIENT_NETS="192.168.77.0/24, 10.77.0.0/24"
SERVER_ADDR=203.0.113.10
SERVER6_ADDR=fd03::10
SERVER_PORT=8080
STREAM_PORT=9999
LABTOOL=$NETLAB_DIR/labtool.py
PEER_DIRECT=198.18.0.2
PEER_VPN=198.51.100.2
LAB_PIDS=()

IP=/usr/sbin/ip
[[ -x $IP ]] || IP=/sbin/ip
NFT=/usr/sbin/nft

in_ns() {
    local ns=$1
    shift
    "$IP" netns exec "$ns" "$@"
}

lab_up() {
    local ns
    for ns in "${LAB_NAMESPACES[@]}"; do
        "$IP" netns add "$ns"
        "$IP" -n "$ns" link set lo up
    done

    "$IP" -n "$NS_SW" link add br0 type bridge
    "$IP" -n "$NS_SW" link set br0 up
    "$IP" -n "$NS_C1" link add eth0 type veth peer name p1 netns "$NS_SW"
    "$IP" -n "$NS_C2" link add eth0 type veth peer name p2 netns "$NS_SW"
    "$IP" -n "$NS_GW" link add "$LAN_IF" type veth peer name pg netns "$NS_SW"
    for port in p1 p2 pg; do
        "$IP" -n "$NS_SW" link set "$port" master br0
        "$IP" -n "$NS_SW" link set "$port" up
    done

    "$IP" -n "$NS_C1" addr add 192.168.77.10/24 dev eth0
    "$IP" -n "$NS_C2" addr add 192.168.77.11/24 dev eth0
    for ns in "$NS_C1" "$NS_C2"; do
        "$IP" -n "$ns" link set eth0 up
        "$IP" -n "$ns" route add default via 192.168.77.1
    done

    "$IP" -n "$NS_GW" addr add 192.168.77.1/24 dev "$LAN_IF"
    "$IP" -n "$NS_GW" link set "$LAN_IF" up
    "$IP" -n "$NS_GW" link add "$SECOND_IF" type veth peer name eth0 netns "$NS_C3"
    "$IP" -n "$NS_GW" addr add 10.77.0.1/24 dev "$SECOND_IF"
    "$IP" -n "$NS_GW" link set "$SECOND_IF" up
    "$IP" -n "$NS_C3" addr add 10.77.0.10/24 dev eth0
    "$IP" -n "$NS_C3" link set eth0 up
    "$IP" -n "$NS_C3" route add default via 10.77.0.1
    # Its link is taken down by the tests (the gateway's eth0.100 loses carrier): its addresses stay.
    in_ns "$NS_C3" /usr/sbin/sysctl -q -w net.ipv6.conf.eth0.keep_addr_on_down=1
    "$IP" -n "$NS_C3" addr add fd10::10/64 dev eth0 nodad
    "$IP" -n "$NS_C3" -6 route add default via fd10::1
    "$IP" -n "$NS_GW" addr add fd10::1/64 dev "$SECOND_IF" nodad
    "$IP" -n "$NS_GW" link add wan0 type veth peer name ugw netns "$NS_UP"
    "$IP" -n "$NS_GW" addr add 198.18.0.2/24 dev wan0
    "$IP" -n "$NS_GW" link set wan0 up
    "$IP" -n "$NS_UP" addr add 198.18.0.1/24 dev ugw
    "$IP" -n "$NS_UP" link set ugw up
    "$IP" -n "$NS_UP" addr add "$SERVER_ADDR/32" dev lo
    "$IP" -n "$NS_GW" route add default via 198.18.0.1 dev wan0
    "$IP" -n "$NS_C1" addr add fd77::10/64 dev eth0 nodad
    "$IP" -n "$NS_C1" -6 route add default via fd77::1
    "$IP" -n "$NS_GW" addr add fd77::1/64 dev "$LAN_IF" nodad
    "$IP" -n "$NS_GW" addr add fd18::2/64 dev wan0 nodad
    "$IP" -n "$NS_GW" -6 route add default via fd18::1 dev wan0
    "$IP" -n "$NS_UP" addr add fd18::1/64 dev ugw nodad
    "$IP" -n "$NS_UP" addr add "$SERVER6_ADDR/128" dev lo
    "$IP" -n "$NS_UP" -6 route add fd77::/64 via fd18::2
    "$IP" -n "$NS_UP" -6 route add fd10::/64 via fd18::2
    in_ns "$NS_GW" /usr/sbin/sysctl -q -w net.ipv6.conf.all.forwarding=0

    "$IP" -n "$NS_GW" link add tun0 type veth peer name vtun netns "$NS_VPN"
    "$IP" -n "$NS_GW" addr add 10.200.0.1/30 dev tun0
    "$IP" -n "$NS_VPN" addr add 10.200.0.2/30 dev vtun
    "$IP" -n "$NS_VPN" link set vtun up
    "$IP" -n "$NS_UP" link add uvpn type veth peer name out0 netns "$NS_VPN"
    "$IP" -n "$NS_UP" addr add 198.51.100.1/24 dev uvpn
    "$IP" -n "$NS_UP" link set uvpn up
    "$IP" -n "$NS_VPN" addr add 198.51.100.2/24 dev out0
    "$IP" -n "$NS_VPN" link set out0 up
    "$IP" -n "$NS_VPN" route add default via 198.51.100.1
    in_ns "$NS_VPN" /usr/sbin/sysctl -q -w net.ipv4.ip_forward=1
    in_ns "$NS_VPN" "$NFT" -f - <<'EOF'
table ip vpnnat {
	chain post {
		type nat hook postrouting priority srcnat; policy accept;
		oifname "out0" masquerade
	}
}
EOF

    # Counts what arrives upstream (and at the VPN's far end), whatever its source.
    in_ns "$NS_UP" "$NFT" -f - <<EOF
table ip count {
	counter server {}
	counter stream {}
	counter uplink {}
	counter untranslated {}
	counter side {}
	counter c2 {}
	chain pre {
		type filter hook prerouting priority -300; policy accept;
		ip saddr { $CLIENT_NETS } counter name "untranslated"
		ip saddr 10.77.0.0/24 udp dport $STREAM_PORT counter name "side"
		ip saddr 192.168.77.11 udp dport $STREAM_PORT counter name "c2"
		ip daddr $SERVER_ADDR tcp dport $SERVER_PORT counter name "server"
		iifname "ugw" ip daddr $SERVER_ADDR udp dport $STREAM_PORT counter name "uplink"
		ip daddr $SERVER_ADDR udp dport $STREAM_PORT counter name "stream" drop
	}
}
EOF
    lab_counting "$NS_UP" ip6 stream6 "iifname \"ugw\" ip6 daddr $SERVER6_ADDR udp dport $STREAM_PORT"
    lab_counting "$NS_C3" ip6 in6 "ip6 daddr fd10::10 udp dport $STREAM_PORT"
    lab_counting "$NS_VPN" ip untranslated "ip saddr { $CLIENT_NETS }" accept
}

# lab_counting NS FAMILY NAME MATCH [VERDICT]: a table FAMILY count in NS whose counter NAME counts what
# MATCH matches as it arrives, then drops it (or gives it VERDICT).
lab_counting() {
    in_ns "$1" "$NFT" -f - <<EOF
table $2 count {
	counter $3 {}
	chain pre {
		type filter hook prerouting priority -300; policy accept;
		$4 counter name "$3" ${5:-drop}
	}
}
EOF
}

# Starts the peer-reporting server in the upstream namespace and waits until it listens.
lab_start_server() {
    lab_spawn "$NS_UP" /usr/bin/python3 "$NETLAB_DIR/../lab/peer_server.py" "$SERVER_ADDR" "$SERVER_PORT" >/dev/null 2>&1
    local i
    for ((i = 0; i < 50; i++)); do
        if in_ns "$NS_UP" /usr/bin/timeout 1 /bin/bash -c "exec 3<>/dev/tcp/$SERVER_ADDR/$SERVER_PORT" 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    echo "server did not start" >&2
    return 1
}

# The VPN "connects": tun0 up with the two half-default routes that VPN clients install.
lab_vpn_up() {
    "$IP" -n "$NS_GW" link set tun0 up
    "$IP" -n "$NS_GW" route replace 0.0.0.0/1 via 10.200.0.2 dev tun0
    "$IP" -n "$NS_GW" route replace 128.0.0.0/1 via 10.200.0.2 dev tun0
}

# The VPN drops: the link goes down and the kernel takes its routes with it.
lab_vpn_down() {
    "$IP" -n "$NS_GW" link set tun0 down
}

# The VPN connects with a link made anew, as a VPN client creates its tun device when it connects.
lab_vpn_new() {
    "$IP" -n "$NS_GW" link del tun0
    "$IP" -n "$NS_GW" link add tun0 type veth peer name vtun netns "$NS_VPN"
    "$IP" -n "$NS_GW" addr add 10.200.0.1/30 dev tun0
    "$IP" -n "$NS_VPN" addr add 10.200.0.2/30 dev vtun
    "$IP" -n "$NS_VPN" link set vtun up
    lab_vpn_up
}

# The gateway's LAN link goes and comes back as a new interface of the same name and hardware address
# (the same adapter plugged in again), with its addresses.
lab_lan_replug() {
    local mac
    mac=$("$IP" -n "$NS_GW" -o link show "$LAN_IF" | sed -n 's|.* link/ether \([0-9a-f:]*\) .*|\1|p')
    "$IP" -n "$NS_GW" link del "$LAN_IF"
    "$IP" -n "$NS_GW" link add "$LAN_IF" address "$mac" type veth peer name pg netns "$NS_SW"
    "$IP" -n "$NS_SW" link set pg master br0
    "$IP" -n "$NS_SW" link set pg up
    "$IP" -n "$NS_GW" addr add 192.168.77.1/24 dev "$LAN_IF"
    "$IP" -n "$NS_GW" addr add fd77::1/64 dev "$LAN_IF" nodad
    "$IP" -n "$NS_GW" link set "$LAN_IF" up
}

# Prints "peer <address>" when the client's connection to the server gets through, nothing otherwise.
lab_probe() {
    local ns=$1
    in_ns "$ns" /usr/bin/timeout "${PROBE_TIMEOUT:-2}" /bin/bash -c \
        "exec 3<>/dev/tcp/$SERVER_ADDR/$SERVER_PORT && IFS= read -r line <&3 && printf '%s\n' \"\$line\"" 2>/dev/null || true
}

# The packets of a named counter of the upstream (or another) namespace; FAMILY ip6 for table ip6 count.
lab_counter() {
    local name=$1 ns=${2:-$NS_UP} family=${3:-ip}
    in_ns "$ns" "$NFT" list counter "$family" count "$name" 2>/dev/null |
        sed -n 's/.*packets \([0-9]*\) bytes.*/\1/p' | head -n1
}

# Packets that reached the server's TCP port so far.
lab_server_packets() {
    lab_counter server
}

# Client packets that left the gateway without translation, upstream or into the VPN.
lab_untranslated() {
    echo $(($(lab_counter untranslated) + $(lab_counter untranslated "$NS_VPN")))
}

# lab_spawn NS COMMAND...: runs COMMAND in the background inside NS; LAB_SPAWNED is its own pid (ip
# netns exec becomes the command), so a signal reaches the command itself.
lab_spawn() {
    local ns=$1
    shift
    "$IP" netns exec "$ns" "$@" &
    LAB_SPAWNED=$!
    LAB_PIDS+=("$LAB_SPAWNED")
}

# lab_stream_start NS [RATE]: a client sends a steady UDP stream to the server; lab_stream_stop ends it
# and leaves in STREAM_SENT how many packets it sent.
STREAM_PID=
lab_stream_start() {
    local ns=$1 rate=${2:-12000}
    STREAM_COUNT_FILE=$(mktemp "${TMPDIR:-/tmp}/corvane-lab-stream.XXXXXX")
    lab_spawn "$ns" /usr/bin/python3 "$LABTOOL" stream "$SERVER_ADDR" "$STREAM_PORT" "$rate" "$STREAM_COUNT_FILE"
    STREAM_PID=$LAB_SPAWNED
}

lab_stream_stop() {
    STREAM_SENT=0
    [[ -n $STREAM_PID ]] || return 0
    kill -TERM "$STREAM_PID" 2>/dev/null
    wait "$STREAM_PID" 2>/dev/null
    STREAM_PID=
    read -r STREAM_SENT <"$STREAM_COUNT_FILE" 2>/dev/null
    rm -f "$STREAM_COUNT_FILE"
}

# The packets a stream has sent so far, from its count file (written every tenth of a second).
lab_sent() {
    local n=0
    read -r n <"$1" 2>/dev/null || n=0
    echo "${n:-0}"
}

# lab_sends FILE N: waits (at most 30 s) until the stream that counts into FILE has sent N packets more
# than it had: a stretch of traffic measured in packets, whatever a busy computer makes of the seconds.
lab_sends() {
    local file=$1 until i
    until=$(($(lab_sent "$file") + $2))
    for ((i = 0; i < 3000; i++)); do
        (($(lab_sent "$file") >= until)) && return 0
        sleep 0.01
    done
    return 1
}
lab_stream_sends() { lab_sends "$STREAM_COUNT_FILE" "$1"; }
lab_sender_sends() { lab_sends "${SENDER_FILE[$1]}" "$2"; }

# lab_sender_start NAME NS RATE ADDRESS [SOURCE]: another stream beside the first (a second client's, IPv6
# to SERVER6_ADDR, or from a given source address), known by NAME; lab_sender_stop NAME ends it and leaves
# in SENDER_SENT how many it sent.
declare -A SENDER_PID=() SENDER_FILE=()
lab_sender_start() {
    local name=$1 ns=$2 rate=$3 address=$4
    SENDER_FILE[$name]=$(mktemp "${TMPDIR:-/tmp}/corvane-lab-sender.XXXXXX")
    lab_spawn "$ns" /usr/bin/python3 "$LABTOOL" stream "$address" "$STREAM_PORT" "$rate" "${SENDER_FILE[$name]}" "${@:5}"
    SENDER_PID[$name]=$LAB_SPAWNED
}

lab_sender_stop() {
    local name=$1
    SENDER_SENT=0
    [[ -n ${SENDER_PID[$name]-} ]] || return 0
    kill -TERM "${SENDER_PID[$name]}" 2>/dev/null
    wait "${SENDER_PID[$name]}" 2>/dev/null
    read -r SENDER_SENT <"${SENDER_FILE[$name]}" 2>/dev/null
    rm -f "${SENDER_FILE[$name]}"
    unset "SENDER_PID[$name]" "SENDER_FILE[$name]"
}

# lab_foreign_ruleset FILE: another program's firewall, as `systemctl restart nftables` loads it in one
# transaction: a flushed ruleset and a table with a set of 100,000 elements that an input chain uses.
lab_foreign_ruleset() {
    /usr/bin/python3 - >"$1" <<'PYTHON'
print("flush ruleset")
print("table inet foreign {\n\tset big {\n\t\ttype ipv4_addr\n\t\telements = {")
print(",\n".join("\t\t\t10.%d.%d.%d" % (i >> 16, (i >> 8) & 255, i & 255) for i in range(1, 100001)))
print("\t\t}\n\t}\n\tchain input {\n\t\ttype filter hook input priority 0; policy accept;\n\t\tip saddr @big drop\n\t}\n}")
PYTHON
}

# lab_reload_gap NS FILE: another program loads FILE (lab_foreign_ruleset) while a device in NS that only
# our table stops (not listed, the kill switch not armed) streams 10,000 a second. How long our table was
# gone, counted in packets: what arrived upstream, at the rate the device really sent (LAB_GAP seconds,
# LAB_GAP_PACKETS). Our table goes as that commit starts and ours waits for its end:
# LAB_FOREIGN_RUN is how long that nft ran, LAB_TABLE_BACK how soon after its end our table was listed
# again ("timeout" past 60 s). The other program's table is deleted again at the end.
lab_reload_gap() {
    local ns=$1 file=$2 before began started ended stopped
    before=$(lab_counter stream)
    lab_sender_start gap "$ns" 10000 "$SERVER_ADDR"
    began=$EPOCHREALTIME
    sleep 0.5
    started=$EPOCHREALTIME
    in_ns "$NS_GW" "$NFT" -f "$file"
    ended=$EPOCHREALTIME
    LAB_TABLE_BACK=timeout
    while awk -v a="$ended" -v b="$EPOCHREALTIME" 'BEGIN { exit !(b - a <= 60) }'; do
        if in_ns "$NS_GW" "$NFT" list table ip corvane >/dev/null 2>&1; then
            LAB_TABLE_BACK=$(awk -v a="$ended" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
            break
        fi
        sleep 0.01
    done
    sleep 0.5
    lab_sender_stop gap
    stopped=$EPOCHREALTIME
    in_ns "$NS_GW" "$NFT" delete table inet foreign
    LAB_GAP_PACKETS=$(($(lab_counter stream) - before))
    LAB_FOREIGN_RUN=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.3f", b - a }')
    LAB_GAP=$(awk -v n="$LAB_GAP_PACKETS" -v s="$SENDER_SENT" -v a="$began" -v b="$stopped" \
        'BEGIN { if (s > 0) printf "%.3f", n * (b - a) / s; else print "n/a" }')
}

# lab_allowed_clients CTL N: the clients file in CTL lists the LAN's first client and N devices with an
# allowed network (10.1.x.y allow=wan0), put in place as a rename. lab_listed_clients CTL N: the same
# with N devices that follow this computer.
lab_allowed_clients() { lab_many_clients "$1" "$2" ' allow=wan0'; }
lab_listed_clients() { lab_many_clients "$1" "$2" ''; }
lab_many_clients() {
    local ctl=$1 count=$2 policy=$3 i
    {
        printf '192.168.77.10\n'
        for ((i = 0; i < count; i++)); do
            printf '10.1.%d.%d%s\n' $((i / 200)) $((i % 200 + 1)) "$policy"
        done
    } >"$ctl/.clients.tmp"
    mv -f "$ctl/.clients.tmp" "$ctl/clients"
}

# lab_flood_start CTL: a process of the user's side puts a new 1024-line clients file into CTL every
# 0.1 s (as a rename; every one differs from the last); lab_flood_stop ends it.
FLOOD_PID=
lab_flood_start() {
    local ctl=$1 n i dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/corvane-lab-flood.XXXXXX")
    for n in 1 2; do
        for ((i = 0; i < 1023; i++)); do
            printf '10.%d.%d.%d\n' "$n" $((i / 200)) $((i % 200 + 1))
        done >"$dir/list$n"
    done
    (
        trap 'rm -rf "$dir"; exit 0' TERM
        i=0
        while true; do
            i=$((i + 1))
            {
                cat "$dir/list$((i % 2 + 1))"
                printf '10.3.%d.%d\n' $((i / 200 % 250)) $((i % 200 + 1))
            } >"$ctl/.flood"
            mv -f "$ctl/.flood" "$ctl/clients"
            sleep 0.1
        done
    ) &
    FLOOD_PID=$!
}

lab_flood_stop() {
    [[ -n $FLOOD_PID ]] || return 0
    kill -TERM "$FLOOD_PID" 2>/dev/null
    wait "$FLOOD_PID" 2>/dev/null
    FLOOD_PID=
}

# lab_storm_start RATE [PREFIX [SUBNETS [INTERFACES]]]: interfaces of the gateway that nothing else uses
# (storm0, storm1, ...: one end of a veth pair whose other end, stormN-p, is up too, so they have carrier;
# one unless given) get an address (10.99.s.x/PREFIX, /24 unless given, as DHCP gives, s cycling through
# SUBNETS subnets, 1 unless given) added or removed RATE times a second in all, the interfaces in turn, by
# another program, from the moment this returns; lab_storm_end ends the storm, lab_storm_stop also removes
# the interfaces.
STORM_PID=
STORM_LINKS=0
lab_storm_start() {
    local rate=$1 prefix=${2:-24} subnets=${3:-1} count=${4:-1} i names=storm0
    lab_storm_links "$count"
    for ((i = 1; i < count; i++)); do
        names+=",storm$i"
    done
    lab_storm_run addrstorm "$names" "$rate" "$prefix" "$subnets"
}

# lab_flap_start RATE: storm0 loses its carrier and has it again RATE times a second (its peer goes down
# and up, as a cable pulled and put back), from the moment this returns; lab_storm_end ends it.
lab_flap_start() {
    lab_storm_links 1
    lab_storm_run linkflap storm0-p "$1"
}

# lab_routes_start RATE: another program adds and removes a route through storm0 (10.98.s.0/24, s cycling
# through 200 subnets) RATE times a second, from the moment this returns; lab_storm_end ends it.
lab_routes_start() {
    lab_storm_links 1
    lab_storm_run routestorm storm0 "$1" 200
}

# lab_storm_run TOOL ARGUMENT...: labtool's TOOL in the gateway until lab_storm_end; returns once it made
# its first change.
lab_storm_run() {
    local ready i
    ready=$(mktemp -u "${TMPDIR:-/tmp}/corvane-lab-storm.XXXXXX")
    setsid "$IP" netns exec "$NS_GW" /usr/bin/python3 "$LABTOOL" "$@" "$ready" &
    STORM_PID=$!
    for ((i = 0; i < 3000; i++)); do
        [[ ! -e $ready ]] || break
        sleep 0.01
    done
    rm -f "$ready"
}

# lab_storm_burst COUNT [PREFIX [SUBNETS]]: COUNT such changes at once on storm0, as fast as the kernel
# makes them.
lab_storm_burst() {
    local count=$1 prefix=${2:-24} subnets=${3:-1}
    lab_storm_links 1
    in_ns "$NS_GW" /usr/bin/python3 "$LABTOOL" addrburst storm0 "$count" "$prefix" "$subnets"
}

# lab_storm_links COUNT: storm0 to storm<COUNT-1>, each with carrier.
lab_storm_links() {
    local i
    for ((i = 0; i < $1; i++)); do
        "$IP" -n "$NS_GW" link show "storm$i" >/dev/null 2>&1 && continue
        "$IP" -n "$NS_GW" link add "storm$i" type veth peer name "storm$i-p"
        "$IP" -n "$NS_GW" link set "storm$i-p" up
        "$IP" -n "$NS_GW" link set "storm$i" up
    done
    ((STORM_LINKS >= $1)) || STORM_LINKS=$1
}

lab_storm_end() {
    [[ -n $STORM_PID ]] || return 0
    {
        kill -TERM -- "-$STORM_PID"
        wait "$STORM_PID"
    } 2>/dev/null
    STORM_PID=
}

lab_storm_stop() {
    local i
    lab_storm_end
    for ((i = 0; i < STORM_LINKS; i++)); do
        "$IP" -n "$NS_GW" link del "storm$i" 2>/dev/null
    done
    STORM_LINKS=0
}

# lab_lan_carrier off|on: the gateway's LAN link loses its carrier (its switch port goes down), or has it
# again; the clients keep their links and routes.
lab_lan_carrier() {
    local state=down
    [[ $1 == off ]] || state=up
    "$IP" -n "$NS_SW" link set pg "$state"
}

# lab_side_carrier off|on: eth0.100 loses its carrier (c3's link goes down), or has it again, c3's routes
# with it.
lab_side_carrier() {
    if [[ $1 == off ]]; then
        "$IP" -n "$NS_C3" link set eth0 down
        return
    fi
    "$IP" -n "$NS_C3" link set eth0 up
    "$IP" -n "$NS_C3" route replace default via 10.77.0.1
    "$IP" -n "$NS_C3" -6 route replace default via fd10::1
}

# lab_moved_device on|v6|off: the LAN's first client plugged in behind eth0.100 with the addresses it had
# (192.168.77.10 and fd77::10, beside c3's own; v6: fd77::10 alone) and its IPv4 gateway (192.168.77.1,
# which this computer answers for on any interface); what c3 sends from those addresses goes that way
# (IPv6 through fd10::1). off takes away what is there.
lab_moved_device() {
    if [[ $1 == on ]]; then
        "$IP" -n "$NS_C3" addr add 192.168.77.10/24 dev eth0
        "$IP" -n "$NS_C3" rule add from 192.168.77.10 lookup 100
        "$IP" -n "$NS_C3" route add default via 192.168.77.1 dev eth0 table 100
    fi
    if [[ $1 != off ]]; then
        "$IP" -n "$NS_C3" addr add fd77::10/64 dev eth0 nodad
        "$IP" -n "$NS_C3" -6 rule add from fd77::10 lookup 100
        "$IP" -n "$NS_C3" -6 route add default via fd10::1 dev eth0 table 100
        return
    fi
    {
        "$IP" -n "$NS_C3" rule del from 192.168.77.10 lookup 100
        "$IP" -n "$NS_C3" route flush table 100
        "$IP" -n "$NS_C3" addr del 192.168.77.10/24 dev eth0
    } 2>/dev/null
    "$IP" -n "$NS_C3" -6 rule del from fd77::10 lookup 100
    "$IP" -n "$NS_C3" -6 route flush table 100
    "$IP" -n "$NS_C3" addr del fd77::10/64 dev eth0
}

# The value of KEY in the core's status file "$RUN/status" (set by the sourcing script); empty when absent.
status_get() {
    local key=$1 line value=
    [[ -f $RUN/status ]] || return 0
    while IFS= read -r line; do
        [[ $line == "$key="* ]] && value=${line#*=}
    done <"$RUN/status"
    printf '%s' "$value"
}

lab_down() {
    local pid ns name
    for pid in "${LAB_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${LAB_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    LAB_PIDS=()
    [[ -n ${STREAM_COUNT_FILE-} ]] && rm -f "$STREAM_COUNT_FILE"
    for name in "${!SENDER_FILE[@]}"; do
        rm -f "${SENDER_FILE[$name]}"
    done
    for ns in "${LAB_NAMESPACES[@]}"; do
        # Anything still running inside would keep the namespace alive.
        for pid in $("$IP" netns pids "$ns" 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null || true
        done
        "$IP" netns del "$ns" 2>/dev/null || true
    done
}
