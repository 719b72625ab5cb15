#!/usr/bin/env bash
# The application shell on a virtual display (run under xvfb-run): what closing the window does with and
# without a tray host, the quit sequence from the tray menu and SIGTERM against a stand-in core, and one
# instance per user's data folder, whatever the start's runtime folder.
#   shell_e2e.sh <scenario> <shell_driver> <Corvane>
# shellcheck source-path=SCRIPTDIR
set -u
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
# shellcheck source=e2e_steps.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_steps.sh"
scenario="$1"
driver="$2"
exe="$3"

# shellcheck source=session_env.sh
source "$(dirname "$0")/session_env.sh"
session_env_init cv-shell-e2e
unset DBUS_SESSION_BUS_ADDRESS
ctl="$XDG_RUNTIME_DIR/Corvane/ctl"
state="$tmp/state"
control="$tmp/control"
mkfifo "$control"
driver_pid=
# A prefix for the driver's command line (an environment of its own).
driver_env=()

# After each FAIL line: the driver's last state and what it printed on standard error.
check_failure_details() {
    [ -f "$state" ] && echo "last state: $(cat "$state")"
    [ -f "$tmp/err" ] && echo "stderr: $(head -c 1500 "$tmp/err")"
    return 0
}

driver_gone() {
    ! kill -0 "$driver_pid" 2>/dev/null
}

state_has() {
    grep -q -- "$1" "$state" 2>/dev/null
}

# The application must not see the machine's networks: the devices model pings and scans its LAN.
start_driver() {
    rm -f "$state"
    "${driver_env[@]}" unshare --net -- "$driver" --state "$state" --control "$control" --sandbox "$tmp/sandbox" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null &
    driver_pid=$!
    pids+=("$driver_pid")
    wait_until 20 state_has "window=1" || fail_now "the window did not appear"
}

send() {
    echo "$1" >"$control"
}

# start_tray_host [tint]: a tray host; with a tint (0xRRGGBB) its panel is that colour.
start_tray_host() {
    if [ -n "${1:-}" ]; then
        trayer --expand false --transparent true --alpha 0 --tint "$1" --height 32 >/dev/null 2>&1 &
    else
        trayer --expand false >/dev/null 2>&1 &
    fi
    pids+=("$!")
}

# The tray icon as it is on the screen: sets $bg, $peak (lightness 0..255) and $contrast.
probe_icon() {
    rm -f "$tmp/icon"
    send "probe-icon $tmp/icon"
    wait_until 5 test -s "$tmp/icon" || return 1
    read -r bg peak contrast < <(sed 's/[a-z]*=//g' "$tmp/icon")
}

# ink_reads <light|dark> <ratio>: the icon's mark stands out in that ink by at least the ratio.
ink_reads() {
    probe_icon || return 1
    if [ "$1" = light ]; then [ "$peak" -gt "$bg" ] || return 1; else [ "$peak" -lt "$bg" ] || return 1; fi
    awk -v c="$contrast" -v r="$2" 'BEGIN { exit !(c + 0 >= r + 0) }'
}

# Waits up to $1 seconds for the driver to end; its exit status is in $driver_rc.
wait_driver_exit() {
    wait_until "$1" driver_gone || return 1
    wait "$driver_pid"
    driver_rc=$?
    return 0
}

# The process lives on for a while (something that must not happen is given time to happen).
stays_alive() {
    sleep 1.5
    kill -0 "$driver_pid" 2>/dev/null
}

# setting <key> <true|false>: a stored setting the application reads at start.
setting() {
    local ini="$XDG_CONFIG_HOME/Corvane/Corvane.ini"
    mkdir -p "$XDG_CONFIG_HOME/Corvane"
    [ -e "$ini" ] || printf '[General]\n' >"$ini"
    printf '%s=%s\n' "$1" "$2" >>"$ini"
}

quits_with_zero() {
    wait_driver_exit "$1" || fail_now "still running $1 s after $2"
    [ "$driver_rc" -eq 0 ] || fail_now "exit status $driver_rc after $2"
}

close_window() {
    send close
    wait_until 10 state_has "window=0" || fail_now "the window did not close"
}

# Starts the real program again: it must hand over to the running instance, exit 0, and that instance
# must show its window (hidden in the tray before).
start_again_hands_over() {
    wait_until 20 state_has "tray=1" || fail_now "the tray icon did not appear"
    close_window
    timeout 20 unshare --net -- "$exe" >"$tmp/again.out" 2>"$tmp/again.err" </dev/null
    local rc=$?
    [ "$rc" -eq 0 ] || fail_now "starting again ended with $rc: $(head -c 400 "$tmp/again.err")"
    wait_until 10 state_has "window=1" || fail_now "the running instance did not show its window"
}

