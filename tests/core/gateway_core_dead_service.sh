#!/usr/bin/env bash
# A gateway service that dies without its own stop (SIGKILL: the out-of-memory killer, a kill -9), in
# namespaces this test creates and always removes: what it leaves per mode, which the app's words name
# (blocked devices stay blocked; on the VPN they go out through it alone; direct ones still go out), what
# releases it (a new service that takes over and stops, or the cleanup), and the This Computer page of a
# real window on Xvfb saying so while the real core's service lies dead. Run as root.
#   gateway_core_dead_service.sh [path to gateway-core.sh] [path to core_window_driver]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORE_SCRIPT=${1:-}
DRIVER=${2:-}
# shellcheck source=coretest.sh
source "$HERE/coretest.sh"
DRIVER_PID=
WRUN="$T/runw"
stop_driver() {
    [[ -n $DRIVER_PID ]] && kill "$DRIVER_PID" 2>/dev/null
    [[ -d $WRUN ]] && RUN=$WRUN core cleanup >/dev/null 2>&1
    return 0
}
TEARDOWN_HOOKS+=(stop_driver)

core_test_begin
lab_start_server
BASELINE=$(gw_snapshot)
same_as_baseline() { same_as "$BASELINE"; }
guard_rules() { "$IP" -n "$NS_GW" -4 rule show | grep -c ' lookup 17799$'; }
refusals6() { "$IP" -n "$NS_GW" -6 rule show | grep -c 'iif .* prohibit$'; }

# kill_service: SIGKILL, as the kernel's out-of-memory killer sends it; nothing of the service runs after.
kill_service() {
    kill -KILL "$SERVICE_PID"
    wait_until 5 service_gone "$SERVICE_PID"
}

# --- 1. What a killed service leaves, per mode, and what releases it ------------------------------------
write_clients $'192.168.77.10\n'
start_app
touch "$CTL/vpn-expected"
lab_vpn_down
start_core blocked
GUARDS=$(guard_rules)
REFUSALS6=$(refusals6)
kill_service
check "killed while blocked: its status still says blocked, with a pid that is gone" \
    eval 'status_is mode blocked && status_is pid "$SERVICE_PID" && service_gone "$SERVICE_PID"'
check "killed while blocked: the listed device gets nothing out" probe_fails "$NS_C1"
check "killed while blocked: the table, the guard ($GUARDS) and the IPv6 refusal ($REFUSALS6) stay" \
    eval 'table_present && ((GUARDS > 0 && REFUSALS6 > 0)) && [[ $(guard_rules) -eq $GUARDS && $(refusals6) -eq $REFUSALS6 ]]'
DEAD_PID=$SERVICE_PID
start_core blocked
check "turned on again: a new service takes over, the guard not doubled" \
    eval '[[ $SERVICE_PID != "$DEAD_PID" && $(guard_rules) -eq $GUARDS ]] && probe_fails "$NS_C1"'
check "the new service's stop releases everything, the dead one's work included" stop_core
check "after the new service's stop: everything as before the first launch" same_as_baseline

lab_vpn_up
start_core vpn
kill_service
check "killed on the VPN: the device still goes out through the VPN" probe_is "$NS_C1" "$PEER_VPN"
lab_vpn_down
check "killed on the VPN, then the VPN drops: the device gets nothing out" probe_fails "$NS_C1"
core cleanup >/dev/null 2>&1
check "the cleanup releases it: status off without a pid, everything as before" \
    eval 'status_is mode off && status_is pid "" && same_as_baseline'

rm -f "$CTL/vpn-expected"
start_core direct
kill_service
check "killed while direct: the device still goes out directly" probe_is "$NS_C1" "$PEER_DIRECT"
core cleanup >/dev/null 2>&1
check "the cleanup ends it: everything as before" eval 'status_is mode off && same_as_baseline'
[[ -n $APP_PID ]] && kill "$APP_PID" 2>/dev/null
APP_PID=

# --- 2. The page of the app's window while the real core's service lies dead ----------------------------
if [[ -z $DRIVER || ! -x $DRIVER ]] || ! command -v xvfb-run >/dev/null; then
    echo "# window case skipped: needs core_window_driver and xvfb-run (scripts/bootstrap)"
    core_test_end
    exit
fi
MODEL_BASE="$T/model"
mkdir -m 700 "$MODEL_BASE" "$MODEL_BASE/ctl"
printf '192.168.77.10\n' >"$MODEL_BASE/ctl/clients"
touch "$MODEL_BASE/ctl/vpn-expected"
wstatus() { RUN=$WRUN status_get "$1"; }
XDG_CONFIG_HOME="$T/xdg" XDG_DATA_HOME="$T/xdg-data" QT_QPA_PLATFORM=xcb \
    /usr/bin/timeout 200 /usr/bin/xvfb-run -a -s "-screen 0 1280x1000x24" "$DRIVER" \
    "$MODEL_BASE" "$WRUN" "$T/model.log" "$CORE_SCRIPT" \
    /usr/bin/env CORVANE_RUN_DIR="$WRUN" CORVANE_LOG="$T/model.log" "$IP" netns exec "$NS_GW" \
    >"$T/driver.out" 2>&1 &
DRIVER_PID=$!
if wait_until 60 test -e "$MODEL_BASE/routing"; then
    SERVICE_PID=$(wstatus pid)
    check "the app's gateway blocks the listed device" probe_fails "$NS_C1"
    GUARDS=$(guard_rules)
    kill_service
    check "its service killed: the device still gets nothing out" probe_fails "$NS_C1"
    touch "$MODEL_BASE/killed"
    if wait_until 30 test -e "$MODEL_BASE/again"; then
        check "turned on again from the app: a new service blocks in its place" \
            eval '[[ $(wstatus pid) != "$SERVICE_PID" && $(wstatus mode) == blocked && $(guard_rules) -eq $GUARDS ]]'
    fi
fi
touch "$MODEL_BASE/proceed"
wait "$DRIVER_PID"
driver_rc=$?
DRIVER_PID=
sed 's/^/       driver: /' "$T/driver.out"
check "the page says the devices stay blocked and what releases them, never a plain off" \
    grep -qx "page after the kill: The gateway service stopped unexpectedly and left its firewall in place: devices stay blocked. Turn the gateway on to take over again; quitting Corvane then releases them. Or release them now:" "$T/driver.out"
check "the command that releases them by hand is shown apart, to be copied" \
    grep -qx "command after the kill: sudo bash '$WRUN/gateway-core.sh' cleanup" "$T/driver.out"
check "its badge: stopped unexpectedly" grep -qx "badge after the kill: Stopped unexpectedly" "$T/driver.out"
check "turned on again, the page shows the blocked gateway" \
    grep -qx "page after turnOn again: VPN disconnected on this computer, so device internet is blocked to prevent bypassing VPN." "$T/driver.out"
check "turned off, the page says off, and nothing stays" \
    eval '[[ $driver_rc -eq 0 ]] && grep -qx "page after turnOff: Devices are not currently routing through this computer" "$T/driver.out" && same_as_baseline'

core_test_end
