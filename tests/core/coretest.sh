# shellcheck shell=bash
# What every namespace test of the core shares: the lab, a private folder with the run directory, the
# control directory and the log, running the core inside the gateway namespace, checks and waits, and a
# teardown that stops the core and removes the lab even when a test fails. Sourced after setting
# CORE_SCRIPT; call core_test_begin first and core_test_end last.

if [[ $(id -u) -ne 0 ]]; then
    echo "${0##*/}: needs root (network namespaces)" >&2
    exit 1
fi

CORETEST_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORE_SCRIPT=$(readlink -f "${CORE_SCRIPT:-$CORETEST_HERE/../../resources/gateway-core.sh}")
LAB_ID=${LAB_ID:-$$}
# shellcheck source=netlab.sh
source "$CORETEST_HERE/netlab.sh"
# shellcheck source=../support/checks.sh
source "$CORETEST_HERE/../support/checks.sh"

T=$(mktemp -d /tmp/corvane-core-test.XXXXXX)
RUN="$T/run"
CTL="$T/ctl"
LOGF="$T/corvane.log"
APP_PID=
TEARDOWN_HOOKS=()

core_teardown() {
    set +e
    local hook
    for hook in "${TEARDOWN_HOOKS[@]}"; do
        "$hook"
    done
    core cleanup >/dev/null 2>&1
    [[ -n $APP_PID ]] && kill "$APP_PID" 2>/dev/null
    lab_down
    rm -rf "$T"
}

core_test_begin() {
    trap core_teardown EXIT
    trap 'exit 130' INT TERM
    echo "# lab $LAB_PREFIX, core $CORE_SCRIPT"
    lab_up || exit 1
    mkdir -m 700 "$CTL"
    mkdir -m 755 "$RUN"
    place_reader
    in_ns "$NS_GW" /usr/sbin/sysctl -q -w net.ipv4.ip_forward=0
}

# The build's event reader (CORVANE_EVENT_READER, set by ctest) in the run folder, where the launch
# command puts its checked copy before each launch.
place_reader() {
    [[ -n ${CORVANE_EVENT_READER-} ]] || return 0
    [[ -d $RUN ]] || mkdir -m 755 "$RUN"
    install -m 755 "$CORVANE_EVENT_READER" "$RUN/gateway-events"
}

core_test_end() {
    finish
}

core() {
    in_ns "$NS_GW" /usr/bin/env CORVANE_RUN_DIR="$RUN" CORVANE_LOG="$LOGF" /bin/bash "$CORE_SCRIPT" "$@"
}

# After each FAIL line: the core's status file.
check_failure_details() {
    [[ -f $RUN/status ]] && cut -c1-160 "$RUN/status" | sed 's/^/status: /'
    return 0
}

# The status value of KEY (the last line wins, as the app reads it).
status_is() { [[ $(status_get "$1") == "$2" ]]; }
status_has() { [[ " $(status_get "$1") " == *" $2 "* ]]; }
status_lacks() { ! status_has "$1" "$2"; }

# wait_until SECONDS COMMAND...: polls every 0.1 s; WAITED holds the seconds it took.
wait_until() {
    local limit=$1 start=$EPOCHREALTIME now
    shift
    while true; do
        if "$@"; then
            now=$EPOCHREALTIME
            WAITED=$(awk -v a="$start" -v b="$now" 'BEGIN { printf "%.1f", b - a }')
            return 0
        fi
        now=$EPOCHREALTIME
        if awk -v a="$start" -v b="$now" -v l="$limit" 'BEGIN { exit !(b - a > l) }'; then
            WAITED=$limit
            return 1
        fi
        sleep 0.1
    done
}

write_clients() {
    printf '%s' "$1" >"$CTL/.clients.tmp"
    mv -f "$CTL/.clients.tmp" "$CTL/clients"
}

probe_is() { [[ $(lab_probe "$1") == "peer $2" ]]; }
probe_fails() { [[ -z $(lab_probe "$1") ]]; }

# Retries a probe until it gets through (a new policy may land between two loops of the core).
probe_becomes() {
    local ns=$1 peer=$2 limit=$3
    PROBE_TIMEOUT=1 wait_until "$limit" probe_is "$ns" "$peer"
}

service_gone() {
    local pid=$1
    [[ -n $pid ]] || return 0
    [[ ! -e /proc/$pid ]] || [[ $(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) == Z ]]
}

# A stand-in for the app: a process of the test whose pid the core watches.
start_app() {
    sleep 100000 &
    APP_PID=$!
}

# Launches the core for APP_PID and CTL; LAUNCH_OUTPUT and LAUNCH_RC hold what it said.
launch_core() {
    place_reader
    LAUNCH_OUTPUT=$(core launch "$APP_PID" "$CTL" 2>&1)
    LAUNCH_RC=$?
    [[ $LAUNCH_OUTPUT != *"cannot access"* ]] || fail "launch output has no error lines: $LAUNCH_OUTPUT"
}

# Launches and waits for MODE; fails the test when it does not come within 15 s.
start_core() {
    local mode=$1
    rm -f "$CTL/stop"
    launch_core
    check "launch returns 0 and the core reaches mode $mode" \
        eval '[[ $LAUNCH_RC -eq 0 ]] && wait_until 15 status_is mode "$mode"'
    SERVICE_PID=$(status_get pid)
}

