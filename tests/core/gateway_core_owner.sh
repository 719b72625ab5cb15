#!/usr/bin/env bash
# One gateway per computer, with the real kernel. User A's app (a process of `nobody`, with its own
# control folder) runs the core; user B (root here, the test's other control folder) tries to turn it on,
# from the command line and through B's gateway model. B is refused with a clear message, A's client keeps
# its route throughout (packets counted upstream), and A's stop is still honoured. A launch by the same
# user (an app restarted after a crash) replaces the service as before. Run as root.
#   gateway_core_owner.sh [path to gateway-core.sh] [path to core_owner_driver]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORE_SCRIPT=${1:-}
OWNER_DRIVER=${2:-}
# shellcheck source=coretest.sh
source "$HERE/coretest.sh"

USER_A=$(id -u nobody)
GROUP_A=$(id -g nobody)
CTL_A="$T/ctl-a"
APPS_A=()
DRIVER_PID=

stop_owner_helpers() {
    local pid
    lab_stream_stop
    [[ -n $DRIVER_PID ]] && kill "$DRIVER_PID" 2>/dev/null
    for pid in "${APPS_A[@]}"; do
        kill -KILL "$pid" 2>/dev/null
    done
}
TEARDOWN_HOOKS+=(stop_owner_helpers)

same_as_baseline() { same_as "$BASELINE"; }

runs_as_a() {
    [[ $(awk '$1 == "Uid:" { print $2 }' "/proc/$1/status" 2>/dev/null) == "$USER_A" ]]
}

# A's app: a process of nobody; A_PID is its pid once it runs as nobody.
start_app_a() {
    setpriv --reuid="$USER_A" --regid="$GROUP_A" --clear-groups /bin/sleep 100000 &
    A_PID=$!
    APPS_A+=("$A_PID")
    wait_until 5 runs_as_a "$A_PID" || fail "app A did not come up as nobody"
}

# The files of A's control folder are A's, as its app writes them.
write_clients_a() {
    printf '%s' "$1" >"$CTL_A/.clients.tmp"
    chown "$USER_A" "$CTL_A/.clients.tmp"
    mv -f "$CTL_A/.clients.tmp" "$CTL_A/clients"
}

launch_for() {
    LAUNCH_OUTPUT=$(core launch "$1" "$2" 2>&1)
    LAUNCH_RC=$?
}

service_of_a_runs() {
    status_is pid "$SERVICE_A" && status_is app_pid "$A_PID" && ! service_gone "$SERVICE_A"
}

driver_says() { grep -qxF -- "$1" "$T/driver.out"; }
heartbeat_after() { (($(status_get heartbeat) > $1)); }
a_routes() { status_is app_pid "$A_PID" && status_is mode direct; }

# ------------------------------------------------------------------------------------------------------
core_test_begin
lab_start_server || exit 1
BASELINE=$(gw_snapshot)
mkdir -m 700 "$CTL_A"
chown "$USER_A" "$CTL_A"
write_clients_a $'192.168.77.10\n'
start_app
start_app_a

# --- A turns the gateway on: the status names A's app ----------------------------------------------------
launch_for "$A_PID" "$CTL_A"
check "A's launch returns 0 (output: $LAUNCH_OUTPUT)" eval '[[ $LAUNCH_RC -eq 0 ]]'
check "A's core routes" wait_until 15 status_is mode direct
SERVICE_A=$(status_get pid)
check "the status names A's app: its pid and uid" eval 'status_is app_pid "$A_PID" && status_is app_uid "$USER_A"'
check "A's client goes out" probe_is "$NS_C1" "$PEER_DIRECT"

# --- B tries, while A's client sends a steady stream -----------------------------------------------------
stream0=$(lab_counter stream)
lab_stream_start "$NS_C1" 4000
check "A's stream flows" wait_until 5 eval '(( $(lab_counter stream) > stream0 + 100 ))'

launch_for "$APP_PID" "$CTL"
check "B's launch is refused with status 75 (output: $LAUNCH_OUTPUT)" eval '[[ $LAUNCH_RC -eq 75 ]]'
check "the refusal says why" eval '[[ $LAUNCH_OUTPUT == *"on for another user (uid $USER_A)"* ]]'
check "the refusal is logged" grep -q "launch refused: the gateway serves app $A_PID of uid $USER_A" "$LOGF"
check "A's service and status are untouched" service_of_a_runs

