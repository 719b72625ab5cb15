#!/usr/bin/env bash
# End to end test of the gateway core with the real kernel: routing, translation, kill switch and
# per-device policy, in network namespaces this test creates and always removes. Run as root.
#   gateway_core_e2e.sh [path to gateway-core.sh] [path to core_model_driver]
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORE_SCRIPT=${1:-}
MODEL_DRIVER=${2:-}
# shellcheck source=coretest.sh
source "$HERE/coretest.sh"
HB_PID=
DRIVER_PID=

stop_helpers() {
    [[ -n $HB_PID ]] && kill "$HB_PID" 2>/dev/null
    [[ -n $DRIVER_PID ]] && kill "$DRIVER_PID" 2>/dev/null
    [[ -d $T/run9 ]] && in_ns "$NS_GW" /usr/bin/env CORVANE_RUN_DIR="$T/run9" CORVANE_LOG="$T/model.log" \
        /bin/bash "$CORE_SCRIPT" cleanup >/dev/null 2>&1
}
TEARDOWN_HOOKS+=(stop_helpers)

same_as_baseline() { same_as "$BASELINE"; }

# Records the oldest heartbeat seen while a core runs.
heartbeat_monitor() {
    local max=0 samples=0 mode hb age
    while true; do
        mode=$(status_get mode)
        hb=$(status_get heartbeat)
        if [[ -n $mode && $mode != off && $hb =~ ^[0-9]+$ ]]; then
            age=$((EPOCHSECONDS - hb))
            samples=$((samples + 1))
            ((age > max)) && max=$age
            printf '%s %s\n' "$max" "$samples" >"$T/heartbeat.max"
        fi
        sleep 0.5
    done
}

# ------------------------------------------------------------------------------------------------------
core_test_begin
lab_start_server || exit 1
BASELINE=$(gw_snapshot)

# --- 7. Bad launch arguments: refused, nothing changed -------------------------------------------------
sleep 0 &
DEAD_PID=$!
wait "$DEAD_PID"
start_app
for bad in abc 1 0 -5 "12 34" 99999999999 "$DEAD_PID"; do
    rm -f "$RUN/status"
    core launch "$bad" "$CTL" >/dev/null 2>&1
    rc=$?
    check "launch with app pid '$bad' is refused with bad_app_pid" \
        eval '[[ $rc -ne 0 ]] && status_is error bad_app_pid && status_is mode off'
done
ln -s "$CTL" "$T/ctl-link"
mkdir -m 755 "$T/ctl-open"
mkdir -m 700 "$T/ctl-other-owner"
chown 65534 "$T/ctl-other-owner"
for bad in "$T/ctl-link" "$T/ctl-open" "$T/ctl-other-owner" "$T/missing" "relative/ctl"; do
    rm -f "$RUN/status"
    core launch "$APP_PID" "$bad" >/dev/null 2>&1
    rc=$?
    check "launch with control directory $bad is refused" \
        eval '[[ $rc -ne 0 ]] && status_is mode off && [[ -n $(status_get error) ]]'
done
check "refused launches changed nothing in the gateway namespace" same_as_baseline

# --- Launch --------------------------------------------------------------------------------------------
write_clients $'192.168.77.10\n192.168.77.11 off\n'
launch_core
check "launch returns 0 (output: $LAUNCH_OUTPUT)" eval '[[ $LAUNCH_RC -eq 0 ]]'
check "a live status within 15 s" wait_until 15 status_is mode direct
SERVICE_PID=$(status_get pid)
check "status pid is the running service" eval '[[ -n $SERVICE_PID ]] && ! service_gone "$SERVICE_PID"'
check "status file is mode 0644" eval '[[ $(stat -c %a "$RUN/status") == 644 ]]'
check "log file is mode 0644 and has the start" \
    eval '[[ $(stat -c %a "$LOGF") == 644 ]] && grep -q "start: service" "$LOGF"'
heartbeat_monitor &
HB_PID=$!

# --- 1. Listed client gets through, translated; unlisted and off clients get nothing -------------------
check "listed client reaches the server as the gateway's address" probe_is "$NS_C1" "$PEER_DIRECT"
check "egress and via show wan0" eval 'status_is egress wan0 && status_has via 192.168.77.10=wan0 && status_is nat_ifs wan0'
check "off client is listed as none and gets nothing through" \
    eval 'status_has allow 192.168.77.11=none && status_lacks clients 192.168.77.11 && probe_fails "$NS_C2"'
