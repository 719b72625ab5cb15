#!/usr/bin/env bash
# The core keeps its word in the corners, counted in packets where packets tell: a listed client streams
# while the VPN is expected and down, and the upstream host counts what arrives through the uplink. The
# service's warnings reach core.out; a firewall reload that brings a set of 100,000 elements has our table
# back (how long it was gone is a figure of make bench); a monitor killed twice runs again; a launch for
# an app that ends at once never says started for a service that did not route; a service killed at its
# setpriv child or stopped during a ruleset load leaves no monitor and no table behind; a removed run
# folder neither ends the service nor its undo, and a launch right after it leaves one service with the
# saved settings (forwarding off and on before); a killed service's files go with the next one. In network
# namespaces this test creates and always removes. Run as root.
#   gateway_core_corners.sh [path to gateway-core.sh]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORE_SCRIPT=${1:-}
# shellcheck source=coretest.sh
source "$HERE/coretest.sh"

KILL_TRIES=8
TERM_TRIES=3
EARLY_END_TRIES=9
SHORT_APP=

stop_corner_helpers() {
    lab_stream_stop
    [[ -z $SHORT_APP ]] || kill -KILL "$SHORT_APP" 2>/dev/null
}
TEARDOWN_HOOKS+=(stop_corner_helpers)

log_has() { grep -q -- "$1" "$LOGF"; }
service_prefix() { printf 'bash %s service %s ' "$CORE_SCRIPT" "$APP_PID"; }

