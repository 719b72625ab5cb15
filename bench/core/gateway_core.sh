#!/usr/bin/env bash
# Figures of the gateway core in the namespace lab: packets leaked per start and per stop while blocked
# (target 0), iperf3 throughput through the gateway against a direct link between the same namespaces
# (target ratio >= 0.9), the medians of policy latency (clients file change to applied), start (launch to
# a routing status) and stop latency (stop file to mode=off) over 10 runs, the stop latency while 1,024
# devices with an allowed network are being applied (target <= 1 s), and the service's CPU with the
# programs it starts and its live event monitors, while idle (target <= 1% of one CPU; a static nftables
# rule costs 0), under a flood of clients files (target < 5%), under storms of 2,000 and 10,000 /24
# address changes a second over one subnet and over 200 on an interface with carrier that nothing else uses,
# of 10,000 over 12 such interfaces, of 6 link flaps and of 100 route changes a second by another program
# (target <= 10%) and with 1,024 allowed-network devices under 2 such changes a second (target <= 5%), how
# long our table is gone at another program's reload that brings a set of 100,000 elements, counted by the
# packets of a device that only the table stops (target <= 0.2 s), and by how much longer than that
# program's nft ran (target <= 2 s), how soon a change right after a storm is seen: the VPN up at the end
# of an 8 s storm over 200 subnets at 2,000 a second, and 0.3 s after one burst of 1,000 changes (target
# <= 1 s), and the packets a second forwarded with 1 and with 1,024 listed devices (target: the 1,024 cost
# at most 5 %). CPU figures name the machine's load average. Needs root; prints figures, asserts nothing.
#   gateway_core.sh [build dir]
# CORVANE_CORE_SCRIPT runs the figures on another copy of the core (an older one, to compare).
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
CORE_SCRIPT=${CORVANE_CORE_SCRIPT:-$ROOT/resources/gateway-core.sh}
BUILD=$(cd "${1:-$ROOT/build}" 2>/dev/null && pwd)
# The core's event reader, put beside it in the run folder as the launch command does.
READER=${BUILD:-$ROOT/build}/Corvane.app/Contents/MacOS/gateway-events
RUNS=10
CYCLES=5
IPERF_SECONDS=5
CPU_SECONDS=10
FORWARDING_ROUNDS=5
FORWARDING_SECONDS=3

if [[ $(id -u) -ne 0 ]]; then
    echo "gateway_core: skipped (needs root for network namespaces)"
    exit 0
fi
if [[ ! -x /usr/bin/iperf3 ]]; then
    echo "gateway_core: skipped (iperf3 missing: run scripts/bootstrap)"
    exit 0
fi

export LAB_ID="b$$"
# shellcheck source=../../tests/core/netlab.sh
source "$ROOT/tests/core/netlab.sh"

T=$(mktemp -d /tmp/corvane-core-bench.XXXXXX)
RUN="$T/run"
CTL="$T/ctl"
APP_PID=

cleanup() {
    set +e
    lab_flood_stop
    lab_storm_stop
    lab_stream_stop
    lab_sender_stop gap
    lab_vpn_down
    core cleanup >/dev/null 2>&1
    [[ -n $APP_PID ]] && kill "$APP_PID" 2>/dev/null
    lab_down
    rm -rf "$T"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

core() {
    in_ns "$NS_GW" /usr/bin/env CORVANE_RUN_DIR="$RUN" CORVANE_LOG="$T/corvane.log" /bin/bash "$CORE_SCRIPT" "$@"
}

# Seconds until COMMAND succeeds (polled every 10 ms), at most LIMIT; prints the figure.
time_until() {
    local limit=$1 start=$EPOCHREALTIME
    shift
    while ! "$@"; do
        if awk -v a="$start" -v b="$EPOCHREALTIME" -v l="$limit" 'BEGIN { exit !(b - a > l) }'; then
            echo "timeout"
            return 1
        fi
        sleep 0.01
    done
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "n/a"; exit } if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

mode_is() { [[ $(status_get mode) == "$1" ]]; }
clients_has() { [[ " $(status_get clients) " == *" $1 "* ]]; }
clients_lacks() { ! clients_has "$1"; }

launch_until() {
    rm -f "$CTL/stop"
    core launch "$APP_PID" "$CTL" >/dev/null && time_until 15 mode_is "$1" >/dev/null
}

# Client packets that left the gateway so far, translated or not.
leaked() { echo $(($(lab_counter stream) + $(lab_untranslated))); }

# CPU time (clock ticks) of a process and everything below it: the live ones (the event monitors and
# whatever runs them) and those already waited for.
cpu_ticks() {
    cat /proc/[0-9]*/stat 2>/dev/null | awk -v root="$1" '
        {
            pid = $1
            line = $0
            sub(/^[^)]*\) /, "", line)
            split(line, f, " ")
            parent[pid] = f[2]
            ticks[pid] = f[12] + f[13] + f[14] + f[15]
        }
        END {
            for (pid in parent) {
                for (p = pid; p != "" && p != "0" && p != root; p = parent[p]) {}
                if (p == root) sum += ticks[pid]
            }
            print sum + 0
        }'
}