write_clients $'192.168.77.10\n'
wait_until 4 status_lacks allow 192.168.77.11=none
check "unlisted client gets nothing through" probe_fails "$NS_C2"

# --- 5. A change of the clients file takes effect within one loop --------------------------------------
write_clients $'192.168.77.10\n192.168.77.11\n'
check "added client is admitted within 4 s" wait_until 4 status_has clients 192.168.77.11
echo "#      admitted after ${WAITED} s"
check "added client gets through" probe_becomes "$NS_C2" "$PEER_DIRECT" 4

# --- No LAN: the core keeps running in a setting-up mode and comes back with the LAN ----------------------
"$IP" -n "$NS_GW" link set "$SECOND_IF" down
"$IP" -n "$NS_GW" link set "$LAN_IF" down
check "LAN down: error no_lan, a setting-up mode, still alive" \
    wait_until 4 eval 'status_is error no_lan && status_is mode starting && ! service_gone "$SERVICE_PID"'
"$IP" -n "$NS_GW" link set "$LAN_IF" up
"$IP" -n "$NS_GW" link set "$SECOND_IF" up
check "LAN back: mode direct, no error" wait_until 4 eval 'status_is mode direct && status_is error ""'
check "traffic flows again" probe_becomes "$NS_C1" "$PEER_DIRECT" 4

# --- 2. VPN up: mode vpn, traffic leaves through tun0 ---------------------------------------------------
lab_vpn_up
check "VPN up gives mode vpn within 4 s" wait_until 4 status_is mode vpn
check "status shows the VPN as egress" \
    eval 'status_is vpn 1 && status_is egress tun0 && status_has via 192.168.77.10=tun0'
check "client traffic leaves through the VPN" probe_is "$NS_C1" "$PEER_VPN"

# --- 4. Per-device allowed interfaces ------------------------------------------------------------------
write_clients $'192.168.77.10\n192.168.77.11 allow=wan0\n'
check "allow=wan0 shows via wan0 within 4 s" wait_until 4 status_has via 192.168.77.11=wan0
check "allow=wan0 is reported in allow" status_has allow 192.168.77.11=wan0
check "allowed device leaves through wan0 while the VPN is up" probe_becomes "$NS_C2" "$PEER_DIRECT" 4
check "the other device still leaves through the VPN" probe_is "$NS_C1" "$PEER_VPN"
write_clients $'192.168.77.10\n192.168.77.11 allow=eth9\n'
check "allow of an absent interface lists the device in bad_via" wait_until 4 status_has bad_via 192.168.77.11
check "bad_via device is allowed none and not admitted" \
    eval 'status_has allow 192.168.77.11=none && status_lacks clients 192.168.77.11'
check "bad_via device gets nothing through" probe_fails "$NS_C2"
write_clients $'192.168.77.10\n192.168.77.11 allow=eth9,wan0\n'
check "the first available allowed interface is chosen" wait_until 4 status_has via 192.168.77.11=wan0
check "the device gets through on it" probe_becomes "$NS_C2" "$PEER_DIRECT" 4

# --- 3. Kill switch -------------------------------------------------------------------------------------
touch "$CTL/vpn-expected"
lab_vpn_down
check "VPN down with vpn-expected gives mode blocked within 4 s" wait_until 4 status_is mode blocked
check "blocked status: vpn 0, vpn_expected 1" eval 'status_is vpn 0 && status_is vpn_expected 1'
before=$(lab_server_packets)
check "following device gets nothing through while blocked" probe_fails "$NS_C1"
after=$(lab_server_packets)
check "no packet of it reached the server ($before before, $after after)" eval '[[ $before == "$after" ]]'
check "device with its own allowed interface still gets through while blocked" probe_is "$NS_C2" "$PEER_DIRECT"
touch "$CTL/killswitch-off"
check "killswitch-off gives mode direct" wait_until 4 status_is mode direct
check "traffic flows directly with the kill switch off" probe_becomes "$NS_C1" "$PEER_DIRECT" 4
rm -f "$CTL/killswitch-off" "$CTL/vpn-expected"
check "a VPN seen in this run keeps the kill switch armed" wait_until 4 status_is mode blocked
lab_vpn_up
check "VPN back: mode vpn" wait_until 4 status_is mode vpn

