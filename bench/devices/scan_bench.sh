#!/usr/bin/env bash
# A full scan of the namespace LAN of the scan test (a /24 with three hosts), five times: the median time,
# the commands the scan started and the most I/O threads busy at once. The scan is bound by the
# program-wide limit of four running commands. Needs root; prints figures, asserts nothing.
#   scan_bench.sh [build dir]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${1:-$ROOT/build}
[[ $BUILD == /* ]] || BUILD="$ROOT/$BUILD"
DRIVER="$BUILD/tests/devices/devices_scan_driver"
RUNS=5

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

work=$(mktemp -d)
cleanup() {
    lanlab_down
    rm -rf "$work"
}
trap cleanup EXIT
lanlab_up "cvsb$$${RANDOM}" "$work" || exit 1

seconds=()
for run in $(seq "$RUNS"); do
    "$LANLAB_IP" -n "$(lanlab_ns me)" neigh flush all
    out=$("$LANLAB_IP" netns exec "$(lanlab_ns me)" "$DRIVER" 192.168.66.1=gateway-box)
    figures=$(grep '^seconds=' <<<"$out")
    echo "run $run: $figures hosts=$(grep -c '^host ' <<<"$out")"
    value=${figures%% *}
    seconds+=("${value#seconds=}")
done
median=$(printf '%s\n' "${seconds[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p")
echo "scan_bench: median ${median} s over $RUNS scans of a /24 (last run: $figures)"