# The machine's load average over the last minute: CPU shares mean little on a busy machine.
load_now() { cut -d' ' -f1 /proc/loadavg; }

# Percent of one CPU the service and its monitors used over SECONDS.
service_cpu() {
    local pid=$1 seconds=$2 t0 t1
    t0=$(cpu_ticks "$pid")
    sleep "$seconds"
    t1=$(cpu_ticks "$pid")
    awk -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" -v s="$seconds" 'BEGIN { printf "%.1f", (b - a) * 100 / hz / s }'
}

# Received bits per second of a 5 s iperf3 run from client 1 to ADDRESS.
iperf_bps() {
    in_ns "$NS_C1" /usr/bin/iperf3 -c "$1" -t "$IPERF_SECONDS" -J 2>/dev/null |
        /usr/bin/python3 -c 'import json, sys; print(int(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"]))' 2>/dev/null
}

lab_up || exit 1
mkdir -m 700 "$CTL"
mkdir -m 755 "$RUN"
if [[ -x $READER ]]; then
    install -m 755 "$READER" "$RUN/gateway-events"
else
    echo "gateway_core: no event reader at $READER (build first); the core runs without it"
fi
printf '192.168.77.10\n' >"$CTL/clients"
sleep 100000 &
APP_PID=$!

# --- Leaks: a steady stream while the core starts and stops in blocked mode -------------------------------
touch "$CTL/vpn-expected"
lab_stream_start "$NS_C1"
starts=() stops=()
for ((i = 0; i < CYCLES; i++)); do
    before=$(leaked)
    launch_until blocked || break
    sleep 0.3
    during=$(leaked)
    touch "$CTL/stop"
    time_until 10 mode_is off >/dev/null
    sleep 0.3
    after=$(leaked)
    starts+=($((during - before)))
    stops+=($((after - during)))
done
lab_stream_stop
rm -f "$CTL/vpn-expected" "$CTL/stop"
printf 'packets leaked per start: %s, per stop: %s (%d cycles under %d packets sent; target 0)\n' \
    "${starts[*]}" "${stops[*]}" "${#starts[@]}" "$STREAM_SENT"

# --- Throughput: through the gateway against a direct link between the same two namespaces -------------------
"$IP" -n "$NS_C1" link add direct0 type veth peer name direct1 netns "$NS_UP"
"$IP" -n "$NS_C1" addr add 10.250.0.1/30 dev direct0
"$IP" -n "$NS_UP" addr add 10.250.0.2/30 dev direct1
"$IP" -n "$NS_C1" link set direct0 up
"$IP" -n "$NS_UP" link set direct1 up
in_ns "$NS_UP" /usr/bin/iperf3 -s -D -I "$T/iperf.pid" >/dev/null 2>&1
for ((i = 0; i < 50; i++)); do
    [[ -s $T/iperf.pid ]] && break
    sleep 0.1
done
sleep 0.3

launch_until direct || {
    echo "gateway_core: the core did not start"
    exit 1
}
SERVICE_PID=$(status_get pid)
through=$(iperf_bps "$SERVER_ADDR")
direct=$(iperf_bps 10.250.0.2)
if [[ -n $through && -n $direct && $direct -gt 0 ]]; then
    awk -v g="$through" -v d="$direct" 'BEGIN {
        r = g / d
        printf "gateway throughput: %.2f Gbit/s through the gateway, %.2f Gbit/s direct, ratio %.2f (target >= 0.90%s)\n",
            g / 1e9, d / 1e9, r, (r >= 0.9 ? "" : ", BELOW TARGET")
    }'
else
    echo "gateway throughput: iperf3 gave no figure"
fi

# --- CPU of the service: idle, then under a new 1024-line clients file every 0.1 s -------------------------
sleep 2 # the start and the first throughput runs' events are behind it
printf 'service CPU idle, its own, its programs'"'"' and its live monitors'"'"': %s%% of one CPU over %d s (target <= 1%%; peer: a static nftables rule, 0%%)\n' \
    "$(service_cpu "$SERVICE_PID" "$CPU_SECONDS")" "$CPU_SECONDS"
