#!/usr/bin/env bash
# The sheets end to end on a real X server: the main window, the real gateway core and the devices model
# run in the lab's controller namespace; the setup sheet takes the lab's computer from its login to done,
# the computer then reaches the uplink through the controller, and the removal sheet's "Restore Internet
# First" hands it back to its router.
#   sheets_e2e.sh SHEETS_DRIVER CORVANE_APP_BUNDLE REMOTE_LAB_SCRIPT
set -uo pipefail

driver=$1
# shellcheck source=../lab/session-lab.sh
source "$(dirname "$3")/session-lab.sh"
slab_require
command -v xvfb-run >/dev/null || {
    echo "skipped: needs xvfb-run (scripts/bootstrap)"
    exit 77
}
slab_up "$3" "$2"

slab_start /usr/bin/env QT_QPA_PLATFORM=xcb /usr/bin/xvfb-run -a -s "-screen 0 1280x900x24" \
    "$driver" "$slab_bundle" "$slab_work/app" "$slab_work/run" "$LAB_REMOTE_IP" "$LAB_REMOTE_MAC" \
    "$LAB_USER_PW" "$slab_work/pw" "$slab_work/hs"
if slab_wait_setup; then
    slab_check_controller
else
    fail "the setup finishes"
fi
slab_finish
