#!/usr/bin/env bash
# The core hears every change through storms of address changes that another program makes in the gateway
# (on storm0, an interface with carrier that nothing else uses, over one subnet or 200), counted in packets
# where packets tell: a listed client streams while the VPN is expected and down, and the upstream host
# counts what arrives through the uplink. The VPN coming up right after an 8 s storm, after a burst of 1,000
# changes, and coming and going during a storm is acted on at once (the bound is far below the minute of
# the safety rescan; the figures are in make bench); our guard's rules deleted right after a storm are back
# before three ruleset flushes, and nothing leaks. The event reader killed is started again; one stopped
# (alive, but saying nothing) is replaced, and our guard's rules deleted meanwhile are back before three
# flushes; without it (its file gone) the core says so, looks at the system every 2 s and starts it again
# once it is back. A service that gets no processor for seconds keeps its reader, which went on talking
# meanwhile. In network namespaces this test creates and always removes. Run as root.
#   gateway_core_storms.sh [path to gateway-core.sh]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORE_SCRIPT=${1:-}
# shellcheck source=coretest.sh
source "$HERE/coretest.sh"

# Seconds until a change after a storm is acted on: a quarter of a second for the reader and one reading,
# with room for a busy machine; far below the minute after which the safety rescan would find it. The
# figures are in make bench.
STORM_BOUND=2.5
POLLED_BOUND=4 # the same without the event reader, which the core makes up for with a reading every 2 s
# A stopped reader is found silent after 1.5 s without a line and replaced at once; far below the minute
# of the safety rescan.
SILENT_BOUND=4
STOPPED_READER=
STOPPED_SERVICE=

stop_storm_helpers() {
    lab_storm_stop
    lab_stream_stop
    [[ -z $STOPPED_READER ]] || kill -CONT "$STOPPED_READER" 2>/dev/null
    [[ -z $STOPPED_SERVICE ]] || kill -CONT "$STOPPED_SERVICE" 2>/dev/null
}
TEARDOWN_HOOKS+=(stop_storm_helpers)

log_has() { grep -q -- "$1" "$LOGF"; }
guard_rules_present() { "$IP" -n "$NS_GW" rule show | grep -q "^17790:.* iif $LAN_IF "; }
delete_guard_rules() {
    local prio
    for prio in 17780 17790; do
        while "$IP" -n "$NS_GW" rule del priority "$prio" 2>/dev/null; do :; done
    done
}

# --- The cases ------------------------------------------------------------------------------------------

# storm_then_vpn RATE SUBNETS SECONDS: a storm of RATE /24 changes a second over SUBNETS subnets for SECONDS;
# the moment it ends the VPN comes up. VPN_SEEN: the status said vpn within STORM_BOUND (VPN_AFTER s).
storm_then_vpn() {
    lab_storm_start "$1" 24 "$2"
    sleep "$3"
    lab_storm_end
    lab_vpn_up
    wait_until "$STORM_BOUND" status_is mode vpn
    VPN_SEEN=$? VPN_AFTER=$WAITED
    lab_vpn_down
    wait_until "$STORM_BOUND" status_is mode blocked
}

# One burst of 1,000 changes over 200 subnets, the VPN up 0.3 s later.
burst_then_vpn() {
    lab_storm_burst 1000 24 200
    sleep 0.3
    lab_vpn_up
    wait_until "$STORM_BOUND" status_is mode vpn
    VPN_SEEN=$? VPN_AFTER=$WAITED
    lab_vpn_down
    wait_until "$STORM_BOUND" status_is mode blocked
}

# While a storm of 2,000 changes a second over 200 subnets goes on, the VPN comes up, then drops.
# UP_SEEN, DOWN_SEEN: each was in the status within STORM_BOUND.
vpn_during_storm() {
    lab_storm_start 2000 24 200
    sleep 2
    lab_vpn_up
    wait_until "$STORM_BOUND" status_is mode vpn
    UP_SEEN=$? UP_AFTER=$WAITED
    lab_vpn_down
    wait_until "$STORM_BOUND" status_is mode blocked
    DOWN_SEEN=$? DOWN_AFTER=$WAITED
    lab_storm_end
}

