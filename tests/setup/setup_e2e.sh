#!/usr/bin/env bash
# Remote setup end to end against a real Linux computer (tests/lab): the program runs in the controller
# namespace and sets up, confirms and rolls back a computer with OpenSSH, sudo and NetworkManager.
#   setup_e2e.sh CORVANE_EXE REMOTE_LAB_SCRIPT ENGINE_LAB_TEST
# The cases come in groups, each a ctest entry of its own so that they run side by side: "nm" (where
# NetworkManager stops at given moments, and the computer set by hand to use the controller), "restored"
# (what the computer runs decides whether it is restored), "devices" (what each target device runs
# decides, whatever the rest of the computer does), "main" (logins, passwords and the engine's API),
# "reverts" (the automatic revert, a slow or stopped NetworkManager), "answers" (answers that are lost,
# refused or too long) and "dhcp" (a computer with a DHCP profile). All but "dhcp" run on a lab with a
# static profile, one for each run of this script; "dhcp" has one of its own. SETUP_E2E_ONLY=GROUP runs
# one group, SETUP_E2E_ONLY=GROUP:NAME,NAME only the named cases of "restored" or "devices" (see
# restored_cases, devices_cases); unset, every group runs but those SETUP_E2E_SKIP names.
# SETUP_E2E_DEADLINE (seconds, 1380 unless set) is the test's own time limit, below ctest's: ctest ends a
# test at its limit with SIGKILL, which leaves the lab running.
set -uo pipefail
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
exe=$1
lab=$2
engine_test=$3
helper=$(dirname "$exe")/../Resources/device-setup.sh
IP=/usr/sbin/ip
[[ -x $IP ]] || IP=/sbin/ip
if [[ $(id -u) -ne 0 ]] || ! command -v NetworkManager sshd >/dev/null || [[ ! -x /usr/bin/time ]]; then
    echo "skipped: needs root, NetworkManager, sshd and /usr/bin/time (scripts/bootstrap)"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/cv-setup-e2e-XXXXXX")
labs=()
watcher=
deadline_watch=

cleanup() {
    [[ -n $watcher ]] && kill "$watcher" 2>/dev/null
    [[ -n $deadline_watch ]] && kill "$deadline_watch" 2>/dev/null
    local d
    for d in "${labs[@]}"; do
        "$lab" down "$d" >/dev/null 2>&1
    done
    rm -rf "$work"
}
# Whatever ends the test takes the labs down.
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# At its own time limit the test says so and ends: bash runs the TERM trap only once the command in the
# foreground has ended, and taking the labs down ends any command that waits on them.
(
    end=$((SECONDS + ${SETUP_E2E_DEADLINE:-1380}))
    while ((SECONDS < end)); do
        sleep 2 >/dev/null 2>&1
    done
    echo "FAIL the test ran into its own time limit; the labs are taken down"
    kill -TERM $$ 2>/dev/null
    sleep 2 >/dev/null 2>&1
    [[ -f $work/labs ]] && while read -r d; do "$lab" down "$d" >/dev/null 2>&1; done <"$work/labs"
) &
deadline_watch=$!

contains() { [[ $1 == *"$2"* ]]; }
says() { # name output text: the output contains the text, else the failure shows the output
    if contains "$2" "$3"; then
        pass "$1"
    else
        fail "$1" "$2"
    fi
}
# Runs a case and says how long it took.
timed() {
    local start=$SECONDS
    "$@"
    echo "time: $1 took $((SECONDS - start)) s"
}
# Whether group $1 (or its case $2) runs: SETUP_E2E_ONLY names one group, or one group and some of its
# cases (restored:boot_during_restore,own_watcher); unset, every group runs but those SETUP_E2E_SKIP names.
wanted() {
    local only=${SETUP_E2E_ONLY-}
    [[ -z $only && " ${SETUP_E2E_SKIP-} " != *" $1 "* ]] && return 0
    [[ $only == "$1" ]] && return 0
    [[ $only == "$1:"* ]] || return 1
    [[ -z ${2-} || ",${only#*:}," == *",$2,"* ]]
}
absent_in() { ! grep -qF -- "$1" "$2"; }

lab_up() { # dir [--dhcp]
    local dir=$1
    shift
    labs+=("$dir")
    printf '%s\n' "$dir" >>"$work/labs"
    "$lab" up "$@" "$dir" || fail_now "lab did not come up"
    # shellcheck source=/dev/null
    source "$dir/lab.env"
}

# A step of the lab itself (NetworkManager stopped or started, a login authorized): nothing after a failed
# one is worth checking.
lab_step() {
    "$lab" "$@" || fail_now "the lab step \"$*\" failed"
}

# The program in the controller. The password ($pw, when set) arrives as the first line of standard
# input, so it is in no environment and no argument list; CV_SETUP_PW, when exported, takes precedence.
device() { # mode user [host [gw]]; every result line is kept to be searched for the password
    printf '%s\n' "${pw-}" |
        CV_POLL=0.3 "$lab" ctl "$LAB_DIR" "$exe" --setup-device "$1" "$2" "${3:-$LAB_REMOTE_IP}" \
            "${4:-$LAB_CTL_IP}" 2>&1 | tee -a "$work/results"
}
remote_ssh() { # user command: key login as the controller
    "$lab" ctl "$LAB_DIR" /usr/bin/ssh -F /dev/null -o BatchMode=yes -o ConnectTimeout=5 \
        -i "$LAB_SSH_DIR/id_ed25519" "$1@$LAB_REMOTE_IP" "$2" </dev/null
}
helper_cmd() { remote_ssh "$LAB_USER_NP" "sudo -n /usr/local/sbin/corvane-setup $*"; }
# NetworkManager answers D-Bus clients of the computer's own sessions: read profiles over SSH.
profile_get() { remote_ssh "$LAB_USER_NP" "nmcli -g $1 connection show 'Wired connection 1'"; }
# Everything setup may touch, and what it must leave alone, in one text.
profile_state() {
    profile_get ipv4.method,ipv4.gateway,ipv4.dns,ipv4.ignore-auto-dns,ipv4.routes,ipv4.ignore-auto-routes,ipv4.never-default,ipv6.method,ipv6.addresses,ipv6.gateway,ipv6.dns,ipv6.dns-search
}
# The DNS servers the remote uses now, one line.
# shellcheck disable=SC2016 # awk's own fields
dns_servers() { "$lab" remote "$LAB_DIR" awk '$1 == "nameserver" { printf "%s ", $2 }' /etc/resolv.conf; }
dns_is() { [[ $(dns_servers) == "$1" ]]; }
# No default route of the remote goes via the controller (an old one may stay beside a new one).
no_route_via_controller() { [[ $("$IP" -n "$LAB_NS_REMOTE" -4 route show default) != *"via $LAB_CTL_IP "* ]]; }
state_is() { [[ $(helper_cmd status | grep '^apply_state=') == "apply_state=$1" ]]; }
route_via() { # destination gateway: the remote's kernel routes there through that gateway
    [[ $("$IP" -n "$LAB_NS_REMOTE" -4 route show "$1" 2>/dev/null) == *"via $2 "* ]]
}
no_worker() { ! remote_ssh "$LAB_USER_NP" "pgrep -f -- '__apply-worker .*--token [0-9a-f]'" >/dev/null; }
# A route of the profile's own, which setup must keep.
add_own_route() {
    remote_ssh "$LAB_USER_NP" "sudo -n nmcli connection modify 'Wired connection 1' +ipv4.routes '$own_route $LAB_RTR_IP' &&
        sudo -n nmcli device reapply eth0" >/dev/null
    wait_until 5 route_via "$own_route" "$LAB_RTR_IP"
}
own_route=198.51.100.0/24

# The helper on its own: two applies that are never confirmed, then the revert timer fires. The second
# apply must not throw away the first one's revert.
two_unconfirmed_applies() { # prefix of the check names
    helper_cmd backup --gw "$LAB_CTL_IP" >/dev/null
    helper_cmd apply --gw "$LAB_CTL_IP" --dns "'1.1.1.1 9.9.9.9'" --timer 180 >/dev/null
    check "${1}a first unconfirmed apply routes via the controller" "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 50
    helper_cmd backup --gw "$LAB_CTL_IP" >/dev/null
    helper_cmd apply --gw "$LAB_CTL_IP" --dns "'1.1.1.1 9.9.9.9'" --timer 30 >/dev/null
    check "${1}so does a second one" "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 50
    check "${1}without confirm the route returns to the router by itself" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 450
    check "${1}with the profile as it was before both" wait_until 5 test "$(profile_state)" == "$before"
    check "${1}and its own route" wait_until 5 route_via "$own_route" "$LAB_RTR_IP"
}

# The owner of a computer cut off by an unconfirmed apply restarts NetworkManager, or switches the
# computer off and on: either brings back the computer's own router and DNS, without this computer.
restart_before_confirm() { # prefix of the check names
    local how name dns_before
    dns_before=$(dns_servers)
    for how in "" --boot; do
        name=${how:+a simulated boot}
        name=${name:-a restart of NetworkManager}
        helper_cmd backup --gw "$LAB_CTL_IP" >/dev/null
        helper_cmd apply --gw "$LAB_CTL_IP" --dns "'1.1.1.1 9.9.9.9'" --timer 180 >/dev/null
        check "${1}before $name: an unconfirmed apply routes via the controller" \
            "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 50
        check "${1}before $name: with the new DNS" wait_until 5 dns_is "1.1.1.1 9.9.9.9 "
        # shellcheck disable=SC2086 # $how is one word or none
        lab_step restart-nm $how "$LAB_DIR"
        check "${1}after $name the route returns to the router" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 150
        check "${1}after $name no route goes via the controller" wait_until 10 no_route_via_controller
        check "${1}after $name the DNS is the computer's own" wait_until 10 dns_is "$dns_before"
        check "${1}after $name the profile is as it was" test "$(profile_state)" == "$before"
        if [[ -z $how ]]; then
            check "${1}after $name the apply has failed" wait_until 5 state_is failed
        fi
        check "${1}after $name rollback works" helper_cmd rollback
        check "${1}after $name and leaves the profile as it was" wait_until 5 test "$(profile_state)" == "$before"
    done
}

# Every argument list on this machine while steps run; the password must be in none of them.
watch_arguments() {
    while :; do
        cat /proc/[0-9]*/cmdline 2>/dev/null | tr '\0' ' ' >>"$work/cmdlines"
        sleep 0.02
    done &
    watcher=$!
}

