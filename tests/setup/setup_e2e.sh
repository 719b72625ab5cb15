#!/usr/bin/env bash
# Remote setup end to end against a real Linux computer (tests/lab): the program runs in the controller
# namespace and sets up, confirms and rolls back a computer with OpenSSH, sudo and NetworkManager.
#   setup_e2e.sh CORVANE_EXE REMOTE_LAB_SCRIPT ENGINE_LAB_TEST
set -uo pipefail
# shellcheck source=tests/setup/check.sh
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
exe=$1
lab=$2
engine_test=$3
helper=$(dirname "$exe")/../Resources/device-setup.sh
if [[ $(id -u) -ne 0 ]] || ! command -v NetworkManager sshd >/dev/null; then
    echo "skipped: needs root, NetworkManager and sshd (scripts/bootstrap)"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/cv-setup-e2e-XXXXXX")
labs=()
watcher=

cleanup() {
    [[ -n $watcher ]] && kill "$watcher" 2>/dev/null
    local d
    for d in "${labs[@]}"; do
        "$lab" down "$d" >/dev/null 2>&1
    done
    rm -rf "$work"
}
trap cleanup EXIT

contains() { [[ $1 == *"$2"* ]]; }
absent_in() { ! grep -qF -- "$1" "$2"; }

lab_up() { # dir [--dhcp]
    local dir=$1
    shift
    labs+=("$dir")
    "$lab" up "$@" "$dir" || {
        echo "FAIL lab did not come up"
        exit 1
    }
    # shellcheck source=/dev/null
    source "$dir/lab.env"
}

# The program in the controller; the password, when any, only through the environment.
device() { # mode user [host]; every result line is kept to be searched for the password
    CV_POLL=0.3 "$lab" ctl "$LAB_DIR" "$exe" --setup-device "$1" "$2" "${3:-$LAB_REMOTE_IP}" "$LAB_CTL_IP" 2>&1 |
        tee -a "$work/results"
}
remote_ssh() { # user command: key login as the controller
    "$lab" ctl "$LAB_DIR" /usr/bin/ssh -F /dev/null -o BatchMode=yes -o ConnectTimeout=5 \
        -i "$LAB_SSH_DIR/id_ed25519" "$1@$LAB_REMOTE_IP" "$2"
}
helper_cmd() { remote_ssh "$LAB_USER_NP" "sudo -n /usr/local/sbin/corvane-setup $*"; }
# NetworkManager answers D-Bus clients of the computer's own sessions: read profiles over SSH.
profile_get() { remote_ssh "$LAB_USER_NP" "nmcli -g $1 connection show 'Wired connection 1'"; }

# Every argument list on this machine while steps run; the password must be in none of them.
watch_arguments() {
    while :; do
        cat /proc/[0-9]*/cmdline 2>/dev/null | tr '\0' ' ' >>"$work/cmdlines"
        sleep 0.02
    done &
    watcher=$!
}

# ---- a computer with a static address -------------------------------------------------------------
lab_up "$work/static"
"$lab" authorize "$LAB_DIR" "$LAB_USER_NP"
watch_arguments
export CV_SETUP_PW=$LAB_PASSWORD_PW

out=$(device preflight "$LAB_USER_PW")
check "preflight by password: no blocker, one profile" test "$out" == $'blocker=none\nprofiles=1\nRESULT: ok'

out=$(device apply "$LAB_USER_PW")
rc=$?
check "apply by password succeeds" test "$rc" -eq 0
check "apply reports all eight steps" test "$(grep -c '^step [1-8]/8 ok: ' <<<"$out")" -eq 8
check "the remote now routes via the controller" "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 50
keys=$("$lab" remote "$LAB_DIR" cat "/home/$LAB_USER_PW/.ssh/authorized_keys")
check "the controller's key is authorized once" test "$(grep -cF "$(cut -d' ' -f2 "$LAB_SSH_DIR/id_ed25519.pub")" <<<"$keys")" -eq 1
installed=$("$lab" remote "$LAB_DIR" stat -c '%U:%G %a' /usr/local/sbin/corvane-setup)
check "the helper is installed root:root 755" test "$installed" == "root:root 755"
check "with the shipped helper's hash" test "$("$lab" remote "$LAB_DIR" sha256sum /usr/local/sbin/corvane-setup | cut -d' ' -f1)" == "$(sha256sum <"$helper" | cut -d' ' -f1)"
check "the backup is root's alone" test "$("$lab" remote "$LAB_DIR" stat -c '%U %a' /var/backups/corvane)" == "root 700"
profile=$(profile_get ipv4.gateway,ipv4.dns,ipv6.method)
check "the profile has the new gateway, DNS and no IPv6" test "$profile" == "$LAB_CTL_IP"$'\n1.1.1.1,9.9.9.9\ndisabled'

