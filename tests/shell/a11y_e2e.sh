#!/usr/bin/env bash
# The application as keyboard and screen-reader users meet it: the real application shell on a virtual
# 1366x768 screen with a window manager (openbox) and a tray host (trayer, when installed), its own session
# bus and accessibility bus, driven through AT-SPI, real key presses and pictures of the screen by
# a11y_driver.py. Everything runs in a network namespace of its own (loopback only), so the devices
# model's pings and probes never leave it.
#   a11y_e2e.sh <shell_driver> <Corvane.app> [scale] [main|placement|quit|left-behind] [ways]
#   a11y_e2e.sh <shell_driver> <Corvane.app> scale small WIDTHxHEIGHT "LANGUAGES"
# "placement" starts the application in Japanese several times, its window in the bottom-right corner, and
# opens the remote setup sheet again and again: it must always end up whole on the screen. "quit" starts it
# with a stand-in core once for each kind of sheet (and About) and each way of quitting in `ways` (SIGTERM
# and the tray menu's Quit unless told: "sigterm tray-quit ctrl-q session wm-close"), quits with it open,
# and checks that it stopped the core and ended through its own shutdown with status 0. "left-behind"
# starts it in English and in Russian while the status file names a gateway service that died without its
# own stop: the tray's panel opens whole on the screen the first time, and the release command's copy
# button is reached by keyboard. "small" runs on a screen of WIDTHxHEIGHT instead, with that service gone
# too, and walks the window, the tray's panel and the add sheet's refusal in each of LANGUAGES.
# shellcheck source-path=SCRIPTDIR
set -u

if [ "${1:-}" != "--inside" ]; then
    for tool in xvfb-run openbox dbus-run-session xdotool unshare /usr/libexec/at-spi-bus-launcher; do
        command -v "$tool" >/dev/null || {
            echo "skipped: needs $tool (scripts/bootstrap)"
            exit 77
        }
    done
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || {
        echo "skipped: needs python3-pyatspi (scripts/bootstrap)"
        exit 77
    }
    unshare --net -- true 2>/dev/null || {
        echo "skipped: cannot make a network namespace"
        exit 77
    }
    screen=1366x768
    [ "${4:-}" = small ] && screen="${5:-1024x600}"
    # A display, a session bus and a network namespace of this run's own.
    exec unshare --net -- /usr/bin/xvfb-run -a -s "-screen 0 ${screen}x24" \
        /usr/bin/dbus-run-session -- /bin/bash "$0" --inside "$@"
fi
shift
driver="$1"
bundle="$2"
scale="${3:-1}"
scenario="${4:-main}"
ways="${5:-sigterm tray-quit}"
languages="${6:-en}"
here="$(cd "$(dirname "$0")" && pwd)"

# shellcheck source=../support/checks.sh
source "$here/../support/checks.sh"
# After the FAIL line: the scale and what the application printed on standard error.
check_failure_details() {
    echo "scale: $scale"
    [ -f "${tmp:-}/err" ] && echo "application stderr: $(head -c 1500 "$tmp/err")"
    return 0
}

# shellcheck source=session_env.sh
source "$here/session_env.sh"
session_env_init cv-a11y
mkdir -p "$XDG_DATA_HOME/Corvane"
# Three computers: two with an SSH login (remote setup; Build's login is a long one), one without (the
# manual guide).
cat >"$XDG_DATA_HOME/Corvane/devices.json" <<'EOF'
[{"ip":"192.168.1.20","name":"Desk","user":"alice","enabled":true},
 {"ip":"192.168.1.21","name":"Build","user":"svc-build-administrator","enabled":true},
 {"ip":"192.168.1.31","name":"Pixel 8","user":"","enabled":true}]
EOF
if [ "$scenario" = placement ]; then
    mkdir -p "$XDG_CONFIG_HOME/Corvane"
    printf '[General]\napp.language=ja\n' >"$XDG_CONFIG_HOME/Corvane/Corvane.ini"
fi

# A LAN of this namespace's own: this computer at 192.168.1.10, and no way to the computers (a connection
# fails at once, so a remote setup stops at the credentials with an error). Two hosts stand in the
# neighbour table, so a scan finds them.
lan() {
    ip link add cv-lan0 type veth peer name cv-lan1 &&
        ip addr add 192.168.1.10/24 dev cv-lan0 &&
        ip link set cv-lan0 up &&
        ip link set cv-lan1 up &&
        ip route add unreachable 192.168.1.20/32 &&
        ip route add unreachable 192.168.1.21/32 &&
        ip neigh add 192.168.1.50 lladdr 02:00:00:00:00:50 dev cv-lan0 nud permanent &&
        ip neigh add 192.168.1.51 lladdr 02:00:00:00:00:51 dev cv-lan0 nud permanent
}
lan || fail_now "could not make the namespace's LAN"
mkdir -p "$HOME/.ssh"
ssh-keygen -q -t ed25519 -N '' -f "$HOME/.ssh/id_ed25519" || fail_now "no SSH key"