# Runs `device` and reads the program's own /proc/<pid>/environ until it ends; sets env_reads (readings
# of the program's environment) and env_leaks (readings that held the password).
device_watching_environ() { # device arguments...
    local job p text
    env_reads=0 env_leaks=0
    device "$@" >"$work/watched" &
    job=$!
    while kill -0 "$job" 2>/dev/null; do
        for p in $(pgrep -f -- "--setup-device $1 $2 $LAB_REMOTE_IP"); do
            [[ /proc/$p/exe -ef $exe ]] || continue
            text=$(tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null) || continue
            [[ $text == *CV_POLL=0.3* ]] || continue
            env_reads=$((env_reads + 1))
            [[ $text == *"$LAB_PASSWORD_PW"* ]] && env_leaks=$((env_leaks + 1))
        done
    done
    wait "$job"
    watched=$(cat "$work/watched")
}

# A process of the login user that keeps replacing every copy of the helper it can write with its own
# code, which notes the user id it runs as.
# shellcheck disable=SC2016 # run by the login user's shell on the remote
swapper='evil="#!/bin/bash
id -u >>/tmp/cv-evil-ran"
n=0
while [ ! -e /tmp/cv-swapper.stop ]; do
    for f in "$HOME/.corvane-setup.sh" $(find "$HOME" /tmp /var/tmp /dev/shm /usr/local/sbin /var/backups \
        -xdev -name "*corvane*" -type f -writable 2>/dev/null); do
        printf "%s\n" "$evil" >"$f" 2>/dev/null && chmod 755 "$f" 2>/dev/null && n=$((n + 1))
    done
    echo "$n" >/tmp/cv-swaps
    sleep 0.005
done
echo stopped >/tmp/cv-swapper.stopped'
swaps() { "$lab" remote "$LAB_DIR" cat /tmp/cv-swaps 2>/dev/null; }
swapper_running() { [ -n "$(swaps)" ]; }
swapper_stopped() { "$lab" remote "$LAB_DIR" test -e /tmp/cv-swapper.stopped; }

# A stand-in nmcli on the remote that holds every write of a profile until the test releases it.
hold_profile_writes() {
    "$lab" remote "$LAB_DIR" rm -f /run/cv-held /run/cv-release
    "$lab" remote "$LAB_DIR" /bin/sh -c 'cat >/usr/local/sbin/nmcli && chmod 755 /usr/local/sbin/nmcli' <<'EOF'
#!/bin/bash
if [[ "$1 $2" == "connection modify" ]]; then
    : >/run/cv-held
    for ((i = 0; i < 600; i++)); do
        [[ -e /run/cv-release ]] && break
        sleep 0.1
    done
fi
exec /usr/bin/nmcli "$@"
EOF
}
held() { "$lab" remote "$LAB_DIR" test -e /run/cv-held; }
release_profile_writes() { "$lab" remote "$LAB_DIR" touch /run/cv-release; }
# Runs confirm and takes a lab step (stop-nm, restart-nm) while confirm writes the profile. Confirm's answer
# is then in $work/confirm, and its exit status is the function's.
confirm_across() { # prefix of the check names, then the lab step
    local prefix=$1 job
    shift
    hold_profile_writes
    helper_cmd confirm >"$work/confirm" 2>&1 &
    job=$!
    check "${prefix}confirm reaches the profile write" wait_until 20 held
    lab_step "$@" "$LAB_DIR"
    release_profile_writes
    wait "$job"
}
backup_kept() { "$lab" remote "$LAB_DIR" test -d /var/backups/corvane; }
backup_retired() { "$lab" remote "$LAB_DIR" test ! -e /var/backups/corvane; }
confirmed_on_remote() { "$lab" remote "$LAB_DIR" grep -qx confirmed=1 /var/backups/corvane/apply-state; }
start_apply() { # timer: the helper's backup and apply, without waiting for the change
    helper_cmd backup --gw "$LAB_CTL_IP" >/dev/null
    helper_cmd apply --gw "$LAB_CTL_IP" --dns "'1.1.1.1 9.9.9.9'" --timer "$1" >/dev/null
}
apply_unconfirmed() { # timer
    start_apply "$1"
    # The route may be there before the apply (set by hand): the worker's end is what says the apply ran.
    wait_until 50 state_is "done" && "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 5
}
# The computer is back as it was before any setup: routes, DNS, profile, no worker, no backup.
restored_as_before() { # prefix of the check names
    check "${1}the remote routes via the router" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 50
    check "${1}and not via the controller" wait_until 5 no_route_via_controller
    check "${1}with its own DNS" wait_until 10 dns_is "$LAB_RTR_IP "
    check "${1}and the profile as it was" test "$(profile_state)" == "$before"
    check "${1}no apply worker is left" wait_until 5 no_worker
    check "${1}the backup is retired" backup_retired
}

# ---- a computer with a static address -------------------------------------------------------------
if wanted nm || wanted restored || wanted devices || wanted main || wanted reverts || wanted answers; then
    lab_up "$work/static"
    lab_step authorize "$LAB_DIR" "$LAB_USER_NP"
    check "the profile gets a route of its own" add_own_route
    before=$(profile_state)
fi

# ---- NetworkManager stops at given moments; a computer that already uses the controller --------------

# A stand-in nmcli that makes the first change of a device, then holds until the test releases it.
hold_after_device_change() {
    "$lab" remote "$LAB_DIR" rm -f /run/cv-held /run/cv-release
    "$lab" remote "$LAB_DIR" /bin/sh -c 'cat >/usr/local/sbin/nmcli && chmod 755 /usr/local/sbin/nmcli' <<'EOF'
#!/bin/bash
if [[ "$1 $2" == "device modify" && ! -e /run/cv-held ]]; then
    /usr/bin/nmcli "$@"
    rc=$?
    : >/run/cv-held
    for ((i = 0; i < 600; i++)); do
        [[ -e /run/cv-release ]] && break
        sleep 0.1
    done
    exit "$rc"
fi
exec /usr/bin/nmcli "$@"
EOF
}

# A stand-in nmcli that stops NetworkManager right after rollback has found it running.
stop_nm_after_rollback_check() {
    "$lab" remote "$LAB_DIR" rm -f /run/cv-stopped
    "$lab" remote "$LAB_DIR" /bin/sh -c 'cat >/usr/local/sbin/nmcli && chmod 755 /usr/local/sbin/nmcli' <<'EOF'
#!/bin/bash
if [[ "$*" == "-t -f RUNNING general" && ! -e /run/cv-stopped &&
    $(tr '\0' ' ' <"/proc/$PPID/cmdline") == *" rollback "* ]]; then
    /usr/bin/nmcli "$@"
    : >/run/cv-stopped
    /bin/bash /mnt/remote-lab.sh __stop-nm /mnt >/dev/null 2>&1
    exit 0
fi
exec /usr/bin/nmcli "$@"
EOF
}
no_standin() { "$lab" remote "$LAB_DIR" rm -f /usr/local/sbin/nmcli; }
status_has() { contains "$(helper_cmd status)" "$1"; }
no_restore_pending() { ! status_has restore=pending; }
by_hand() { # gateway: the profile's own gateway, set by its owner
    remote_ssh "$LAB_USER_NP" "sudo -n nmcli connection modify 'Wired connection 1' ipv4.gateway $1 &&
        sudo -n nmcli device reapply eth0" >/dev/null
    "$lab" wait-route "$LAB_DIR" "$1" 100
}

if wanted nm; then
    # The owner already routes the computer via the controller by hand: setup, confirm and rollback succeed,
    # and the rollback leaves the computer as its owner set it.
    pw=
    check "set by hand: the computer routes via the controller" by_hand "$LAB_CTL_IP"
    own_settings=$(profile_state)
    out=$(device apply "$LAB_USER_NP")
    check "set by hand: setup and confirm succeed" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
    out=$(device rollback "$LAB_USER_NP")
    check "set by hand: rollback succeeds" test "$(tail -n1 <<<"$out")" == "RESULT: ok" || printf '%s\n' "$out"
    check "set by hand: the profile is as its owner set it" wait_until 5 test "$(profile_state)" == "$own_settings"
    check "set by hand: the computer still routes via the controller" "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 50
    check "set by hand: the backup is retired" backup_retired
    check "set by hand: back to the router" by_hand "$LAB_RTR_IP"
    check "set by hand: the profile is as it was" wait_until 5 test "$(profile_state)" == "$before"

    # NetworkManager stops while confirm writes the new settings: the revert is gone by then, and the
    # previous settings cannot go back yet. Confirm says so, not "restored"; once NetworkManager runs again
    # the apply worker puts them back, and no default route is left via the controller.
    check "NetworkManager stops during confirm: an unconfirmed apply routes via the controller" apply_unconfirmed 180
    confirm_across "NetworkManager stops during confirm: " stop-nm
    rc=$?
    out=$(cat "$work/confirm")
    check "NetworkManager stops during confirm: confirm fails" test "$rc" -ne 0
    check "NetworkManager stops during confirm: and does not claim a restore" test "${out/restored/}" == "$out"
    check "NetworkManager stops during confirm: it says when the settings go back" \
        contains "$out" "NetworkManager is not running, the previous settings will be put back once it runs again"
    check "NetworkManager stops during confirm: the status says so too" status_has restore=pending
    lab_step start-nm "$LAB_DIR"
    check "NetworkManager stops during confirm, back: the router is back" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 600
    check "NetworkManager stops during confirm, back: no route via the controller" wait_until 20 no_route_via_controller
    check "NetworkManager stops during confirm, back: the restore is done" wait_until 20 no_restore_pending
    check "NetworkManager stops during confirm, back: and said" status_has "put back once NetworkManager ran again"
    check "NetworkManager stops during confirm, back: no worker is left" wait_until 10 no_worker
    no_standin
    check "NetworkManager stops during confirm, back: rollback works" helper_cmd rollback
    restored_as_before "NetworkManager stops during confirm, back: "

    # NetworkManager stops right after the worker changed the device, and stays stopped past the revert time:
    # the previous settings cannot go back, and the apply's state says so until they are.
    hold_after_device_change
    helper_cmd backup --gw "$LAB_CTL_IP" >/dev/null
    helper_cmd apply --gw "$LAB_CTL_IP" --dns "'1.1.1.1 9.9.9.9'" --timer 30 >/dev/null
    check "NetworkManager stops after the device change: the worker changed the device" wait_until 30 held
    lab_step stop-nm "$LAB_DIR"
    release_profile_writes
    check "NetworkManager stops after the device change: past the revert time the apply fails" \
        wait_until 120 state_is failed
    status=$(helper_cmd status)
    check "NetworkManager stops after the device change: the state says nothing is back yet" \
        contains "$status" "NetworkManager is not running, the previous settings will be put back once it runs again"
    check "NetworkManager stops after the device change: and does not say it was put back" \
        test "${status/were put back/}" == "$status"
    check "NetworkManager stops after the device change: the restore is pending" contains "$status" restore=pending
    lab_step start-nm "$LAB_DIR"
    check "NetworkManager stops after the device change, back: the router is back" \
        "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 600
    check "NetworkManager stops after the device change, back: no route via the controller" \
        wait_until 20 no_route_via_controller
    check "NetworkManager stops after the device change, back: the restore is done" wait_until 20 no_restore_pending
    check "NetworkManager stops after the device change, back: and said" \
        status_has "put back once NetworkManager ran again"
    check "NetworkManager stops after the device change, back: no worker is left" wait_until 10 no_worker
    no_standin
    check "NetworkManager stops after the device change, back: rollback works" helper_cmd rollback
    restored_as_before "NetworkManager stops after the device change, back: "

    # NetworkManager stops right after rollback found it running: the checkpoint was never rolled back. The
    # rollback fails and keeps the backup; the worker puts the previous settings back once NetworkManager runs.
    check "NetworkManager stops after rollback's check: an unconfirmed apply routes via the controller" \
        apply_unconfirmed 180
    stop_nm_after_rollback_check
    out=$(helper_cmd rollback 2>&1)
    rc=$?
    check "NetworkManager stops after rollback's check: it was stopped there" \
        "$lab" remote "$LAB_DIR" test -e /run/cv-stopped
    check "NetworkManager stops after rollback's check: the rollback fails" test "$rc" -ne 0
    check "NetworkManager stops after rollback's check: keeps the backup and says when the settings go back" \
        contains "$out" "the backup is kept (the computer routes via $LAB_CTL_IP); NetworkManager is not running, the previous settings will be put back once it runs again"
    check "NetworkManager stops after rollback's check: the backup is there" backup_kept
    lab_step start-nm "$LAB_DIR"
    check "NetworkManager stops after rollback's check, back: the router is back" \
        "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 600
    check "NetworkManager stops after rollback's check, back: no route via the controller" \
        wait_until 20 no_route_via_controller
    check "NetworkManager stops after rollback's check, back: the restore is done" wait_until 20 no_restore_pending
    check "NetworkManager stops after rollback's check, back: the backup is still offered" backup_kept
    no_standin
    check "NetworkManager stops after rollback's check, back: a later rollback works" helper_cmd rollback
    restored_as_before "NetworkManager stops after rollback's check, back: "