# Right after an 8 s storm of 2,000 changes a second over 200 subnets another program deletes our guard's
# rules; the ruleset is flushed three times once they are back (or STORM_BOUND is over). GUARD_BACK: they
# came back within it.
guard_deleted_after_storm() {
    lab_storm_start 2000 24 200
    sleep 8
    lab_storm_end
    delete_guard_rules
    wait_until "$STORM_BOUND" guard_rules_present
    GUARD_BACK=$? GUARD_AFTER=$WAITED
    three_flushes
}

# Kills the event reader; KILLED_READER: its pid.
kill_reader() {
    KILLED_READER=$(reader)
    [[ -z $KILLED_READER ]] || kill -KILL "$KILLED_READER"
}

# The event reader is killed: a new one runs (READER_BACK) and hears the guard's rules deleted (GUARD_BACK).
reader_killed() {
    kill_reader
    wait_until 5 eval '[[ -n $(reader) && $(reader) != "$KILLED_READER" ]]'
    READER_BACK=$?
    # The new reader counts once it answered; a change made before that is read all the same.
    delete_guard_rules
    wait_until "$STORM_BOUND" guard_rules_present
    GUARD_BACK=$?
}

# The event reader stopped by another program: alive, but it tells nothing. Right after the stop another
# program deletes our guard's rules: they are back within SILENT_BOUND (GUARD_BACK), before the ruleset is
# flushed three times, and a new reader runs (READER_NEW). Stopped again, the VPN's arrival right after is
# seen within SILENT_BOUND (VPN_SEEN).
reader_stopped() {
    stop_reader
    delete_guard_rules
    wait_until "$SILENT_BOUND" guard_rules_present
    GUARD_BACK=$? GUARD_AFTER=$WAITED
    three_flushes
    wait_until 5 eval '[[ -n $(reader) && $(reader) != "$STOPPED_READER" ]]'
    READER_NEW=$?
    continue_reader
    stop_reader
    lab_vpn_up
    wait_until "$SILENT_BOUND" status_is mode vpn
    VPN_SEEN=$? VPN_AFTER=$WAITED
    lab_vpn_down
    wait_until "$SILENT_BOUND" status_is mode blocked
    continue_reader
}
stop_reader() {
    wait_until 5 eval '[[ -n $(reader) ]]'
    STOPPED_READER=$(reader)
    kill -STOP "$STOPPED_READER"
}
# A reader the core did not end is let go on.
continue_reader() {
    kill -CONT "$STOPPED_READER" 2>/dev/null
    STOPPED_READER=
}

# The service gets no processor for 12,000 packets of the stream (3 s; stopped, as a process starved of the
# processor or suspended is), three times, while its reader goes on saying that it is alive. After each
# time the service reads a new clients file (TOLD counts those it told in the status), and once more a
# second later. KEPT_READER: the reader before.
service_starved() {
    local i device
    KEPT_READER=$(reader)
    STOPPED_SERVICE=$(status_get pid)
    TOLD=0
    for ((i = 0; i < 4; i++)); do
        if ((i < 3)); then
            kill -STOP "$STOPPED_SERVICE"
            lab_stream_sends 12000
            kill -CONT "$STOPPED_SERVICE"
        fi
        device=192.168.77.$((20 + i))
        write_clients "192.168.77.10"$'\n'"$device"$'\n'
        wait_until 5 status_has clients "$device" && TOLD=$((TOLD + 1))
    done
    STOPPED_SERVICE=
    write_clients $'192.168.77.10\n'
}