log0=$(stat -c %s "$T/corvane.log")
lab_flood_start "$CTL"
flood_cpu=$(service_cpu "$SERVICE_PID" "$CPU_SECONDS")
lab_flood_stop
printf 'service CPU under the clients-file flood: %s%% of one CPU over %d s, log +%d bytes (target < 5%%)\n' \
    "$flood_cpu" "$CPU_SECONDS" $(($(stat -c %s "$T/corvane.log") - log0))
printf '192.168.77.10\n' >"$CTL/.clients.tmp"
mv -f "$CTL/.clients.tmp" "$CTL/clients"
# shellcheck disable=SC2016 # eval expands it
time_until 10 eval '[[ $(status_get clients) == 192.168.77.10 ]]' >/dev/null
sleep 7 # the pace the flood set wears off after twice the longest interval
for subnets in 1 200; do
    for rate in 2,000 10,000; do
        lab_storm_start "${rate/,/}" 24 "$subnets"
        storm_cpu=$(service_cpu "$SERVICE_PID" "$CPU_SECONDS")
        lab_storm_stop
        printf '/24 address storm at %s changes a second over %d subnet(s) on an interface with carrier, the service and everything it runs: %s%% of one CPU over %d s, %s%% in the 5 s after (target <= 10%%; load %s)\n' \
            "$rate" "$subnets" "$storm_cpu" "$CPU_SECONDS" "$(service_cpu "$SERVICE_PID" 5)" "$(load_now)"
        sleep 2
    done
done

# --- CPU under storms of other shapes: /24 address changes spread over 12 interfaces, one interface's
# carrier flapping, and another program's routes coming and going (target <= 10%) ----------------------------
STORM_SHAPES=(
    "10,000 /24 address changes a second over 12 interfaces and 200 subnets|lab_storm_start 10000 24 200 12"
    "6 link flaps a second (an interface's carrier lost and back)|lab_flap_start 6"
    "100 route changes a second by another program|lab_routes_start 100"
)
for shape in "${STORM_SHAPES[@]}"; do
    IFS='|' read -r what start <<<"$shape"
    read -r -a start <<<"$start"
    "${start[@]}"
    storm_cpu=$(service_cpu "$SERVICE_PID" "$CPU_SECONDS")
    lab_storm_stop
    printf '%s, the service and everything it runs: %s%% of one CPU over %d s, %s%% in the 5 s after (target <= 10%%; load %s)\n' \
        "$what" "$storm_cpu" "$CPU_SECONDS" "$(service_cpu "$SERVICE_PID" 5)" "$(load_now)"
    sleep 2
done

# --- CPU with 1,024 allowed-network devices while 2 /24 addresses a second come and go on an interface with
# carrier that nothing else uses -----------------------------------------------------------------------------
lab_allowed_clients "$CTL" 1024
# shellcheck disable=SC2016 # eval expands it
time_until 30 eval '[[ " $(status_get via) " == *" 10.1.5.24=wan0 "* ]]' >/dev/null
sleep 7 # the pace of the change wears off
lab_storm_start 2
sleep 2 # the storm's interface itself is new: its arrival is read, then only its addresses change
allowed_cpu=$(service_cpu "$SERVICE_PID" "$CPU_SECONDS")
lab_storm_stop
printf 'CPU with 1,024 allowed-network devices and 2 address changes a second on an interface with carrier: %s%% of one CPU over %d s (target <= 5%%)\n' \
    "$allowed_cpu" "$CPU_SECONDS"
printf '192.168.77.10\n' >"$CTL/.clients.tmp"
mv -f "$CTL/.clients.tmp" "$CTL/clients"
# shellcheck disable=SC2016 # eval expands it
time_until 10 eval '[[ $(status_get clients) == 192.168.77.10 ]]' >/dev/null

# --- Another program's firewall reload (one transaction: a flushed ruleset and a table with a set of 100,000
# elements, as `systemctl restart nftables` does): how long our table is gone, from that commit until our
# load's, counted by packets. A device on the LAN that is not listed (the kill switch is not armed, so
# only the table stops it) sends 10,000 a second; what arrives upstream, at the rate it really sent, is the
# time. Our table goes as that commit starts, and ours waits for its end (the kernel commits one
# transaction at a time): how long the other program's nft ran, and how soon after its end our table was
# listed again, are printed beside. ---------------------------------------------------------------------
lab_foreign_ruleset "$T/foreign.nft"
gaps=() runs=() backs=() beyond=()
for ((i = 0; i < 3; i++)); do
    lab_reload_gap "$NS_C2" "$T/foreign.nft"
    gaps+=("$LAB_GAP") runs+=("$LAB_FOREIGN_RUN") backs+=("$LAB_TABLE_BACK")
    [[ $LAB_GAP == n/a ]] || beyond+=("$(awk -v g="$LAB_GAP" -v r="$LAB_FOREIGN_RUN" 'BEGIN { printf "%.3f", g - r }')")
    sleep 2