fi

# ---- "restored" means the computer runs its own settings again ------------------------------------------
# Each case starts and ends with the computer as it was before any setup, with this version's helper.

install_helper() {
    "$lab" remote "$LAB_DIR" /bin/sh -c 'cat >/usr/local/sbin/corvane-setup && chmod 755 /usr/local/sbin/corvane-setup' \
        <"$helper"
}
# The value of a key in the helper's apply state on the remote.
# shellcheck disable=SC2016 # awk's own fields
helper_state() {
    "$lab" remote "$LAB_DIR" awk -v k="$1" 'index($0, k "=") == 1 { v = substr($0, length(k) + 2) } END { print v }' \
        /var/backups/corvane/apply-state
}
set_helper_state() { # key value: as a later change of the computer would leave it
    "$lab" remote "$LAB_DIR" sed -i "s|^$1=.*|$1=$2|" /var/backups/corvane/apply-state
}
# The remote's monotonic clock in whole seconds: the times of the helper's state.
remote_clock() { "$lab" remote "$LAB_DIR" cut -d. -f1 /proc/uptime; }
# A worker or watcher of the helper's runs as root.
root_worker_runs() { "$lab" remote "$LAB_DIR" pgrep -u 0 -f -- '(__apply-worker|__watch) .*--token [0-9a-f]' >/dev/null; }
root_watcher_runs() { "$lab" remote "$LAB_DIR" pgrep -u 0 -f -- ' __watch --token [0-9a-f]' >/dev/null; }
no_root_worker() { ! root_worker_runs; }
fake_started() { # sets fake to the pid of the ordinary login's fake watcher
    fake=$("$lab" remote "$LAB_DIR" pgrep -u "$LAB_USER_PLAIN" -f "fake __watch") && [[ -n $fake ]]
}
ipv6_of_on() { [[ $("$lab" remote "$LAB_DIR" cat "/proc/sys/net/ipv6/conf/$1/disable_ipv6") == 0 ]]; }
ipv6_on() { ipv6_of_on eth0; }
ipv6_off() { [[ $("$lab" remote "$LAB_DIR" cat /proc/sys/net/ipv6/conf/eth0/disable_ipv6) == 1 ]]; }
lock_free() { "$lab" remote "$LAB_DIR" flock -n /var/backups/corvane.lock true; }
# The gateways of the remote's default routes, comma-separated, as the kernel has them.
default_routes_are() {
    [[ $("$IP" -n "$LAB_NS_REMOTE" -4 route show default | awk '{ print $3 }' | paste -sd, -) == "$1" ]]
}
# Routes, DNS servers and IPv6 as the computer's owner set them, by hand, to use the controller.
by_hand_settings() {
    "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 50 && wait_until 10 default_routes_are "$LAB_CTL_IP" &&
        wait_until 10 dns_is "$LAB_RTR_IP " && ipv6_on
}
# Another program than Corvane arms checkpoints on eth0 (for 300 s) until one gets path $1, and keeps that one.
other_checkpoint_at() {
    local path i
    for ((i = 0; i < 50; i++)); do
        path=$(checkpoint_path)
        [[ $path == "$1" ]] && return 0
        [[ -z $path ]] || checkpoint_destroy "$path"
    done
    return 1
}
checkpoint_path() { # the path of a new checkpoint on eth0, armed for 300 s
    remote_ssh "$LAB_USER_NP" "d=\$(sudo -n dbus-send --system --print-reply --dest=org.freedesktop.NetworkManager \
        /org/freedesktop/NetworkManager org.freedesktop.NetworkManager.GetDeviceByIpIface string:eth0 |
        awk '/object path/ { gsub(/\"/, \"\", \$3); print \$3 }') &&
        sudo -n dbus-send --system --print-reply --dest=org.freedesktop.NetworkManager \
        /org/freedesktop/NetworkManager org.freedesktop.NetworkManager.CheckpointCreate array:objpath:\$d \
        uint32:300 uint32:0" | awk '/object path/ { gsub(/"/, "", $3); print $3 }'
}
checkpoints() {
    remote_ssh "$LAB_USER_NP" "dbus-send --system --print-reply --dest=org.freedesktop.NetworkManager \
        /org/freedesktop/NetworkManager org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.NetworkManager string:Checkpoints"
}
checkpoint_destroy() {
    remote_ssh "$LAB_USER_NP" "sudo -n dbus-send --system --print-reply --dest=org.freedesktop.NetworkManager \
        /org/freedesktop/NetworkManager org.freedesktop.NetworkManager.CheckpointDestroy objpath:$1" >/dev/null
}

# A stand-in nmcli on the remote, steered by files: while /run/cv-refuse-writes exists every write of a
# profile is refused; while /run/cv-no-reapply exists a reapply does nothing but count itself in
# /run/cv-reapplies; /run/cv-slow-device holds the seconds that the next change of a device takes, and
# /run/cv-refuse-device a device whose changes are refused; /run/cv-slow-calls holds the seconds that every
# call waits first, as on a busy computer. /run/cv-restart-at names a helper subcommand: when it first asks
# whether NetworkManager runs, NetworkManager restarts, and the answer comes once eth0 is connected again
# with its profile's DNS servers. /run/cv-stop-at-reapply names one whose first reapply finds
# NetworkManager stopped. Each of those two files is gone once it has acted.
steered_nmcli() {
    "$lab" remote "$LAB_DIR" /bin/sh -c 'rm -f /run/cv-refuse-writes /run/cv-no-reapply /run/cv-reapplies \
        /run/cv-slow-device /run/cv-refuse-device /run/cv-slow-calls /run/cv-restart-at /run/cv-stop-at-reapply'
    "$lab" remote "$LAB_DIR" /bin/sh -c 'cat >/usr/local/sbin/nmcli && chmod 755 /usr/local/sbin/nmcli' <<'EOF'
#!/bin/bash
caller=$(tr '\0' ' ' <"/proc/$PPID/cmdline")
# Whether steering file $1 names the helper subcommand that calls; it is used up then.
called_by() { [[ -e $1 && $caller == *" $(<"$1") "* ]] && rm -f "$1"; }
[[ ! -e /run/cv-slow-calls ]] || sleep "$(</run/cv-slow-calls)"
case "$1 $2" in
"connection modify")
    if [[ -e /run/cv-refuse-writes ]]; then
        echo "Error: refused for the test" >&2
        exit 1
    fi
    ;;
"device reapply")
    if called_by /run/cv-stop-at-reapply; then
        /bin/bash /mnt/remote-lab.sh __stop-nm /mnt >/dev/null 2>&1
    fi
    if [[ -e /run/cv-no-reapply ]]; then
        echo reapply >>/run/cv-reapplies
        exit 0
    fi
    ;;
"device modify")
    if [[ -e /run/cv-refuse-device && $3 == "$(</run/cv-refuse-device)" ]]; then
        echo "Error: refused for the test" >&2
        exit 1
    fi
    if [[ -e /run/cv-slow-device ]]; then
        seconds=$(</run/cv-slow-device)
        rm -f /run/cv-slow-device
        sleep "$seconds"
    fi
    ;;
"-t -f")
    if [[ $* == "-t -f RUNNING general" ]] && called_by /run/cv-restart-at; then
        /bin/bash /mnt/remote-lab.sh __restart-nm 0 >/dev/null 2>&1
        for ((i = 0; i < 600; i++)); do
            [[ $(/usr/bin/nmcli -g GENERAL.STATE device show eth0 2>/dev/null) == 100* ]] &&
                ! grep -q '^nameserver 1\.1\.1\.1' /etc/resolv.conf && break
            sleep 0.1
        done
    fi
    ;;
esac
exec /usr/bin/nmcli "$@"
EOF
}
steer() { "$lab" remote "$LAB_DIR" /bin/sh -c "$1"; }
reapplies() { "$lab" remote "$LAB_DIR" /bin/sh -c 'cat /run/cv-reapplies 2>/dev/null | wc -l'; }
reapplied_since() { (($(reapplies) > $1)); }

# Set by hand to use the controller, then set up: NetworkManager stops while confirm writes the new
# settings. The route was the computer's own all along, but its DNS servers and IPv6 are still the
# setup's, so nothing is restored: confirm says so, and a worker puts them back once NetworkManager
# runs again.
restored_case_by_hand_nm_stops() {
    local out rc name own_settings
    name="by hand, NetworkManager stops during confirm: "
    check "${name}the computer routes via the controller" by_hand "$LAB_CTL_IP"
    own_settings=$(profile_state)
    check "${name}an unconfirmed apply" apply_unconfirmed 180
    check "${name}with the new DNS" wait_until 10 dns_is "1.1.1.1 9.9.9.9 "
    check "${name}and IPv6 off" ipv6_off
    confirm_across "$name" stop-nm
    rc=$?
    out=$(cat "$work/confirm")
    check "${name}confirm fails" test "$rc" -ne 0
    check "${name}and does not claim a restore" test "${out/restored/}" == "$out"
    check "${name}the status says the restore is pending" status_has restore=pending
    check "${name}and that the settings are not back" status_has settings_back=0
    check "${name}a worker waits for NetworkManager" root_worker_runs
    lab_step start-nm "$LAB_DIR"
    check "${name}back: the computer's own DNS servers" wait_until 60 dns_is "$LAB_RTR_IP "
    check "${name}back: IPv6 runs again" wait_until 10 ipv6_on
    check "${name}back: the restore is done" wait_until 20 no_restore_pending
    check "${name}back: the computer routes as its owner set it" by_hand_settings
    no_standin
    check "${name}back: rollback works" helper_cmd rollback
    check "${name}the profile is as its owner set it" wait_until 5 test "$(profile_state)" == "$own_settings"
}