# --- 7. Bad clients files: nothing runs, nothing breaks, valid lines still apply ---------------------------
pwned_before=0
[[ -e /tmp/pwned ]] && pwned_before=1
{
    printf '%s\n' '192.168.77.10' \
        '192.168.77.12; touch /tmp/pwned' \
        "192.168.77.12; touch $T/pwned-semicolon" \
        "\$(touch $T/pwned-subst)" \
        "\`touch $T/pwned-backtick\`" \
        "192.168.77.13 allow=wan0;touch $T/pwned-allow" \
        "192.168.77.14 allow=\$(touch $T/pwned-allow2)" \
        '$(id)' '192.168.077.15' '192.168.77.255' '8.8.8.8' '192.168.77.16 allow=WAN0' \
        '192.168.77.17 allow=wan0,' '192.168.77.18 allow=a,b,c,d,e,f,g,h,i' '192.168.77.19  off' \
        '-rf /' '* ' ''
    head -c 8192 /dev/urandom
    printf '\n192.168.77.11 allow=wan0\n'
} >"$CTL/.clients.tmp"
mv -f "$CTL/.clients.tmp" "$CTL/clients"
check "valid lines of a hostile file apply" wait_until 4 status_has via 192.168.77.11=wan0
check "only the valid addresses are admitted" eval '[[ $(status_get clients) == "192.168.77.10 192.168.77.11" ]]'
sleep 1
check "nothing from the file ran" eval '! compgen -G "$T/pwned*" >/dev/null && [[ $pwned_before == 1 || ! -e /tmp/pwned ]]'
check "valid device still gets through" probe_is "$NS_C1" "$PEER_VPN"

{
    printf '192.168.77.10\n'
    head -c $((5 * 1024 * 1024)) /dev/zero | tr '\0' 'x' | fold -w 100
    printf '\n192.168.77.11\n'
} >"$CTL/.clients.tmp"
mv -f "$CTL/.clients.tmp" "$CTL/clients"
check "a 5 MB file: only its first 64 KiB count" wait_until 4 status_lacks clients 192.168.77.11
check "a 5 MB file: its valid first line still applies" status_has clients 192.168.77.10
check "a 5 MB file is logged" grep -q "larger than" "$LOGF"

write_clients $'192.168.77.10\n'
wait_until 4 eval '[[ $(status_get clients) == 192.168.77.10 ]]'
printf '192.168.77.11\n' >"$T/elsewhere"
# Each bad file below takes the place of the last one in a single rename, as the app's writes do. A missing
# clients file means no devices at all: a read in a gap between removing one file and making the next
# would make the empty list the last good one.
ln -s "$T/elsewhere" "$CTL/.clients.tmp"
mv -fT "$CTL/.clients.tmp" "$CTL/clients"
hb=$(status_get heartbeat)
wait_until 6 eval '(( $(status_get heartbeat) > hb + 2 ))'
check "a symbolic link is not followed: last good list kept" eval '[[ $(status_get clients) == 192.168.77.10 ]]'
check "the refused file is logged" grep -q "clients file refused" "$LOGF"
check "the kept device still gets through" probe_is "$NS_C1" "$PEER_VPN"

mkfifo "$CTL/.clients.tmp"
mv -fT "$CTL/.clients.tmp" "$CTL/clients"
hb=$(status_get heartbeat)
check "a FIFO as clients file does not hang the core" wait_until 6 eval '(( $(status_get heartbeat) > hb + 2 ))'
check "the last good list is still kept" eval '[[ $(status_get clients) == 192.168.77.10 ]]'

printf '192.168.77.11\n' >"$CTL/.clients.tmp"
chown 65534 "$CTL/.clients.tmp"
mv -fT "$CTL/.clients.tmp" "$CTL/clients"
hb=$(status_get heartbeat)
wait_until 6 eval '(( $(status_get heartbeat) > hb + 2 ))'
check "a file of another owner is refused" eval '[[ $(status_get clients) == 192.168.77.10 ]]'

write_clients $'192.168.77.10\n192.168.77.11\n'
check "a good file after the bad ones applies" wait_until 4 status_has clients 192.168.77.11
check "the core kept running through all of it" eval '[[ $(status_get pid) == "$SERVICE_PID" ]] && ! service_gone "$SERVICE_PID"'

# --- 8. Heartbeat ---------------------------------------------------------------------------------------
read -r hb_max hb_samples <"$T/heartbeat.max" || true
check "heartbeat never older than 8 s while running (oldest ${hb_max:-?} s over ${hb_samples:-0} samples)" \
    eval '[[ ${hb_samples:-0} -gt 10 && ${hb_max:-99} -le 8 ]]'