# Asks the core to stop through the control directory, as the app does, and waits until it is gone.
stop_core() {
    touch "$CTL/stop"
    wait_until 10 status_is mode off && wait_until 5 service_gone "$SERVICE_PID"
    local rc=$?
    rm -f "$CTL/stop"
    return $rc
}

# What the core may touch in the gateway namespace; must be the same before launch and after stop.
gw_snapshot() {
    in_ns "$NS_GW" "$NFT" list ruleset
    "$IP" -n "$NS_GW" -4 rule show
    "$IP" -n "$NS_GW" -N -4 rule show
    "$IP" -n "$NS_GW" -6 rule show
    in_ns "$NS_GW" /usr/sbin/sysctl -a 2>/dev/null |
        grep -E '^net\.ipv4\.(ip_forward|conf\..*\.(forwarding|accept_redirects|send_redirects)) |^net\.ipv6\.conf\..*\.forwarding '
    "$IP" -n "$NS_GW" -N -4 route show table all | grep -E ' table 17[7-9][0-9]{2}( |$)'
    return 0
}

same_as() {
    local before=$1 now
    now=$(gw_snapshot)
    if [[ $now == "$before" ]]; then
        return 0
    fi
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$now") | sed 's/^/       /'
    return 1
}

# --- Packets and processes of the gateway ----------------------------------------------------------------

uplink() { lab_counter uplink; }

# wait_settled COMMAND...: waits (at most 5 s) until what COMMAND prints is the same twice a tenth of a
# second apart: the packets that were on their way have arrived.
wait_settled() {
    local last now i
    last=$("$@")
    for ((i = 0; i < 50; i++)); do
        sleep 0.1
        now=$("$@")
        [[ $now == "$last" ]] && return 0
        last=$now
    done
    return 1
}

# Stream packets that reached the upstream host through the uplink while COMMAND... ran (and until the
# count settles, for packets on their way); printed, also when the command fails.
UPLINK_LEAK=0
leak_during() {
    local before
    before=$(uplink)
    "$@"
    wait_settled uplink
    UPLINK_LEAK=$(($(uplink) - before))
}

# Our table alone: listing every table costs seconds while another has a set of 100,000 elements.
table_present() { in_ns "$NS_GW" "$NFT" list table ip corvane >/dev/null 2>&1; }

# The ruleset flushed three times by another program (a firewall reloaded), each time once our table is
# back from the last.
three_flushes() {
    local i
    for ((i = 0; i < 3; i++)); do
        in_ns "$NS_GW" "$NFT" flush ruleset
        wait_until 4 table_present
    done
}
forward_chain_present() { in_ns "$NS_GW" "$NFT" list chain ip corvane forward >/dev/null 2>&1; }

# The pid of a process of the gateway namespace whose command line starts with WORDS.
gw_process() {
    local pid
    for pid in $("$IP" netns pids "$NS_GW"); do
        [[ $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") == "$1 "* ]] && echo "$pid"
    done
}
services() { gw_process "bash $CORE_SCRIPT service" | wc -l; }
reader() { gw_process "$RUN/gateway-events"; }
monitors() { gw_process "nft monitor"; reader; }
no_monitors() { [[ -z $(monitors) ]]; }

# v6_stream_start NS [RATE [SOURCE]]: a client sends IPv6 to the server, 4,000 packets a second unless
# given (from SOURCE when given); v6_stream_stop leaves in V6_ARRIVED of V6_SENT how many reached the
# upstream host (counted there, whatever way they took).
v6_stream_start() {
    V6_BEFORE=$(lab_counter stream6 "$NS_UP" ip6)
    lab_sender_start v6 "$1" "${2:-4000}" "$SERVER6_ADDR" "${@:3}"
}
v6_stream_stop() {
    lab_sender_stop v6
    V6_SENT=$SENDER_SENT
    wait_settled lab_counter stream6 "$NS_UP" ip6
    V6_ARRIVED=$(($(lab_counter stream6 "$NS_UP" ip6) - V6_BEFORE))
}

# Whether the gateway's routing refuses an IPv6 packet for the server that comes in on IFACE from SOURCE:
# the kernel's own answer for such a packet.
v6_refused_from() {
    ! "$IP" -n "$NS_GW" -6 route get "$SERVER6_ADDR" from "$2" iif "$1" >/dev/null 2>&1
}

# A computer that forwarded before the core forwards the client again once a stop has undone the core's
# work: that is the computer's own doing, not a leak. So with forwarding on before, a rule of the lab's own
# keeps the client from the uplink while no core is responsible, and is lifted while the core runs (the
# core's rules come first in any case). With forwarding off before, no such rule is ever there: every
# packet through the uplink, at start, stop and in between, is the core's.
LAB_RULE=(priority 30000 from 192.168.77.10 iif "$LAN_IF" prohibit)
FORWARDING=0
ROUND="forwarding off before"
system_holds_client() {
    ((FORWARDING)) || return 0
    "$IP" -n "$NS_GW" rule add "${LAB_RULE[@]}"
}
core_holds_client() {
    "$IP" -n "$NS_GW" rule del "${LAB_RULE[@]}" 2>/dev/null
    return 0
}

# Checks that the case let nothing through the uplink.
held() {
    local what=$1
    shift
    leak_during "$@"
    check "$ROUND: $what: no packet through the uplink ($UPLINK_LEAK)" eval '((UPLINK_LEAK == 0))'
}