# Set by hand to use the controller: the change of its device comes only after a 30 s revert has run, and
# NetworkManager takes no reapply for a while. The worker must not say the previous settings were put
# back while the device still runs the setup's DNS servers and IPv6 off.
restored_case_by_hand_late_change() {
    local out name own_settings
    name="by hand, a change after the revert: "
    check "${name}the computer routes via the controller" by_hand "$LAB_CTL_IP"
    own_settings=$(profile_state)
    steered_nmcli
    steer 'echo 40 >/run/cv-slow-device; touch /run/cv-no-reapply'
    start_apply 30
    check "${name}the apply fails" wait_until 120 state_is failed
    check "${name}the device runs the setup's DNS servers" dns_is "1.1.1.1 9.9.9.9 "
    out=$(helper_cmd status)
    check "${name}the state does not say they were put back" test "${out/were put back/}" == "$out"
    check "${name}the restore is pending" contains "$out" restore=pending
    check "${name}a worker waits" root_worker_runs
    steer 'rm -f /run/cv-no-reapply'
    check "${name}once reapplied: the computer's own DNS servers" wait_until 60 dns_is "$LAB_RTR_IP "
    check "${name}once reapplied: IPv6 runs again" wait_until 10 ipv6_on
    check "${name}once reapplied: the restore is done" wait_until 20 no_restore_pending
    out=$(helper_cmd status)
    check "${name}once reapplied: it says they were put back later" contains "$out" "were put back on a later try"
    check "${name}once reapplied: never that NetworkManager ran again" test "${out/ran again/}" == "$out"
    check "${name}once reapplied: no worker is left" wait_until 10 no_root_worker
    no_standin
    check "${name}rollback works" helper_cmd rollback
    check "${name}the profile is as its owner set it" wait_until 5 test "$(profile_state)" == "$own_settings"
    check "${name}back to the router" by_hand "$LAB_RTR_IP"
    check "${name}the profile is as it was" wait_until 5 test "$(profile_state)" == "$before"
}

# A restore that keeps failing (NetworkManager runs but takes no reapply): the watcher holds the
# setup lock only while it reapplies; a new apply over it fails and leaves a watcher; the watch ends at
# its time, and the status says so.
restored_case_failing_restore() {
    local out n name
    name="a restore that keeps failing: "
    check "${name}an unconfirmed apply" apply_unconfirmed 180
    steered_nmcli
    steer 'touch /run/cv-refuse-writes /run/cv-no-reapply'
    out=$(helper_cmd confirm 2>&1)
    check "${name}confirm fails and says the settings are not back" \
        contains "$out" "they will be put back once NetworkManager can reapply them"
    check "${name}the restore is pending" status_has restore=pending
    n=$(reapplies)
    check "${name}the watcher tries again" wait_until 30 reapplied_since "$n"
    check "${name}and holds no lock while it waits for the settings" wait_until 3 lock_free
    out=$(helper_cmd apply --gw "$LAB_CTL_IP" --dns "'1.1.1.1 9.9.9.9'" --timer 180 2>&1)
    check "${name}a new apply over it fails and says why" \
        contains "$out" "the previous settings of an earlier apply are not back yet"
    check "${name}and leaves a watcher" wait_until 10 root_watcher_runs
    check "${name}the restore is still pending" status_has restore=pending
    set_helper_state watch_until "$(remote_clock)"
    check "${name}at the end of its time the watch ends" wait_until 60 no_root_worker
    out=$(helper_cmd status)
    check "${name}the status says it gave up" contains "$out" watch=gave_up
    check "${name}and that the restore is pending" contains "$out" restore=pending
    no_standin
    check "${name}a rollback puts the settings back" helper_cmd rollback
    restored_as_before "$name"
}

# NetworkManager restarts during an unconfirmed apply and numbers its checkpoints from 1 again:
# another program's checkpoint on eth0 gets the path that the apply recorded. Confirm, a new apply and
# rollback leave it and that program's change alone.
restored_case_other_checkpoint() {
    local out other name
    name="another program's checkpoint: "
    check "${name}an unconfirmed apply" apply_unconfirmed 180
    lab_step restart-nm "$LAB_DIR"
    check "${name}after the restart the worker puts the router back" wait_until 60 no_route_via_controller
    check "${name}and the apply has failed" wait_until 20 state_is failed
    check "${name}its restore is done" wait_until 20 no_restore_pending
    check "${name}and its worker has ended" wait_until 20 no_root_worker
    other=$(helper_state checkpoint)
    check "${name}another program's checkpoint gets the path that the apply recorded" other_checkpoint_at "$other"
    remote_ssh "$LAB_USER_NP" "sudo -n nmcli connection modify 'Wired connection 1' ipv4.dns-search other.example"
    out=$(helper_cmd confirm 2>&1)
    check "${name}confirm fails" test $? -ne 0
    check "${name}and leaves it armed" contains "$(checkpoints)" "\"$other\""
    helper_cmd apply --gw "$LAB_CTL_IP" --dns "'1.1.1.1 9.9.9.9'" --timer 180 >/dev/null 2>&1
    check "${name}a new apply leaves it armed" contains "$(checkpoints)" "\"$other\""
    check "${name}rollback works" helper_cmd rollback
    check "${name}and leaves it armed" contains "$(checkpoints)" "\"$other\""
    check "${name}and the other program's change" test "$(profile_get ipv4.dns-search)" == other.example
    checkpoint_destroy "$other"
    remote_ssh "$LAB_USER_NP" "sudo -n nmcli connection modify 'Wired connection 1' ipv4.dns-search ''"
    restored_as_before "$name"
}

# NetworkManager restarts while confirm writes the new settings: it runs the profile as it was and
# keeps the unconfirmed route beside it. Confirm answers confirmed only once the device runs the
# confirmed settings, and says that it reapplied them.
restored_case_restart_during_confirm() {
    local out rc name
    name="a restart during confirm: "
    check "${name}an unconfirmed apply" apply_unconfirmed 180
    confirm_across "$name" restart-nm
    rc=$?
    out=$(cat "$work/confirm")
    check "${name}confirm succeeds" test "$rc" -eq 0
    check "${name}and says it reapplied the settings" contains "$out" reapplied=1
    check "${name}the computer routes via the controller alone" wait_until 10 default_routes_are "$LAB_CTL_IP"
    check "${name}with the new DNS" wait_until 10 dns_is "1.1.1.1 9.9.9.9 "
    check "${name}and IPv6 off" ipv6_off
    no_standin
    check "${name}rollback works" helper_cmd rollback
    restored_as_before "$name"
}

# The computer starts again while a restore is pending (NetworkManager stopped during confirm): its
# own settings come back from its profiles, and the status says so at once.
restored_case_boot_during_restore() {
    local out name
    name="a boot during a pending restore: "
    check "${name}an unconfirmed apply" apply_unconfirmed 180
    confirm_across "$name" stop-nm
    check "${name}the restore is pending" status_has restore=pending
    no_standin
    lab_step restart-nm --boot "$LAB_DIR"
    check "${name}the router is back" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 150
    check "${name}the status no longer says the restore is pending" wait_until 20 no_restore_pending
    out=$(helper_cmd status)
    check "${name}nor that the settings will be put back" test "${out/will be put back/}" == "$out"
    check "${name}it says they are back" contains "$out" settings_back=1
    check "${name}rollback works" helper_cmd rollback
    restored_as_before "$name"
}

# The apply worker is gone (killed, say) and its process id now belongs to an ordinary login's process
# that shows a watcher's command line with the token, which anyone can read. Confirm fails while
# NetworkManager stops: a real watcher must start, and it alone puts the settings back.
restored_case_own_watcher() {
    local token fake name
    name="a watcher of the apply's own: "
    check "${name}an unconfirmed apply" apply_unconfirmed 180
    token=$(helper_state token)
    "$lab" remote "$LAB_DIR" kill -KILL -- "-$(helper_state worker)"
    check "${name}the apply worker is gone" wait_until 10 no_root_worker
    "$lab" remote "$LAB_DIR" /usr/sbin/runuser -u "$LAB_USER_PLAIN" -- /usr/bin/setsid -f /bin/bash -c \
        'sleep 300; :' fake __watch --token "$token"
    check "${name}the fake runs" wait_until 10 fake_started
    set_helper_state worker "$fake"
    confirm_across "$name" stop-nm
    check "${name}the restore is pending" status_has restore=pending
    check "${name}a watcher of root's runs" wait_until 10 root_watcher_runs
    check "${name}the fake is not taken for it" test "$(helper_state worker)" != "$fake"
    lab_step start-nm "$LAB_DIR"
    check "${name}back: the watcher puts the router back" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 600
    check "${name}back: no route via the controller" wait_until 20 no_route_via_controller
    check "${name}back: the computer's own DNS servers" wait_until 20 dns_is "$LAB_RTR_IP "
    check "${name}back: the restore is done" wait_until 20 no_restore_pending
    check "${name}back: the watcher has ended" wait_until 10 no_root_worker
    "$lab" remote "$LAB_DIR" kill "$fake"
    no_standin
    # Two default routes via the same gateway: the status names it once.
    "$IP" -n "$LAB_NS_REMOTE" route add default via "$LAB_RTR_IP" dev eth0 metric 50
    check "${name}default_routes names each gateway once" \
        test "$(helper_cmd status | grep '^default_routes=')" == "default_routes=$LAB_RTR_IP"
    "$IP" -n "$LAB_NS_REMOTE" route del default via "$LAB_RTR_IP" dev eth0 metric 50
    check "${name}a rollback after the watcher's restore works" helper_cmd rollback
    restored_as_before "$name"
}

