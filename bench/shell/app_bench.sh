#!/usr/bin/env bash
# The real application on a virtual display, inside a LAN of its own whose devices are all offline:
#  - idle: with 250 managed devices, once the start-up work is over, the CPU it spends in a minute, its
#    own and that of the programs it starts (pings), and how many programs it starts;
#  - start to window: with 2,000 managed devices with logins (and no remembered logins yet, as after an
#    upgrade), the time from starting the program until its window is mapped, median of three; the
#    same for a bare Qt window as the peer;
#  - after the window with 2,000 managed devices that never answer: the CPU its main thread spends in the
#    first 20 s (the first ping rounds, the scan and the panel's redraws), then the time a SIGTERM takes
#    to end it, median of three;
#  - start to window with a 3 MiB wide devices.json (a list of a million empty objects, set aside as
#    unreadable), median of three: reading it must cost no more than its length.
# Needs root (network namespaces), Xvfb and xev; prints figures, asserts nothing.
#   app_bench.sh [build dir]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${1:-$ROOT/build}
[[ $BUILD == /* ]] || BUILD="$ROOT/$BUILD"
EXE="$BUILD/Corvane.app/Contents/MacOS/Corvane"
BARE="$BUILD/bench/shell/bare_window"
IDLE_DEVICES=250
START_DEVICES=2000
WIDE_LIST_BYTES=$((3 * 1024 * 1024))
SETTLE_SECONDS=20 # the first ping round, the network reading and the scan of the LAN
IDLE_SECONDS=60
RUNS=3

if [[ $(id -u) -ne 0 ]]; then
    echo "app_bench: skipped (needs root for network namespaces)"
    exit 0
fi
for tool in "$EXE" "$BARE" /usr/bin/xvfb-run /usr/bin/xev; do
    if [[ ! -x $tool ]]; then
        echo "app_bench: skipped ($tool missing: build the program, run scripts/bootstrap)"
        exit 0
    fi
done
if [[ -z ${APP_BENCH_DISPLAY-} ]]; then
    APP_BENCH_DISPLAY=1 exec /usr/bin/xvfb-run -a -s "-screen 0 1280x900x24" /bin/bash "$0" "$BUILD"
fi

# shellcheck source=../../tests/shell/silent_lan.sh
source "$ROOT/tests/shell/silent_lan.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/cv-app-bench-XXXXXX")
pid=
cleanup() {
    [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
    silent_lan_down
    rm -rf "$work"
}
trap cleanup EXIT
silent_lan_up "cvab$$${RANDOM}" || exit 1
unset DBUS_SESSION_BUS_ADDRESS
export QT_QPA_PLATFORM=xcb

# A fresh home for the program with COUNT devices, or with the wide list of empty objects for "wide".
fresh_home() {
    local count=$1 list
    rm -rf "${work:?}/home"
    export HOME="$work/home/h" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
    export XDG_RUNTIME_DIR="$work/home/run"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/Corvane" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/Corvane"
    list="$XDG_DATA_HOME/Corvane/devices.json"
    if [[ $count == wide ]]; then
        { printf '['; yes '{}' | head -n $((WIDE_LIST_BYTES / 3)) | paste -sd, -; printf ']'; } >"$list"
    else
        silent_lan_devices "$list" "$count"
    fi
}

# Starts PROGRAM in the LAN; MAPPED holds the seconds until a window of the display was mapped. The
# program keeps running ($pid).
start_until_mapped() {
    local start line events
    MAPPED=n/a
    exec {events}< <(exec /usr/bin/xev -root -event substructure 2>/dev/null)
    # xev prints nothing until it has selected the events: a window of its own would do, but the root
    # needs no more than its start; give it a moment, outside the measured time.
    sleep 0.5
    start=$EPOCHREALTIME
    "$SILENT_LAN_IP" netns exec "$SILENT_LAN_NS" "$@" >"$work/out" 2>"$work/err" </dev/null &
    pid=$!
    while IFS= read -r -t 120 -u "$events" line; do
        if [[ $line == MapNotify* ]]; then
            MAPPED=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
            break
        fi
    done
    exec {events}<&-
}

# Whether process PID is still running (not yet ended, or ended and not yet reaped).
running() {
    local state
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) && [[ -n $state && $state != Z ]]
}

# Ends the program: SIGTERM, and SIGKILL when it has not ended 10 s later (a program busy on its main
# thread never gets to its quit).
stop_program() {
    local tenths=0
    [[ -n $pid ]] || return 0
    kill -TERM "$pid" 2>/dev/null
    while running "$pid" && ((tenths++ < 100)); do
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else print v[int((NR + 1) / 2)] }'
}

# Clock ticks of a process: its own (utime + stime) and its reaped children's (cutime + cstime).
own_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
children_ticks() { awk '{ print $16 + $17 }' "/proc/$1/stat"; }

# --- Idle with 250 devices ---------------------------------------------------------------------------------
fresh_home "$IDLE_DEVICES"
start_until_mapped "$EXE"
mapped=$MAPPED
sleep "$SETTLE_SECONDS"
own0=$(own_ticks "$pid")
children0=$(children_ticks "$pid")
declare -A seen=()
end=$((EPOCHSECONDS + IDLE_SECONDS))
while ((EPOCHSECONDS < end)); do
    while read -r -a kids || ((${#kids[@]})); do
        for child in "${kids[@]}"; do
            seen[$child]=1
        done
    done < <(cat "/proc/$pid/task/"*/children 2>/dev/null)
    sleep 0.05
done
own1=$(own_ticks "$pid")
children1=$(children_ticks "$pid")
stop_program
hz=$(getconf CLK_TCK)
awk -v o=$((own1 - own0)) -v c=$((children1 - children0)) -v hz="$hz" -v s="$IDLE_SECONDS" -v n="${#seen[@]}" \
    -v d="$IDLE_DEVICES" -v m="$mapped" 'BEGIN {
    own = o * 100 / hz / s; kids = c * 100 / hz / s
    printf "app_bench: idle with %d offline devices: %.2f %% own + %.2f %% children = %.2f %% of one CPU (target <= 2 %%), %d programs a minute (window after %s s)\n",
        d, own, kids, own + kids, n * 60 / s, m
}'

