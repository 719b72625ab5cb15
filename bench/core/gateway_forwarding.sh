#!/usr/bin/env bash
# Forwarded packets a second through the gateway core with 1 and with 1,024 listed devices (target: the
# 1,024 cost at most 5 %). Downloads through the VPN with the kill switch armed: a server upstream sends
# 64-byte UDP packets as fast as it can (iperf3, one flow) to a LAN client, through the VPN's far end and
# the gateway; what the client receives a second is the figure. The runs with 1 and with 1,024 devices
# alternate, so the load of the computer weighs on both alike; the medians are printed. Needs root;
# prints figures, asserts nothing.
#   gateway_forwarding.sh [build dir (unused)]
# CORVANE_CORE_SCRIPT runs the figures on another copy of the core (an older one, to compare).
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
CORE_SCRIPT=${CORVANE_CORE_SCRIPT:-$ROOT/resources/gateway-core.sh}
ROUNDS=${CORVANE_FORWARDING_ROUNDS:-5}
SECONDS_PER_RUN=3

if [[ $(id -u) -ne 0 ]]; then
    echo "gateway_forwarding: skipped (needs root for network namespaces)"
    exit 0
fi
if [[ ! -x /usr/bin/iperf3 ]]; then
    echo "gateway_forwarding: skipped (iperf3 missing: run scripts/bootstrap)"
    exit 0
fi

export LAB_ID="f$$"
# shellcheck source=../../tests/core/netlab.sh
source "$ROOT/tests/core/netlab.sh"

T=$(mktemp -d /tmp/corvane-forwarding-bench.XXXXXX)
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

# wait_for SECONDS COMMAND...: polls every 50 ms; fails after SECONDS.
wait_for() {
    local limit=$1 start=$EPOCHREALTIME
    shift
    until "$@"; do
        awk -v a="$start" -v b="$EPOCHREALTIME" -v l="$limit" 'BEGIN { exit !(b - a <= l) }' || return 1
        sleep 0.05
    done
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "n/a"; exit } if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The clients file with the LAN's first client and COUNT - 1 more devices that follow this computer.
list_devices() {
    local count=$1 i
    {
        printf '192.168.77.10\n'
        for ((i = 1; i < count; i++)); do
            printf '10.3.%d.%d\n' $((i / 200)) $((i % 200 + 1))
        done
    } >"$CTL/.clients.tmp"
    mv -f "$CTL/.clients.tmp" "$CTL/clients"
}

# The core refuses each listed address by a rule of its own while the kill switch is armed.
refusals() { "$IP" -n "$NS_GW" -4 rule show | grep -c '^17790:.*from [0-9]'; }
refusals_are() { [[ $(refusals) -eq $1 ]]; }
clients_are() { [[ $(status_get clients | wc -w) -eq $1 ]]; }
mode_is() { [[ $(status_get mode) == "$1" ]]; }

# Packets a second the LAN client received of one iperf3 run from the server (reverse, UDP, 64 bytes).
download_rate() {
    in_ns "$NS_C1" /usr/bin/iperf3 -c "$SERVER_ADDR" -u -b 0 -l 64 -R -t "$SECONDS_PER_RUN" -J 2>/dev/null |
        /usr/bin/python3 -c '
import json, sys
end = json.load(sys.stdin)["end"]["sum"]
print(int((end["packets"] - end["lost_packets"]) / end["seconds"]))' 2>/dev/null
}

lab_up || exit 1
mkdir -m 700 "$CTL"
sleep 100000 &
APP_PID=$!
# Bound to the server's address: its answers to a UDP client must come from the address it was sent to.
in_ns "$NS_UP" /usr/bin/iperf3 -s -B "$SERVER_ADDR" -D -I "$T/iperf.pid" >/dev/null 2>&1
wait_for 5 test -s "$T/iperf.pid"

touch "$CTL/vpn-expected"
list_devices 1
lab_vpn_up
core launch "$APP_PID" "$CTL" >/dev/null
if ! wait_for 15 mode_is vpn; then
    echo "gateway_forwarding: the core did not reach vpn mode"
    exit 1
fi

ones=() manys=()
for ((round = 0; round < ROUNDS; round++)); do
    for count in 1 1024; do
        list_devices "$count"
        # The core's own work on the new list is behind it once it says whom it serves.
        if ! wait_for 30 clients_are "$count" || ! refusals_are "$count"; then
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
one=$(printf '%s\n' "${ones[@]}" | median)
many=$(printf '%s\n' "${manys[@]}" | median)
awk -v a="$one" -v b="$many" -v l="$(cut -d' ' -f1-3 /proc/loadavg)" -v r1="${ones[*]}" -v r2="${manys[*]}" 'BEGIN {
    if (a + 0 <= 0 || b + 0 <= 0) { print "forwarded packets/s with 1 and with 1,024 listed devices: iperf3 gave no figure"; exit }
    printf "forwarded packets/s with 1 and with 1,024 listed devices (downloads through the VPN, kill switch armed, 64-byte UDP): %d and %d, 1,024 cost %.1f %% (target <= 5 %%; runs: %s / %s; load %s)\n",
        a, b, (a - b) * 100 / a, r1, r2, l
}'