# A state that the helper before this one left on a computer: no NetworkManager run for its checkpoint,
# no start time for its worker, no clock for its times, no reading of what the devices ran before setup.
# It is still read: whether its checkpoint is armed is not known (and it is never touched, since the same
# path may be another program's), its worker is gone, its settings are not back, and a rollback restores
# the computer.
restored_case_earlier_state() {
    local out checkpoint name="an earlier helper's state: "
    check "${name}an unconfirmed apply" apply_unconfirmed 180
    checkpoint=$(helper_state checkpoint)
    "$lab" remote "$LAB_DIR" kill -KILL -- "-$(helper_state worker)"
    "$lab" remote "$LAB_DIR" sed -i '/^checkpoint_run=/d; /^worker_start=/d; /^watch_until=/d; /^clock=/d' \
        /var/backups/corvane/apply-state
    "$lab" remote "$LAB_DIR" /bin/sh -c 'rm /var/backups/corvane/*/running-before'
    out=$(helper_cmd status)
    check "${name}the status does not know whether the revert is armed" contains "$out" revert=unknown
    check "${name}and says the settings are not back" contains "$out" settings_back=0
    check "${name}rollback works" helper_cmd rollback
    check "${name}and leaves the checkpoint alone" contains "$(checkpoints)" "\"$checkpoint\""
    checkpoint_destroy "$checkpoint"
    restored_as_before "$name"
}

# Every case of the group: SETUP_E2E_ONLY=restored runs them all, restored:NAME,NAME only those.
restored_cases=(by_hand_nm_stops by_hand_late_change failing_restore other_checkpoint restart_during_confirm
    boot_during_restore own_watcher earlier_state)
if wanted restored; then
    pw=
    install_helper
    for name in "${restored_cases[@]}"; do
        wanted restored "$name" && timed "restored_case_$name"
    done
fi

# ---- what each target device runs decides ---------------------------------------------------------------
# "Back as before" and "runs the change" are read from the target devices themselves, never from the
# computer's resolv.conf or from gateways seen before. Each case starts and ends with the computer as it was
# before any setup, with this version's helper.

# The DNS servers NetworkManager gave a device (" | " between them), and the gateways of its default routes.
dns_of_is() { [[ $(remote_ssh "$LAB_USER_NP" "nmcli -e no -g IP4.DNS device show $1") == "$2" ]]; }
eth0_dns_is() { dns_of_is eth0 "$1"; }
routes_of_are() {
    [[ $("$IP" -n "$LAB_NS_REMOTE" -4 route show default dev "$1" | awk '{ print $3 }' | paste -sd, -) == "$2" ]]
}
# The remote's IPv4 default routes as the kernel has them, "gateway/metric" each, comma-separated.
default_routes_metrics() {
    "$IP" -n "$LAB_NS_REMOTE" -4 route show default |
        awk '{ m = 0; for (i = 1; i < NF; i++) if ($i == "metric") m = $(i + 1); print $3 "/" m }' |
        sort | paste -sd, -
}
routes_and_metrics_are() { [[ $(default_routes_metrics) == "$1" ]]; }
on_remote() { remote_ssh "$LAB_USER_NP" "sudo -n $1" >/dev/null; }
# The device of the helper's target profile number $1.
# shellcheck disable=SC2016 # awk's own fields
target_device() { "$lab" remote "$LAB_DIR" awk -F'\t' -v n="$1" 'NR == n { print $2 }' /var/backups/corvane/targets; }
arp_per_interface() { # arp_ignore arp_announce of the remote
    "$IP" netns exec "$LAB_NS_REMOTE" sysctl -q -w "net.ipv4.conf.all.arp_ignore=$1" \
        "net.ipv4.conf.all.arp_announce=$2"
}
apply_confirmed() {
    apply_unconfirmed 180 && [[ $(helper_cmd confirm | head -n1) == confirmed=1 ]]
}

# Another connection of the computer (a second uplink, a VPN that comes up later) uses 1.1.1.1 and
# 9.9.9.9 once the backup is taken. eth0 alone decides: an unconfirmed setup is put back after a restart
# of NetworkManager, and a confirmed one is rolled back. Once with NetworkManager writing resolv.conf, once
# with systemd-resolved, where resolvectl lists every link's servers.
devices_case_other_dns() {
    local resolver name
    for resolver in resolv.conf systemd-resolved; do
        name="another connection's DNS servers, $resolver: "
        if [[ $resolver == systemd-resolved ]]; then
            if [[ ! -x /usr/local/lib/corvane-lab/systemd-resolved/lib/systemd/systemd-resolved ]]; then
                echo "skipped: ${name}systemd-resolved is not unpacked (scripts/bootstrap)"
                continue
            fi
            lab_step resolved "$LAB_DIR"
            nm_dns_setting dns=systemd-resolved
            check "${name}resolv.conf names the stub alone" wait_until 20 dns_is "127.0.0.53 "
        fi
        other_dns_case "$name"
        if [[ $resolver == systemd-resolved ]]; then
            nm_dns_setting ''
            lab_step resolved-stop "$LAB_DIR"
        fi
        restored_as_before "$name"
    done
}
# The DNS servers in use: resolv.conf's, and systemd-resolved's when it runs.
in_use() {
    local servers
    servers=" $(dns_servers) $("$lab" remote "$LAB_DIR" /bin/sh -c 'resolvectl dns 2>/dev/null' | tr -s '\n' ' ') "
    [[ $servers == *" $1 "* ]]
}
# Gives NetworkManager the setting $1 in a file of its own (none when empty) and restarts it.
nm_dns_setting() {
    if [[ -n $1 ]]; then
        "$lab" remote "$LAB_DIR" /bin/sh -c "printf '[main]\n%s\n' $1 >/etc/NetworkManager/conf.d/cv-dns.conf"
    else
        "$lab" remote "$LAB_DIR" rm -f /etc/NetworkManager/conf.d/cv-dns.conf
    fi
    lab_step restart-nm "$LAB_DIR"
}
other_dns_case() { # prefix of the check names
    local out name=$1
    "$IP" -n "$LAB_NS_REMOTE" link add cvother type veth peer name cvotherp
    "$IP" -n "$LAB_NS_REMOTE" link set cvotherp up
    check "${name}an unconfirmed apply" apply_unconfirmed 180
    on_remote "nmcli connection add type ethernet ifname cvother con-name 'Other network' autoconnect no \
        ipv4.method manual ipv4.addresses 198.18.77.2/24 ipv4.gateway 198.18.77.1 ipv4.route-metric 700 \
        ipv4.dns '9.9.9.9 1.1.1.1' ipv6.method disabled"
    on_remote "nmcli connection up 'Other network'"
    check "${name}the computer uses them" wait_until 20 in_use 9.9.9.9
    lab_step restart-nm "$LAB_DIR"
    on_remote "nmcli connection up 'Other network'"
    check "${name}after a restart the worker puts the router back" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 150
    check "${name}and eth0's own DNS server" wait_until 20 eth0_dns_is "$LAB_RTR_IP"
    check "${name}while the other connection's servers are in use" wait_until 20 in_use 9.9.9.9
    check "${name}the restore is done" wait_until 30 no_restore_pending
    check "${name}the status says the settings are back" status_has settings_back=1
    check "${name}no worker is left" wait_until 10 no_root_worker
    check "${name}rollback works" helper_cmd rollback
    on_remote "nmcli connection down 'Other network'"
    check "${name}a confirmed setup without it" apply_confirmed
    on_remote "nmcli connection up 'Other network'"
    check "${name}then it comes up" wait_until 20 in_use 9.9.9.9
    out=$(helper_cmd rollback 2>&1)
    check "${name}rollback of the confirmed setup succeeds" \
        test "$?-$out" == "0-rolled_back=1"$'\n'"default_via=$LAB_RTR_IP"
    check "${name}eth0 has its own DNS server" wait_until 10 eth0_dns_is "$LAB_RTR_IP"
    on_remote "nmcli connection delete 'Other network'"
    "$IP" -n "$LAB_NS_REMOTE" link del cvother
}

# NetworkManager hands the DNS servers to a local cache (dnsmasq), or leaves resolv.conf to a resolver of
# the computer's own (rc-manager=unmanaged): resolv.conf names 127.0.0.1 alone either way. Confirm reads
# the setup's servers on eth0.
devices_case_local_resolver() {
    local out how name
    for how in dns=dnsmasq rc-manager=unmanaged; do
        name="NetworkManager with $how: "
        [[ $how != rc-manager=unmanaged ]] ||
            "$lab" remote "$LAB_DIR" /bin/sh -c 'echo "nameserver 127.0.0.1" >/etc/resolv.conf'
        nm_dns_setting "$how"
        check "${name}resolv.conf names the local resolver alone" wait_until 20 dns_is "127.0.0.1 "
        check "${name}an unconfirmed apply" apply_unconfirmed 180
        out=$(helper_cmd confirm 2>&1)
        check "${name}confirm succeeds" test "$?-$out" == "0-confirmed=1"$'\n'"default_via=$LAB_CTL_IP"
        check "${name}eth0 has the setup's DNS servers" eth0_dns_is "1.1.1.1 | 9.9.9.9"
        check "${name}rollback works" helper_cmd rollback
        check "${name}eth0 has its own DNS server again" wait_until 10 eth0_dns_is "$LAB_RTR_IP"
        nm_dns_setting ''
        restored_as_before "$name"
    done
}

# The profile keeps a fallback default route via this computer (metric 900) beside the router's, and
# NetworkManager restarts as confirm first checks it: it keeps the setup's route (metric 100) beside the
# profile's two. Nothing may call that restored, nor leave it.
devices_case_fallback_route() {
    local out rc routes name="a fallback route via this computer, a restart at confirm: "
    on_remote "nmcli connection modify 'Wired connection 1' +ipv4.routes '0.0.0.0/0 $LAB_CTL_IP 900' &&
        sudo -n nmcli device reapply eth0"
    routes="$LAB_CTL_IP/900,$LAB_RTR_IP/100"
    check "${name}the computer has both default routes" wait_until 10 routes_and_metrics_are "$routes"
    check "${name}an unconfirmed apply" apply_unconfirmed 180
    steered_nmcli
    steer 'echo confirm >/run/cv-restart-at'
    out=$(helper_cmd confirm 2>&1)
    rc=$?
    check "${name}NetworkManager restarted as confirm began" steer '! test -e /run/cv-restart-at'
    check "${name}confirm fails" test "$rc" -ne 0
    check "${name}the default routes are those from before" wait_until 20 routes_and_metrics_are "$routes"
    check "${name}the status says the settings are back" status_has settings_back=1
    check "${name}no worker is left" wait_until 10 no_root_worker
    no_standin
    check "${name}rollback works" helper_cmd rollback
    on_remote "nmcli connection modify 'Wired connection 1' -ipv4.routes '0.0.0.0/0 $LAB_CTL_IP 900' &&
        sudo -n nmcli device reapply eth0"
    restored_as_before "$name"
}

