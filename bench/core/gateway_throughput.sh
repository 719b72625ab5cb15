#!/usr/bin/env bash
# Figures of the gateway core in the namespace lab: iperf3 throughput through the gateway against a direct
# link between the same two namespaces, and the medians of stop latency (stop file to mode=off) and policy
# latency (clients file change to applied) over 10 runs. Needs root; prints figures, asserts nothing.
#   gateway_throughput.sh [build dir (unused)]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
CORE_SCRIPT="$ROOT/resources/gateway-core.sh"
RUNS=10
IPERF_SECONDS=5

if [[ $(id -u) -ne 0 ]]; then
    echo "gateway_throughput: skipped (needs root for network namespaces)"
    exit 0
fi
if [[ ! -x /usr/bin/iperf3 ]]; then
    echo "gateway_throughput: skipped (iperf3 missing: run scripts/bootstrap)"
    exit 0
fi

export LAB_ID="b$$"
# shellcheck source=tests/core/netlab.sh
source "$ROOT/tests/core/netlab.sh"

T=$(mktemp -d /tmp/corvane-core-bench.XXXXXX)
RUN="$T/run"
CTL="$T/ctl"
APP_PID=

cleanup() {
    set +e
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

# Received bits per second of a 5 s iperf3 run from client 1 to ADDRESS.
iperf_bps() {
    in_ns "$NS_C1" /usr/bin/iperf3 -c "$1" -t "$IPERF_SECONDS" -J 2>/dev/null |
        /usr/bin/python3 -c 'import json, sys; print(int(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"]))' 2>/dev/null
}

lab_up || exit 1
mkdir -m 700 "$CTL"
printf '192.168.77.10\n' >"$CTL/clients"

# A direct link between the same two namespaces, for the reference figure.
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

sleep 100000 &
APP_PID=$!
core launch "$APP_PID" "$CTL" >/dev/null || {
    echo "gateway_throughput: the core did not start"
    exit 1
}
time_until 15 mode_is direct >/dev/null || exit 1

through=$(iperf_bps "$SERVER_ADDR")
direct=$(iperf_bps 10.250.0.2)
if [[ -n $through && -n $direct && $direct -gt 0 ]]; then
    awk -v g="$through" -v d="$direct" 'BEGIN {
        r = g / d
        printf "gateway throughput: %.2f Gbit/s through the gateway, %.2f Gbit/s direct, ratio %.2f (target >= 0.80%s)\n",
            g / 1e9, d / 1e9, r, (r >= 0.8 ? "" : ", BELOW TARGET")
    }'
else
    echo "gateway throughput: iperf3 gave no figure"
fi

# Policy latency: a device added to or removed from the clients file until the status shows it.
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
    sleep 0.$((RANDOM % 10))
done
printf 'policy latency median: %s s over %d runs (clients file change to applied; runs: %s)\n' \
    "$(printf '%s\n' "${policy[@]}" | grep -v timeout | median)" "$RUNS" "${policy[*]}"

# Stop latency: stop file created until mode=off, a fresh launch each run.
stops=()
for ((i = 0; i < RUNS; i++)); do
    if ((i > 0)); then
        rm -f "$CTL/stop"
        core launch "$APP_PID" "$CTL" >/dev/null || break
        time_until 15 mode_is direct >/dev/null || break
    fi
    sleep 0.$((RANDOM % 10))
    touch "$CTL/stop"
    stops+=("$(time_until 10 mode_is off)")
done
printf 'stop latency median: %s s over %d runs (target < 3 s; runs: %s)\n' \
    "$(printf '%s\n' "${stops[@]}" | grep -v timeout | median)" "${#stops[@]}" "${stops[*]}"
