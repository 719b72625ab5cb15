#!/usr/bin/env bash
# Quitting while pings run (run under xvfb-run, as root): the real program with 250 managed devices that
# never answer, on a LAN of its own inside a network namespace made for this run. Every run quits while
# the start-up pings and scan are in flight, by Ctrl+Q in the window or by SIGTERM, in turn; each must
# exit 0 and leave none of the programs it started behind.
#   quit_under_pings.sh <Corvane> [runs]
set -u
exe="$1"
runs="${2:-20}"
readonly SKIP=77
readonly DEVICES=250

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: network namespaces need root"
    exit "$SKIP"
fi
if [ ! -x /usr/bin/xdotool ]; then
    echo "SKIP: xdotool missing (run scripts/bootstrap)"
    exit "$SKIP"
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../support/checks.sh
source "$here/../support/checks.sh"
# shellcheck source=silent_lan.sh
source "$here/silent_lan.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-quit-pings-XXXXXX")
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    silent_lan_down # and whatever the program left running in it
    rm -rf "$tmp"
}
trap cleanup EXIT

# After the FAIL line: the run and what the program printed on standard error.
check_failure_details() {
    echo "run: ${run:-}"
    [ -f "$tmp/err" ] && echo "stderr: $(head -c 1500 "$tmp/err")"
    return 0
}

silent_lan_up "cvquit$$${RANDOM}" || exit 1

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/Corvane" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/Corvane"
unset DBUS_SESSION_BUS_ADDRESS
silent_lan_devices "$XDG_DATA_HOME/Corvane/devices.json" "$DEVICES"

children_of() {
    cat "/proc/$1/task/"*/children 2>/dev/null
}

has_children() {
    [ -n "$(children_of "$pid")" ]
}

# One of the first programs has ended and another runs.
turned_over() {
    local child
    for child in $first; do
        kill -0 "$child" 2>/dev/null || {
            has_children
            return
        }
    done
    return 1
}

gone() {
    ! kill -0 "$1" 2>/dev/null
}

for ((run = 1; run <= runs; run++)); do
    "$SILENT_LAN_IP" netns exec "$SILENT_LAN_NS" "$exe" >"$tmp/out" 2>"$tmp/err" </dev/null &
    pid=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
    [ -n "$window" ] || fail_now "the window did not appear"
    wait_until 20 has_children || fail_now "no ping or scan started"
    # Quit once programs are ending and starting: slots and threads change hands then. The moment is
    # spread over the next second, so the runs meet the work at different points.
    first=$(children_of "$pid")
    wait_until 20 turned_over || fail_now "the first programs never ended"
    sleep "0.$((RANDOM % 10))"
    started=$(children_of "$pid")
    if ((run % 2)); then
        how="Ctrl+Q"
        xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q 2>/dev/null
    else
        how="SIGTERM"
        kill -TERM "$pid"
    fi
    wait_until 12 gone "$pid" || fail_now "still running 12 s after $how"
    wait "$pid"
    rc=$?
    pid=
    [ "$rc" -eq 0 ] || fail_now "exit status $rc after $how while pings ran"
    for child in $started; do
        gone "$child" || fail_now "$how left a program it started running (pid $child: $(tr '\0' ' ' <"/proc/$child/cmdline"))"
    done
    pass "run $run: $how, exit 0"
done
finish