# The reader's file is gone and the reader killed: it cannot start. The core says so, and looks at the
# system every 2 s meanwhile: the guard's rules deleted come back (GUARD_BACK) and the VPN's arrival is
# seen (VPN_SEEN). With the file back the reader runs again after its pause (READER_BACK).
reader_missing() {
    rm -f "$RUN/gateway-events"
    kill_reader
    wait_until 5 log_has "the netlink monitor ended right after its start"
    LOGGED=$?
    delete_guard_rules
    wait_until "$POLLED_BOUND" guard_rules_present
    GUARD_BACK=$?
    lab_vpn_up
    wait_until "$POLLED_BOUND" status_is mode vpn
    VPN_SEEN=$?
    lab_vpn_down
    wait_until "$POLLED_BOUND" status_is mode blocked
    place_reader
    wait_until 20 eval '[[ -n $(reader) ]]'
    READER_BACK=$?
}

# --- The run --------------------------------------------------------------------------------------------

core_test_begin
lab_start_server || exit 1
start_app
write_clients $'192.168.77.10\n'
touch "$CTL/vpn-expected"
lab_vpn_down
lab_stream_start "$NS_C1" 4000
BASELINE=$(gw_snapshot)
start_core blocked
check "the event reader runs" wait_until 4 eval '[[ -n $(reader) ]]'

for storm in "2000 200 8" "10000 1 8"; do
    read -r rate subnets seconds <<<"$storm"
    held "the VPN up right after ${seconds} s of $rate changes a second over $subnets subnets" \
        storm_then_vpn "$rate" "$subnets" "$seconds"
    check "the VPN right after that storm is seen within $STORM_BOUND s (${VPN_AFTER} s)" \
        eval '((VPN_SEEN == 0))'
done
held "the VPN up 0.3 s after a burst of 1,000 changes" burst_then_vpn
check "the VPN after the burst is seen within $STORM_BOUND s (${VPN_AFTER} s)" eval '((VPN_SEEN == 0))'
held "the VPN up and down during a storm of 2,000 changes a second" vpn_during_storm
check "during the storm the VPN's arrival and its drop are each seen within $STORM_BOUND s ($UP_AFTER, $DOWN_AFTER s)" \
    eval '((UP_SEEN == 0 && DOWN_SEEN == 0))'

held "our guard deleted right after a storm by another program, then three flushes" guard_deleted_after_storm
check "the guard deleted right after a storm is back within $STORM_BOUND s (${GUARD_AFTER} s)" \
    eval '((GUARD_BACK == 0))'

held "the service without the processor for 3 s, three times" service_starved
check "a service that had no processor for a while keeps its reader, which went on talking ($TOLD of 4 clients files told)" \
    eval '((TOLD == 4)) && [[ -n $KEPT_READER && $(reader) == "$KEPT_READER" ]] && ! log_has "said nothing"'

held "the event reader killed" reader_killed
check "a killed event reader is started again, and the new one hears our guard deleted" \
    eval '((READER_BACK == 0 && GUARD_BACK == 0))'

held "the event reader stopped, our guard's rules deleted, then three flushes" reader_stopped
check "a stopped reader is replaced, and our guard's rules deleted meanwhile are back within $SILENT_BOUND s (${GUARD_AFTER} s)" \
    eval '((GUARD_BACK == 0 && READER_NEW == 0))'
check "with the reader stopped, the VPN's arrival is seen within $SILENT_BOUND s (${VPN_AFTER} s)" eval '((VPN_SEEN == 0))'

held "the event reader missing" reader_missing
check "a reader that cannot start is logged; meanwhile the guard deleted is back and the VPN's arrival seen within $POLLED_BOUND s" \
    eval '((LOGGED == 0 && GUARD_BACK == 0 && VPN_SEEN == 0))'
check "once its file is back, the reader runs again" eval '((READER_BACK == 0))'

check "stop" stop_core
lab_storm_stop
check "everything as before launch" same_as "$BASELINE"
lab_stream_stop

core_test_end