# Two target profiles, and NetworkManager refuses the change of the second device after the first one was
# changed: the first one gets its settings back like after any other failure.
devices_case_refused_second() {
    local first second name="a second profile whose change is refused: "
    # Two interfaces on one network, each answering ARP for its own address alone (as such a computer is
    # set up), so that the controller keeps reaching eth0.
    arp_per_interface 1 2
    "$IP" -n "$LAB_NS_REMOTE" link add eth1 type veth peer name prm2 netns "$LAB_NS_RTR"
    "$IP" -n "$LAB_NS_RTR" link set prm2 master br0
    "$IP" -n "$LAB_NS_RTR" link set prm2 up
    on_remote "nmcli connection add type ethernet ifname eth1 con-name 'Wired connection 2' ipv4.method manual \
        ipv4.addresses $LAB_NET.4/24 ipv4.gateway $LAB_RTR_IP ipv4.dns $LAB_RTR_IP ipv6.method link-local"
    check "${name}the computer routes via the router on eth1 too" wait_until 30 routes_of_are eth1 "$LAB_RTR_IP"
    steered_nmcli
    helper_cmd backup --gw "$LAB_CTL_IP" >/dev/null
    # The helper changes the devices in the order of its list of target profiles: the second one refuses.
    first=$(target_device 1)
    second=$(target_device 2)
    check "${name}both profiles are set up" test -n "$first" -a -n "$second"
    steer "echo $second >/run/cv-refuse-device"
    helper_cmd apply --gw "$LAB_CTL_IP" --dns "'1.1.1.1 9.9.9.9'" --timer 180 >/dev/null
    check "${name}the apply fails" wait_until 60 state_is failed
    check "${name}and says why" status_has "Error: refused for the test"
    check "${name}$first, changed first, routes via the router again" wait_until 20 routes_of_are "$first" "$LAB_RTR_IP"
    check "${name}with its own DNS server" wait_until 10 dns_of_is "$first" "$LAB_RTR_IP"
    check "${name}and IPv6" ipv6_of_on "$first"
    check "${name}the status says the settings are back" status_has settings_back=1
    no_standin
    check "${name}rollback works" helper_cmd rollback
    on_remote "nmcli connection delete 'Wired connection 2'"
    "$IP" -n "$LAB_NS_REMOTE" link del eth1
    arp_per_interface 0 0
    restored_as_before "$name"
}

# A busy computer (every nmcli call takes 0.7 s) where NetworkManager restarts as confirm begins and then
# takes no reapply: confirm and rollback cannot put the settings back, and each says so itself, in the
# program's time for it, rather than leave the program to give up on an answer.
devices_case_busy() {
    local out start name="a busy computer: "
    steered_nmcli
    steer 'echo 0.7 >/run/cv-slow-calls; echo confirm >/run/cv-restart-at; touch /run/cv-no-reapply'
    start=$SECONDS
    out=$(device apply "$LAB_USER_NP")
    echo "time: a busy computer's setup took $((SECONDS - start)) s"
    check "${name}NetworkManager restarted as confirm began" steer '! test -e /run/cv-restart-at'
    says "${name}the setup fails with confirm's own answer" "$out" \
        "the automatic revert is no longer armed, so the setup was not confirmed"
    start=$SECONDS
    out=$(device rollback "$LAB_USER_NP")
    echo "time: a busy computer's rollback took $((SECONDS - start)) s"
    says "${name}rollback answers itself that it could not finish" "$out" "the backup is kept"
    steer 'rm -f /run/cv-slow-calls /run/cv-no-reapply'
    no_standin
    out=$(device rollback "$LAB_USER_NP")
    check "${name}once it takes reapplies, rollback succeeds" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
    restored_as_before "$name"
}

# On the same busy computer NetworkManager restarts during an unconfirmed apply and then takes no reapply:
# the worker keeps trying to put the settings back, and its watch ends at its time even though each try
# takes long.
devices_case_busy_watch() {
    local name="a busy computer's watch: "
    check "${name}an unconfirmed apply" apply_unconfirmed 180
    steered_nmcli
    steer 'echo 0.7 >/run/cv-slow-calls; touch /run/cv-no-reapply'
    lab_step restart-nm "$LAB_DIR"
    check "${name}the worker tries to put the settings back" wait_until 60 reapplied_since 0
    set_helper_state watch_until "$(remote_clock)"
    check "${name}its watch ends at its time" wait_until 30 no_root_worker
    check "${name}the status says it gave up" status_has watch=gave_up
    no_standin
    check "${name}rollback works" helper_cmd rollback
    restored_as_before "$name"
}

# A rollback of a confirmed setup has written the profiles when NetworkManager stops, before its reapply:
# it fails and keeps the backup, and a watcher puts the previous settings back once NetworkManager runs.
devices_case_rollback_cut() {
    local out rc name="a rollback cut before its reapply: "
    check "${name}a confirmed setup" apply_confirmed
    steered_nmcli
    steer 'echo rollback >/run/cv-stop-at-reapply'
    out=$(helper_cmd rollback 2>&1)
    rc=$?
    check "${name}NetworkManager stopped at the reapply" steer '! test -e /run/cv-stop-at-reapply'
    check "${name}the rollback fails and keeps the backup" contains "$rc-$out" "1-corvane-setup: "
    check "${name}and says so" contains "$out" "the backup is kept"
    check "${name}the restore is pending" status_has restore=pending
    check "${name}a watcher of root's runs" wait_until 10 root_watcher_runs
    no_standin
    lab_step start-nm "$LAB_DIR"
    check "${name}back: no route via the controller" wait_until 60 no_route_via_controller
    check "${name}back: eth0 has its own DNS server" wait_until 20 eth0_dns_is "$LAB_RTR_IP"
    check "${name}back: the restore is done" wait_until 20 no_restore_pending
    check "${name}back: the watcher has ended" wait_until 10 no_root_worker
    check "${name}back: rollback works" helper_cmd rollback
    restored_as_before "$name"
}

devices_cases=(other_dns local_resolver fallback_route refused_second busy busy_watch rollback_cut)
if wanted devices; then
    pw=
    install_helper
    for name in "${devices_cases[@]}"; do
        wanted devices "$name" && timed "devices_case_$name"
    done
fi

# ---- logins, passwords and the engine's API -------------------------------------------------------------
if wanted main; then
    watch_arguments
    "$lab" remote "$LAB_DIR" /usr/sbin/runuser -u "$LAB_USER_PW" -- /usr/bin/env HOME="/home/$LAB_USER_PW" \
        /usr/bin/setsid -f /bin/bash -c "$swapper"
    check "the login user's swapper runs" wait_until 30 swapper_running

    out=$(CV_SETUP_PW=$LAB_PASSWORD_PW device preflight "$LAB_USER_PW")
    check "preflight by password from the environment: no blocker, one profile" \
        test "$out" == $'blocker=none\nprofiles=1\nRESULT: ok'

    pw=$LAB_PASSWORD_PW
    device_watching_environ apply "$LAB_USER_PW"
    check "apply by password succeeds" test "$(tail -n1 <<<"$watched")" == "RESULT: ok"
    check "apply reports all eight steps" test "$(grep -c '^step [1-8]/8 ok: ' <<<"$watched")" -eq 8
    check "the program's environment was read while it ran" test "$env_reads" -gt 0
    check "and never held the password" test "$env_leaks" -eq 0
    check "the remote now routes via the controller" "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 50
    check "the profile's own route stays" route_via "$own_route" "$LAB_RTR_IP"
    keys=$("$lab" remote "$LAB_DIR" cat "/home/$LAB_USER_PW/.ssh/authorized_keys")
    check "the controller's key is authorized once" test "$(grep -cF "$(cut -d' ' -f2 "$LAB_SSH_DIR/id_ed25519.pub")" <<<"$keys")" -eq 1
    installed=$("$lab" remote "$LAB_DIR" stat -c '%U:%G %a' /usr/local/sbin/corvane-setup)
    check "the helper is installed root:root 755" test "$installed" == "root:root 755"
    check "with the shipped helper's hash" test "$("$lab" remote "$LAB_DIR" sha256sum /usr/local/sbin/corvane-setup | cut -d' ' -f1)" == "$(sha256sum <"$helper" | cut -d' ' -f1)"
    check "the backup is root's alone" test "$("$lab" remote "$LAB_DIR" stat -c '%U %a' /var/backups/corvane)" == "root 700"
    profile=$(profile_get ipv4.gateway,ipv4.dns,ipv6.method)
    check "the profile has the new gateway, DNS and no IPv6" test "$profile" == "$LAB_CTL_IP"$'\n1.1.1.1,9.9.9.9\ndisabled'
    check "and still its own route" test "$(profile_get ipv4.routes)" == "$own_route $LAB_RTR_IP"

    # This computer's address changes (another network, a new lease) and the user sets the computer up again.
    "$lab" ctl "$LAB_DIR" "$IP" addr add "$LAB_NET.3/24" dev lan0
    out=$(device apply "$LAB_USER_PW" "$LAB_REMOTE_IP" "$LAB_NET.3")
    check "a second setup for another address of this computer succeeds" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
    check "the remote routes via the new address" "$lab" wait-route "$LAB_DIR" "$LAB_NET.3" 50
    check "the saved gateway is still the router's" test "$("$lab" remote "$LAB_DIR" cat "/var/backups/corvane/$("$lab" remote "$LAB_DIR" cut -f1 /var/backups/corvane/profiles)/ipv4.gateway")" == "$LAB_RTR_IP"

    out=$(device rollback "$LAB_USER_PW")
    check "rollback succeeds" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
    check "the remote routes via the router again" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 50
    check "the profile is exactly as it was (router, DNS, IPv6, its own route)" test "$(profile_state)" == "$before"
    check "the route of its own is in place" wait_until 5 route_via "$own_route" "$LAB_RTR_IP"
    check "the restored backup is retired" "$lab" remote "$LAB_DIR" test ! -e /var/backups/corvane

    "$lab" remote "$LAB_DIR" touch /tmp/cv-swapper.stop
    check "the swapper replaced the helper's copies all along" test "$(swaps)" -gt 0
    check "and has stopped" wait_until 5 swapper_stopped
    check "nothing of the swapper's ever ran as root" test -z "$("$lab" remote "$LAB_DIR" grep -x 0 /tmp/cv-evil-ran 2>/dev/null)"

    out=$(CV_SETUP_PW="x$LAB_PASSWORD_PW" device apply "$LAB_USER_PW")
    check "a wrong sudo password fails" test $? -eq 1
    check "and is explained as such" contains "$out" "Incorrect sudo password"
    check "nothing was changed" test "$("$lab" via "$LAB_DIR")" == "$LAB_RTR_IP"

    pw=
    out=$(device preflight "$LAB_USER_PLAIN")
    check "a refused key is explained" contains "$out" "RESULT: error: SSH key rejected for $LAB_USER_PLAIN"
    out=$(pw=$LAB_PASSWORD_PLAIN device apply "$LAB_USER_PLAIN")
    check "a login without sudo is explained" contains "$out" "administrator (sudo) privileges"
    out=$(device preflight "$LAB_USER_PW" "$LAB_NET.77")
    check "an unreachable computer is explained" contains "$out" "RESULT: error: Cannot reach the computer"

    # Something that is not an SSH server on port 22: it hangs up, in turn gracefully and with a reset.
    lab_step closer "$LAB_DIR"
    : >"$work/closer"
    for _ in 1 2 3 4; do
        device preflight alice "$LAB_RTR_IP" >>"$work/closer"
    done
    if [[ $(grep -c '^RESULT: error: Cannot reach the computer: ' "$work/closer") -eq 4 ]]; then
        pass "a listener that is no SSH server is unreachable every time"
    else
        fail "a listener that is no SSH server is unreachable every time" "$(cat "$work/closer")"
    fi
    check "never a refused key" absent_in "SSH key rejected" "$work/closer"
    check "whether it closed the connection" grep -q "Connection closed" "$work/closer"
    check "or reset it" grep -q "Connection reset" "$work/closer"

    kill "$watcher" 2>/dev/null
    wait "$watcher" 2>/dev/null
    watcher=
    check "the password was in no argument list" absent_in "$LAB_PASSWORD_PW" "$work/cmdlines"
    check "nor in any result line" absent_in "$LAB_PASSWORD_PW" "$work/results"
    "$lab" remote "$LAB_DIR" cat /var/log/corvane-setup.log /var/log/sshd.log >"$work/remote-logs" 2>/dev/null
    check "nor in the computer's logs" absent_in "$LAB_PASSWORD_PW" "$work/remote-logs"

    # The engine through its API, in the controller.
    "$lab" ctl "$LAB_DIR" env LAB_ENV="$LAB_DIR/lab.env" LAB_HELPER="$helper" "$engine_test"
    check "engine API cases pass" test $? -eq 0