/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
pids+=("$launcher")
# The accessibility bus's daemon outlives its launcher when that is killed: it is ended with the rest.
if wait_until 10 pgrep -P "$launcher" >/dev/null; then
    while read -r bus; do pids+=("$bus"); done < <(pgrep -P "$launcher")
fi
openbox >/dev/null 2>&1 &
pids+=("$!")
if { [ "$scenario" = main ] || [ "$scenario" = left-behind ] || [ "$scenario" = small ]; } &&
    command -v trayer >/dev/null; then
    trayer --expand false >/dev/null 2>&1 &
    pids+=("$!")
fi

state="$tmp/state"
control="$tmp/control"
mkfifo "$control"
export A11Y_WORK="$tmp"
read -r width height < <(xdpyinfo 2>/dev/null | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
[ -n "${width:-}" ] || { width=1366; height=768; }

# run_application MODE [OPENS | WAY SHEET | LANGUAGE]: starts the application (with the driver's options in
# $driver_options), drives it as a11y_driver.py's MODE says, and ends it. Its exit status is in $app_status.
driver_options=()
run_application() {
    rm -f "$state"
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" \
        "$driver" --state "$state" --control "$control" --sandbox "$tmp/sandbox" --bundle "$bundle" \
        "${driver_options[@]}" >"$tmp/out" 2>"$tmp/err" </dev/null &
    local app=$!
    pids+=("$app")
    wait_until 20 grep -q "window=1" "$state" 2>/dev/null || fail_now "the window did not appear"
    if { [ "$1" = main ] || [ "$1" = left-behind ] || [ "$1" = small ]; } && command -v trayer >/dev/null; then
        wait_until 20 grep -q "tray=1" "$state" 2>/dev/null || fail_now "the tray icon did not appear"
    fi
    /usr/bin/python3 "$here/a11y_driver.py" "$state" "$control" "$width" "$height" "$scale" "$@" || fail_now "see the lines above"
    kill -TERM "$app" 2>/dev/null
    wait_until 10 eval "! kill -0 $app 2>/dev/null" || kill -KILL "$app" 2>/dev/null
    wait "$app"
    app_status=$?
}

# A status file as a gateway service leaves it when it is killed without its own stop: its mode, and the
# pid of a process that is gone.
service_left_behind() {
    local gone
    sleep 0 &
    gone=$!
    wait "$gone"
    mkdir -p "$tmp/sandbox/run"
    printf 'mode=blocked\npid=%s\nheartbeat=%s\nvpn_expected=1\napp_pid=%s\napp_uid=%s\n' \
        "$gone" "$(date +%s)" "$gone" "$(id -u)" >"$tmp/sandbox/run/status"
}

if [ "$scenario" = placement ]; then
    # The sheet went astray on the first opening after a start: 20 openings, each start's first among them.
    for start in $(seq 10); do
        run_application placement 2
        pass "start $start: the setup sheet stayed on the screen"
    done
elif [ "$scenario" = quit ]; then
    for way in $ways; do
        for kind in add removal guide setup about; do
            # The stand-in core in the gateway's control folder, afresh for each start.
            ctl="$XDG_RUNTIME_DIR/Corvane/ctl"
            rm -rf "$ctl"
            driver_options=(--ctl "$ctl")
            run_application quit "$way" "$kind" "$ctl"
            check "quit by $way with the $kind sheet open: exit status 0 ($app_status)" [ "$app_status" -eq 0 ]
        done
    done
elif [ "$scenario" = left-behind ]; then
    mkdir -p "$XDG_CONFIG_HOME/Corvane"
    for language in en ru; do
        printf '[General]\napp.language=%s\n' "$language" >"$XDG_CONFIG_HOME/Corvane/Corvane.ini"
        service_left_behind
        run_application left-behind "$language"
    done
elif [ "$scenario" = small ]; then
    service_left_behind
    run_application small "$languages"
else
    run_application main
fi
pass "a11y e2e (scale $scale, $scenario)"
finish