# The sandbox's status names a core (this script) that serves another user's app (a process of this
# script's), until other_users_gateway_gone ends that app.
other_users_gateway_on() {
    sleep 100000 &
    other_app=$!
    pids+=("$other_app")
    mkdir -p "$tmp/sandbox/run"
    printf 'mode=direct\npid=%s\nheartbeat=%s\napp_pid=%s\napp_uid=65534\n' "$$" "$(date +%s)" "$other_app" \
        >"$tmp/sandbox/run/status.tmp"
    mv -f "$tmp/sandbox/run/status.tmp" "$tmp/sandbox/run/status"
}

other_users_gateway_gone() {
    kill "$other_app"
    wait "$other_app" 2>/dev/null
}

# Clicks the middle of the tray icon, where the driver says it is.
click_icon() {
    local geometry
    geometry=$(grep -o 'icon=[0-9-]*,[0-9-]*,[0-9]*,[0-9]*' "$state") || fail_now "no icon place in the state"
    click_rect "${geometry#icon=}" || fail_now "the icon has no place on screen"
}

case "$scenario" in
keep-in-tray)
    start_tray_host
    start_driver
    wait_until 20 state_has "tray=1" || fail_now "the tray icon did not appear"
    # The icon follows the setting at once, both ways.
    send keep=0
    wait_until 10 state_has "tray=0 host=1 keep=0" || fail_now "turning the setting off left the icon"
    grep -q 'keepInMenuBar=false' "$XDG_CONFIG_HOME/Corvane/Corvane.ini" || fail_now "the setting was not stored"
    send keep=1
    wait_until 10 state_has "tray=1 host=1 keep=1" || fail_now "turning the setting on did not bring the icon back"
    close_window
    stays_alive || fail_now "closing the window with the icon in the tray ended the application"
    state_has "tray=1" || fail_now "the tray icon went away with the window"
    send tray-open
    wait_until 10 state_has "window=1" || fail_now "Open in the tray menu did not bring the window back"
    close_window
    send keep=0
    wait_until 10 state_has "window=1 tray=0" || fail_now "removing the icon left the window hidden"
    ;;
keep-off)
    setting keepInMenuBar false
    start_tray_host
    start_driver
    wait_until 20 state_has "host=1" || fail_now "the tray host did not come up"
    state_has "tray=0" || fail_now "the icon is in the tray although the setting is off"
    send close
    quits_with_zero 8 "closing the window"
    ;;
no-host)
    start_driver
    state_has "host=0" || fail_now "a tray host is there without one being started"
    send close
    quits_with_zero 8 "closing the window"
    ;;
host-appears)
    # The tray host is looked for again when the window closes.
    start_driver
    start_tray_host
    wait_until 20 state_has "tray=1" || fail_now "the icon did not appear once a tray host came up"
    close_window
    stays_alive || fail_now "closing the window ended the application although the tray shows the icon"
    ;;
tray-quit | sigterm | session-end | ctrl-q | panel-quit)
    start_tray_host
    start_driver --ctl "$ctl"
    wait_until 20 state_has "tray=1" || fail_now "the tray icon did not appear"
    [ ! -e "$ctl/stop" ] || fail_now "a stop request exists before the quit"
    case "$scenario" in
    tray-quit | session-end | ctrl-q) send "$scenario" ;;
    sigterm) kill -TERM "$driver_pid" ;;
    panel-quit)
        # The window is raised and activated once more just after start, and a popup gives way to that:
        # the panel opens once the window is the active one.
        wait_until 20 state_has "active=1" || fail_now "the window did not become the active one"
        click_icon
        wait_until 10 state_has "panel=1" || fail_now "clicking the icon did not open the panel"
        send panel-quit
        ;;
    esac
    quits_with_zero 8 "$scenario"
    [ -e "$ctl/stop" ] || fail_now "the application ended without asking the core to stop"
    grep -q '^mode=off' "$ctl/status" || fail_now "the core was still running when the application ended"
    ;;
second-instance)
    start_tray_host
    start_driver
    start_again_hands_over
    ;;
second-instance-other-runtime)
    # The running app has no runtime folder: its control folder, where its core runs, is the data
    # folder's. A start of the same user's app with a runtime folder hands over to it all the same, and
    # leaves that control folder where it is.
    data_ctl="$XDG_DATA_HOME/Corvane/ctl"
    export TMPDIR="$tmp"
    start_tray_host
    driver_env=(env -u XDG_RUNTIME_DIR)
    start_driver --ctl "$data_ctl"
    driver_env=()
    start_again_hands_over
    [ -e "$data_ctl/status" ] || fail_now "the running app's control folder was removed"
    grep -q '^mode=vpn' "$data_ctl/status" || fail_now "the running app's core is no longer running"
    ;;