# --- Start to window with 2,000 devices with logins, and a bare Qt window -----------------------------------
app=()
bare=()
for ((run = 0; run < RUNS; run++)); do
    fresh_home "$START_DEVICES"
    start_until_mapped "$EXE"
    app+=("$MAPPED")
    stop_program
    start_until_mapped "$BARE"
    bare+=("$MAPPED")
    stop_program
done
echo "app_bench: start to window with $START_DEVICES devices with logins: median $(printf '%s\n' "${app[@]}" | median) s" \
    "(target <= 2 s; runs ${app[*]}); peer: a bare Qt window $(printf '%s\n' "${bare[@]}" | median) s (runs ${bare[*]})"

# --- The first 20 s after the window with 2,000 offline devices, then SIGTERM ------------------------------------
# Clock ticks of the process's main thread alone.
main_ticks() { awk '{ print $14 + $15 }' "/proc/$1/task/$1/stat"; }
busy=()
quit=()
hz=$(getconf CLK_TCK)
for ((run = 0; run < RUNS; run++)); do
    fresh_home "$START_DEVICES"
    start_until_mapped "$EXE"
    if [[ $MAPPED == n/a ]]; then
        busy+=(n/a)
        quit+=(n/a)
        stop_program
        continue
    fi
    ticks0=$(main_ticks "$pid")
    sleep "$SETTLE_SECONDS"
    ticks1=$(main_ticks "$pid")
    busy+=("$(awk -v t=$((ticks1 - ticks0)) -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }')")
    start=$EPOCHREALTIME
    kill -TERM "$pid"
    while running "$pid" && awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { exit !(b - a < 60) }'; do
        sleep 0.01
    done
    quit+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')")
    stop_program
done
echo "app_bench: main-thread CPU in the first ${SETTLE_SECONDS} s after the window with $START_DEVICES offline devices:" \
    "median $(printf '%s\n' "${busy[@]}" | median) s (target <= 1 s; runs ${busy[*]}); SIGTERM then:" \
    "median $(printf '%s\n' "${quit[@]}" | median) s (target <= 0.5 s; runs ${quit[*]})"

# --- Start to window with a 3 MiB wide devices.json ----------------------------------------------------------
wide=()
for ((run = 0; run < RUNS; run++)); do
    fresh_home wide
    start_until_mapped "$EXE"
    wide+=("$MAPPED")
    stop_program
done
echo "app_bench: start to window with a $((WIDE_LIST_BYTES / 1024 / 1024)) MiB wide devices.json: median" \
    "$(printf '%s\n' "${wide[@]}" | median) s (runs ${wide[*]}; a run that shows no window within 120 s reads n/a)"
