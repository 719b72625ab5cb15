#!/bin/bash
# A real LAN scan inside network namespaces made for this run: every host with its MAC address (also the
# one that ignores ping), names from the router's PTR records (else the managed name), and the SSH flag
# only on the listeners. The scan takes none of the command limiter's slots.
# Usage: scan_netns.sh SCAN_DRIVER
set -uo pipefail

readonly SKIP=77
driver=$1
here=$(dirname "$0")
if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: network namespaces need root"
    exit "$SKIP"
fi
# shellcheck source=lanlab.sh
source "$here/lanlab.sh"
# shellcheck source=../support/checks.sh
source "$here/../support/checks.sh"


lanlab_start cvscan 5 || exit 1
out=$("$LANLAB_IP" netns exec "$(lanlab_ns me)" "$driver" 192.168.66.1=gateway-box 192.168.66.5=ignored)
hosts=$(grep '^host ' <<<"$out")
expected=$(lanlab_expected gateway-box)
if [[ $hosts == "$expected" ]]; then
    pass "the scan finds every host with its address, name and SSH flag"
else
    fail "the scan finds every host with its address, name and SSH flag" "found:" "$out" "expected:" "$expected"
fi
check "the snapshot names the LAN and its router" grep -qx 'primary=192.168.66.0/24 router=192.168.66.1' <<<"$out"
check "the scan takes no command slots" grep -q ' commands=0 ' <<<"$out"
grep '^seconds=' <<<"$out"
finish
