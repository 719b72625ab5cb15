#!/usr/bin/env bash
# Shared steps of the end-to-end tests that run the program with the real gateway core in the lab's
# controller namespace and set the lab's computer up: the lab with its peer server and its "what is my
# address" server, a copy of the bundle whose public-address probe asks that server, a driver started in
# the controller, the handshake files between driver and script, the route checks
# and the check that no password was printed. Source it, then:
#   slab_require                  # exits 77 (skipped) without root and the lab's tools
#   slab_up REMOTE_LAB_SCRIPT BUNDLE   # sets slab_work, slab_lab_dir, slab_bundle and the LAB_* names;
#                                 # everything is removed on exit
#   slab_start DRIVER ARGS...     # runs the driver in the controller (CORVANE_RUN_DIR/LOG inside the work
#                                 # folder, output to $slab_work/driver.out); sets slab_driver_pid
#   slab_wait_setup               # until the driver wrote "$slab_work/hs/setup-done" (0) or ended (1)
#   slab_check_route VIA NAME     # a check NAME: the computer's default route goes via VIA
#   slab_check_controller         # the computer routes through the controller and the uplink sees it
#                                 # arrive from the controller's address
#   slab_finish                   # lets the driver go on, waits for it, checks the route back through
#                                 # the router and that the password was never printed, then exits
# The checks are tests/support/checks.sh's (check, fail and so on).

# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

slab_bundle=
slab_work=
slab_lab_dir=
slab_lab=
slab_driver_pid=
slab_cleanups=()

slab_require() {
    if [[ $(id -u) -ne 0 ]] || ! command -v NetworkManager sshd nft >/dev/null; then
        echo "skipped: needs root, NetworkManager, sshd and nftables (scripts/bootstrap)"
        exit 77
    fi
}

slab_cleanup() {
    local step
    for step in "${slab_cleanups[@]}"; do
        eval "$step"
    done
    [[ -n $slab_lab_dir ]] && "$slab_lab" down "$slab_lab_dir" >/dev/null 2>&1
    [[ -n $slab_work ]] && rm -rf "$slab_work"
}

slab_up() {
    slab_lab=$1
    slab_work=$(mktemp -d "${TMPDIR:-/tmp}/cv-slab-XXXXXX")
    chmod 755 "$slab_work"
    slab_lab_dir=$slab_work/lab
    trap slab_cleanup EXIT
    "$slab_lab" up "$slab_lab_dir" >/dev/null || fail_now "the lab comes up"
    # shellcheck source=/dev/null
    source "$slab_lab_dir/lab.env"
    if ! "$slab_lab" server "$slab_lab_dir" || ! "$slab_lab" address-server "$slab_lab_dir"; then
        fail_now "the lab's servers start"
    fi
    cp -a "$2" "$slab_work/Corvane.app"
    # shellcheck disable=SC2034 # read by the sourcing script
    slab_bundle=$slab_work/Corvane.app
    # The probe asks the lab's address server, never a public service.
    local probe=$slab_bundle/Contents/Resources/public-ip-probe.sh
    sed -i "s|^CV_PROBE_SERVICES=.*|CV_PROBE_SERVICES=\"$LAB_ADDRESS_URL\"|" "$probe"
    grep -qxF "CV_PROBE_SERVICES=\"$LAB_ADDRESS_URL\"" "$probe" || fail_now "the probe's service list is replaced"
    mkdir -p "$slab_work/app" "$slab_work/run" "$slab_work/hs"
    printf '%s\n' "$LAB_PASSWORD_PW" >"$slab_work/pw"
    chmod 600 "$slab_work/pw"
}

slab_start() {
    "$slab_lab" ctl "$slab_lab_dir" /usr/bin/env CORVANE_RUN_DIR="$slab_work/run" \
        CORVANE_LOG="$slab_work/core.log" "$@" >"$slab_work/driver.out" 2>&1 &
    slab_driver_pid=$!
}

slab_wait_setup() {
    local _
    for _ in $(seq 1 3000); do
        [[ -e $slab_work/hs/setup-done ]] && return 0
        kill -0 "$slab_driver_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ -e $slab_work/hs/setup-done ]]
}

slab_check_route() {
    check "$2" "$slab_lab" wait-route "$slab_lab_dir" "$1" 50
}

slab_check_controller() {
    local peer
    slab_check_route "$LAB_CTL_IP" "the computer routes through the controller"
    peer=$("$slab_lab" remote "$slab_lab_dir" /usr/bin/timeout 5 /bin/bash -c \
        "exec 3<>/dev/tcp/$LAB_SERVER_IP/$LAB_SERVER_PORT; head -n1 <&3")
    check "the uplink sees the controller (saw '$peer')" test "$peer" == "peer $LAB_PEER_CTL"
}

slab_finish() {
    local rc
    touch "$slab_work/hs/continue"
    wait "$slab_driver_pid"
    rc=$?
    cat "$slab_work/driver.out"
    check "the driver exits 0 (got $rc)" test "$rc" -eq 0
    slab_check_route "$LAB_RTR_IP" "the computer routes through its router again"
    check_not "the password is never printed" \
        grep -qsF -- "$LAB_PASSWORD_PW" "$slab_work/driver.out" "$slab_work/core.log"
    finish
    exit
}