if [[ -n $OWNER_DRIVER && -x $OWNER_DRIVER ]]; then
    mkdir -m 700 "$T/model-b"
    # The stand-in prompt runs B's launch command as root inside the gateway namespace.
    XDG_CONFIG_HOME="$T/xdg" /usr/bin/timeout 120 "$OWNER_DRIVER" "$T/model-b" "$RUN" "$LOGF" "$CORE_SCRIPT" \
        /usr/bin/env CORVANE_RUN_DIR="$RUN" CORVANE_LOG="$LOGF" "$IP" netns exec "$NS_GW" \
        >"$T/driver.out" 2>&1 &
    DRIVER_PID=$!
    wait "$DRIVER_PID"
    driver_rc=$?
    DRIVER_PID=
    sed 's/^/       driver: /' "$T/driver.out"
    check "B's app ran to its end" eval '[[ $driver_rc -eq 0 ]]'
    check "B's window shows another user's gateway, its own as off" eval \
        'driver_says "before phase: off" && driver_says "before other user'\''s gateway: on" &&
         driver_says "before core running for this app: no" && driver_says "before egress: "'
    check "B's subtitle names another user's gateway" \
        grep -qF "before subtitle: Another user's Corvane gateway is on this computer." "$T/driver.out"
    check "B's Turn On is refused by the core with a clear message" eval \
        'driver_says "prompt code: 75" && driver_says "after turnOn phase: off" &&
         grep -qF "after turnOn message: Could not turn on Corvane: another user'\''s gateway is on this computer." "$T/driver.out"'
    check "B's Turn Off leaves A's gateway shown as another user's" driver_says "after turnOff other user's gateway: on"
    check "A's service and status are untouched by B's app" service_of_a_runs
else
    echo "# B's gateway model skipped: no driver given"
fi

# At least two seconds of the stream, also when B's attempts were quick.
wait_until 30 eval '(( $(lab_counter stream) > stream0 + 8000 ))'
lab_stream_stop
arrived=$(($(lab_counter stream) - stream0))
lost=$((STREAM_SENT - arrived))
check "A's client kept its route throughout B's attempts: $arrived of $STREAM_SENT packets arrived" \
    eval '(( STREAM_SENT > 8000 && lost * 100 <= STREAM_SENT ))'
check "A's client still goes out" probe_is "$NS_C1" "$PEER_DIRECT"

# --- A's stop is honoured ----------------------------------------------------------------------------------
touch "$CTL_A/stop"
chown "$USER_A" "$CTL_A/stop"
check "A's stop: mode off within 10 s" wait_until 10 status_is mode off
check "A's service has exited" wait_until 5 service_gone "$SERVICE_A"
check "everything as before A's launch" same_as_baseline
rm -f "$CTL_A/stop"

# --- B may start once A's gateway is off; a gone app holds nothing -----------------------------------------
launch_for "$APP_PID" "$CTL"
check "with A's gateway off, B's launch returns 0" eval '[[ $LAUNCH_RC -eq 0 ]] && wait_until 15 status_is mode direct'
SERVICE_B=$(status_get pid)
check "the status names B's app" eval 'status_is app_pid "$APP_PID" && status_is app_uid 0'
# B's service cannot answer (stopped) when B's app ends: A's launch finds a service whose app is gone.
kill -STOP "$SERVICE_B"
kill "$APP_PID"
wait "$APP_PID" 2>/dev/null
launch_for "$A_PID" "$CTL_A"
kill -CONT "$SERVICE_B" 2>/dev/null
check "a service whose app is gone is replaced by another user's launch" \
    eval '[[ $LAUNCH_RC -eq 0 ]] && wait_until 15 status_is app_pid "$A_PID" && wait_until 10 service_gone "$SERVICE_B"'
SERVICE_A=$(status_get pid)
check "A's client goes out through A's new core" probe_becomes "$NS_C1" "$PEER_DIRECT" 4

# --- The same user replaces its own service: an app restarted while the old one still runs, or after a crash
OLD_A=$A_PID
start_app_a
launch_for "$A_PID" "$CTL_A"
check "the same user's second app replaces the service (output: $LAUNCH_OUTPUT)" \
    eval '[[ $LAUNCH_RC -eq 0 ]] && wait_until 15 status_is app_pid "$A_PID" && wait_until 10 service_gone "$SERVICE_A"'
SERVICE_A=$(status_get pid)
kill -KILL "$OLD_A"
wait "$OLD_A" 2>/dev/null
hb=$(status_get heartbeat)
check "the old app's end leaves the new service running" \
    eval 'wait_until 10 heartbeat_after "$hb" && service_of_a_runs'
check "A's client goes out through the replaced core" probe_becomes "$NS_C1" "$PEER_DIRECT" 4
kill -KILL "$A_PID"
start_app_a
launch_for "$A_PID" "$CTL_A"
check "a restart right after a crash starts the gateway again" \
    eval '[[ $LAUNCH_RC -eq 0 ]] && wait_until 15 a_routes'
SERVICE_A=$(status_get pid)
check "A's client goes out after the restart" probe_becomes "$NS_C1" "$PEER_DIRECT" 4
kill -KILL "$A_PID"
check "the restarted app's end stops the core" wait_until 10 eval 'status_is mode off && service_gone "$SERVICE_A"'
check "everything as before the first launch" same_as_baseline

core_test_end