# What is left of monitors in the gateway: the monitors, their filters and their runners.
leftovers() {
    local pid
    for pid in $("$IP" netns pids "$NS_GW"); do
        [[ $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") == *monitor* ]] && echo "$pid"
    done
}
no_leftovers() { [[ -z $(leftovers) ]]; }
end_leftovers() {
    local pid
    for pid in $(leftovers); do
        kill -KILL "$pid" 2>/dev/null
    done
}

# --- The cases -----------------------------------------------------------------------------------------------

# A refused clients file (one of another user) is warned about on the service's own output.
refused_clients_file() {
    cp "$CTL/clients" "$T/clients.kept"
    chown nobody "$CTL/clients"
    touch "$CTL/clients"
    wait_until 4 grep -q "clients file refused" "$RUN/core.out"
    CORE_OUT_SEEN=$?
    mv -f "$T/clients.kept" "$CTL/clients"
}

# Another program loads its firewall as `systemctl restart nftables` does: one transaction that flushes
# the ruleset and loads a table with a set of 100,000 elements. TABLE_BACK: our table came back.
foreign_reload() {
    in_ns "$NS_GW" "$NFT" -f "$T/foreign.nft"
    wait_until 10 table_present
    TABLE_BACK=$?
    in_ns "$NS_GW" "$NFT" delete table inet foreign
}

# A launch for an app that ends the moment the service starts, EARLY_END_TRIES times. Each launch that
# says started must have a service that reported a mode; one that did not start shows core.out's head.
# FALSE_STARTS: launches that said started for a service that never routed; SHOWN: failures that showed why.
launches_for_an_app_that_ends() {
    local i out rc pid watcher
    FALSE_STARTS=0 SHOWN=0 EARLY_STARTS=0
    for ((i = 0; i < EARLY_END_TRIES; i++)); do
        sleep 100000 &
        SHORT_APP=$!
        /usr/bin/python3 "$LABTOOL" killwhen "bash $CORE_SCRIPT service $SHORT_APP " "$SHORT_APP" KILL 10 >/dev/null &
        watcher=$!
        sleep 0.2
        out=$(core launch "$SHORT_APP" "$CTL" 2>&1)
        rc=$?
        wait "$watcher"
        { wait "$SHORT_APP"; } 2>/dev/null
        SHORT_APP=
        if ((rc == 0)); then
            EARLY_STARTS=$((EARLY_STARTS + 1))
            pid=${out##*service pid }
            pid=${pid%%[!0-9]*}
            grep -q "gateway-core\[$pid\]: mode none -> " "$LOGF" || FALSE_STARTS=$((FALSE_STARTS + 1))
        elif [[ $out == *"did not start:"*"gateway-core: "* ]]; then
            SHOWN=$((SHOWN + 1))
        fi
        wait_until 5 eval '[[ $(services) -eq 0 ]]'
    done
}

# The run folder is removed and at once the same app launches the core again, three times. ONE_SERVICE:
# how often the new service came to serve alone (the old one gone: no two can load each other's table
# from then on); RELOADS: the most times our table was loaded again until then.
relaunch_after_folder_removed() {
    local i n new
    ONE_SERVICE=0 RELOADS=0
    for ((i = 0; i < 3; i++)); do
        rm -rf "$RUN"
        launch_core
        new=${LAUNCH_OUTPUT##*service pid }
        new=${new%%[!0-9]*}
        : >"$LOGF"
        wait_until 10 eval '[[ $(services) -eq 1 ]] && status_is pid "$new" && status_is mode blocked' &&
            ONE_SERVICE=$((ONE_SERVICE + 1))
        n=$(grep -c "loading it again" "$LOGF")
        ((n <= RELOADS)) || RELOADS=$n
    done
    SERVICE_PID=$(status_get pid)
}

# The same with the old service held while the folder is removed and the new one starts, so it finds the
# new lock only once that one runs (it is let go then). TAKEN_OVER: the new one serves alone, with the
# kernel settings from before any service.
relaunch_while_held() {
    local old=$SERVICE_PID new
    kill -STOP "$old"
    rm -rf "$RUN"
    launch_core
    new=$(status_get pid)
    kill -CONT "$old"
    wait_until 5 eval 'service_gone "$old" && [[ $(services) -eq 1 ]]' &&
        wait_until 5 grep -q "took the saved kernel settings" "$LOGF" && [[ $(status_get pid) == "$new" ]]
    TAKEN_OVER=$?
    SERVICE_PID=$new
}

# The nft monitor is killed, and killed again right after it came back; then the ruleset is flushed.
monitor_killed_twice() {
    local first second
    first=$(gw_process "nft monitor")
    kill -KILL "$first"
    wait_until 4 eval '[[ -n $(gw_process "nft monitor") && $(gw_process "nft monitor") != "$first" ]]'
    second=$(gw_process "nft monitor")
    kill -KILL "$second"
    wait_until 15 eval '[[ -n $(gw_process "nft monitor") && $(gw_process "nft monitor") != "$second" ]]'
    MONITOR_BACK=$?
    in_ns "$NS_GW" "$NFT" flush ruleset
    wait_until 4 table_present
    FLUSH_REPAIRED=$?
}

# The run folder is removed under the running service, then the ruleset flushed.
run_folder_removed() {
    rm -rf "$RUN"
    wait_until 4 eval '[[ -e $RUN/service.lock && -e $RUN/sysctl.saved ]] && status_is mode blocked &&
                       status_is pid "$SERVICE_PID"'
    FOLDER_BACK=$?
    in_ns "$NS_GW" "$NFT" flush ruleset
    wait_until 4 table_present
    FLUSH_REPAIRED=$?
}

# The run folder is removed right before a stop: the undo works without it.
run_folder_removed_then_stop() {
    system_holds_client
    rm -rf "$RUN"
    touch "$CTL/stop"
    wait_until 10 eval 'service_gone "$SERVICE_PID" && status_is mode off'
    STOPPED=$?
    rm -f "$CTL/stop"
}

# Kills the service the moment it has a setpriv child (a monitor's runner before its parent-death signal
# is set), KILL_TRIES times. KILL_HITS: how often the kill came then; LEFT: monitors left running.
kills_at_setpriv() {
    local i hit watcher
    KILL_HITS=0 LEFT=0
    for ((i = 0; i < KILL_TRIES; i++)); do
        rm -f "$CTL/stop"
        /usr/bin/python3 "$LABTOOL" killat "$(service_prefix)" setpriv KILL 15 >"$T/killat" &
        watcher=$!
        sleep 0.2
        launch_core
        wait "$watcher"
        read -r hit <"$T/killat"
        [[ $hit != hit ]] || KILL_HITS=$((KILL_HITS + 1))
        core cleanup >/dev/null 2>&1
        if ! wait_until 4 no_leftovers; then
            LEFT=$((LEFT + $(leftovers | wc -l)))
            end_leftovers
        fi
    done
}

# TERM comes the moment the service runs nft to load its ruleset of 1,025 devices, and that nft takes a
# second (it is stopped meanwhile, as a busy computer may hold it up), TERM_TRIES times. TERM_HITS: how
# often; TABLE_LEFT: how often our table was there 1 s after the service had gone.
terms_during_load() {
    local i hit watcher
    TERM_HITS=0 TABLE_LEFT=0
    for ((i = 0; i < TERM_TRIES; i++)); do
        start_core blocked
        core_holds_client
        wait_until 10 eval '[[ $(grep -c "clients: 1025 listed" "$LOGF") -gt '"$i"' ]] && status_has via 10.1.5.24=wan0'
        /usr/bin/python3 "$LABTOOL" killat "$(service_prefix)" nft TERM 10 1 >"$T/killat" &
        watcher=$!
        sleep 0.2
        in_ns "$NS_GW" "$NFT" flush ruleset
        wait "$watcher"
        read -r hit <"$T/killat"
        system_holds_client
        if [[ $hit != hit ]]; then
            stop_core
            continue
        fi
        TERM_HITS=$((TERM_HITS + 1))
        wait_until 10 service_gone "$SERVICE_PID"
        wait_until 1 eval '! table_present' || TABLE_LEFT=$((TABLE_LEFT + 1))
    done
}

# --- The run ---------------------------------------------------------------------------------------------------

core_test_begin
lab_start_server || exit 1
start_app
lab_foreign_ruleset "$T/foreign.nft"
write_clients $'192.168.77.10\n'
touch "$CTL/vpn-expected"
lab_stream_start "$NS_C1" 4000

# Its output, the reload, the monitors: forwarding off before.
BASELINE=$(gw_snapshot)
start_core blocked
check "the service's error output is core.out" \
    eval '[[ $(readlink "/proc/$SERVICE_PID/fd/2") == "$(readlink -f "$RUN/core.out")" ]]'
refused_clients_file
check "a warning reaches core.out" eval '((CORE_OUT_SEEN == 0))'
held "another program's reload with a 100,000-element set" foreign_reload
check "our table is back after that reload" eval '((TABLE_BACK == 0))'
held "the nft monitor killed twice, then a flush" monitor_killed_twice
check "the monitor killed right after it came back runs again" eval '((MONITOR_BACK == 0))'
check "the pause before it is logged" log_has "the nft monitor ended right after its start: started again in 2 s"
check "a flush after it is repaired" eval '((FLUSH_REPAIRED == 0))'
check "stop" stop_core
check "everything as before launch" same_as "$BASELINE"

# A killed service's files go with the next one.
start_core blocked
OLD_PID=$SERVICE_PID
kill -KILL "$OLD_PID"
wait_until 4 service_gone "$OLD_PID"
check "a killed service leaves its files" eval '[[ -e $RUN/.clients-read.$OLD_PID && -e $RUN/.error.$OLD_PID ]]'
start_core blocked
check "the next service removes them" eval '[[ ! -e $RUN/.clients-read.$OLD_PID && ! -e $RUN/.error.$OLD_PID ]]'
check "stop" stop_core
core cleanup >/dev/null 2>&1
check "everything as before launch after the killed service" same_as "$BASELINE"

lab_stream_stop

# A launch for an app that ends right away says started only for a service that routed.
launches_for_an_app_that_ends
check "an app that ends as the service starts: no launch says started for a service that never routed ($FALSE_STARTS of $EARLY_STARTS)" \
    eval '((FALSE_STARTS == 0))'
check "and a launch that failed so showed core.out's head ($SHOWN of $((EARLY_END_TRIES - EARLY_STARTS)))" eval '((SHOWN > 0))'
check "everything as before launch after those launches" same_as "$BASELINE"

# Kills timed at the children.
kills_at_setpriv
check "killed at its setpriv child ($KILL_HITS of $KILL_TRIES kills timed so): no monitor left ($LEFT)" \
    eval '((KILL_HITS > 0 && LEFT == 0))'
check "everything as before launch after the kills and cleanup" same_as "$BASELINE"
lab_allowed_clients "$CTL" 1024
: >"$LOGF"
lab_stream_start "$NS_C1" 4000
held "TERM during ruleset loads" terms_during_load
check "TERM during a load ($TERM_HITS of $TERM_TRIES timed so): our table gone 1 s after the stop each time ($TABLE_LEFT left)" \
    eval '((TERM_HITS > 0 && TABLE_LEFT == 0))'
check "everything as before launch after stops during loads" same_as "$BASELINE"
write_clients $'192.168.77.10\n'

# The run folder removed, forwarding off and on before.
for forwarding in 0 1; do
    ROUND="forwarding $forwarding before"
    FORWARDING=$forwarding
    in_ns "$NS_GW" /usr/sbin/sysctl -q -w "net.ipv4.ip_forward=$forwarding"
    system_holds_client
    BASELINE=$(gw_snapshot)
    start_core blocked
    core_holds_client
    held "the run folder removed, then a flush" run_folder_removed
    check "$ROUND: the service runs on and writes its folder again" eval '((FOLDER_BACK == 0))'
    check "$ROUND: a flush after it is repaired" eval '((FLUSH_REPAIRED == 0))'
    system_holds_client
    check "$ROUND: stop" stop_core
    check "$ROUND: everything as before launch" same_as "$BASELINE"
    start_core blocked
    core_holds_client
    held "the run folder removed right before a stop" run_folder_removed_then_stop
    check "$ROUND: that stop ends the service and says so" eval '((STOPPED == 0))'
    check "$ROUND: everything as before launch, forwarding too" same_as "$BASELINE"
    start_core blocked
    check "$ROUND: the next start and stop leave forwarding as it was" \
        eval 'core_holds_client; system_holds_client; stop_core && same_as "$BASELINE"'
    start_core blocked
    core_holds_client
    held "the run folder removed and the core launched again at once, three times" relaunch_after_folder_removed
    check "$ROUND: one service runs each time ($ONE_SERVICE of 3)" eval '((ONE_SERVICE == 3))'
    check "$ROUND: they do not load each other's table over and over ($RELOADS loads again at most in 2 s)" eval '((RELOADS <= 4))'
    held "the run folder removed and the core launched again while the old service is held" relaunch_while_held
    check "$ROUND: the old service hands over with its saved settings, one service runs" eval '((TAKEN_OVER == 0))'
    system_holds_client
    check "$ROUND: stop" stop_core
    check "$ROUND: everything as before launch after those launches, forwarding too" same_as "$BASELINE"
    core_holds_client
done
in_ns "$NS_GW" /usr/sbin/sysctl -q -w net.ipv4.ip_forward=0

core_test_end