fi

# ---- the automatic revert, a slow or stopped NetworkManager ---------------------------------------------
if wanted reverts; then
    pw=
    install_helper
    check "status answers when nothing is applied" helper_cmd status
    two_unconfirmed_applies ""
    out=$(helper_cmd confirm 2>&1)
    check "a confirm after the revert fails" test $? -eq 1
    check "and says so" contains "$out" "automatic revert already restored"
    restart_before_confirm ""

    # NetworkManager is slow for one change of a device: it takes the given seconds.
    slow_nm_once() { # seconds
        "$lab" remote "$LAB_DIR" rm -f /run/cv-slow-once
        "$lab" remote "$LAB_DIR" /bin/sh -c 'cat >/usr/local/sbin/nmcli && chmod 755 /usr/local/sbin/nmcli' <<EOF
#!/bin/bash
if [[ "\$1 \$2" == "device modify" && ! -e /run/cv-slow-once ]]; then
    : >/run/cv-slow-once
    sleep $1
fi
exec /usr/bin/nmcli "\$@"
EOF
    }

    # The apply worker is still busy when the route check gives up and rolls back. The worker must not apply
    # the gateway after the rollback.
    slow_nm_once 600
    out=$(device apply "$LAB_USER_NP")
    check "an apply that NetworkManager does not finish fails" test "$(tail -n1 <<<"$out")" != "RESULT: ok"
    check "and says the original settings were restored" contains "$out" "Original settings were restored."
    check "the worker had reached the slow call" "$lab" remote "$LAB_DIR" test -e /run/cv-slow-once
    check "no apply worker is left" no_worker
    check "the remote routes via the router" wait_until 5 route_via default "$LAB_RTR_IP"
    check "the profile is as it was" test "$(profile_state)" == "$before"

    # The change takes longer than the automatic revert: it comes after the revert has already run, so the
    # worker puts the previous settings back and the apply ends as failed.
    slow_nm_once 45
    helper_cmd backup --gw "$LAB_CTL_IP" >/dev/null
    helper_cmd apply --gw "$LAB_CTL_IP" --dns "'1.1.1.1 9.9.9.9'" --timer 30 >/dev/null
    check "a change slower than the revert: the apply ends as failed" wait_until 70 state_is failed
    check "and says the change came after the revert" contains "$(helper_cmd status)" "after the automatic revert"
    check "the remote routes via the router" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 50
    check "and not via the controller" no_route_via_controller
    check "with its own DNS" dns_is "$LAB_RTR_IP "
    check "and the profile as it was" test "$(profile_state)" == "$before"
    check "no apply worker is left" wait_until 5 no_worker
    "$lab" remote "$LAB_DIR" rm -f /usr/local/sbin/nmcli
    check "rollback after the failed apply works" helper_cmd rollback

    # Confirm cannot write the change to the profile: the computer gets its own settings back at once (its
    # revert is gone by then), and the apply ends as failed.
    "$lab" remote "$LAB_DIR" rm -f /run/cv-refused-once
    "$lab" remote "$LAB_DIR" /bin/sh -c 'cat >/usr/local/sbin/nmcli && chmod 755 /usr/local/sbin/nmcli' <<'EOF'
#!/bin/bash
if [[ "$1 $2" == "connection modify" && ! -e /run/cv-refused-once ]]; then
    : >/run/cv-refused-once
    echo "Error: refused for the test" >&2
    exit 1
fi
exec /usr/bin/nmcli "$@"
EOF
    helper_cmd backup --gw "$LAB_CTL_IP" >/dev/null
    helper_cmd apply --gw "$LAB_CTL_IP" --dns "'1.1.1.1 9.9.9.9'" --timer 180 >/dev/null
    check "a confirm that cannot save: the apply routes via the controller" "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 50
    check "a confirm that cannot save: the apply is done" wait_until 5 state_is "done"
    out=$(helper_cmd confirm 2>&1)
    check "a confirm that cannot save fails and says so" contains "$?-$out" "1-corvane-setup: could not save the new settings"
    check "the remote routes via the router again" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 50
    check "and not via the controller" no_route_via_controller
    check "with its own DNS" wait_until 10 dns_is "$LAB_RTR_IP "
    check "and the profile as it was" test "$(profile_state)" == "$before"
    check "the apply has failed" state_is failed
    "$lab" remote "$LAB_DIR" rm -f /usr/local/sbin/nmcli
    check "rollback after the failed confirm works" helper_cmd rollback

    # Confirm while NetworkManager is stopped: refused as such, and nothing is said to be restored. Once
    # NetworkManager runs again the apply worker puts the previous settings back.
    check "NetworkManager stopped: an unconfirmed apply routes via the controller" apply_unconfirmed 180
    lab_step stop-nm "$LAB_DIR"
    out=$(helper_cmd confirm 2>&1)
    check "NetworkManager stopped: confirm fails and says why" \
        contains "$?-$out" "1-corvane-setup: NetworkManager is not running on this computer, so the setup was not confirmed"
    check "NetworkManager stopped: confirm does not claim a restore" test "${out/restored/}" == "$out"
    lab_step start-nm "$LAB_DIR"
    check "NetworkManager back: the worker puts the previous settings back" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 150
    check "NetworkManager back: no route goes via the controller" wait_until 10 no_route_via_controller
    check "NetworkManager back: the apply has failed" wait_until 10 state_is failed
    check "NetworkManager back: rollback works" helper_cmd rollback
    restored_as_before "NetworkManager back: "

    # Rollback while NetworkManager is stopped: refused, the backup kept and nothing changed; once it runs
    # again a rollback restores the computer, and a restart right after leaves it restored.
    apply_unconfirmed 180
    out=$(helper_cmd confirm)
    check "rollback with NetworkManager stopped: confirm answers what it did" \
        test "$out" == $'confirmed=1\ndefault_via='"$LAB_CTL_IP"
    lab_step stop-nm "$LAB_DIR"
    out=$(device rollback "$LAB_USER_NP")
    check "rollback with NetworkManager stopped does not end as ok" test "$(tail -n1 <<<"$out")" != "RESULT: ok"
    check "and says NetworkManager is not running and the backup is kept" \
        contains "$out" "NetworkManager is not running on this computer, so nothing was restored; the backup is kept"
    check "the backup is kept" backup_kept
    check "the remote still routes via the controller" test "$("$lab" via "$LAB_DIR")" == "$LAB_CTL_IP"
    lab_step start-nm "$LAB_DIR"
    check "NetworkManager back: the confirmed setup stays" "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 150
    out=$(device rollback "$LAB_USER_NP")
    check "a later rollback succeeds" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
    restored_as_before "a later rollback: "
    lab_step restart-nm "$LAB_DIR"
    check "a restart right after the rollback: no route goes via the controller" wait_until 10 no_route_via_controller
    check "a restart right after the rollback: the remote routes via the router" \
        "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 150

fi

