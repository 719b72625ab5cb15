#!/usr/bin/env bash
# A setup session end to end: the devices model and the real gateway core run in the lab's controller
# namespace; the session finds the computer's login, connects with its password and sets it up, the
# computer then reaches the uplink through the controller and shows its public address (the lab's "what
# is my address" server sees it arrive from the controller's uplink address), and a rollback session
# hands it back to its router.
#   session_e2e.sh SESSION_DRIVER CORVANE_APP_BUNDLE REMOTE_LAB_SCRIPT
set -uo pipefail

driver=$1
# shellcheck source=../lab/session-lab.sh
source "$(dirname "$3")/session-lab.sh"
slab_require
slab_up "$3" "$2"

slab_start "$driver" "$slab_bundle" "$slab_work/app" "$slab_work/run" "$LAB_REMOTE_IP" "$LAB_USER_PW" \
    "$slab_work/pw" "$slab_work/hs"
if slab_wait_setup; then
    slab_check_controller
    public=$(cat "$slab_work/hs/public")
    check "the public line is the controller's uplink address $LAB_PEER_CTL (got '$public')" \
        test "$public" == "$LAB_PEER_CTL"
else
    fail "the setup finishes"
fi
slab_finish
