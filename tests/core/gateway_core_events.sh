#!/usr/bin/env bash
# The core sleeps on events (ip and nft monitors) instead of reading the system on a timer. Counting
# packets upstream shows that it still fails closed: a VPN that drops blocks the stream, a flushed ruleset
# is loaded again and nothing leaks once it is back, and a core whose monitors died keeps following the
# system on its own. The monitors end with the service, also when it is killed. In network namespaces
# this test creates and always removes. Run as root.
#   gateway_core_events.sh [path to gateway-core.sh]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORE_SCRIPT=${1:-}
# shellcheck source=coretest.sh
source "$HERE/coretest.sh"

TEARDOWN_HOOKS+=(lab_stream_stop)

# Packets of the client stream that arrived upstream, translated or not.
arrived() { echo $(($(lab_counter stream) + $(lab_untranslated))); }

# Nothing of the running stream arrives upstream for a second.
stream_held() {
    local before
    sleep 0.2 # packets already on their way
    before=$(arrived)
    sleep 1
    [[ $(arrived) -eq $before ]]
}

stream_flows() {
    local before
    before=$(arrived)
    sleep 1
    (($(arrived) > before + 1000))
}

table_present() { in_ns "$NS_GW" "$NFT" list tables ip | grep -qx "table ip corvane"; }

# The processes of the gateway namespace other than the service: its event monitors.
monitors() {
    local pid
    for pid in $("$IP" netns pids "$NS_GW"); do
        [[ $pid == "$SERVICE_PID" ]] && continue
        tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -E ' monitor' && echo "pid $pid"
    done
}
no_monitors() { [[ -z $(monitors) ]]; }

core_test_begin
lab_start_server || exit 1
start_app
BASELINE=$(gw_snapshot)

write_clients $'192.168.77.10\n'
touch "$CTL/vpn-expected"
lab_vpn_up
start_core vpn
check "the service runs its event monitors" eval '[[ -n $(monitors) ]]'
lab_stream_start "$NS_C1"
check "vpn: the stream arrives" stream_flows

# --- Events: the VPN drops, the ruleset is flushed -------------------------------------------------------
lab_vpn_down
check "the VPN drops: blocked" wait_until 4 status_is mode blocked
check "blocked: nothing of the stream arrives" stream_held

in_ns "$NS_GW" "$NFT" flush ruleset
check "a flushed ruleset is loaded again" wait_until 4 table_present
check "the reload is logged" grep -q "is gone; loading it again" "$LOGF"
check "once it is back nothing of the stream arrives" stream_held
check "still blocked" status_is mode blocked

lab_vpn_up
check "the VPN is back: vpn" wait_until 4 status_is mode vpn
check "vpn: the stream arrives again" stream_flows

# --- Without its monitors the core follows the system all the same -------------------------------------------
for pid in $(monitors | sed -n 's/^pid //p'); do
    kill -KILL "$pid" 2>/dev/null
done
check "the monitors' end is logged" wait_until 4 grep -q "event monitors ended" "$LOGF"
lab_vpn_down
check "without monitors, the VPN drops: blocked" wait_until 4 status_is mode blocked
check "without monitors, blocked: nothing of the stream arrives" stream_held
check "the service kept running" eval '[[ $(status_get pid) == "$SERVICE_PID" ]] && ! service_gone "$SERVICE_PID"'
check "stop" stop_core
check "everything as before launch" same_as "$BASELINE"

# --- The monitors end with the service, also when it is killed ---------------------------------------------
lab_vpn_up
start_core vpn
check "a new service runs its monitors" wait_until 4 eval '[[ -n $(monitors) ]]'
check "stop" stop_core
check "the monitors ended with the stopped service" wait_until 4 no_monitors
start_core vpn
kill -KILL "$SERVICE_PID"
check "the monitors ended with the killed service" wait_until 4 no_monitors
lab_stream_stop
core cleanup >/dev/null 2>&1
check "cleanup after the killed service leaves everything as before launch" same_as "$BASELINE"

core_test_end