done
printf 'table back after another program'"'"'s reload, counted by packets: median %s s over %d runs (target <= 0.2 s; runs: %s; the other nft ran %s s, our table listed again %s s after its end)\n' \
    "$(printf '%s\n' "${gaps[@]}" | grep -v n/a | median)" "${#gaps[@]}" "${gaps[*]}" "${runs[*]}" "${backs[*]}"
printf 'our table gone beyond the time the other program'"'"'s nft ran: median %s s (target <= 2 s; runs: %s)\n' \
    "$(printf '%s\n' "${beyond[@]}" | median)" "${beyond[*]}"

# --- Policy latency: a device added to or removed from the clients file until the status shows it, one change
# every 2-3 s (changes that come faster are read at most every 3 s) ---------------------------------------------
policy=()
for ((i = 0; i < RUNS; i++)); do
    if ((i % 2 == 0)); then
        printf '192.168.77.10\n192.168.77.11\n' >"$CTL/.clients.tmp"
        mv -f "$CTL/.clients.tmp" "$CTL/clients"
        policy+=("$(time_until 10 clients_has 192.168.77.11)")
    else
        printf '192.168.77.10\n' >"$CTL/.clients.tmp"
        mv -f "$CTL/.clients.tmp" "$CTL/clients"
        policy+=("$(time_until 10 clients_lacks 192.168.77.11)")
    fi
    sleep 2.$((RANDOM % 10))
done
printf 'policy latency median: %s s over %d runs (clients file change to applied; runs: %s)\n' \
    "$(printf '%s\n' "${policy[@]}" | grep -v timeout | median)" "$RUNS" "${policy[*]}"

# --- Start and stop latency: launch until a routing status, stop file created until mode=off ---------------------
touch "$CTL/stop"
time_until 10 mode_is off >/dev/null
starts=() stops=()
for ((i = 0; i < RUNS; i++)); do
    rm -f "$CTL/stop"
    began=$EPOCHREALTIME
    core launch "$APP_PID" "$CTL" >/dev/null || break
    time_until 15 mode_is direct >/dev/null || break
    starts+=("$(awk -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }')")
    sleep 0.$((RANDOM % 10))
    touch "$CTL/stop"
    stops+=("$(time_until 10 mode_is off)")
done
printf 'start latency median: %s s over %d runs (target <= 0.3 s; runs: %s)\n' \
    "$(printf '%s\n' "${starts[@]}" | median)" "${#starts[@]}" "${starts[*]}"
printf 'stop latency median: %s s over %d runs (target <= 0.2 s; runs: %s)\n' \
    "$(printf '%s\n' "${stops[@]}" | grep -v timeout | median)" "${#stops[@]}" "${stops[*]}"

# --- Stop while 1,024 devices with an allowed network are applied: stop file created until mode=off ------------
for ((i = 0; i < 1024; i++)); do
    printf '10.1.%d.%d allow=wan0\n' $((i / 200)) $((i % 200 + 1))
done >"$T/allowed"
stop_applying=()
for ((i = 0; i < 3; i++)); do
    rm -f "$CTL/stop"
    printf '192.168.77.10\n' >"$CTL/clients"
    launch_until direct || break
    cp "$T/allowed" "$CTL/.clients.tmp"
    mv -f "$CTL/.clients.tmp" "$CTL/clients"
    # shellcheck disable=SC2016 # eval expands it
    time_until 10 eval '[[ $(grep -c "clients: 1024 listed" "$T/corvane.log") -gt '"$i"' ]]' >/dev/null
    sleep 0.5
    touch "$CTL/stop"
    stop_applying+=("$(time_until 60 mode_is off)")
    core cleanup >/dev/null 2>&1
done
printf 'stop latency while 1,024 allowed-network devices are applied: median %s s over %d runs (target <= 1 s; runs: %s)\n' \
    "$(printf '%s\n' "${stop_applying[@]}" | grep -v timeout | median)" "${#stop_applying[@]}" "${stop_applying[*]}"