out=$(device apply "$LAB_USER_PW")
check "a second apply keeps the first backup and succeeds" test $? -eq 0
check "the saved gateway is still the router's" test "$("$lab" remote "$LAB_DIR" cat "/var/backups/corvane/$("$lab" remote "$LAB_DIR" cut -f1 /var/backups/corvane/profiles)/ipv4.gateway")" == "$LAB_RTR_IP"

out=$(device rollback "$LAB_USER_PW")
check "rollback succeeds" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
check "the remote routes via the router again" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 50
profile=$(profile_get ipv4.gateway,ipv4.dns,ipv6.method)
check "the profile is as it was" test "$profile" == "$LAB_RTR_IP"$'\n'"$LAB_RTR_IP"$'\nlink-local'

out=$(CV_SETUP_PW="x$LAB_PASSWORD_PW" device apply "$LAB_USER_PW")
check "a wrong sudo password fails" test $? -eq 1
check "and is explained as such" contains "$out" "Incorrect sudo password"
check "nothing was changed" test "$("$lab" via "$LAB_DIR")" == "$LAB_RTR_IP"

out=$(CV_SETUP_PW='' device preflight "$LAB_USER_PLAIN")
check "a refused key is explained" contains "$out" "RESULT: error: SSH key rejected for $LAB_USER_PLAIN"
out=$(CV_SETUP_PW=$LAB_PASSWORD_PLAIN device apply "$LAB_USER_PLAIN")
check "a login without sudo is explained" contains "$out" "administrator (sudo) privileges"
out=$(device preflight "$LAB_USER_PW" "$LAB_NET.77")
check "an unreachable computer is explained" contains "$out" "RESULT: error: Cannot reach the computer"

kill "$watcher" 2>/dev/null
wait "$watcher" 2>/dev/null
watcher=
check "the password was in no argument list" absent_in "$LAB_PASSWORD_PW" "$work/cmdlines"
check "nor in any result line" absent_in "$LAB_PASSWORD_PW" "$work/results"
"$lab" remote "$LAB_DIR" cat /var/log/corvane-setup.log /var/log/sshd.log >"$work/remote-logs" 2>/dev/null
check "nor in the computer's logs" absent_in "$LAB_PASSWORD_PW" "$work/remote-logs"

# The helper on its own: an unconfirmed apply reverts by itself.
check "status answers when nothing is applied" helper_cmd status
helper_cmd backup --gw "$LAB_CTL_IP" >/dev/null
helper_cmd apply --gw "$LAB_CTL_IP" --dns "'1.1.1.1 9.9.9.9'" --timer 30 >/dev/null
check "an applied helper routes via the controller" "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 50
check "without confirm the route returns by itself" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 450
out=$(helper_cmd confirm 2>&1)
check "a confirm after the revert fails" test $? -eq 1
check "and says so" contains "$out" "automatic revert already restored"
refused() { ! "$@" 2>/dev/null; }
check "invalid values are refused" refused helper_cmd apply --gw 8.8.8.8 --dns 1.1.1.1 --timer 30
"$lab" remote "$LAB_DIR" rm -rf /var/backups/corvane
out=$(helper_cmd rollback 2>&1)
check "rollback without a backup exits 1 and names it" test "$?-$out" == "1-corvane-setup: backup not found"

# The engine through its API, in the controller.
"$lab" ctl "$LAB_DIR" env LAB_ENV="$LAB_DIR/lab.env" LAB_HELPER="$helper" "$engine_test"
check "engine API cases pass" test $? -eq 0

# ---- a computer that takes its address from DHCP --------------------------------------------------
lab_up "$work/dhcp" --dhcp
"$lab" authorize "$LAB_DIR" "$LAB_USER_NP"
unset CV_SETUP_PW
out=$(device apply "$LAB_USER_NP")
check "DHCP profile: key login and sudo without a password apply" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
check "DHCP profile: the remote routes via the controller" "$lab" wait-route "$LAB_DIR" "$LAB_CTL_IP" 50
out=$(device rollback "$LAB_USER_NP")
check "DHCP profile: rollback succeeds" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
check "DHCP profile: the router's route comes back" "$lab" wait-route "$LAB_DIR" "$LAB_RTR_IP" 100
check "DHCP profile: the profile uses DHCP routes again" test "$(profile_get ipv4.method,ipv4.ignore-auto-routes)" == $'auto\nno'

finish