# --- 6. Stop: everything undone -------------------------------------------------------------------------
touch "$CTL/stop"
check "stop file: mode off within 10 s" wait_until 10 status_is mode off
echo "#      stopped after ${WAITED} s"
check "the service has exited" wait_until 5 service_gone "$SERVICE_PID"
check "nftables, ip rules, our route tables and ip_forward are as before launch" same_as_baseline
check "the stop is logged" grep -q "stop: stop requested" "$LOGF"
rm -f "$CTL/stop"

# The app dies: the same, and ip_forward goes back to what it was (1 this time).
in_ns "$NS_GW" /usr/sbin/sysctl -q -w net.ipv4.ip_forward=1
BASELINE=$(gw_snapshot)
launch_core
check "relaunch returns 0" eval '[[ $LAUNCH_RC -eq 0 ]]'
check "relaunch routes" wait_until 15 status_is mode vpn
SERVICE_PID=$(status_get pid)
kill "$APP_PID"
wait "$APP_PID" 2>/dev/null
check "app gone: mode off within 10 s" wait_until 10 status_is mode off
echo "#      stopped after ${WAITED} s"
check "app gone: the service has exited" wait_until 5 service_gone "$SERVICE_PID"
check "app gone: everything as before launch, ip_forward back to 1" same_as_baseline

# cleanup from outside: with a running service, and again with none (idempotent). This launch goes
# through a shell that keeps one more descriptor on its output pipe, as a prompt program may: whoever
# reads that output must see its end when launch returns, not when the core stops.
start_app
in_ns "$NS_GW" /bin/bash -c 'exec 7>&1; "$@" >/dev/null 2>&1' launcher /usr/bin/env CORVANE_RUN_DIR="$RUN" \
    CORVANE_LOG="$LOGF" /bin/bash "$CORE_SCRIPT" launch "$APP_PID" "$CTL" | { cat >/dev/null; touch "$T/launch-eof"; } &
check "the launch output ends when launch returns, not when the core stops" \
    eval 'wait_until 10 test -e "$T/launch-eof" && status_is mode vpn'
SERVICE_PID=$(status_get pid)
core cleanup >/dev/null 2>&1
rc=$?
check "cleanup stops a running service" eval '[[ $rc -eq 0 ]] && wait_until 5 service_gone "$SERVICE_PID" && status_is mode off'
check "cleanup leaves everything as before launch" same_as_baseline
core cleanup >/dev/null 2>&1
rc=$?
check "cleanup with nothing running succeeds and changes nothing" eval '[[ $rc -eq 0 ]] && same_as_baseline'

# --- 9. From the program: GatewayModel.turnOn() through the prompt stand-in, then turnOff() -------------
if [[ -n $MODEL_DRIVER && -x $MODEL_DRIVER ]]; then
    MODEL_BASE="$T/model"
    mkdir -m 700 "$MODEL_BASE" "$MODEL_BASE/ctl"
    printf '192.168.77.10\n' >"$MODEL_BASE/ctl/clients"
    # The stand-in runs the launch command as root inside the gateway namespace.
    XDG_CONFIG_HOME="$T/xdg" QT_QPA_PLATFORM=offscreen /usr/bin/timeout 120 "$MODEL_DRIVER" \
        "$MODEL_BASE" "$T/run9" "$T/model.log" "$CORE_SCRIPT" \
        /usr/bin/env CORVANE_RUN_DIR="$T/run9" CORVANE_LOG="$T/model.log" "$IP" netns exec "$NS_GW" \
        >"$T/driver.out" 2>&1 &
    DRIVER_PID=$!
    if wait_until 40 test -e "$MODEL_BASE/routing"; then
        check "the core launched by the model routes the listed device" probe_is "$NS_C1" "$PEER_VPN"
    fi
    touch "$MODEL_BASE/proceed"
    wait "$DRIVER_PID"
    driver_rc=$?
    DRIVER_PID=
    sed 's/^/       driver: /' "$T/driver.out"
    check "turnOn() reaches phase vpn or direct" grep -qE '^phase after turnOn: (vpn|direct)$' "$T/driver.out"
    check "turnOff() reaches phase off" eval '[[ $driver_rc -eq 0 ]] && grep -qx "phase after turnOff: off" "$T/driver.out"'
    check "launch.log was written and is readable by all" eval '[[ $(stat -c %a "$T/run9/launch.log") == 644 ]]'
    check "after turnOff everything is as before launch" same_as_baseline
else
    echo "# case 9 skipped: no GatewayModel driver given"
fi

core_test_end