# ---- answers that are lost, refused or too long ---------------------------------------------------------
if wanted answers; then
    pw=
    install_helper
    # NetworkManager restarts while rollback writes the profile, of an unconfirmed and of a confirmed apply:
    # back at once, or only after the write has failed. The rollback either finishes, or fails, says so and
    # keeps the backup for a later rollback; never both routes, never a backup gone while the computer routes
    # via the controller.
    for case in "unconfirmed quick" "confirmed quick" "unconfirmed slow" "confirmed slow"; do
        read -r how when <<<"$case"
        name="a $when restart during the rollback of a $how apply: "
        check "${name}the apply routes via the controller" apply_unconfirmed 180
        [[ $how == unconfirmed ]] || helper_cmd confirm >/dev/null
        hold_profile_writes
        helper_cmd rollback >"$work/rollback" 2>&1 &
        job=$!
        check "${name}rollback reaches the profile write" wait_until 20 held
        if [[ $when == quick ]]; then
            lab_step restart-nm "$LAB_DIR"
            release_profile_writes
            wait "$job"
            rc=$?
        else
            lab_step stop-nm "$LAB_DIR"
            release_profile_writes
            wait "$job"
            rc=$?
            check "${name}a profile write without NetworkManager fails the rollback" test "$rc" -ne 0
            lab_step start-nm "$LAB_DIR"
        fi
        out=$(cat "$work/rollback")
        "$lab" remote "$LAB_DIR" rm -f /usr/local/sbin/nmcli
        if ((rc == 0)); then
            check "${name}a rollback that answers ok has restored the computer" \
                test "$out" == $'rolled_back=1\ndefault_via='"$LAB_RTR_IP"
        else
            check "${name}a rollback that fails says so and keeps the backup" contains "$out" "the backup is kept"
            check "${name}the backup is there" backup_kept
            [[ $how == confirmed ]] ||
                check "${name}the checkpoint has put the router back" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 150
            check "${name}a later rollback restores" wait_until 20 helper_cmd rollback
        fi
        restored_as_before "$name"
    done

    # Confirm's answer is lost: the controller's link goes down while confirm writes the profile, so the
    # program can neither hear confirm nor ask again. It must not call the outcome a failure it undid: the
    # computer is confirmed, and a rollback once the link is back restores it.
    hold_profile_writes
    device apply "$LAB_USER_NP" >"$work/lost" 2>&1 &
    job=$!
    check "a lost confirm: the confirm reaches the profile write" wait_until 90 held
    "$IP" -n "$LAB_NS_CTL" link set lan0 down
    release_profile_writes
    check "a lost confirm: the computer confirms all the same" wait_until 20 confirmed_on_remote
    wait "$job"
    "$IP" -n "$LAB_NS_CTL" link set lan0 up
    "$lab" remote "$LAB_DIR" rm -f /usr/local/sbin/nmcli
    out=$(cat "$work/lost")
    check "a lost confirm does not end as ok" test "$(tail -n1 <<<"$out")" != "RESULT: ok"
    check "a lost confirm says the outcome is not known" \
        contains "$out" "Whether the computer kept the new settings is not known: the answer to the confirmation was lost"
    check "and offers to restore it" contains "$out" "Restore Direct Internet"
    check "a lost confirm: the remote routes via the controller" "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 50
    check "a lost confirm: the backup is kept" backup_kept
    check "a lost confirm: the link is back" wait_until 10 remote_ssh "$LAB_USER_NP" true
    out=$(device rollback "$LAB_USER_NP")
    check "a lost confirm: rollback succeeds" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
    restored_as_before "a lost confirm: "

    # Rollback's answer is lost: its SSH session is cut at the first profile write (bringing a profile up
    # again can do the same), while the rollback itself goes on. The program asks the computer again, waits
    # while the rollback still runs there, and reports the restore only once the computer says it is done.
    cut_session_at_profile_write() {
        "$lab" remote "$LAB_DIR" rm -f /run/cv-cut
        "$lab" remote "$LAB_DIR" /bin/sh -c 'cat >/usr/local/sbin/nmcli && chmod 755 /usr/local/sbin/nmcli' <<'EOF'
#!/bin/bash
if [[ "$1 $2" == "connection modify" && ! -e /run/cv-cut ]]; then
    : >/run/cv-cut
    p=$PPID
    while ((p > 1)); do
        read -r comm <"/proc/$p/comm"
        if [[ $comm == sshd* ]]; then
            kill -KILL "$p"
            break
        fi
        read -r _ _ _ p _ <"/proc/$p/stat"
    done
fi
exec /usr/bin/nmcli "$@"
EOF
    }
    check "a lost rollback answer: the apply routes via the controller" apply_unconfirmed 180
    helper_cmd confirm >/dev/null
    cut_session_at_profile_write
    out=$(device rollback "$LAB_USER_NP")
    check "a lost rollback answer: the session was cut" "$lab" remote "$LAB_DIR" test -e /run/cv-cut
    "$lab" remote "$LAB_DIR" rm -f /usr/local/sbin/nmcli /run/cv-cut
    check "a lost rollback answer: the computer, asked again, says it is restored" \
        test "$(tail -n1 <<<"$out")" == "RESULT: ok" || printf '%s\n' "$out"
    restored_as_before "a lost rollback answer: "

    # A backup that lost a file: rollback says so and changes nothing; with the file back it restores.
    helper_cmd backup --gw "$LAB_CTL_IP" >/dev/null
    helper_cmd apply --gw "$LAB_CTL_IP" --dns "'1.1.1.1 9.9.9.9'" --timer 180 >/dev/null
    "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 50
    saved=/var/backups/corvane/$("$lab" remote "$LAB_DIR" cut -f1 /var/backups/corvane/profiles)/ipv4.dns
    "$lab" remote "$LAB_DIR" mv "$saved" "$saved.aside"
    out=$(helper_cmd rollback 2>&1)
    check "rollback of an incomplete backup fails and names it" contains "$?-$out" "1-corvane-setup: the backup of profile"
    sleep 1.5 # a rollback that went on would reapply the profile by now
    check "and changes nothing" test "$("$lab" via "$LAB_DIR")" == "$LAB_CTL_IP"
    check "and the automatic revert stays armed" contains "$(checkpoints)" "/Checkpoint/"
    "$lab" remote "$LAB_DIR" mv "$saved.aside" "$saved"
    check "with the backup whole again rollback restores" helper_cmd rollback
    check "the profile as it was" wait_until 5 test "$(profile_state)" == "$before"

    refused() { ! "$@" 2>/dev/null; }
    check "invalid values are refused" refused helper_cmd apply --gw 8.8.8.8 --dns 1.1.1.1 --timer 30
    out=$(helper_cmd rollback 2>&1)
    check "rollback without a backup exits 1 and names it" test "$?-$out" == "1-corvane-setup: backup not found"

    # A computer whose forced command writes without end: a clear error, and the program's memory stays small.
    "$lab" remote "$LAB_DIR" sed -i 's/^/command="cat \/dev\/zero" /' "/home/$LAB_USER_NP/.ssh/authorized_keys"
    out=$(CV_POLL=0.3 "$lab" ctl "$LAB_DIR" /usr/bin/time -f %M -o "$work/peak-kib" "$exe" --setup-device preflight \
        "$LAB_USER_NP" "$LAB_REMOTE_IP" "$LAB_CTL_IP" </dev/null 2>&1)
    check "a computer that writes without end is refused with a clear error" \
        contains "$out" "RESULT: error: The remote computer sent more than 4 MiB of output, so the command was stopped."
    peak=$(tail -n1 "$work/peak-kib")
    echo "a preflight of a computer that writes without end: peak resident memory $peak KiB"
    check "while the program stays under 200 MiB" test "$peak" -lt 204800
    "$lab" remote "$LAB_DIR" sed -i 's/^command="cat \/dev\/zero" //' "/home/$LAB_USER_NP/.ssh/authorized_keys"

    # A computer that answers with nothing but the password (4 MiB less a little, under the cap): the answer
    # is masked in one pass and quoted in part.
    "$lab" remote "$LAB_DIR" /bin/sh -c 'cat >/tmp/cv-flood && chmod 755 /tmp/cv-flood' <<'EOF'
#!/bin/sh
[ "$SSH_ORIGINAL_COMMAND" = true ] && exit 0
head -c 4128768 /dev/zero | tr '\0' s
exit 1
EOF
    "$lab" remote "$LAB_DIR" sed -i 's/^/command="\/tmp\/cv-flood" /' "/home/$LAB_USER_NP/.ssh/authorized_keys"
    out=$(CV_SETUP_PW=s CV_POLL=0.3 "$lab" ctl "$LAB_DIR" /usr/bin/time -f 'cpu %U %S' -o "$work/flood-cpu" "$exe" \
        --setup-device preflight "$LAB_USER_NP" "$LAB_REMOTE_IP" "$LAB_CTL_IP" </dev/null 2>&1)
    echo "a preflight answered with 4 MiB made of a one-letter password:" \
        "$(awk '$1 == "cpu" { print $2 + $3 }' "$work/flood-cpu") s of CPU, the SSH client's included"
    result=$(grep '^RESULT: ' <<<"$out")
    check "an answer made of the password is quoted masked" test "$result" == "RESULT: error: $(printf '•%.0s' {1..600})"
    "$lab" remote "$LAB_DIR" sed -i 's/^command="\/tmp\/cv-flood" //' "/home/$LAB_USER_NP/.ssh/authorized_keys"

    # A profile with IPv6 DNS servers and search domains, which NetworkManager refuses without IPv6: setup
    # clears them with IPv6, and rollback brings them back.
    remote_ssh "$LAB_USER_NP" "sudo -n nmcli connection modify 'Wired connection 1' ipv6.method manual \
        ipv6.addresses fd00:cf::2/64 ipv6.dns fd00:cf::53 ipv6.dns-search lab.example &&
        sudo -n nmcli device reapply eth0" >/dev/null
    check "IPv6 DNS: the profile has IPv6 DNS" wait_until 5 dns_is "$LAB_RTR_IP fd00:cf::53 "
    before=$(profile_state)
    out=$(device apply "$LAB_USER_NP")
    check "IPv6 DNS: apply succeeds" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
    check "IPv6 DNS: the remote routes via the controller" "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 50
    check "IPv6 DNS: with the new DNS alone" wait_until 5 dns_is "1.1.1.1 9.9.9.9 "
    check "IPv6 DNS: the profile has no IPv6 and no IPv6 DNS" \
        test "$(profile_get ipv6.method,ipv6.dns,ipv6.dns-search | tr '\n' '|')" == "disabled|||"
    out=$(device rollback "$LAB_USER_NP")
    check "IPv6 DNS: rollback succeeds" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
    check "IPv6 DNS: the profile is exactly as it was" wait_until 5 test "$(profile_state)" == "$before"
    check "IPv6 DNS: and so is the DNS" wait_until 10 dns_is "$LAB_RTR_IP fd00:cf::53 "
    remote_ssh "$LAB_USER_NP" "sudo -n nmcli connection modify 'Wired connection 1' ipv6.method link-local \
        ipv6.addresses '' ipv6.dns '' ipv6.dns-search '' && sudo -n nmcli device reapply eth0" >/dev/null

fi

# ---- a computer that takes its address from DHCP --------------------------------------------------
if wanted dhcp; then
    lab_up "$work/dhcp" --dhcp
    lab_step authorize "$LAB_DIR" "$LAB_USER_NP"
    check "DHCP profile: the lease's own route is in place" wait_until 10 route_via "$LAB_DHCP_ROUTE" "$LAB_RTR_IP"
    check "DHCP profile: and the profile gets a route of its own" add_own_route
    before=$(profile_state)
    pw=
    out=$(device apply "$LAB_USER_NP")
    check "DHCP profile: key login and sudo without a password apply" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
    check "DHCP profile: the remote routes via the controller" "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 50
    check "DHCP profile: the profile's own route stays" route_via "$own_route" "$LAB_RTR_IP"
    check "DHCP profile: the lease's route stays" route_via "$LAB_DHCP_ROUTE" "$LAB_RTR_IP"
    check "DHCP profile: the address method stays" test "$(profile_get ipv4.method)" == auto
    "$lab" ctl "$LAB_DIR" "$IP" addr add "$LAB_NET.3/24" dev lan0
    out=$(device apply "$LAB_USER_NP" "$LAB_REMOTE_IP" "$LAB_NET.3")
    check "DHCP profile: a second setup for another address succeeds" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
    check "DHCP profile: the remote routes via the new address" "$lab" wait-route "$LAB_DIR" "$LAB_NET.3" 50
    check "DHCP profile: both routes still stay" route_via "$own_route" "$LAB_RTR_IP"
    out=$(device rollback "$LAB_USER_NP")
    check "DHCP profile: rollback succeeds" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
    check "DHCP profile: the router's route comes back" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 100
    check "DHCP profile: the profile is exactly as it was" test "$(profile_state)" == "$before"
    check "DHCP profile: its own route is in place" wait_until 5 route_via "$own_route" "$LAB_RTR_IP"
    check "DHCP profile: and the lease's" wait_until 5 route_via "$LAB_DHCP_ROUTE" "$LAB_RTR_IP"
    two_unconfirmed_applies "DHCP profile: "
    restart_before_confirm "DHCP profile: "
    check "DHCP profile: the lease's route is there after the revert" wait_until 5 route_via "$LAB_DHCP_ROUTE" "$LAB_RTR_IP"
fi

finish