# --- A change seen after a storm: the VPN comes up the moment an 8 s storm of /24 changes over 200 subnets at
# 2,000 a second ends, and 0.3 s after one burst of 1,000 such changes; seconds until the status says vpn.
# The kill switch is armed (the VPN expected), as when a VPN reconnects. ---------------------------------------
touch "$CTL/vpn-expected"
rm -f "$CTL/stop"
printf '192.168.77.10\n' >"$CTL/clients"
launch_until blocked || echo "gateway_core: the core did not start blocked"
after_storm=() after_burst=()
for ((i = 0; i < 3; i++)); do
    lab_storm_start 2000 24 200
    sleep 8
    lab_storm_end
    lab_vpn_up
    after_storm+=("$(time_until 90 mode_is vpn)")
    lab_vpn_down
    time_until 90 mode_is blocked >/dev/null
    lab_storm_burst 1000 24 200
    sleep 0.3
    lab_vpn_up
    after_burst+=("$(time_until 90 mode_is vpn)")
    lab_vpn_down
    time_until 90 mode_is blocked >/dev/null
    lab_storm_stop
done
printf 'a change seen after a storm: the VPN up right after 8 s of 2,000 /24 changes a second over 200 subnets: median %s s, after a burst of 1,000: median %s s (target <= 1 s; runs: %s; %s)\n' \
    "$(printf '%s\n' "${after_storm[@]}" | grep -v timeout | median)" \
    "$(printf '%s\n' "${after_burst[@]}" | grep -v timeout | median)" "${after_storm[*]}" "${after_burst[*]}"
touch "$CTL/stop"
time_until 10 mode_is off >/dev/null
rm -f "$CTL/vpn-expected"

# --- Forwarded packets a second with 1 and with 1,024 listed devices: downloads through the VPN with the
# kill switch armed. A server upstream sends 64-byte UDP packets as fast as it can (iperf3, one flow) to
# a LAN client, through the VPN's far end and the gateway; what the client receives a second is the
# figure. The runs with 1 and with 1,024 devices alternate, so the computer's load weighs on both alike.
# The server is bound to its address: its answers to a UDP client must come from the address it was sent
# to. -------------------------------------------------------------------------------------------------------
refusals_are() { [[ $("$IP" -n "$NS_GW" -4 rule show | grep -c '^17790:.*from [0-9]') -eq $1 ]]; }
clients_are() { [[ $(status_get clients | wc -w) -eq $1 ]]; }

# Packets a second the LAN client received of one iperf3 run from the server (reverse, UDP, 64 bytes).
download_rate() {
    in_ns "$NS_C1" /usr/bin/iperf3 -c "$SERVER_ADDR" -p 5202 -u -b 0 -l 64 -R -t "$FORWARDING_SECONDS" -J 2>/dev/null |
        /usr/bin/python3 -c '
import json, sys
end = json.load(sys.stdin)["end"]["sum"]
print(int((end["packets"] - end["lost_packets"]) / end["seconds"]))' 2>/dev/null
}

in_ns "$NS_UP" /usr/bin/iperf3 -s -B "$SERVER_ADDR" -p 5202 -D -I "$T/iperf-udp.pid" >/dev/null 2>&1
time_until 5 test -s "$T/iperf-udp.pid" >/dev/null
rm -f "$CTL/stop"
touch "$CTL/vpn-expected"
lab_listed_clients "$CTL" 0
lab_vpn_up
ones=() manys=()
if launch_until vpn; then
    for ((i = 0; i < FORWARDING_ROUNDS; i++)); do
        for count in 1 1024; do
            lab_listed_clients "$CTL" $((count - 1))
            # The core's own work on the new list is behind it once it says whom it serves.
            if ! time_until 30 clients_are "$count" >/dev/null || ! refusals_are "$count"; then
                continue
            fi
            rate=$(download_rate)
            [[ -n $rate ]] || continue
            if ((count == 1)); then
                ones+=("$rate")
            else
                manys+=("$rate")
            fi
        done
    done
fi
awk -v a="$(printf '%s\n' "${ones[@]}" | median)" -v b="$(printf '%s\n' "${manys[@]}" | median)" \
    -v r1="${ones[*]}" -v r2="${manys[*]}" -v l="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
    if (a + 0 <= 0 || b + 0 <= 0) { print "forwarded packets/s with 1 and with 1,024 listed devices: iperf3 gave no figure"; exit }
    printf "forwarded packets/s with 1 and with 1,024 listed devices (downloads through the VPN, kill switch armed, 64-byte UDP): medians %d and %d, 1,024 cost %.1f %% (target <= 5 %%; runs: %s / %s; load %s)\n",
        a, b, (a - b) * 100 / a, r1, r2, l
}'