stale-lock)
    start_tray_host
    start_driver
    kill -KILL "$driver_pid"
    wait "$driver_pid" 2>/dev/null
    if [ ! -e "$XDG_DATA_HOME/Corvane/corvane.lock" ] || ! compgen -G "$XDG_RUNTIME_DIR/corvane-*.sock" >/dev/null; then
        fail_now "the killed instance left no lock and socket behind to test with"
    fi
    start_driver
    stays_alive || fail_now "the start after a killed instance did not stay up"
    # It holds the instance now: a further start hands over to it.
    start_again_hands_over
    ;;
tray-panel)
    # A left click on the icon opens the panel next to it; clicking the icon again or anywhere else
    # closes it; its Open button brings the hidden window back.
    start_tray_host
    start_driver
    wait_until 20 state_has "tray=1" || fail_now "the tray icon did not appear"
    close_window
    click_icon
    wait_until 10 state_has "panel=1 near=1" || fail_now "clicking the icon did not open the panel at the icon"
    click_icon
    wait_until 10 state_has "panel=0" || fail_now "clicking the icon again did not close the panel"
    sleep 1
    state_has "panel=0" || fail_now "the click that closed the panel opened it again"
    click_icon
    wait_until 10 state_has "panel=1" || fail_now "the panel did not open again"
    xdotool mousemove 200 200 click 1
    wait_until 10 state_has "panel=0" || fail_now "a click outside did not close the panel"
    click_icon
    wait_until 10 state_has "panel=1" || fail_now "the panel did not open for Open"
    send panel-open
    wait_until 10 state_has "window=1 .*panel=0" || fail_now "Open in the panel did not bring the window back"
    ;;
tray-ink-*)
    # The mark's ink follows the panel, not the window: light on a panel that says nothing of itself
    # (panels are mostly dark), dark once the host says it draws its icons dark (a light panel). A routing
    # gateway's mark (full ink) reads at 4.5:1 at least; the faint "off" mark still at 3:1.
    panel="${scenario#tray-ink-}"
    mark="${panel#*-}"
    panel="${panel%-*}"
    if [ "$mark" = on ]; then
        mkdir -p "$XDG_DATA_HOME/Corvane"
        printf '[{"ip":"192.168.1.20","name":"Desk","user":"","enabled":true}]\n' >"$XDG_DATA_HOME/Corvane/devices.json"
        args=(--ctl "$ctl")
        ratio=4.5
    else
        args=()
        ratio=3
    fi
    if [ "$panel" = dark ]; then
        start_tray_host 0x202020
        ink=light
    else
        start_tray_host 0xF6F5F4
        ink=dark
    fi
    start_driver "${args[@]}"
    wait_until 20 state_has "tray=1" || fail_now "the tray icon did not appear"
    if [ "$panel" = light ]; then
        # Before the host describes its panel the mark is light (and hard to see on this light panel).
        wait_until 10 ink_reads light 1 || fail_now "the mark is not light before the host described its panel"
        send "tray-colors 11822 13364 13878"
    fi
    wait_until 10 ink_reads "$ink" "$ratio" ||
        fail_now "the mark does not read in $ink ink on the $panel panel (bg=$bg peak=$peak contrast=$contrast, wanted $ratio)"
    ;;
auto-start)
    # With "start on launch" on, the gateway is turned on right after the window appears.
    setting autoStart true
    start_driver
    wait_until 10 test -e "$tmp/sandbox/asked" || fail_now "the gateway was not turned on at start"
    ;;
auto-start-after-other-user)
    # Another user's gateway is on when the application starts: "start on launch" waits until it has gone,
    # then turns this user's gateway on once (here the prompt declines, so it stays off), and never again.
    setting autoStart true
    other_users_gateway_on
    start_driver
    stays_alive || fail_now "the application did not stay up"
    [ ! -e "$tmp/sandbox/asked" ] || fail_now "the gateway was turned on while another user's gateway was on"
    other_users_gateway_gone
    wait_until 10 test -e "$tmp/sandbox/asked" || fail_now "the gateway was not turned on once the other user's gateway had gone"
    other_users_gateway_on
    sleep 2
    other_users_gateway_gone
    sleep 2
    [ "$(wc -l <"$tmp/sandbox/asked")" -eq 1 ] || fail_now "the gateway was turned on more than once"
    ;;
no-auto-start)
    start_driver
    stays_alive || fail_now "the application did not stay up"
    [ ! -e "$tmp/sandbox/asked" ] || fail_now "the gateway was turned on at start although the setting is off"
    ;;
*)
    fail_now "unknown scenario"
    ;;
esac

# Scenarios that leave the application running end it through SIGTERM: it must still quit cleanly.
if kill -0 "$driver_pid" 2>/dev/null; then
    kill -TERM "$driver_pid"
    quits_with_zero 8 "SIGTERM"
fi
pass "shell e2e $scenario"
finish
