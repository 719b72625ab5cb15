#!/usr/bin/env bash
# A full scan of a namespace LAN (a /24 with 20 live hosts: the router, a host that ignores ping, names
# for all, port 22 open on some), five times from an empty neighbour table: the median time, whether the
# result was complete, the programs the scan started and the command slots it took. Then the tools a user
# would run instead, in the same lab and the same way (median of five): nmap -sn, nmap -p22 and
# arp-scan, each when installed. Needs root; prints figures, asserts nothing.
#   scan_bench.sh [build dir]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${1:-$ROOT/build}
[[ $BUILD == /* ]] || BUILD="$ROOT/$BUILD"
DRIVER="$BUILD/tests/devices/devices_scan_driver"
RUNS=5
MORE_HOSTS=17 # with the router, hosta and hostb: 20 live hosts

if [[ $(id -u) -ne 0 ]]; then
    echo "scan_bench: skipped (needs root for network namespaces)"
    exit 0
fi
if [[ ! -x $DRIVER ]]; then
    echo "scan_bench: skipped ($DRIVER missing: build the tests first)"
    exit 0
fi
# shellcheck source=../../tests/devices/lanlab.sh
source "$ROOT/tests/devices/lanlab.sh"

lanlab_start cvsb "$MORE_HOSTS" || exit 1
work=$LANLAB_WORK
me=$(lanlab_ns me)
expected=$(lanlab_expected gateway-box)

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Seconds a command takes inside the lab, started from an empty neighbour table; its output in $work/out.
timed_in_lab() {
    local start
    "$LANLAB_IP" -n "$me" neigh flush all
    start=$EPOCHREALTIME
    "$LANLAB_IP" netns exec "$me" "$@" >"$work/out" 2>&1
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f\n", b - a }'
}

seconds=()
complete=0
for run in $(seq "$RUNS"); do
    "$LANLAB_IP" -n "$me" neigh flush all
    out=$("$LANLAB_IP" netns exec "$me" "$DRIVER" 192.168.66.1=gateway-box)
    figures=$(grep '^seconds=' <<<"$out")
    found=$(grep '^host ' <<<"$out")
    [[ $found == "$expected" ]] && complete=$((complete + 1))
    echo "run $run: $figures hosts=$(grep -c '^host ' <<<"$out")"
    value=${figures%% *}
    seconds+=("${value#seconds=}")
done
median_scan=$(printf '%s\n' "${seconds[@]}" | median)
echo "scan_bench: Corvane median ${median_scan} s over $RUNS scans of a /24 with 20 live hosts (target <= 5 s);" \
    "complete (every host, MAC, name and port 22) in $complete of $RUNS; last run: $figures"

# The same lab through the tools a user would otherwise run.
peer() {
    local label=$1 tool=$2 times=() run count
    shift 2
    if [[ ! -x $tool ]]; then
        echo "scan_bench: peer $label: not installed"
        return 0
    fi
    for run in $(seq "$RUNS"); do
        times+=("$(timed_in_lab "$tool" "$@")")
    done
    case $label in
    arp-scan*) count=$(grep -cE '^192\.168\.66\.[0-9]+\s' "$work/out") ;;
    *) count=$(grep -c '^Nmap scan report' "$work/out") ;;
    esac
    echo "scan_bench: peer $label: median $(printf '%s\n' "${times[@]}" | median) s ($count hosts)"
}
peer "nmap -sn" /usr/bin/nmap -sn --dns-servers 192.168.66.1 192.168.66.0/24
peer "nmap -p22" /usr/bin/nmap -p22 --dns-servers 192.168.66.1 192.168.66.0/24
peer "arp-scan" /usr/sbin/arp-scan -I eth0 192.168.66.0/24
