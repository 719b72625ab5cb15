#!/bin/bash
# Corvane gateway core for Linux: runs as root and shares this computer's connection with the LAN devices
# the app lists, using IPv4 forwarding, one nftables table (translation, per-device filter, kill switch;
# and one for IPv6 while the kill switch is armed) and policy routing for devices bound to particular
# interfaces.
#
#   launch <app pid> <control dir>   check the arguments, start the service detached, return
#   cleanup                          stop a running service and undo everything (idempotent)
#   service <app pid> <control dir>  the service loop itself; started by launch
#
# What it promises: a listed device's traffic leaves only through an interface it is permitted, so while
# blocked no packet of it leaves, at start and stop too, and whatever another program does to the firewall
# in between. Two guards hold it. The nftables table filters and translates; and while the kill switch is
# armed, routing itself sends everything that comes in on the LAN into a table of ours that holds only the
# VPN's route, refuses what that table cannot route, refuses each listed device's address whatever
# interface it comes in on (one that is off, or has no way out, at any time), and refuses all forwarded
# IPv6 but what comes in on an uplink (as the IPv6 table does). The LAN is the interface whose subnet
# holds the listed devices, chosen at the start with carrier or without; another takes its place only when
# the devices are there and none is in its subnet. Routing survives a firewall reload (a flushed ruleset),
# and the kernel takes a VPN's route out of that table the moment the VPN's link goes. Forwarding is
# switched on only for the interfaces the core serves, and only once both guards are in place; on stop
# forwarding goes back first and routing last, and everything it changed is put back. A service replaced
# by a new one leaves its tables, routing and saved settings to it, and the new one replaces them, never
# leaving a gap.
#
# The control directory belongs to the user: it is never written, and its files are read only as
# small regular files of the directory's owner, through a descriptor opened once at the start. Nothing
# read from it reaches ip or nft unvalidated.
# Run, it calls main; sourced (the tests do), it only defines its functions and settings.

RUN_DIR=${CORVANE_RUN_DIR:-/run/corvane}
LOG_FILE=${CORVANE_LOG:-/var/log/corvane.log}
STATUS_FILE="$RUN_DIR/status"
SAVED_SYSCTL="$RUN_DIR/sysctl.saved"
# The running service holds a lock on this file for its whole life, and names itself in it: a launch
# finds the live service here, never in the status file (which any refused launch could have changed).
SERVICE_LOCK="$RUN_DIR/service.lock"
# The reader of the kernel's network events: the launch puts a checked copy here, beside the core's.
EVENT_READER="$RUN_DIR/gateway-events"
readonly SYSCTL_ROOT=/proc/sys/net/ipv4

# Everything of ours is recognisable by these: undo removes exactly this and nothing else.
readonly NFT_TABLE=corvane            # nftables: table ip corvane
readonly RULE_PRIORITY_FIRST=17700    # ip rules: priorities 17700-17799 pointing to tables 17701-17799,
readonly RULE_PRIORITY_LAST=17799     # refusing (prohibit) at BLOCK_PRIORITY, or passing them
readonly TABLE_FIRST=17701
readonly TABLE_LAST=17799
readonly PASS_PRIORITY=17705          # what comes in on an uplink goes past the rules below ...
readonly RULE_PRIORITY=17710          # a device with allowed networks: from it, in on the LAN, to its table
readonly GUARD_PRIORITY=17780         # the kill switch: in on the LAN, to the guard table ...
readonly BLOCK_PRIORITY=17790         # ... and what that table does not route is refused
readonly PASSED_PRIORITY=17795        # ... to here, a rule that does nothing
readonly PROBE_PRIORITY=17799         # a rule that matches no packet, made and removed to hear the reader
readonly PROBE_MARK=0xc0a1f00d
readonly GUARD_TABLE=17799            # the VPN's route and the LAN's own, nothing else
readonly ALLOWED_TABLE_LAST=17798     # the tables of devices with allowed networks: 17701-17798

readonly POLL_US=250000               # the stop request, the app and the control files are looked at this often
readonly HEARTBEAT_US=5000000         # the status is rewritten at least every 5 s (the app calls it stale after 8)
readonly RESCAN_US=2000000            # what a monitor that is gone watched is looked at every 2 s ...
readonly SAFETY_RESCAN_US=60000000    # ... and with the monitors once a minute all the same
readonly SETTLE_SECONDS=0.02          # a burst of events is read to its end (this long without a line) ...
readonly SYSTEM_READ_MIN_US=100000    # ... and while events keep coming, the system is read at most this often,
readonly SYSTEM_READ_MAX_US=1000000   # ... the pause doubled up to this while every reading finds new ones
readonly HANDSHAKE_US=1000000         # a new monitor that has not answered by then is asked again ...
readonly HANDSHAKE_TRIES=5            # ... this often, then taken for gone
readonly READER_SILENCE_US=1500000    # a reader that says nothing this long (it says it is alive twice a
                                      # second) is stopped or hung: a new one takes its place
readonly MONITOR_MIN_LIFE_US=10000000 # a monitor that ends sooner after its start is started again ...
readonly MONITOR_BACKOFF_FIRST_US=2000000 # ... after this pause, doubled each time it happens again,
readonly MONITOR_BACKOFF_MAX_US=60000000  # ... up to this
readonly ROUTING_BATCH=256            # ip rule and route changes per ip program; a stop is looked for between
readonly LAUNCH_POLL_SECONDS=0.005    # how often launch looks for the new service's first status
readonly HANDOVER_WAIT=50             # tenths of a second a replaced service has to leave, then it is killed
readonly LOCK_WAIT_SECONDS=15         # how long a new service waits for the one it replaces to leave
readonly CLIENTS_MIN_INTERVAL=1000000 # a changed clients file is read at most once a second (in us) ...
readonly CLIENTS_MAX_INTERVAL=3000000 # ... and, while it keeps changing, at most every 3 s
readonly MAX_FILE_BYTES=65536         # a control file is read this far; the app writes no longer clients file
readonly MAX_CLIENT_LINES=1024        # clients lines read; the app writes no more (a test keeps both equal)
readonly LOG_MAX_BYTES=1048576        # the log is rotated past this size; one old file is kept
readonly LOG_LINE_MAX=400
readonly MAX_WARN_LINES=100           # lines of core.out a service writes at most
# A documentation address: only looked up in the routing tables to find the default egress, never sent to.
readonly PROBE_ADDR=192.0.2.1
readonly PRIVATE_NETS="10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16"
# The launch's exit status when another user's app is served: the app tells the user so, in its own words.
readonly EXIT_OTHER_USER=75
# The last line a monitor's runner writes into the event pipe when the monitor has ended.
readonly MONITOR_END="gateway-core: monitor ended:"


# ---------------------------------------------------------------------------------------------------------
# Logging, system commands and the status file

WARN_LINES=0

# One line, without control characters, at most LOG_LINE_MAX characters of message. The log is rotated
# once it has grown past its cap (one old file is kept): its size is where the appended line ended, as
# the kernel tells for the descriptor, so no program is started to learn it.
log() {
    local stamp text="$*" line fd key pos=0
    text=${text//[[:cntrl:]]/ }
    ((${#text} <= LOG_LINE_MAX)) || text="${text:0:LOG_LINE_MAX}..."
    printf -v stamp '%(%Y-%m-%d %H:%M:%S)T' -1
    printf -v line '%s gateway-core[%s]: %s\n' "$stamp" "$$" "$text"
    { exec {fd}>>"$LOG_FILE"; } 2>/dev/null || return 0
    if printf '%s' "$line" 1>&"$fd" 2>/dev/null; then
        { read -r key pos <"/proc/$$/fdinfo/$fd"; } 2>/dev/null || pos=0
    fi
    exec {fd}>&-
    if [[ $pos =~ ^[0-9]+$ ]] && ((pos > LOG_MAX_BYTES)); then
        mv -f -- "$LOG_FILE" "$LOG_FILE.1" 2>/dev/null || :
    fi
    return 0
}

# Also on the service's own output (core.out), which the app shows when a start fails; a bounded number.
warn() {
    log "$@"
    if ((WARN_LINES < MAX_WARN_LINES)); then
        WARN_LINES=$((WARN_LINES + 1))
        printf 'gateway-core: %s\n' "$*" >&2
    fi
    return 0
}

# sys COMMAND...: runs a system command whose failure the core survives; a failure is logged with the
# command's own words and its status left in SYS_RC. sys_ok: the same, and its status is the command's.
# The words go through a file of the run directory (ERR_FILE), so a command costs one process, not a
# copy of the shell as well.
SYS_RC=0
ERR_FILE=/dev/null
sys() {
    SYS_RC=0
    # A run folder removed under the service must not stop a command, least of all one of the undo.
    [[ $ERR_FILE == /dev/null || -d ${ERR_FILE%/*} ]] || ERR_FILE=/dev/null
    "$@" 2>"$ERR_FILE" >/dev/null || SYS_RC=$?
    ((SYS_RC == 0)) || log_failure "$SYS_RC" "${1##*/} ${*:2}"
    return 0
}

# log_failure STATUS COMMAND: a failed command logged with the words it left in ERR_FILE.
log_failure() {
    local words=''
    # Not $(<file): under set -e a missing file would end the shell.
    if [[ $ERR_FILE != /dev/null ]]; then
        { IFS= read -r -d '' words <"$ERR_FILE"; } 2>/dev/null || :
    fi
    words=${words%$'\n'}
    log "failed (status $1): $2 -- ${words:-no message}"
}

# A file of its own for the commands' words; removed by remove_err_file.
use_err_file() {
    ERR_FILE="$RUN_DIR/.error.$$"
}

remove_err_file() {
    [[ $ERR_FILE == /dev/null ]] || rm -f -- "$ERR_FILE"
    ERR_FILE=/dev/null
}

sys_ok() {
    sys "$@"
    return "$SYS_RC"
}

ensure_run_dir() {
    if [[ -L $RUN_DIR ]]; then
        rm -f -- "$RUN_DIR"
    fi
    [[ -d $RUN_DIR ]] || mkdir -p -- "$RUN_DIR"
}

# A descriptor that never has data: `read -t` on it sleeps without starting a process.
QUIET_FD=
open_quiet_fd() {
    [[ -n $QUIET_FD ]] || exec {QUIET_FD}<> <(:)
}

pause() {
    open_quiet_fd
    read -r -t "$1" -u "$QUIET_FD" _ 2>/dev/null || :
}

# write_status KEY=VALUE...: the whole file replaced in one rename, readable by the user (umask 022).
write_status() {
    local tmp="$RUN_DIR/.status.$$"
    printf '%s\n' "$@" >"$tmp" || return 0
    sys mv -f -- "$tmp" "$STATUS_FILE"
}

# Like write_status, for the running service: only when what it says changed, else for the heartbeat.
LAST_STATUS=
LAST_STATUS_ITEMS=()
NEXT_HEARTBEAT=0
refresh_status() {
    local now=${EPOCHREALTIME/./} item text=
    for item in "$@"; do
        [[ $item == heartbeat=* ]] || text+=$item$'\n'
    done
    [[ $text != "$LAST_STATUS" ]] || ((now >= NEXT_HEARTBEAT)) || return 0
    LAST_STATUS=$text
    LAST_STATUS_ITEMS=("$@")
    NEXT_HEARTBEAT=$((now + HEARTBEAT_US))
    write_status "$@"
}

# The heartbeat when nothing changed: the last status again, with the time of now.
beat() {
    NEXT_HEARTBEAT=$((${EPOCHREALTIME/./} + HEARTBEAT_US))
    write_status "${LAST_STATUS_ITEMS[@]/#heartbeat=*/heartbeat=$EPOCHSECONDS}"
}

write_off_status() {
    local error=$1 pid=${2-}
    write_status "mode=off" "pid=$pid" "heartbeat=$EPOCHSECONDS" "egress=" "nat_ifs=" "vpn=0" \
        "vpn_expected=0" "via=" "allow=" "bad_via=" "clients=" "error=$error" "${APP_KEYS[@]}"
}

# The app a service serves, in every status it writes: a computer has one gateway, and each app must tell
# whether it is its own. Set once the app and its control directory passed the checks.
APP_KEYS=()

# The status file into STATUS (key -> value; the last line of a key wins, as the app reads it). Fails when
# there is no status file of ours.
declare -A STATUS=()
read_status() {
    local key value
    STATUS=()
    [[ -f $STATUS_FILE && ! -L $STATUS_FILE ]] || return 1
    while IFS='=' read -r key value; do
        [[ -n $key ]] && STATUS[$key]=$value
    done <"$STATUS_FILE"
    return 0
}

# ---------------------------------------------------------------------------------------------------------
# Validation: every value read from a file or from a tool passes one of these before ip or nft sees it

valid_ifname() {
    [[ $1 =~ ^[A-Za-z0-9][A-Za-z0-9_.-]{0,14}$ ]]
}

# Canonical dotted quad (no leading zeros, each part 0-255) into IP_INT and IP_OCTETS.
parse_ipv4() {
    local re='^(0|[1-9][0-9]{0,2})\.(0|[1-9][0-9]{0,2})\.(0|[1-9][0-9]{0,2})\.(0|[1-9][0-9]{0,2})$'
    [[ $1 =~ $re ]] || return 1
    local a=${BASH_REMATCH[1]} b=${BASH_REMATCH[2]} c=${BASH_REMATCH[3]} d=${BASH_REMATCH[4]}
    ((a <= 255 && b <= 255 && c <= 255 && d <= 255)) || return 1
    IP_OCTETS=("$a" "$b" "$c" "$d")
    IP_INT=$(((a << 24) | (b << 16) | (c << 8) | d))
}

is_private_octets() {
    local a=${IP_OCTETS[0]} b=${IP_OCTETS[1]}
    ((a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168)))
}

# A tunnel carries a VPN: a tunnel's name prefix, or the kernel says so (a tun or tap device, or the link
# type of a tun, WireGuard or IP tunnel). PPP is an ordinary uplink here (PPPoE, mobile broadband): were it
# a tunnel, a PPP uplink would keep devices online while the real VPN is down. A name outside the
# interface-name rule is never a tunnel. The sysfs root can be moved for tests.
is_tunnel() {
    local name=$1 root=${CORVANE_SYS_CLASS_NET:-/sys/class/net} type=
    [[ $name =~ ^[A-Za-z0-9][A-Za-z0-9_.-]{0,14}$ ]] || return 1
    case $name in
    utun* | ipsec* | tun* | tap* | wg*) return 0 ;;
    esac
    [[ -e $root/$name/tun_flags ]] && return 0
    { IFS= read -r type <"$root/$name/type"; } 2>/dev/null || return 1
    case $type in
    65534 | 768 | 769 | 776 | 778 | 823) return 0 ;;
    esac
    return 1
}

# Administratively up and with carrier (a bridge without members, a tun nobody holds open, is not up).
link_has_carrier() {
    local flags=${IF_FLAGS[$1]-}
    [[ ,${flags//[<>]/}, == *,UP,* && ,${flags//[<>]/}, == *,LOWER_UP,* && $flags != *NO-CARRIER* ]]
}

# ---------------------------------------------------------------------------------------------------------
# Processes

# PROC_STATE and PROC_START (start time in clock ticks) of a pid; fails when there is no such process.
read_proc_stat() {
    local line IFS=' '
    local -
    local -a fields
    set -f
    PROC_STATE='' PROC_START=''
    [[ $1 =~ ^[1-9][0-9]{0,9}$ ]] || return 1
    { IFS= read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
    # The fields after the command's name, split by the shell: the state, 18 numbers, the start time.
    # shellcheck disable=SC2206 # split on purpose; no globbing (set -f)
    fields=(${line##*) })
    PROC_STATE=${fields[0]-}
    PROC_START=${fields[19]-}
    [[ $PROC_STATE == [A-Za-z] && $PROC_START =~ ^[0-9]+$ ]]
}

# Alive: exists and is neither a zombie nor dead.
proc_alive() {
    read_proc_stat "$1" || return 1
    [[ $PROC_STATE != Z && $PROC_STATE != X ]]
}

valid_app_pid() {
    [[ $1 =~ ^[1-9][0-9]{0,9}$ ]] || return 1
    ((10#$1 > 1 && 10#$1 <= 2147483647)) || return 1
    proc_alive "$1"
}

# Real uid of a process into PROC_UID.
read_proc_uid() {
    local key real _rest
    PROC_UID=
    while read -r key real _rest; do
        if [[ $key == Uid: ]]; then
            PROC_UID=$real
            break
        fi
    done 2>/dev/null <"/proc/$1/status"
    [[ $PROC_UID =~ ^[0-9]+$ ]]
}

# The control directory: an absolute path to a real directory (not a symbolic link), owned by the
# user that runs the app, mode 0700. Sets CTL_UID.
valid_control_dir() {
    local dir=$1 pid=$2 info uid mode
    [[ $dir == /* ]] || return 1
    [[ $dir != *[[:cntrl:]]* ]] || return 1
    [[ -d $dir && ! -L $dir ]] || return 1
    read_proc_uid "$pid" || return 1
    info=$(stat -c '%u %a' -- "$dir" 2>/dev/null) || return 1
    read -r uid mode <<<"$info"
    [[ $uid == "$PROC_UID" && $mode == 700 ]] || return 1
    CTL_UID=$uid
}

# The service's check of the control directory, the same rules as valid_control_dir, and opens it once
# and keeps it: from then on its files are read through the descriptor (CTL), so a directory swapped for
# a link later never sends a read elsewhere. The descriptor must be the very directory that passed the
# checks: one stat of the path and of the descriptor (its "." is the directory it holds).
open_control_dir() {
    local dir=$1 pid=$2 info uid mode id type uid2 mode2 id2
    [[ $dir == /* && $dir != *[[:cntrl:]]* ]] || return 1
    [[ -d $dir && ! -L $dir ]] || return 1
    read_proc_uid "$pid" || return 1
    exec {CTL_FD}<"$dir" || return 1
    CTL="/proc/$$/fd/$CTL_FD"
    info=$(stat -c '%u %a %d:%i %F' -- "$dir" "$CTL/." 2>/dev/null) || return 1
    { read -r uid mode id _ && read -r uid2 mode2 id2 type; } <<<"$info" || return 1
    [[ $uid == "$PROC_UID" && $mode == 700 ]] || return 1
    [[ $type == directory && $uid2 == "$uid" && $mode2 == 700 && $id2 == "$id" ]] || return 1
    CTL_UID=$uid
}

# The live service: whoever holds the lock on SERVICE_LOCK. Its line there names its pid, and once it has
# checked them the app it serves (pid, start time in clock ticks, uid): into SERVICE_PID, SERVICE_APP_PID,
# SERVICE_APP_START and SERVICE_APP_UID. Fails when no service lives.
live_service() {
    local i pid='' app='' start='' uid=''
    SERVICE_PID='' SERVICE_APP_PID='' SERVICE_APP_START='' SERVICE_APP_UID=''
    [[ -f $SERVICE_LOCK && ! -L $SERVICE_LOCK ]] || return 1
    ! service_lock_free || return 1
    # A service that has just taken the lock writes its line right after.
    for ((i = 0; i < 100; i++)); do
        { read -r pid app start uid <"$SERVICE_LOCK"; } 2>/dev/null || :
        [[ ! $pid =~ ^[1-9][0-9]{0,9}$ ]] || break
        pause 0.01
    done
    [[ $pid =~ ^[1-9][0-9]{0,9}$ ]] && SERVICE_PID=$pid
    if [[ $app =~ ^[1-9][0-9]{0,9}$ && $start =~ ^[0-9]+$ && $uid =~ ^[0-9]+$ ]]; then
        SERVICE_APP_PID=$app SERVICE_APP_START=$start SERVICE_APP_UID=$uid
    fi
    return 0
}

# Whether no service holds the lock (also when there is no lock file to hold).
service_lock_free() {
    local fd
    { exec {fd}<"$SERVICE_LOCK"; } 2>/dev/null || return 0
    if flock -n "$fd"; then
        exec {fd}<&-
        return 0
    fi
    exec {fd}<&-
    return 1
}

# Whether the live service serves a live app of another user than UID; that app into OWNER_PID and
# OWNER_UID. Its own user may replace it (an app restarted after a crash); another user may not take it
# over. An app that is gone, or whose pid another process took since (another start time), holds nothing.
serves_another_user() {
    local uid=$1
    OWNER_PID=
    OWNER_UID=
    live_service || return 1
    [[ -n $SERVICE_APP_PID ]] || return 1
    read_proc_stat "$SERVICE_APP_PID" || return 1
    [[ $PROC_STATE != Z && $PROC_STATE != X && $PROC_START == "$SERVICE_APP_START" ]] || return 1
    OWNER_PID=$SERVICE_APP_PID
    OWNER_UID=$SERVICE_APP_UID
    [[ $OWNER_UID != "$uid" ]]
}

# Sends SIGNAL to the live service and waits until it has let go of its lock; kills it after 5 s. TERM
# asks it to stop and undo its work; USR1 to leave its work as it is, to a new service that takes it over.
end_live_service() {
    local signal=$1 i
    live_service || return 0
    [[ -z $SERVICE_PID ]] || kill "-$signal" "$SERVICE_PID" 2>/dev/null || :
    for ((i = 0; i < HANDOVER_WAIT; i++)); do
        service_lock_free && return 0
        pause 0.1
    done
    [[ -z $SERVICE_PID ]] || kill -KILL "$SERVICE_PID" 2>/dev/null || :
    for ((i = 0; i < 20; i++)); do
        service_lock_free && return 0
        pause 0.1
    done
    return 0
}

# ---------------------------------------------------------------------------------------------------------
# Kernel settings. The kernel forwards an IPv4 packet when the interface it came in on forwards: the core
# turns forwarding on for the interfaces it serves alone (each one's own switch, never the global one), so
# what this computer did not forward before stays unforwarded whatever happens to our table. It also turns
# ICMP redirects off towards the LAN. Every forwarding, accept_redirects and send_redirects value there is
# at the start is saved (in memory and in SAVED_SYSCTL, for a cleanup after a crash), and so is that of an
# interface that appears later before the core changes it; all are written back on stop, the global switch
# first (writing it rewrites every interface's).

declare -A SAVED=()
SAVED_ORDER=()

sysctl_key_ok() {
    [[ $1 =~ ^conf/([A-Za-z0-9][A-Za-z0-9_.-]{0,14})/(forwarding|accept_redirects|send_redirects)$ ]]
}

# The current value (0 or 1) of KEY (relative to SYSCTL_ROOT) into SYSCTL_VALUE.
read_sysctl() {
    SYSCTL_VALUE=
    { IFS= read -r SYSCTL_VALUE <"$SYSCTL_ROOT/$1"; } 2>/dev/null || return 1
    [[ $SYSCTL_VALUE == 0 || $SYSCTL_VALUE == 1 ]]
}

# Sets KEY to VALUE unless it has it already; a failure is logged, and the value read back tells.
write_sysctl() {
    local key=$1 value=$2
    if read_sysctl "$key" && [[ $SYSCTL_VALUE == "$value" ]]; then
        return 0
    fi
    { printf '%s\n' "$value" >"$SYSCTL_ROOT/$key"; } 2>/dev/null || warn "could not set $key to $value"
}

# Remembers KEY's value unless it is remembered already; fails when there was nothing new to remember.
remember_sysctl() {
    local key=$1
    [[ -z ${SAVED[$key]-} ]] || return 1
    read_sysctl "$key" || return 1
    SAVED[$key]=$SYSCTL_VALUE
    SAVED_ORDER+=("$key")
}

# The values not stored yet are appended: a line once written stays, so a service killed in the middle
# of a write loses at most values it has not changed yet. A service starts from the file its predecessor
# left (adopt_saved_sysctls), or with none.
STORED_SYSCTLS=0
store_saved_sysctls() {
    local i
    {
        for ((i = STORED_SYSCTLS; i < ${#SAVED_ORDER[@]}; i++)); do
            printf '%s %s\n' "${SAVED_ORDER[i]}" "${SAVED[${SAVED_ORDER[i]}]}"
        done
    } >>"$SAVED_SYSCTL" || {
        warn "could not store the saved settings in $SAVED_SYSCTL"
        return 0
    }
    STORED_SYSCTLS=${#SAVED_ORDER[@]}
}

# The values saved by the service this one replaces (or by one that was killed): those are the values from
# before any service, and what stop puts back. The settings themselves stay as they are meanwhile, so the
# forwarding and its filter never part.
adopt_saved_sysctls() {
    local key value
    [[ -f $SAVED_SYSCTL && ! -L $SAVED_SYSCTL ]] || return 0
    while read -r key value; do
        if ! sysctl_key_ok "$key" || [[ $value != 0 && $value != 1 || -n ${SAVED[$key]-} ]]; then
            continue
        fi
        SAVED[$key]=$value
        SAVED_ORDER+=("$key")
    done <"$SAVED_SYSCTL"
    STORED_SYSCTLS=${#SAVED_ORDER[@]}
}

# Every forwarding, accept_redirects and send_redirects value there is now.
snapshot_sysctls() {
    local dir name key
    for dir in "$SYSCTL_ROOT"/conf/*; do
        name=${dir##*/}
        valid_ifname "$name" || continue
        for key in forwarding accept_redirects send_redirects; do
            remember_sysctl "conf/$name/$key" || :
        done
    done
    store_saved_sysctls
}

# FORWARD_ALL: forwarding was on everywhere before the core (then it leaves other forwarding alone);
# otherwise PREV_FORWARDING lists the interfaces that forwarded already, which keep doing so.
FORWARD_ALL=0
PREV_FORWARDING=()
note_previous_forwarding() {
    local key name
    FORWARD_ALL=0
    PREV_FORWARDING=()
    if [[ ${SAVED[conf/all/forwarding]-0} == 1 && ${SAVED[conf/default/forwarding]-0} == 1 ]]; then
        FORWARD_ALL=1
        return 0
    fi
    for key in "${SAVED_ORDER[@]}"; do
        [[ $key == conf/*/forwarding && ${SAVED[$key]} == 1 ]] || continue
        name=${key#conf/}
        name=${name%/forwarding}
        [[ $name == all || $name == default || $name == lo ]] || PREV_FORWARDING+=("$name")
    done
}

# Forwarding on for the interfaces the core serves: the LAN (also while it has no carrier) and those the
# devices leave through, where their replies come in. What it turned on and no longer serves goes back to
# its saved value (FORWARD_ON). The first time, every forwarding value that differs from the saved one goes
# back but the served ones': a service before this one (or a killed one) may have left more on. Fails when
# a served interface's forwarding could not be turned on.
declare -A FORWARD_ON=()
FORWARDING_SETTLED=0
settle_forwarding() {
    local lan=${LAN:-$LAST_LAN} name failed=0
    local -a served=()
    [[ -z $lan ]] || served+=("$lan")
    for name in "${NAT_IFS[@]}"; do
        add_unique served "$name"
    done
    if ((!FORWARDING_SETTLED)); then
        put_back_forwarding "${served[@]}"
        FORWARDING_SETTLED=1
    fi
    for name in "${!FORWARD_ON[@]}"; do
        [[ " ${served[*]} " != *" $name "* ]] || continue
        unset 'FORWARD_ON[$name]'
        [[ -z ${SAVED[conf/$name/forwarding]-} || ! -e $SYSCTL_ROOT/conf/$name ]] ||
            write_sysctl "conf/$name/forwarding" "${SAVED[conf/$name/forwarding]}"
    done
    for name in "${served[@]}"; do
        forward_on "$name" || failed=1
    done
    return "$failed"
}

# Forwarding on for NAME, its value saved first. An interface that is gone has nothing to turn on: it gets
# it when it is back (a LAN plugged in again is a new interface).
forward_on() {
    local key="conf/$1/forwarding"
    [[ -e $SYSCTL_ROOT/conf/$1 ]] || return 0
    ! remember_sysctl "$key" || store_saved_sysctls
    [[ ${SAVED[$key]-} == 1 ]] || FORWARD_ON[$1]=1
    write_sysctl "$key" 1
    read_sysctl "$key" && [[ $SYSCTL_VALUE == 1 ]]
}

# The saved forwarding values written back where they differ, the global switch first, but for the
# interfaces named.
put_back_forwarding() {
    local key name kept=" $* "
    for key in conf/all/forwarding conf/default/forwarding "${SAVED_ORDER[@]}"; do
        [[ $key == conf/*/forwarding && -n ${SAVED[$key]-} ]] || continue
        name=${key#conf/}
        name=${name%/forwarding}
        [[ $kept != *" $name "* && -e $SYSCTL_ROOT/$key ]] || continue
        write_sysctl "$key" "${SAVED[$key]}"
    done
}

# ICMP redirects would tell a device to bypass the gateway: off while the core runs (the kernel sends
# them when either the global or the interface's value is on). Looked at on every apply: a LAN plugged in
# again is a new interface, with the default value.
quiet_redirects() {
    local lan=$1 new=0
    [[ -n $lan ]] || return 0
    remember_sysctl conf/all/send_redirects && new=1
    remember_sysctl "conf/$lan/send_redirects" && new=1
    ((new == 0)) || store_saved_sysctls
    write_sysctl conf/all/send_redirects 0
    write_sysctl "conf/$lan/send_redirects" 0
}

# Writes back the saved values (the global forwarding first: it resets the others) and removes
# SAVED_SYSCTL. A service has them in memory too, so a removed file never leaves forwarding on; a cleanup
# has the file alone.
restore_sysctls() {
    local key
    adopt_saved_sysctls
    if [[ -n ${SAVED[conf/all/forwarding]-} ]]; then
        write_sysctl conf/all/forwarding "${SAVED[conf/all/forwarding]}"
    fi
    for key in "${SAVED_ORDER[@]}"; do
        [[ $key != conf/all/forwarding && -e $SYSCTL_ROOT/$key ]] || continue
        write_sysctl "$key" "${SAVED[$key]}"
    done
    rm -f -- "$SAVED_SYSCTL"
}

# ---------------------------------------------------------------------------------------------------------
# Undo: removes everything of ours found on the system, whoever left it. Forwarding goes back first, so
# no packet is forwarded without the filter.

undo_all() {
    local text="table ip $NFT_TABLE
delete table ip $NFT_TABLE"
    restore_sysctls
    # Made if missing, then deleted, in one transaction: one program whether or not the tables are there.
    [[ ! -d /proc/sys/net/ipv6 ]] || text+=$'\n'"table ip6 $NFT_TABLE"$'\n'"delete table ip6 $NFT_TABLE"
    sys_ok nft -f - <<<"$text" || warn "could not delete nftables table ip $NFT_TABLE"
    undo_routing
}

# The rules and the routes of every table from one program, and what of them is ours picked by awk in one
# pass (a thousand devices leave a thousand rules); they go in one more program. Numbers, not names:
# /etc/iproute2/rt_tables.d may name one of our tables. A rule line starts with its priority and names
# its table after "lookup" or the rule it passes to after "goto" (with the interface after "iif"), or ends
# with its action (a refusal is "8" in numbers); a route line names its table after "table". awk prints
# only lines made of its own words and of numbers and names it checked.
# shellcheck disable=SC2016 # an awk program
readonly UNDO_ROUTING_AWK='
function ours(n, first, last) { return n ~ /^[0-9]+$/ && n + 0 >= first && n + 0 <= last }
/^[0-9]+:/ {
    prio = $1
    sub(/:$/, "", prio)
    if (!ours(prio, pfirst, plast)) next
    iif = ""
    for (i = 2; i < NF; i++)
        if ($i == "iif" && $(i + 1) ~ /^[A-Za-z0-9][A-Za-z0-9_.-]*$/) iif = $(i + 1)
    for (i = 2; i < NF; i++) {
        if ($i == "lookup" && ours($(i + 1), tfirst, tlast)) { print "rule del priority " prio + 0 " lookup " $(i + 1) + 0; next }
        if ($i == "goto" && iif != "" && ours($(i + 1), pfirst, plast)) {
            print "rule del priority " prio + 0 " iif " iif " goto " $(i + 1) + 0
            next
        }
    }
    if (prio + 0 == block && ($NF == "8" || $NF == "prohibit")) print "rule del priority " prio + 0 " prohibit"
    if ($NF == "nop") print "rule del priority " prio + 0 " nop"
    next
}
{
    for (i = 1; i < NF; i++)
        if ($i == "table" && ours($(i + 1), tfirst, tlast)) tables[$(i + 1) + 0] = 1
}
END { for (t in tables) print "route flush table " t }'

undo_routing() {
    local family batch show=$'rule show\nroute show table all'
    for family in 4 6; do
        # IPv6 has the guard's rules alone. A service that read them and holds none has none to undo.
        if [[ $family == 6 ]]; then
            [[ -d /proc/sys/net/ipv6 ]] || continue
            ((!RULES6_READ || ${#HAVE_RULE6[@]} > 0)) || continue
            show='rule show'
        fi
        batch=$(ip -N "-$family" -batch - 2>/dev/null <<<"$show" |
            awk -v pfirst="$RULE_PRIORITY_FIRST" -v plast="$RULE_PRIORITY_LAST" -v tfirst="$TABLE_FIRST" \
                -v tlast="$TABLE_LAST" -v block="$BLOCK_PRIORITY" "$UNDO_ROUTING_AWK") || batch=''
        [[ -z $batch ]] || sys ip "-$family" -force -batch - <<<"$batch"
    done
}

# ---------------------------------------------------------------------------------------------------------
# Control files

# Reads a file of the control directory into FILE_TEXT: only a regular file (not a symbolic link) owned by
# the directory's owner, at most MAX_FILE_BYTES of it. O_NOFOLLOW and O_NONBLOCK on the open itself, so a
# file swapped for a link or a FIFO after the check is neither followed nor waited on.
# Returns 0 when read, 1 when absent, 2 when refused.
read_control_file() {
    local path="$CTL/$1" info type uid size
    FILE_TEXT=
    FILE_TRUNCATED=0
    if [[ ! -e $path && ! -L $path ]]; then
        return 1
    fi
    [[ ! -L $path ]] || return 2
    info=$(stat -c '%u|%s|%F' -- "$path" 2>/dev/null) || return 2
    IFS='|' read -r uid size type <<<"$info"
    [[ $type == "regular file" || $type == "regular empty file" ]] || return 2
    [[ $uid == "$CTL_UID" ]] || return 2
    [[ $size =~ ^[0-9]+$ ]] || return 2
    ((10#$size <= MAX_FILE_BYTES)) || FILE_TRUNCATED=1
    # The command substitution drops NUL bytes (its warning about them is not ours to print).
    { FILE_TEXT=$(dd if="$path" iflag=nofollow,nonblock,fullblock bs="$MAX_FILE_BYTES" count=1 \
        status=none && printf x); } 2>/dev/null || return 2
    FILE_TEXT=${FILE_TEXT%x}
    if ((FILE_TRUNCATED)); then
        # The cut line is incomplete: keep whole lines only.
        if [[ $FILE_TEXT == *$'\n'* ]]; then
            FILE_TEXT=${FILE_TEXT%$'\n'*}$'\n'
        else
            FILE_TEXT=
        fi
    fi
    return 0
}

control_flag() {
    [[ -e "$CTL/$1" || -L "$CTL/$1" ]]
}

# The clients file has one line per device: its address alone (it follows this computer), the address
# and " off", or the address and " allow=" with up to 8 interface names. Of its first
# MAX_CLIENT_LINES non-empty lines grep keeps those of this form (the names follow the interface-name
# rule), and awk the ones whose address is private (10/8, 172.16/12, 192.168/16) with a last octet of
# 1-254, the first line of each address. A thousand lines cost one pass of three small programs, not a
# thousand loops of the shell.
readonly CLIENT_LINE_RE='^(0|[1-9][0-9]{0,2})(\.(0|[1-9][0-9]{0,2})){3}( | off| allow=[A-Za-z0-9][A-Za-z0-9_.-]{0,14}(,[A-Za-z0-9][A-Za-z0-9_.-]{0,14}){0,7})?$'
# awk prints a head line "<following> <off> <allowing> <added> <removed> <changed>" (against the list in
# the variable old), then the following devices and the ones off as "address number", the ones with
# allowed interfaces as "address number names", and last the new list for the next comparison.
# shellcheck disable=SC2016 # an awk program
readonly CLIENTS_AWK='
BEGIN {
    n = split(old, lines, "\n")
    for (i = 1; i <= n; i++) {
        split(lines[i], f, " ")
        if (f[1] != "") was[f[1]] = f[2]
    }
}
{
    addr = $1
    split(addr, o, ".")
    a = o[1] + 0; b = o[2] + 0; c = o[3] + 0; d = o[4] + 0
    if (a > 255 || b > 255 || c > 255 || d < 1 || d > 254) next
    if (!(a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168))) next
    if (addr in now) next
    number = sprintf("%.0f", ((a * 256 + b) * 256 + c) * 256 + d)
    if (NF == 1) { now[addr] = "follow"; follow[++nf] = addr " " number }
    else if ($2 == "off") { now[addr] = "off"; off[++no] = addr " " number }
    else { names = substr($2, 7); now[addr] = "allow:" names; allow[++na] = addr " " number " " names }
    order[++count] = addr
}
END {
    for (k in now) if (!(k in was)) added++; else if (was[k] != now[k]) changed++
    for (k in was) if (!(k in now)) removed++
    print nf + 0, no + 0, na + 0, added + 0, removed + 0, changed + 0
    for (i = 1; i <= nf; i++) print follow[i]
    for (i = 1; i <= no; i++) print off[i]
    for (i = 1; i <= na; i++) print allow[i]
    for (i = 1; i <= count; i++) print order[i], now[order[i]]
}'

# Parses the clients text into FOLLOWING, OFF and ALLOWING (addresses in file order), CLIENT_LINES
# ("address number" of each device that is not off, and its names when it has allowed interfaces),
# CLIENT_ADDRS (their addresses in one string), CLIENTS (all of them), and the changes against the last
# list in CLIENTS_ADDED, _REMOVED and _CHANGED.
CLIENTS_CANON=
CLIENT_ADDRS=
parse_clients() {
    local nf=0 no=0 na=0 IFS
    local -a out
    mapfile -t out < <(printf '%s\n' "$1" | grep -v -m "$MAX_CLIENT_LINES" '^$' |
        grep -E -x -- "$CLIENT_LINE_RE" | awk -v old="$CLIENTS_CANON" "$CLIENTS_AWK")
    CLIENTS_ADDED=0 CLIENTS_REMOVED=0 CLIENTS_CHANGED=0
    IFS=' ' read -r nf no na CLIENTS_ADDED CLIENTS_REMOVED CLIENTS_CHANGED <<<"${out[0]-}"
    [[ $nf =~ ^[0-9]+$ && $no =~ ^[0-9]+$ && $na =~ ^[0-9]+$ ]] || nf=0 no=0 na=0
    CLIENT_LINES=("${out[@]:1:nf}" "${out[@]:1+nf+no:na}")
    FOLLOWING=("${out[@]:1:nf}")
    FOLLOWING=("${FOLLOWING[@]%% *}")
    OFF=("${out[@]:1+nf:no}")
    OFF=("${OFF[@]%% *}")
    ALLOWING=("${out[@]:1+nf+no:na}")
    ALLOWING=("${ALLOWING[@]%% *}")
    CLIENTS=("${FOLLOWING[@]}" "${OFF[@]}" "${ALLOWING[@]}")
    IFS=' '
    CLIENT_ADDRS="${FOLLOWING[*]} ${ALLOWING[*]}"
    IFS=$'\n'
    CLIENTS_CANON="${out[*]:1+nf+no+na}"
    note_allow_lists
    CLIENTS_VERSION=$((CLIENTS_VERSION + 1))
}

# The distinct lists of allowed interfaces (ALLOW_LISTS): what a decision costs when nothing changed.
note_allow_lists() {
    local line
    local -A seen=()
    ALLOW_LISTS=()
    for line in "${CLIENT_LINES[@]:${#FOLLOWING[@]}}"; do
        [[ -z ${seen[${line##* }]-} ]] || continue
        seen[${line##* }]=1
        ALLOW_LISTS+=("${line##* }")
    done
}

# Logs how the list changed: counts, never the whole list.
log_clients_change() {
    if ((CLIENTS_ADDED + CLIENTS_REMOVED + CLIENTS_CHANGED > 0)); then
        log "clients: ${#CLIENTS[@]} listed ($CLIENTS_ADDED added, $CLIENTS_REMOVED removed, $CLIENTS_CHANGED changed)"
    fi
}

# Re-reads the clients file when it is newer than the last read (or appeared or went), at most once per
# CLIENTS_INTERVAL: a second, doubled up to CLIENTS_MAX_INTERVAL while every read finds a new list, so
# a process that rewrites the file without pause cannot keep the core busy. A refused file keeps the
# last good set: a bad write never cuts every device off, and what it names is never used.
CLIENTS_RAW=
CLIENTS_STATE=
CLIENTS_READ_AT=0
CLIENTS_CHANGED_AT=0
CLIENTS_INTERVAL=$CLIENTS_MIN_INTERVAL
clients_changed() {
    if [[ -e "$CTL/clients" || -L "$CTL/clients" ]]; then
        [[ -z $CLIENTS_STATE || $CLIENTS_STATE == absent || "$CTL/clients" -nt "$TICK_MARK" ]]
    else
        [[ $CLIENTS_STATE != absent ]]
    fi
}

clients_due() {
    clients_changed || return 1
    ((${EPOCHREALTIME/./} - CLIENTS_READ_AT >= CLIENTS_INTERVAL))
}

# A new list right after the last one doubles the interval; one after a quiet spell resets it.
pace_clients_reads() {
    local now=${EPOCHREALTIME/./}
    if ((now - CLIENTS_CHANGED_AT < 2 * CLIENTS_INTERVAL)); then
        CLIENTS_INTERVAL=$((CLIENTS_INTERVAL * 2))
        ((CLIENTS_INTERVAL <= CLIENTS_MAX_INTERVAL)) || CLIENTS_INTERVAL=$CLIENTS_MAX_INTERVAL
    else
        CLIENTS_INTERVAL=$CLIENTS_MIN_INTERVAL
    fi
    CLIENTS_CHANGED_AT=$now
}

refresh_clients() {
    local rc=0 state
    clients_due || return 0
    CLIENTS_READ_AT=${EPOCHREALTIME/./}
    # The mark takes the file's time before the read: a file replaced meanwhile is newer and read next.
    if [[ -e "$CTL/clients" || -L "$CTL/clients" ]]; then
        sys touch -r "$CTL/clients" -- "$TICK_MARK"
    else
        { : >"$TICK_MARK"; } 2>/dev/null || :
    fi
    read_control_file clients || rc=$?
    case $rc in
    0) state='read' ;;
    1) state=absent ;;
    *) state=refused ;;
    esac
    if [[ $state != "$CLIENTS_STATE" ]]; then
        case $state in
        refused) warn "clients file refused (not a regular file of the control directory's owner); keeping the last good list" ;;
        absent) log "no clients file" ;;
        esac
        CLIENTS_STATE=$state
    fi
    case $state in
    refused) return 0 ;;
    absent) FILE_TEXT= ;;
    esac
    if ((FILE_TRUNCATED)) && [[ $FILE_TEXT != "$CLIENTS_RAW" ]]; then
        warn "clients file is larger than $MAX_FILE_BYTES bytes: only its first $MAX_FILE_BYTES bytes are read"
    fi
    [[ $FILE_TEXT == "$CLIENTS_RAW" ]] && return 0
    CLIENTS_RAW=$FILE_TEXT
    pace_clients_reads
    parse_clients "$FILE_TEXT"
    log_clients_change
}

# ---------------------------------------------------------------------------------------------------------
# What the system looks like now

declare -A IF_FLAGS=() IF_ADDR=() IF_NET=() IF_MASK=() IF_PREFIX=() GW_OF=()
declare -A DEFAULT_DEVS=()
declare -a IF_ORDER=()

# One reading of the system from one program, and every decision comes from it: the route this computer's
# own traffic takes (policy routing included), the rules, the links, the addresses and the routes of every
# table. The route lookup comes first and is one line that starts with PROBE_ADDR and ends in "cache"; a
# rule's line starts with its priority and a tab ("17780:<tab>from all ..."), a link's and an address's
# with the interface's index ("2: wan0: <...>", "2: wan0    inet ..."), a route's never with a number and
# a colon. -force: a lookup that finds no route must not cost the rest of the reading. The rules (a
# thousand devices with allowed networks have a rule each, and ip prints them slowly) are read only when
# the event reader told of a change of them, or cannot tell (RULES_STALE), into RULE_LINES; the rest stays
# in SYSTEM_LINES. The IPv6 rules come from a program of their own, with the IPv4 ones, while the guard
# is wanted or there.
SYSTEM_LINES=()
RULE_LINES=()
RULES6_READ=0
RULES_STALE=1
RULES_READ=0
read_system() {
    local rules=
    local -a rules6
    monitor_live netlink || RULES_STALE=1
    RULES_READ=$RULES_STALE
    ((!RULES_STALE)) || rules=$'\nrule show'
    RULES_STALE=0
    mapfile -t SYSTEM_LINES < <(ip -4 -N -o -force -batch - 2>/dev/null <<<"route get $PROBE_ADDR$rules
link show up
addr show up
route show table all")
    split_rule_lines
    if ((RULES_READ || !RULES6_READ)) && [[ -d /proc/sys/net/ipv6 ]] &&
        ((ARMED || ${#HAVE_RULE6[@]} > 0 || !RULES6_READ)); then
        mapfile -t rules6 < <(ip -6 -N -o rule show 2>/dev/null)
        parse_rules HAVE_RULE6 "${rules6[@]}"
        RULES6_READ=1
    fi
}

# The rules are the lines right after the lookup: found by halves, not line by line.
split_rule_lines() {
    local first=0 lo hi mid
    [[ ${SYSTEM_LINES[0]-} == +([0-9]):$'\t'* ]] || first=1
    lo=$first hi=${#SYSTEM_LINES[@]}
    while ((lo < hi)); do
        mid=$(((lo + hi) / 2))
        if [[ ${SYSTEM_LINES[mid]} == +([0-9]):$'\t'* ]]; then
            lo=$((mid + 1))
        else
            hi=$mid
        fi
    done
    RULE_LINES=("${SYSTEM_LINES[@]:first:lo-first}")
    SYSTEM_LINES=("${SYSTEM_LINES[@]:0:first}" "${SYSTEM_LINES[@]:lo}")
}

readonly LINK_LINE_RE='^[0-9]+: ([^ ]+): (<[^ ]*>)'
readonly ADDR_LINE_RE='^[0-9]+: +([^ ]+) +([a-z0-9]+) +([^ ]+)'

scan_links() {
    local line name flags
    IF_FLAGS=()
    for line in "${SYSTEM_LINES[@]}"; do
        [[ $line == [0-9]*": <"* && $line =~ $LINK_LINE_RE ]] || continue
        name=${BASH_REMATCH[1]%%@*} flags=${BASH_REMATCH[2]}
        valid_ifname "$name" || continue
        IF_FLAGS[$name]=$flags
    done
}

scan_addrs() {
    local line name family cidr addr prefix mask
    IF_ADDR=() IF_NET=() IF_MASK=() IF_PREFIX=() IF_ORDER=()
    for line in "${SYSTEM_LINES[@]}"; do
        # An interface's first address counts: the others (a storm of them, say) cost a match each.
        [[ $line == [0-9]*" inet "* ]] || continue
        name=${line#*: }
        name=${name%% *}
        [[ -z ${IF_ADDR[${name%%@*}]-} ]] || continue
        [[ ! $line =~ $LINK_LINE_RE && $line =~ $ADDR_LINE_RE ]] || continue
        name=${BASH_REMATCH[1]} family=${BASH_REMATCH[2]} cidr=${BASH_REMATCH[3]}
        [[ $family == inet ]] || continue
        name=${name%%@*}
        valid_ifname "$name" || continue
        [[ -z ${IF_ADDR[$name]-} ]] || continue
        [[ $cidr =~ ^([0-9.]+)/([0-9]{1,2})$ ]] || continue
        addr=${BASH_REMATCH[1]} prefix=${BASH_REMATCH[2]}
        parse_ipv4 "$addr" || continue
        ((10#$prefix <= 32)) || continue
        mask=$(((0xFFFFFFFF << (32 - 10#$prefix)) & 0xFFFFFFFF))
        IF_ADDR[$name]=$addr
        IF_PREFIX[$name]=$((10#$prefix))
        IF_MASK[$name]=$mask
        IF_NET[$name]=$((IP_INT & mask))
        IF_ORDER+=("$name")
    done
}

# The gateways of the default routes of every table but ours, the interfaces that have one, the routes of
# our own tables (HAVE_ROUTE: "table destination" -> "via gateway dev interface" or "dev interface"), as the
# kernel has them now (it removes a route whose link went down by itself), and this computer's own
# addresses (OWN_ADDRS: their routes of type local, 2, in table local, 255).
declare -A OWN_ADDRS=()
scan_routes() {
    local line dest via dev table i IFS=$' \t'
    local -
    local -a f
    set -f
    GW_OF=() DEFAULT_DEVS=() HAVE_ROUTE=() OWN_ADDRS=()
    for line in "${SYSTEM_LINES[@]}"; do
        # Default routes, the routes of our tables and local addresses; any other line costs one match.
        case $line in
        "2 "[0-9]*" table 255 "*)
            dest=${line#2 }
            OWN_ADDRS[${dest%% *}]=1
            continue
            ;;
        default* | 0.0.0.0/0* | *" table 17"[0-9][0-9][0-9]" "* | *" table 17"[0-9][0-9][0-9]) ;;
        *) continue ;;
        esac
        # shellcheck disable=SC2206 # split on purpose; no globbing (set -f)
        f=($line)
        ((${#f[@]} > 0)) || continue
        dest=${f[0]}
        via='' dev='' table=main
        for ((i = 1; i + 1 < ${#f[@]}; i++)); do
            case ${f[i]} in
            via) via=${f[i + 1]} ;;
            dev) dev=${f[i + 1]} ;;
            table) table=${f[i + 1]} ;;
            esac
        done
        valid_ifname "$dev" || continue
        if [[ $table =~ ^[0-9]+$ ]] && ((10#$table >= TABLE_FIRST && 10#$table <= TABLE_LAST)); then
            note_own_route "$((10#$table))" "$dest" "$via" "$dev"
            continue
        fi
        case $dest in
        default | 0.0.0.0/0) ;;
        *) continue ;;
        esac
        DEFAULT_DEVS[$dev]=1
        parse_ipv4 "$via" || continue
        if [[ -z ${GW_OF[$dev]-} || (($table == main || $table == 254) && $dest == default) ]]; then
            GW_OF[$dev]=$via
        fi
    done
}

# A route of one of our tables, as apply_routing writes them: a default route, or the LAN's in the guard.
note_own_route() {
    local table=$1 dest=$2 via=$3 dev=$4 spec="dev $4"
    [[ $dest == default || $dest =~ ^[0-9.]+/[0-9]{1,2}$ ]] || return 0
    if [[ -n $via ]]; then
        parse_ipv4 "$via" || return 0
        spec="via $via dev $dev"
    fi
    HAVE_ROUTE["$table $dest"]=$spec
    # A table a new service finds (the one it replaced left it) keeps its interface.
    if [[ $dest == default ]] && ((table <= ALLOWED_TABLE_LAST)) && [[ -z ${TABLE_OF[$dev]-} ]]; then
        TABLE_OF[$dev]=$table
    fi
}

# Our rules as the kernel has them (HAVE_RULE, keyed by what `ip rule add` is given): a device's rule, the
# guard's two per LAN, its refusal of each listed address, and the uplinks' way past them. Anything else
# in our priorities is left to undo.
# Rules the same as at the last reading are not matched again: what they gave is kept (SCANNED_RULES).
readonly RULE_LINE_RE='^([0-9]+):[[:space:]]+(not )?from ([^ ]+)( to ([^ ]+))?( iif ([^ ]+)( \[detached\])?)? (lookup ([0-9]+)|prohibit|8|goto ([0-9]+)( \[unresolved\])?|nop)[[:space:]]*$'
RULES_TEXT=
SCANNED_RULES=
RULES_CACHED=0
scan_rules() {
    local text
    RULES_CACHED=1
    # Not read: ours are as our own changes left them.
    ((RULES_READ)) || return 0
    printf -v text '%s\n' "${RULE_LINES[@]}"
    if [[ $text == "$RULES_TEXT" ]]; then
        eval "HAVE_RULE=($SCANNED_RULES)"
        return 0
    fi
    RULES_CACHED=0
    parse_rules HAVE_RULE "${RULE_LINES[@]}"
    RULES_TEXT=$text
    SCANNED_RULES=${HAVE_RULE[*]@K}
}

# parse_rules ARRAY LINE...: our rules among the lines, keyed by what `ip rule add` is given.
parse_rules() {
    local -n _rules=$1
    local line prio not from to lan action table target key
    shift
    _rules=()
    for line in "$@"; do
        [[ $line == 17[0-9][0-9][0-9]:* && $line =~ $RULE_LINE_RE ]] || continue
        prio=$((10#${BASH_REMATCH[1]})) not=${BASH_REMATCH[2]} from=${BASH_REMATCH[3]} to=${BASH_REMATCH[5]}
        lan=${BASH_REMATCH[7]} action=${BASH_REMATCH[9]} table=${BASH_REMATCH[10]} target=${BASH_REMATCH[11]}
        ((prio >= RULE_PRIORITY_FIRST && prio <= RULE_PRIORITY_LAST)) || continue
        key="priority $prio${not:+ not}"
        if [[ $from != all ]]; then
            parse_ipv4 "$from" || continue
            key+=" from $from"
        fi
        if [[ -n $to ]]; then
            [[ $to =~ ^([0-9.]+)/([0-9]{1,2})$ && ${BASH_REMATCH[2]} -le 32 ]] || continue
            parse_ipv4 "${BASH_REMATCH[1]}" || continue
            key+=" to $to"
        fi
        if [[ -n $lan ]]; then
            valid_ifname "$lan" || continue
            key+=" iif $lan"
        fi
        case $action in
        nop)
            [[ $key == "priority $PASSED_PRIORITY" ]] || continue
            key+=" nop"
            ;;
        goto*)
            [[ $prio == "$PASS_PRIORITY" && $((10#$target)) == "$PASSED_PRIORITY" && -n $lan && -z $not ]] ||
                continue
            key+=" goto $PASSED_PRIORITY"
            ;;
        lookup*)
            table=$((10#$table))
            [[ -z $to$not && ($from != all || -n $lan) && $table -ge $TABLE_FIRST && $table -le $TABLE_LAST ]] ||
                continue
            key+=" lookup $table"
            ;;
        *)
            [[ $prio == "$BLOCK_PRIORITY" && -z $to && ($from != all || -n $lan) ]] || continue
            key+=" prohibit"
            ;;
        esac
        _rules["$key"]=1
    done
}

# The interface of this computer's default traffic, policy routing included (a VPN that puts its routes in
# a table of its own and sends everything there by a rule is found so), and its gateway: from the same
# reading as the rest.
find_egress() {
    local i
    local -a f=()
    EGRESS='' EGRESS_VIA=''
    [[ ${SYSTEM_LINES[0]-} == "$PROBE_ADDR "* ]] || return 0
    read -r -a f <<<"${SYSTEM_LINES[0]}"
    for ((i = 1; i + 1 < ${#f[@]}; i++)); do
        case ${f[i]} in
        dev) valid_ifname "${f[i + 1]}" && EGRESS=${f[i + 1]} ;;
        via) parse_ipv4 "${f[i + 1]}" && EGRESS_VIA=${f[i + 1]} ;;
        esac
    done
    [[ -n $EGRESS ]] || EGRESS_VIA=''
}

# The VPN is up when this computer's own traffic goes into a tunnel that is up, in the same reading. A
# tunnel that has a route but is not where the traffic goes (its routes are being taken down, or the
# uplink's come first) is no VPN: devices would follow the uplink.
vpn_is_up() {
    [[ -n $EGRESS ]] && is_tunnel "$EGRESS" && link_has_carrier "$EGRESS"
}

is_lan_candidate() {
    lan_shaped "$1" && link_has_carrier "$1"
}

# A LAN but for the carrier: up, not loopback, not a tunnel, a private IPv4 address with a /8 to /30.
lan_shaped() {
    local name=$1 flags=${IF_FLAGS[$1]-}
    [[ -n $flags && $flags != *LOOPBACK* ]] || return 1
    ! is_tunnel "$name" || return 1
    parse_ipv4 "${IF_ADDR[$name]-}" || return 1
    is_private_octets || return 1
    ((IF_PREFIX[$name] >= 8 && IF_PREFIX[$name] <= 30))
}

# Whether the subnet of NAME holds a device that is not off.
subnet_holds_clients() {
    net_holds_clients "${IF_NET[$1]}" "${IF_PREFIX[$1]}"
}

# Whether the subnet NET (a number) / PREFIX (1-31) holds a device that is not off. A subnet on an octet
# boundary (the usual /24) is one match over all the addresses; any other is tested address by address.
net_holds_clients() {
    local net=$1 prefix=$2 mask line number dotted
    if ((prefix % 8 == 0)); then
        dotted="$((net >> 24))."
        ((prefix < 16)) || dotted+="$(((net >> 16) & 255))."
        ((prefix < 24)) || dotted+="$(((net >> 8) & 255))."
        [[ " $CLIENT_ADDRS " == *" $dotted"* ]]
        return
    fi
    mask=$(((0xFFFFFFFF << (32 - prefix)) & 0xFFFFFFFF))
    for line in "${CLIENT_LINES[@]}"; do
        number=${line#* }
        number=${number%% *}
        (((number & mask) == net)) && return 0
    done
    return 1
}

# The LAN (LAN, empty while it has no carrier or no address) and the one chosen (LAST_LAN). The first
# choice is what the user listed: the interface whose subnet holds the listed devices, with carrier or
# without (no_lan until it has it), so a LAN cable out at the start never has another interface taken
# for it. Only when no subnet holds them is it the primary one: the egress when it could be a LAN, else
# the first that could. Chosen, it is kept (keep_lan).
choose_lan() {
    LAN=
    [[ -n $LAST_LAN ]] || first_lan
    [[ -n $LAST_LAN ]] || return 0
    keep_lan
}

first_lan() {
    local name
    for name in "${IF_ORDER[@]}"; do
        if lan_shaped "$name" && subnet_holds_clients "$name"; then
            LAST_LAN=$name
            return 0
        fi
    done
    if [[ -n $EGRESS ]] && is_lan_candidate "$EGRESS"; then
        LAST_LAN=$EGRESS
        return 0
    fi
    for name in "${IF_ORDER[@]}"; do
        if is_lan_candidate "$name"; then
            LAST_LAN=$name
            return 0
        fi
    done
}

# The LAN chosen is not given up for another interface that merely looks like one: without carrier or
# address it is no LAN for now (no_lan), and its guard and rules stay for when it is back. Another
# interface takes its place only when the listed devices are there and none is in the LAN's subnet (the
# LAN renamed, or moved to another subnet).
keep_lan() {
    local name
    is_lan_candidate "$LAST_LAN" || return 0
    LAN=$LAST_LAN
    ! subnet_holds_clients "$LAN" || return 0
    for name in "${IF_ORDER[@]}"; do
        if [[ $name != "$LAN" ]] && is_lan_candidate "$name" && subnet_holds_clients "$name"; then
            LAN=$name
            LAST_LAN=$name
            return 0
        fi
    done
}

# The other interfaces a listed device sits on (SIDE_LANS): private, up, not the LAN, and their subnet
# holds a device that is not off. The LAN alone is served: such a device is not admitted, and while the
# kill switch is armed routing refuses what comes in on these as on the LAN, so a flushed ruleset never
# lets it out either. One found stays while it has no carrier or no address (its subnet cannot be told
# then): its guard must be there the moment it is back.
SIDE_LANS=()
LAST_SIDE_LANS=()
find_side_lans() {
    local name lan=${LAN:-$LAST_LAN}
    SIDE_LANS=()
    for name in "${LAST_SIDE_LANS[@]}"; do
        [[ $name == "$lan" ]] || is_lan_candidate "$name" || SIDE_LANS+=("$name")
    done
    for name in "${IF_ORDER[@]}"; do
        [[ $name != "$lan" ]] || continue
        if is_lan_candidate "$name" && subnet_holds_clients "$name"; then
            add_unique SIDE_LANS "$name"
        fi
    done
    LAST_SIDE_LANS=("${SIDE_LANS[@]}")
}

# The devices (not off) in the subnet of a side LAN and not in the LAN's, into ON_SIDE (address -> 1).
# Device by device only while there is a side LAN.
find_side_devices() {
    local line number name
    ON_SIDE=()
    ((${#SIDE_LANS[@]} > 0)) || return 0
    for line in "${CLIENT_LINES[@]}"; do
        number=${line#* }
        number=${number%% *}
        (((number & IF_MASK[$LAN]) != IF_NET[$LAN])) || continue
        for name in "${SIDE_LANS[@]}"; do
            [[ -n ${IF_NET[$name]-} ]] || continue
            if (((number & IF_MASK[$name]) == IF_NET[$name])); then
                ON_SIDE[${line%% *}]=1
                break
            fi
        done
    done
}

# An interface that a device may be sent out of: up with carrier, an IPv4 address, and a way out
# (a gateway on it, or a link that needs none).
is_routable() {
    local name=$1 flags=${IF_FLAGS[$1]-}
    [[ -n $flags && $flags != *LOOPBACK* && $flags == *LOWER_UP* ]] || return 1
    [[ -n ${IF_ADDR[$name]-} ]] || return 1
    [[ -n ${GW_OF[$name]-} || $flags == *POINTOPOINT* || $flags == *NOARP* ]]
}

# ---------------------------------------------------------------------------------------------------------
# Deciding: the mode, the permitted (device, interface) pairs, the policy rules and routes

declare -A TABLE_OF=() WANT_ROUTE=() HAVE_ROUTE=() WANT_RULE=() HAVE_RULE=() WANT_RULE6=() HAVE_RULE6=()
ARMED=0
DECIDED=1
EGRESS=
EGRESS_VIA=
SERVICE_LOCK_FD=
declare -a CLIENTS=() FOLLOWING=() OFF=() ALLOWING=() CLIENT_LINES=() PERMIT=() VIA_OUT=() ALLOW_OUT=() BAD_OUT=() ADMITTED=() NAT_IFS=() UPLINKS=()
declare -a ALLOW_LISTS=()
declare -A ON_SIDE=()
LAST_RULESET=
LAST_LAN=

table_for() {
    local name=$1 t used
    if [[ -n ${TABLE_OF[$name]-} ]]; then
        TABLE=${TABLE_OF[$name]}
        return 0
    fi
    used=" ${TABLE_OF[*]} "
    for ((t = TABLE_FIRST; t <= ALLOWED_TABLE_LAST; t++)); do
        if [[ $used != *" $t "* ]]; then
            TABLE_OF[$name]=$t
            TABLE=$t
            return 0
        fi
    done
    return 1
}

add_unique() {
    local -n _items=$1
    [[ " ${_items[*]} " == *" $2 "* ]] || _items+=("$2")
}

decide_mode() {
    VPN=0
    VPN_EXPECTED=0
    KILLSWITCH=1
    ERROR=
    if vpn_is_up; then
        VPN=1
        VPN_SEEN=1
    fi
    control_flags
    FLAGS_SEEN=$FLAGS
    if [[ $FLAGS == *v* ]] || ((VPN_SEEN)); then
        VPN_EXPECTED=1
    fi
    [[ $FLAGS != *k* ]] || KILLSWITCH=0
    ARMED=0
    ((!KILLSWITCH || !VPN_EXPECTED)) || ARMED=1
    if [[ -z $LAN ]]; then
        MODE=starting
        ERROR=no_lan
    elif ((VPN)); then
        MODE=vpn
    elif ((VPN_EXPECTED && KILLSWITCH)); then
        MODE=blocked
    else
        MODE=direct
    fi
}

# From mode, egress, LAN and the clients: the permitted (address, interface) pairs, the policy rules and
# routes, and the status words. With no LAN nothing is permitted. Devices that follow this computer or
# are off are handled as whole lists (there may be a thousand); those with allowed interfaces one by one.
# A device that follows this computer while the kill switch is armed is permitted a tunnel only (in vpn
# mode the egress is one, from the same reading).
decide_clients() {
    DECIDED=1
    decision_signature
    DECISION_REUSED=0
    if [[ $DECISION_SIG == "$LAST_DECISION_SIG" ]]; then
        DECISION_REUSED=1
        return 0
    fi
    LAST_DECISION_SIG=
    PERMIT=() VIA_OUT=() ALLOW_OUT=() BAD_OUT=() ADMITTED=() NAT_IFS=()
    WANT_ROUTE=() WANT_RULE=() WANT_RULE6=()
    if [[ -n $LAN ]]; then
        decide_devices || return 0
    fi
    decide_uplinks
    decide_guard
    refuse_listed_addresses
    decide_passes
    decide_guard6
    [[ -z $LAN ]] || LAST_DECISION_SIG=$DECISION_SIG
}

# The devices on the LAN. Fails (DECIDED 0) when a stop came meanwhile.
decide_devices() {
    local line addr names count=0
    local -A chosen_for=()
    find_side_devices
    decide_following
    for line in "${CLIENT_LINES[@]:${#FOLLOWING[@]}}"; do
        # A thousand such devices take a while: a stop does not wait for them.
        if ((++count % 128 == 0)) && stop_pending; then
            DECIDED=0
            return 1
        fi
        addr=${line%% *}
        names=${line##* }
        if [[ -z ${chosen_for[$names]+set} ]]; then
            choose_allowed "$names"
            chosen_for[$names]=$CHOSEN
        fi
        CHOSEN=${chosen_for[$names]}
        if [[ -z $CHOSEN || -n ${ON_SIDE[$addr]-} ]] || ! table_for "$CHOSEN"; then
            ALLOW_OUT+=("$addr=none")
            BAD_OUT+=("$addr")
            continue
        fi
        if [[ -n ${GW_OF[$CHOSEN]-} ]]; then
            WANT_ROUTE["$TABLE default"]="via ${GW_OF[$CHOSEN]} dev $CHOSEN"
        else
            WANT_ROUTE["$TABLE default"]="dev $CHOSEN"
        fi
        WANT_RULE["priority $RULE_PRIORITY from $addr iif $LAN lookup $TABLE"]=1
        PERMIT+=("$addr . \"$CHOSEN\"")
        VIA_OUT+=("$addr=$CHOSEN")
        ALLOW_OUT+=("$addr=$CHOSEN")
        ADMITTED+=("$addr")
        add_unique NAT_IFS "$CHOSEN"
    done
}

# The devices that follow this computer, as whole lists; those on a side LAN are not admitted.
decide_following() {
    local addr
    local -a follow=("${FOLLOWING[@]}")
    ALLOW_OUT+=("${OFF[@]/%/=none}")
    if ((${#ON_SIDE[@]} > 0)); then
        follow=()
        for addr in "${FOLLOWING[@]}"; do
            if [[ -n ${ON_SIDE[$addr]-} ]]; then
                ALLOW_OUT+=("$addr=none")
                BAD_OUT+=("$addr")
            else
                follow+=("$addr")
            fi
        done
    fi
    ALLOW_OUT+=("${follow[@]/%/=follow}")
    ADMITTED+=("${follow[@]}")
    if [[ ($MODE == vpn || $MODE == direct) && -n $EGRESS ]] && ((${#follow[@]} > 0)); then
        if ((!ARMED)) || is_tunnel "$EGRESS"; then
            PERMIT+=("${follow[@]/%/ . \"$EGRESS\"}")
            VIA_OUT+=("${follow[@]/%/=$EGRESS}")
            NAT_IFS+=("$EGRESS")
        fi
    fi
}

# The first interface of NAMES (comma-separated) a device may be sent out of, into CHOSEN (empty: none).
choose_allowed() {
    local name
    local -a list
    CHOSEN=
    IFS=',' read -r -a list <<<"$1"
    for name in "${list[@]}"; do
        if is_routable "$name"; then
            CHOSEN=$name
            return 0
        fi
    done
}

# Everything the decision depends on besides the device list itself, in one string (DECISION_SIG): the
# list's version, the mode, the LANs and their subnets, the listed addresses that are this computer's own,
# the interfaces with a default route, the egress and, per distinct list of allowed interfaces, the one
# chosen and its way out. The same string as last time: the last decision holds, and a reading costs per
# distinct list, not per device.
CLIENTS_VERSION=0
LAST_DECISION_SIG=
DECISION_REUSED=0
decision_signature() {
    local names name addr all
    DECISION_SIG="$CLIENTS_VERSION|$MODE|$ARMED|$LAN|$LAST_LAN|$EGRESS|$EGRESS_VIA|${!DEFAULT_DEVS[*]}|"
    # A listed address that is this computer's own is never refused: few, and looked up by address.
    all=" ${CLIENTS[*]} "
    for addr in "${!OWN_ADDRS[@]}"; do
        [[ $all != *" $addr "* ]] || DECISION_SIG+=" $addr"
    done
    for name in "$LAN" "${LAST_SIDE_LANS[@]}"; do
        [[ -z $name ]] || DECISION_SIG+="|$name=${IF_NET[$name]-}/${IF_PREFIX[$name]-}"
    done
    for names in "${ALLOW_LISTS[@]}"; do
        choose_allowed "$names"
        DECISION_SIG+="|$names>$CHOSEN"
        [[ -z $CHOSEN ]] || DECISION_SIG+=">${GW_OF[$CHOSEN]-}>${TABLE_OF[$CHOSEN]-}"
    done
}

# The kill switch in routing: while it is armed (a VPN expected, the kill switch on), what comes in on the
# LAN and the side LANs (or the last ones, while there is no LAN) is routed by the guard table, which
# holds the VPN's route in vpn mode and the LAN's own, and what it cannot route is refused. A device with
# allowed networks has its own rule before these. So whatever happens to the nftables table, no packet
# from the LAN is routed to an uplink but by a device's own allowed network; the LAN's own route keeps
# what a device sends to another on the LAN where it was (the filter drops it, as before).
decide_guard() {
    local name
    ((ARMED)) && [[ -n ${LAN:-$LAST_LAN} ]] || return 0
    for name in "${LAN:-$LAST_LAN}" "${LAST_SIDE_LANS[@]}"; do
        WANT_RULE["priority $GUARD_PRIORITY iif $name lookup $GUARD_TABLE"]=1
        WANT_RULE["priority $BLOCK_PRIORITY iif $name prohibit"]=1
    done
    if [[ $MODE == vpn ]] && is_tunnel "$EGRESS"; then
        WANT_ROUTE["$GUARD_TABLE default"]="${EGRESS_VIA:+via $EGRESS_VIA }dev $EGRESS"
    fi
    if [[ -n $LAN && -n ${IF_NET[$LAN]-} ]]; then
        dotted "${IF_NET[$LAN]}"
        WANT_ROUTE["$GUARD_TABLE $DOTTED/${IF_PREFIX[$LAN]}"]="dev $LAN"
    fi
}

# A refusal by source address, after the LAN's rules, for each listed device that may not leave: every
# one while the kill switch is armed, else those that are off or have no way out. Whatever interface it
# comes in on (a device plugged in elsewhere with the address it had), and whatever happens to the
# nftables table. Never for an address of this computer's own: that would refuse its own traffic.
refuse_listed_addresses() {
    local addr
    local -a refused=("${OFF[@]}" "${BAD_OUT[@]}")
    ((!ARMED)) || refused=("${CLIENTS[@]}")
    for addr in "${refused[@]}"; do
        [[ -n ${OWN_ADDRS[$addr]-} ]] || WANT_RULE["priority $BLOCK_PRIORITY from $addr prohibit"]=1
    done
}

# The uplinks: every interface with a default route (of any table but ours), the egress and the
# interfaces devices leave through; never the LAN. New connections from them into the LAN are dropped.
decide_uplinks() {
    local name
    UPLINKS=()
    for name in "${!DEFAULT_DEVS[@]}" "$EGRESS" "${NAT_IFS[@]}"; do
        [[ -n $name && $name != "$LAST_LAN" ]] || continue
        add_unique UPLINKS "$name"
    done
}

# The kernel looks at policy rules one by one for every packet it routes: a thousand devices' rules would
# cost every download a thousand looks. What comes in on an uplink for the LAN (replies, downloads through
# the VPN) is no listed device's own, so one rule per uplink sends it past them, to a rule that does
# nothing (PASSED_PRIORITY); what comes in there for anywhere else (a listed device plugged in behind an
# uplink) meets its refusal. Without the rule to go to (deleted by another program) the kernel passes over
# these, and the walk is long again. Only while there are such rules: the devices' own (made before this)
# or the refusals.
decide_passes() {
    local name lan=${LAN:-$LAST_LAN}
    ((${#WANT_RULE[@]} > 0)) && [[ -n $lan && -n ${IF_NET[$lan]-} ]] || return 0
    dotted "${IF_NET[$lan]}"
    for name in "${UPLINKS[@]}"; do
        WANT_RULE["priority $PASS_PRIORITY to $DOTTED/${IF_PREFIX[$lan]} iif $name goto $PASSED_PRIORITY"]=1
        WANT_RULE["priority $PASSED_PRIORITY nop"]=1
    done
}

# The core routes IPv4 alone, so the IPv6 a computer forwards already (a router, a container or virtual
# machine host) is refused while the kill switch is armed, with no need to know where a listed device is:
# every forwarded IPv6 packet but one that came in on an uplink (UPLINKS6: the VPN's among them, but
# never a side LAN's). Two guards hold it, as they hold IPv4: routing, and a table of nftables' own
# (build_ruleset), so neither a flushed ruleset nor our rules deleted by another program (a network
# manager cleaning up rules it did not make) lets a packet through. Routing refuses all that does not
# come in on lo, the way this computer's own IPv6 comes to the kernel, so that goes on whatever else is
# there; each uplink has a way past it, there before it and gone after it (apply_rules6).
UPLINKS6=()
decide_guard6() {
    local name
    UPLINKS6=()
    ((ARMED)) && [[ -d /proc/sys/net/ipv6 ]] || return 0
    for name in "${UPLINKS[@]}"; do
        [[ " ${LAST_SIDE_LANS[*]} " != *" $name "* ]] || continue
        UPLINKS6+=("$name")
        WANT_RULE6["priority $PASS_PRIORITY iif $name goto $PASSED_PRIORITY"]=1
    done
    WANT_RULE6["priority $PASSED_PRIORITY nop"]=1
    WANT_RULE6["priority $BLOCK_PRIORITY not iif lo prohibit"]=1
}

# A number as a dotted quad, into DOTTED.
dotted() {
    printf -v DOTTED '%d.%d.%d.%d' $(($1 >> 24)) $((($1 >> 16) & 255)) $((($1 >> 8) & 255)) $(($1 & 255))
}

# ---------------------------------------------------------------------------------------------------------
# Applying the wanted state

# The guard's refusal goes in first and out last, so that its table's rule never stands without it (what
# that table cannot route would go on to the main table); routes before rules, so a new rule never points to an empty
# table; new rules before old ones go, so a change of LAN or table never leaves a gap; then what is no
# longer wanted. In batches of ROUTING_BATCH
# lines, one ip program each, and a stop is looked for between them: a thousand devices must not hold a
# stop up. Fails (2) when it stopped for a stop.
apply_routing() {
    local key
    ROUTING_LINES=() ROUTING_KEYS=()
    for key in "${!WANT_ROUTE[@]}"; do
        [[ ${HAVE_ROUTE[$key]-} != "${WANT_ROUTE[$key]}" ]] || continue
        ROUTING_LINES+=("route replace ${key#* } ${WANT_ROUTE[$key]} table ${key%% *}")
        ROUTING_KEYS+=("+route $key")
    done
    # The same decision against the same rules as last time, when they matched: they still do.
    if ((!DECISION_REUSED || !RULES_CACHED || !RULES_MATCHED)); then
        rule_changes
    fi
    for key in "${!HAVE_ROUTE[@]}"; do
        [[ -z ${WANT_ROUTE[$key]-} ]] || continue
        ROUTING_LINES+=("route flush table ${key%% *} exact ${key#* }")
        ROUTING_KEYS+=("-route $key")
    done
    run_routing_batches || return 2
    apply_rules6
    for key in "${!TABLE_OF[@]}"; do
        [[ -n ${WANT_ROUTE["${TABLE_OF[$key]} default"]-} ]] || unset 'TABLE_OF[$key]'
    done
}

# The rule lines of apply_routing (RULES_MATCHED: there were none).
RULES_MATCHED=0
rule_changes() {
    local key n=${#ROUTING_LINES[@]}
    local -a refusals=()
    for key in "${!WANT_RULE[@]}"; do
        [[ -z ${HAVE_RULE[$key]-} ]] || continue
        if [[ $key == *" prohibit" ]]; then
            # The refusal goes in first of all: the guard table's rule must never stand without it.
            ROUTING_LINES=("rule add $key" "${ROUTING_LINES[@]}")
            ROUTING_KEYS=("+rule $key" "${ROUTING_KEYS[@]}")
            continue
        fi
        ROUTING_LINES+=("rule add $key")
        ROUTING_KEYS+=("+rule $key")
    done
    for key in "${!HAVE_RULE[@]}"; do
        [[ -z ${WANT_RULE[$key]-} ]] || continue
        if [[ $key == *" prohibit" ]]; then
            refusals+=("$key")
            continue
        fi
        ROUTING_LINES+=("rule del $key")
        ROUTING_KEYS+=("-rule $key")
    done
    for key in "${refusals[@]}"; do
        ROUTING_LINES+=("rule del $key")
        ROUTING_KEYS+=("-rule $key")
    done
    RULES_MATCHED=$((${#ROUTING_LINES[@]} == n))
}

# The IPv6 guard, in one program when it changes: the rule that does nothing first, then the ways past the
# refusal, then the refusal; what goes, in the reverse order. So an uplink's IPv6 is never refused.
apply_rules6() {
    local key kind
    local -a lines=()
    for kind in nop goto prohibit; do
        for key in "${!WANT_RULE6[@]}"; do
            [[ -n ${HAVE_RULE6[$key]-} || $key != *" $kind"* ]] || lines+=("rule add $key")
        done
    done
    for kind in prohibit goto nop; do
        for key in "${!HAVE_RULE6[@]}"; do
            [[ -n ${WANT_RULE6[$key]-} || $key != *" $kind"* ]] || lines+=("rule del $key")
        done
    done
    ((${#lines[@]} > 0)) || return 0
    sys ip -6 -force -batch - < <(printf '%s\n' "${lines[@]}")
    if ((SYS_RC != 0)); then
        # Some may have been made: read again, and undone at stop whatever this service holds.
        RULES6_READ=0
        RULES_STALE=1
        return 0
    fi
    HAVE_RULE6=()
    for key in "${!WANT_RULE6[@]}"; do
        HAVE_RULE6[$key]=1
    done
}

# Runs ROUTING_LINES through `ip -force -batch`, ROUTING_BATCH at a time, and keeps HAVE_ROUTE and
# HAVE_RULE as the kernel took them: ip names each line it failed ("Command failed -:N").
run_routing_batches() {
    local first n i err line failed key
    local -A bad
    for ((first = 0; first < ${#ROUTING_LINES[@]}; first += ROUTING_BATCH)); do
        if ((first > 0)) && stop_pending; then
            log "routing: stopped after $first of ${#ROUTING_LINES[@]} changes for a stop"
            return 1
        fi
        n=$((${#ROUTING_LINES[@]} - first))
        ((n <= ROUTING_BATCH)) || n=$ROUTING_BATCH
        err=$(printf '%s\n' "${ROUTING_LINES[@]:first:n}" | ip -4 -force -batch - 2>&1 >/dev/null) || :
        bad=()
        failed=0
        while IFS= read -r line; do
            if [[ $line =~ ^Command\ failed\ -:([0-9]+)$ ]]; then
                bad[$((BASH_REMATCH[1] - 1))]=1
                failed=$((failed + 1))
            fi
        done <<<"$err"
        ((failed == 0)) || log "routing: $failed of $n changes failed -- ${err//$'\n'/ }"
        for ((i = 0; i < n; i++)); do
            [[ -z ${bad[$i]-} ]] || continue
            key=${ROUTING_KEYS[first + i]}
            case $key in
            "+route "*) HAVE_ROUTE[${key#+route }]=${WANT_ROUTE[${key#+route }]} ;;
            "+rule "*) HAVE_RULE[${key#+rule }]=1 ;;
            "-rule "*) unset 'HAVE_RULE[${key#-rule }]' ;;
            "-route "*) unset 'HAVE_ROUTE[${key#-route }]' ;;
            esac
        done
    done
    return 0
}

# nft_set NAME TYPE ELEMENT...: a named set of the table.
nft_set() {
    local name=$1 type=$2 nl=$'\n' IFS=,
    shift 2
    NFT_TEXT+="	set $name {${nl}		type $type${nl}"
    if (($# > 0)); then
        NFT_TEXT+="		elements = { $* }${nl}"
    fi
    NFT_TEXT+="	}${nl}"
}

quoted_names() {
    local name
    QUOTED=()
    for name in "$@"; do
        QUOTED+=("\"$name\"")
    done
}

# One table holds all of it; the text replaces it in one transaction. A listed device's traffic is
# forwarded only from the LAN for a permitted (device, outgoing interface) pair and translated there;
# from anywhere else it is dropped, and so is everything else from the LAN: the kill switch. New
# connections from the uplinks into the LAN are dropped; replies pass. While the LAN is gone (no
# carrier, no address) its rules stay; until a LAN was ever found nothing from a private address is
# forwarded. When forwarding was not on before the core, the chain drops what it does not know, except
# from interfaces that forwarded already. That drop is a rule, never the chain's policy: the kernel gives
# a new chain its drop policy only at the end of the transaction that replaces the table, after the old
# chain is gone, and a packet in between would meet the accept of a chain without a policy yet. A rule
# holds from the moment the new rules do, and the old chain accepts what it no longer has rules for.
build_ruleset() {
    local nl=$'\n' lan=${LAN:-$LAST_LAN}
    NFT_TEXT="table ip $NFT_TABLE${nl}delete table ip $NFT_TABLE${nl}table ip $NFT_TABLE {${nl}"
    nft_set permit "ipv4_addr . ifname" "${PERMIT[@]}"
    nft_set clients ipv4_addr "${CLIENTS[@]}"
    quoted_names "${UPLINKS[@]}"
    nft_set uplinks ifname "${QUOTED[@]}"
    quoted_names "${PREV_FORWARDING[@]}"
    nft_set forwarding ifname "${QUOTED[@]}"
    NFT_TEXT+="	chain forward {${nl}		type filter hook forward priority filter - 5; policy accept;${nl}"
    NFT_TEXT+="		ct direction reply accept${nl}"
    if [[ -n $LAN ]]; then
        NFT_TEXT+="		iifname \"$LAN\" ip saddr . oifname @permit accept${nl}"
    fi
    NFT_TEXT+="		ip saddr @clients counter drop${nl}"
    if [[ -n $lan ]]; then
        NFT_TEXT+="		iifname \"$lan\" counter drop${nl}"
        NFT_TEXT+="		oifname \"$lan\" iifname @uplinks counter drop${nl}"
    else
        NFT_TEXT+="		ip saddr { $PRIVATE_NETS } counter drop${nl}"
    fi
    NFT_TEXT+="		iifname @forwarding accept${nl}"
    ((FORWARD_ALL)) || NFT_TEXT+="		counter drop${nl}"
    NFT_TEXT+="	}${nl}"
    NFT_TEXT+="	chain postrouting {${nl}		type nat hook postrouting priority srcnat; policy accept;${nl}"
    NFT_TEXT+="		ip saddr . oifname @permit masquerade${nl}"
    NFT_TEXT+="	}${nl}}${nl}"
    build_ruleset6
    RULESET=$NFT_TEXT
}

# The IPv6 table, while the IPv6 guard is wanted (decide_guard6): what the forward hook sees of IPv6 (never
# this computer's own) is dropped unless it came in on an uplink. Otherwise it is deleted in the same
# transaction.
build_ruleset6() {
    local nl=$'\n'
    [[ -d /proc/sys/net/ipv6 ]] || return 0
    NFT_TEXT+="table ip6 $NFT_TABLE${nl}delete table ip6 $NFT_TABLE${nl}"
    ((${#WANT_RULE6[@]} > 0)) || return 0
    NFT_TEXT+="table ip6 $NFT_TABLE {${nl}"
    quoted_names "${UPLINKS6[@]}"
    nft_set uplinks ifname "${QUOTED[@]}"
    NFT_TEXT+="	chain forward {${nl}		type filter hook forward priority filter - 5; policy accept;${nl}"
    NFT_TEXT+="		iifname != @uplinks counter drop${nl}	}${nl}}${nl}"
}

# Loads the ruleset when it changed, and again whenever it may no longer be ours as loaded (NFT_CHECK):
# another program changed or deleted anything of our table, a monitor started or ended, the safety check.
# Replacing the table is one transaction, so loading it again is never a gap; a look that compared it
# would cost the same one program.
apply_ruleset() {
    build_ruleset
    if [[ $RULESET == "$LAST_RULESET" ]]; then
        ((NFT_CHECK)) || return 0
    fi
    NFT_CHECK=0
    if load_ruleset "$RULESET"; then
        LAST_RULESET=$RULESET
        return 0
    fi
    LAST_RULESET=
    warn "nft could not load the ruleset"
    return 1
}

# nft -f with TEXT, as sys_ok runs a command, and its pid remembered: nft monitor names the process behind
# each change of the ruleset, and a change of our table by any other process is loaded over.
# NFT_ECHO_DUE: the monitor has not printed our last load (NFT_LAST_LOAD) yet (see note_event).
NFT_OWN_PIDS=" "
NFT_LOADED_AT=0
NFT_ECHO_DUE=0
NFT_LAST_LOAD=
load_ruleset() {
    local pid rc=0 err=$ERR_FILE
    [[ $err == /dev/null || -d ${err%/*} ]] || err=/dev/null
    nft -f - <<<"$1" >/dev/null 2>"$err" &
    pid=$!
    NFT_OWN_PIDS=" $pid${NFT_OWN_PIDS:0:80}"
    NFT_ECHO_DUE=1
    NFT_LAST_LOAD=$pid
    wait_for "$pid" || rc=$?
    NFT_LOADED_AT=${EPOCHREALTIME/./}
    ((rc == 0)) || log_failure "$rc" "nft -f -"
    return "$rc"
}

# Waits until the child PID has ended, and its status. A trapped signal (a stop, a hand-over) ends `wait`
# early, with a status above 128, while the child still runs: nothing may be undone under a load that is
# still in flight. A child that ended meanwhile has its status kept by the shell.
wait_for() {
    local pid=$1 rc=0 again=0
    while true; do
        rc=0
        wait "$pid" || rc=$?
        if ((rc <= 128)) || ! kill -0 "$pid" 2>/dev/null; then
            break
        fi
    done
    ((rc > 128)) || return "$rc"
    wait "$pid" 2>/dev/null || again=$?
    ((again == 127)) || rc=$again
    return "$rc"
}

# ---------------------------------------------------------------------------------------------------------
# The service

STOP_REQUESTED=
STOP_SEEN=
HANDOVER=
MODE=
VPN_SEEN=0
LAST_MODE=
LAST_SUMMARY=
LAST_ERROR_STATE=

app_gone() {
    read_proc_stat "$APP_PID" || return 0
    [[ $PROC_STATE != Z && $PROC_STATE != X && $PROC_START == "$APP_START" ]] || return 0
    return 1
}

# A stop request seen once is final: deleting the file again does not take it back.
stop_reason() {
    if [[ -n $STOP_SEEN ]]; then
        REASON=$STOP_SEEN
    elif [[ -n $STOP_REQUESTED ]]; then
        STOP_SEEN="signal $STOP_REQUESTED"
    elif control_flag stop; then
        STOP_SEEN="stop requested"
    elif app_gone; then
        STOP_SEEN="app $APP_PID gone"
    else
        return 1
    fi
    REASON=$STOP_SEEN
}

# Whether the service should end now, from what costs no program: a signal (a stop, or a hand-over to a
# new service), the stop file, the app's /proc entry. The app's start time is compared by stop_reason.
stop_pending() {
    [[ -n $STOP_REQUESTED$STOP_SEEN$HANDOVER || ! -e /proc/$APP_PID ]] || control_flag stop
}

# The control folder's flags the mode depends on, into FLAGS ("v": vpn-expected, "k": killswitch-off).
FLAGS_SEEN=
control_flags() {
    FLAGS=
    if control_flag vpn-expected; then FLAGS+=v; fi
    if control_flag killswitch-off; then FLAGS+=k; fi
    return 0
}

flags_changed() {
    control_flags
    [[ $FLAGS != "$FLAGS_SEEN" ]]
}

# What wakes the service besides the control folder and the app: the kernel's network events, read by
# gateway-events (links, IPv4 addresses and routes, IPv4 and IPv6 rules), and `nft monitor` (every
# change of the ruleset, and which process made it), each written into one pipe by a runner of its own
# that writes a last line when its monitor ends, so each is watched on its own. A new monitor is heard
# out before it is trusted: the reader by a rule made and removed at once (PROBE_MARK), nft's by the next
# load of our table (its process named). The reader says it is alive twice a second when it has nothing
# else to say: one silent for longer (stopped, hung) is ended and started again. Both end with the
# service, also when it is killed (a parent-death signal all the way down). A monitor that is gone is
# started again; one that ended right after its start (or never answered) after a pause that doubles
# each time, and what it watched is looked at every 2 s meanwhile.
EVENT_FD=
SYSTEM_CHANGED=1
NFT_CHECK=0
declare -A MONITOR_PID=() MONITOR_STARTED=() MONITOR_LIVE=() MONITOR_ASKED=() MONITOR_TRIES=()
declare -A MONITOR_RESTART_AT=() MONITOR_BACKOFF=()
open_events() {
    exec {EVENT_FD}<> <(:)
    if ! type -P setpriv >/dev/null; then
        warn "no setpriv: the system and the nftables table are looked at every 2 s instead of on events"
        return 0
    fi
    start_monitor nft
    start_monitor netlink
}

# The runner's program: the monitor, the last line. The reader checks its parent and folds its lines
# itself: it drains the kernel's socket whenever anything is there and writes a few lines a second,
# whatever the storm (see netlink_event). Of nft's lines, the end of each change passes, and before it
# three words once when the change touched our table (never the elements of a thousand devices, which
# come one line each). A parent-death signal is set after the process started: a parent killed before
# that is gone already. So each process of a runner looks at its parent once the signal is set, and ends
# when it is no longer the one that started it (the runner: the service; the monitor and its filters:
# the runner).
# shellcheck disable=SC2016 # the runners' own programs
readonly MONITOR_RUNNER='
[ "$PPID" = "$4" ] || exit 0
P=(setpriv --pdeathsig TERM -- /bin/sh -c "$5" "$$")
case $1 in
netlink) "$6" --parent "$$" --probe-address "$7" --probe-mark "$8" --own-tables "$9" ;;
nft) "${P[@]}" nft monitor | "${P[@]}" grep --line-buffered -o -E "^# new generation .*| ip6? $2( |\$)" | "${P[@]}" stdbuf -oL uniq ;;
esac
printf "%s %s %s\n" "$3" "$1" "$$"'
# shellcheck disable=SC2016 # run by sh: its parent is $0, the command follows
readonly PARENT_GUARD='[ "$PPID" = "$0" ] && exec "$@"'

start_monitor() {
    local name=$1
    unset 'MONITOR_RESTART_AT[$name]'
    setpriv --pdeathsig TERM -- bash -c "$MONITOR_RUNNER" monitor "$name" "$NFT_TABLE" "$MONITOR_END" "$$" \
        "$PARENT_GUARD" "$EVENT_READER" "$PROBE_ADDR" "$PROBE_MARK" "$TABLE_FIRST-$TABLE_LAST" \
        >&"$EVENT_FD" 2>/dev/null {SERVICE_LOCK_FD}>&- &
    MONITOR_PID[$name]=$!
    MONITOR_STARTED[$name]=${EPOCHREALTIME/./}
    MONITOR_LIVE[$name]=0
    MONITOR_TRIES[$name]=0
    ask_monitor "$name"
}

# Ends NAME's runner, and what it runs (a stopped process too): nothing of it writes a line any more.
end_monitor() {
    local pid=${MONITOR_PID[$1]-}
    local -a children=()
    unset 'MONITOR_PID[$1]'
    MONITOR_LIVE[$1]=0
    [[ -n $pid ]] || return 0
    { read -r -a children <"/proc/$pid/task/$pid/children"; } 2>/dev/null || :
    kill -KILL "$pid" "${children[@]}" 2>/dev/null || :
}

# Makes a change the new monitor must report: the answer tells it listens.
ask_monitor() {
    local name=$1
    MONITOR_ASKED[$name]=${EPOCHREALTIME/./}
    MONITOR_TRIES[$name]=$((MONITOR_TRIES[$name] + 1))
    case $name in
    nft) NFT_CHECK=1 ;;
    netlink)
        sys ip -4 -batch - <<<"rule add priority $PROBE_PRIORITY fwmark $PROBE_MARK lookup $GUARD_TABLE
rule del priority $PROBE_PRIORITY fwmark $PROBE_MARK lookup $GUARD_TABLE"
        ;;
    esac
}

# A monitor answered: from now on its events count. What changed in the system before the reader
# listened, its rules too, is read again at once; what happened to our table before nft's did, the load
# it heard has replaced.
monitor_heard() {
    local name=$1
    ((MONITOR_LIVE[$name])) && return 0
    MONITOR_LIVE[$name]=1
    [[ $name == netlink ]] || return 0
    SYSTEM_CHANGED=1
    RULES_STALE=1
    READ_AT_ONCE=1
}

# NAME's runner ended (RUNNER: the pid its last line names; a runner ended before is no longer watched).
monitor_ended() {
    local name=$1 runner=${2-} lived
    [[ -n ${MONITOR_PID[$name]-} ]] || return 0
    [[ -z $runner || $runner == "${MONITOR_PID[$name]}" ]] || return 0
    lived=$((${EPOCHREALTIME/./} - MONITOR_STARTED[$name]))
    unset 'MONITOR_PID[$name]'
    MONITOR_LIVE[$name]=0
    SYSTEM_CHANGED=1
    READ_AT_ONCE=1
    NFT_CHECK=1
    if ((lived < MONITOR_MIN_LIFE_US)); then
        restart_monitor_later "$name" "ended right after its start"
        return 0
    fi
    MONITOR_BACKOFF[$name]=0
    warn "the $name monitor ended; starting it again"
    start_monitor "$name"
}

# NAME is started again after a pause: 2 s, doubled each time up to a minute, while it keeps failing.
restart_monitor_later() {
    local name=$1 why=$2 backoff=${MONITOR_BACKOFF[$1]:-0}
    backoff=$((backoff ? backoff * 2 : MONITOR_BACKOFF_FIRST_US))
    ((backoff <= MONITOR_BACKOFF_MAX_US)) || backoff=$MONITOR_BACKOFF_MAX_US
    MONITOR_BACKOFF[$name]=$backoff
    MONITOR_RESTART_AT[$name]=$((${EPOCHREALTIME/./} + backoff))
    warn "the $name monitor $why: started again in $((backoff / 1000000)) s; what it watched is looked at every 2 s meanwhile"
}

# Whether NAME's events can be trusted now.
monitor_live() {
    [[ -n ${MONITOR_PID[$1]-} ]] && ((MONITOR_LIVE[$1]))
}

# What the monitors need besides their events: a runner that is gone (it may have been killed before it
# could say so), a new one asked again when it has not answered, taken for gone after HANDSHAKE_TRIES, a
# reader that fell silent; and the safety checks, every minute with live monitors, every 2 s without.
look_after_monitors() {
    local now=$1 name every
    for name in nft netlink; do
        if [[ -n ${MONITOR_RESTART_AT[$name]-} ]] && ((now >= MONITOR_RESTART_AT[$name])); then
            start_monitor "$name"
        fi
        # A runner killed outright writes no last line (the shell reaps its children: a gone one has no
        # /proc entry).
        if [[ -n ${MONITOR_PID[$name]-} && ! -e /proc/${MONITOR_PID[$name]} ]]; then
            monitor_ended "$name"
        fi
        [[ -n ${MONITOR_PID[$name]-} ]] || continue
        if ((MONITOR_LIVE[$name])); then
            [[ $name != netlink ]] || ! reader_silent || replace_silent_reader
            continue
        fi
        ((now - MONITOR_ASKED[$name] >= HANDSHAKE_US)) || continue
        if ((MONITOR_TRIES[$name] >= HANDSHAKE_TRIES)); then
            end_monitor "$name"
            restart_monitor_later "$name" "does not answer"
            continue
        fi
        ask_monitor "$name"
    done
    every=$SAFETY_RESCAN_US
    monitor_live netlink || every=$RESCAN_US
    if ((now - SCANNED_AT >= every)); then
        SYSTEM_CHANGED=1
        RULES_STALE=1
    fi
    every=$SAFETY_RESCAN_US
    monitor_live nft || every=$RESCAN_US
    ((now - NFT_LOADED_AT < every)) || NFT_CHECK=1
}

# Whether the reader has said nothing (not even that it is alive) for longer than READER_SILENCE_US before
# the last time the event pipe was found empty: a service busy meanwhile, or not given the processor,
# finds the reader's lines waiting there, so only a reader that wrote none is silent.
READER_HEARD_AT=0
EVENTS_EMPTY_AT=0
reader_silent() {
    ((EVENTS_EMPTY_AT - READER_HEARD_AT > READER_SILENCE_US))
}

# A reader that fell silent (stopped, or hung) tells nothing of what changes: it is ended and a new one
# started at once, and until that one answers, the system, its rules too, is read as without a reader.
replace_silent_reader() {
    warn "the netlink monitor said nothing for $((READER_SILENCE_US / 1000)) ms; starting a new one"
    end_monitor netlink
    SYSTEM_CHANGED=1
    READ_AT_ONCE=1
    start_monitor netlink
}

# One line of the monitors: the reader's (netlink_event), a runner's last line, or nft's.
note_event() {
    local -a words
    case $1 in
    "netlink "*) netlink_event "${1#netlink }" ;;
    "$MONITOR_END "*)
        read -r -a words <<<"${1#"$MONITOR_END "}"
        monitor_ended "${words[@]:0:2}"
        ;;
    *) nft_event "$1" ;;
    esac
}

# What the reader said, a few lines a second at most: "probe" (the new reader answered), "alive" (nothing
# else to say), "lost" (the kernel dropped events: they are not known), "rule" (a rule changed), "system"
# (a route this computer's way out or our tables depend on, or more than the reader lists), "link NAME"
# (links came, went or changed on NAME) and "addr NAME" (addresses came or went on NAME). The reader names
# only interfaces whose names follow valid_ifname's rule; the words are split without globbing.
netlink_event() {
    local -
    local -a words
    set -f
    READER_HEARD_AT=${EPOCHREALTIME/./}
    # shellcheck disable=SC2206 # split on purpose; no globbing (set -f)
    words=($1)
    case ${words[0]-}:${#words[@]} in
    probe:*)
        system_event
        monitor_heard netlink
        ;;
    alive:*) ;;
    lost:*) events_lost ;;
    rule:*)
        RULES_STALE=1
        system_event
        ;;
    link:2) link_event "${words[1]}" ;;
    addr:2) address_event "${words[1]}" ;;
    *) system_event ;;
    esac
}

# The kernel dropped events the reader could not take (it was not scheduled for a while, say): what they
# said is not known, so the system, its rules too, is read again at once. Each overflow has its own line,
# also after a storm. Logged once a minute at most.
EVENTS_LOST_LOGGED_AT=0
READ_AT_ONCE=0
events_lost() {
    local now=${EPOCHREALTIME/./}
    monitor_heard netlink
    RULES_STALE=1
    READ_AT_ONCE=1
    system_event
    if ((now - EVENTS_LOST_LOGGED_AT >= SAFETY_RESCAN_US)); then
        EVENTS_LOST_LOGGED_AT=$now
        log "the kernel dropped network events before they were read; reading everything again"
    fi
}

# Of nft's lines, those of one change end with "# new generation N by process PID (NAME)": a change that
# touched our table, made by any process but our own loads, has it loaded again (table_changed_by_another).
# That line comes after every element of the change (a firewall reload may bring a set of 100,000): while
# no load of ours waits for its echo, the first line that touches our table is another program's, and has
# it loaded again at once.
NFT_TOUCHED=0
NFT_EARLY=0
nft_event() {
    local line=$1 pid
    case $line in
    "# new generation "*" by process "*)
        pid=${line##* by process }
        pid=${pid%% *}
        if [[ $NFT_OWN_PIDS == *" $pid "* || $NFT_OWN_PIDS == *" $pid" ]]; then
            [[ $pid != "$NFT_LAST_LOAD" ]] || NFT_ECHO_DUE=0
            monitor_heard nft
        elif ((NFT_TOUCHED)); then
            ((NFT_EARLY)) || table_changed_by_another
            log "process ${line##* by process } changed the nftables table ip $NFT_TABLE; loading it again"
        fi
        NFT_TOUCHED=0
        NFT_EARLY=0
        ;;
    *" ip $NFT_TABLE" | *" ip $NFT_TABLE "* | *" ip6 $NFT_TABLE" | *" ip6 $NFT_TABLE "*)
        NFT_TOUCHED=1
        if ((!NFT_ECHO_DUE && !NFT_EARLY)); then
            NFT_EARLY=1
            table_changed_by_another
        fi
        ;;
    esac
}

# Another program changed our table (a firewall reload, say): it is loaded again, and the system is read
# again with it, its rules too, from the kernel. What flushes a ruleset may have flushed our rules as
# well, while the reader could not tell (stopped, or about to be found silent).
table_changed_by_another() {
    NFT_CHECK=1
    SYSTEM_CHANGED=1
    RULES_STALE=1
    READ_AT_ONCE=1
}

# Addresses came or went on NAME. That changes what the core decides on an interface the decision looks at
# (interface_in_use), or on one whose first address is now in a subnet that holds a listed device (a side
# LAN, or a LAN to be): such an interface's addresses are read from the kernel once the burst of events is
# read (look_at_addresses). Never on an interface without carrier at the last reading: neither a LAN nor a
# way out can be one, and its link coming up is an event of its own. So a storm of addresses on any other
# interface costs no reading of the system, over one subnet or a thousand.
declare -A ADDRESS_LOOKS=()
address_event() {
    local name=$1
    if [[ -n ${IF_FLAGS[$name]-} ]] && ! link_has_carrier "$name"; then
        return 0
    fi
    if interface_in_use "$name"; then
        system_event
        return 0
    fi
    ADDRESS_LOOKS[$name]=1
}

# The interfaces in ADDRESS_LOOKS as the kernel routes now, from /proc/net/route (no program: one costs
# more than the rest of a storm's lines): the system is read when one of them has a subnet that could be
# a LAN's (private, a /8 to /30: a route of the main table with no gateway, an address's own or the one a
# network manager put in its place) and holds a listed device. A subnet that comes back a moment after it
# went is seen so, however the events were folded.
ROUTES_FILE=/proc/net/route
look_at_addresses() {
    local -
    local line destination mask net prefix IFS=$' \t'
    local -a lines fields
    ((${#ADDRESS_LOOKS[@]} > 0)) || return 0
    ((SYSTEM_CHANGED)) || { mapfile -t lines <"$ROUTES_FILE"; } 2>/dev/null
    set -f
    for line in "${lines[@]:1}"; do
        # Iface, Destination, Gateway, Flags, RefCnt, Use, Metric, Mask, ...: numbers in hex, in the
        # kernel's byte order.
        # shellcheck disable=SC2206 # split on purpose, without globbing
        fields=($line)
        [[ -n ${fields[0]-} && -n ${ADDRESS_LOOKS[${fields[0]}]-} && ${fields[2]-} == 00000000 &&
            ${fields[1]-} =~ ^[0-9A-F]{8}$ && ${fields[7]-} =~ ^[0-9A-F]{8}$ ]] || continue
        destination=$((16#${fields[1]})) mask=$((16#${fields[7]}))
        net=$((((destination & 255) << 24) | ((destination >> 8 & 255) << 16) | ((destination >> 16 & 255) << 8) |
            (destination >> 24 & 255)))
        for ((prefix = 0; prefix < 32 && (mask >> (prefix / 8 * 8) & 255) >> (7 - prefix % 8) & 1; prefix++)); do :; done
        IP_OCTETS=($((net >> 24)) $((net >> 16 & 255)))
        if is_private_octets && ((prefix >= 8 && prefix <= 30)) && net_holds_clients "$net" "$prefix"; then
            system_event
            break
        fi
    done
    ADDRESS_LOOKS=()
}

# Links came, went or changed on NAME (its carrier, its state, its name). That changes what the core
# decides only on an interface the decision looks at (interface_in_use), one without carrier at the last
# reading (its addresses were not looked at meanwhile), or one whose subnet holds a listed device. So an
# interface that flaps elsewhere costs no reading.
link_event() {
    local name=$1
    if interface_in_use "$name" || ! link_has_carrier "$name" ||
        { [[ -n ${IF_NET[$name]-} ]] && subnet_holds_clients "$name"; }; then
        system_event
    fi
}

# Whether the last decision looked at NAME: an interface not seen up then, any before a LAN was found,
# the LAN, a side LAN, the egress, or one a device is allowed.
interface_in_use() {
    local name=$1 allowed
    [[ -n ${IF_FLAGS[$name]-} && -n $LAST_LAN ]] || return 0
    [[ $name != "$LAST_LAN" && $name != "$EGRESS" ]] || return 0
    [[ " ${LAST_SIDE_LANS[*]} " != *" $name "* ]] || return 0
    allowed=",${ALLOW_LISTS[*]}," allowed=${allowed// /,}
    [[ $allowed == *",$name,"* ]]
}

# A line of the reader's: the system changed.
system_event() {
    SYSTEM_CHANGED=1
}

# Waits up to SECONDS for events and reads the burst that came (what arrives within SETTLE_SECONDS of the
# last line, at most 200 lines). The monitors keep a burst short: the reader writes a few lines a quarter
# of a second whatever the storm; nft's filter two per change. A read that times out halfway through a
# line (a busy machine) keeps its part for the next one. What is in the pipe already is read without a
# time limit, which costs bash a wait for each byte: every monitor writes each line whole, at once. The
# pipe is empty (EVENTS_EMPTY_AT) only when a read that timed out took nothing and nothing waits: a
# service that was not given the processor for longer than its time limit finds its read timed out all
# the same, with the lines that came meanwhile still there.
PARTIAL_EVENT=
wait_events() {
    local line='' rc=0 n=0 wait=$1
    if [[ -z $EVENT_FD ]]; then
        pause "$wait"
        return 0
    fi
    while true; do
        line=''
        rc=0
        if [[ -z $PARTIAL_EVENT ]] && read -r -t 0 -u "$EVENT_FD"; then
            IFS= read -r -u "$EVENT_FD" line || rc=$?
        else
            IFS= read -r -t "$wait" -u "$EVENT_FD" line || rc=$?
        fi
        if ((rc != 0)); then
            PARTIAL_EVENT+=$line
            [[ -n $line ]] || read -r -t 0 -u "$EVENT_FD" || EVENTS_EMPTY_AT=${EPOCHREALTIME/./}
            return 0
        fi
        note_event "$PARTIAL_EVENT$line"
        PARTIAL_EVENT=
        ((++n < 200)) || return 0
        wait=$SETTLE_SECONDS
    done
}

# Microseconds as seconds for read -t.
seconds_of() {
    printf -v SECONDS_TEXT '%d.%06d' $(($1 / 1000000)) $(($1 % 1000000))
}

# Sleeps until there is something to do: a stop or a hand-over, a changed clients file or flag, a change
# of the system or of our table, the heartbeat, or a safety check. The stop file, the app's /proc entry,
# the flags and the clients file's time are looked at every POLL_US with shell built-ins; the app's
# start time once a second, and whether the monitors are there and the reader alive. While events keep
# coming the system is read at most every SYSTEM_READ_INTERVAL (pace_system_reads), what came
# meanwhile all at once; after lost events or a new monitor's answer (READ_AT_ONCE), at once.
SCANNED_AT=0
APP_CHECKED_AT=0
WOKE_FOR_HEARTBEAT=0
wait_tick() {
    local now wait
    WOKE_FOR_HEARTBEAT=0
    while true; do
        run_dir_intact || return 0
        ((!TAKE_SAVED)) || return 0
        now=${EPOCHREALTIME/./}
        if stop_pending || ((now - APP_CHECKED_AT >= 1000000)); then
            APP_CHECKED_AT=$now
            [[ -z $HANDOVER ]] || return 0
            stop_reason && return 0
        fi
        clients_due && return 0
        flags_changed && return 0
        if ((now >= NEXT_HEARTBEAT)); then
            WOKE_FOR_HEARTBEAT=1
            return 0
        fi
        look_after_monitors "$now"
        ((NFT_CHECK == 0)) || return 0
        wait=$((NEXT_HEARTBEAT - now))
        if ((SYSTEM_CHANGED)); then
            ((!READ_AT_ONCE && now - READ_DONE_AT < SYSTEM_READ_INTERVAL)) || return 0
            wait=$((READ_DONE_AT + SYSTEM_READ_INTERVAL - now))
        fi
        ((wait <= POLL_US)) || wait=$POLL_US
        seconds_of "$wait"
        wait_events "$SECONDS_TEXT"
        look_at_addresses
    done
}

# A storm of changes (addresses coming and going by the thousand) would have the system read ten times a
# second for as long as it lasts: past a few readings in a row, each right after the last, the pause
# before the next doubles, up to a second; a quiet spell resets it. A few in a row are what one change
# of a network brings (its link, its routes a moment later, the echo of our own changes), and are not
# held back. Nothing waits for a reading to stay blocked: the guard holds meanwhile. The pause and the
# quiet spell count from the end of the last loop that read the system (READ_DONE_AT), so a slow loop
# never looks like quiet.
readonly QUICK_READS_UNPACED=3
SYSTEM_READ_INTERVAL=$SYSTEM_READ_MIN_US
QUICK_READS=0
READ_DONE_AT=0
pace_system_reads() {
    local now=${EPOCHREALTIME/./}
    if ((now - READ_DONE_AT >= 2 * SYSTEM_READ_INTERVAL)); then
        QUICK_READS=0
        SYSTEM_READ_INTERVAL=$SYSTEM_READ_MIN_US
        return 0
    fi
    ((++QUICK_READS > QUICK_READS_UNPACED)) || return 0
    SYSTEM_READ_INTERVAL=$((SYSTEM_READ_INTERVAL * 2))
    ((SYSTEM_READ_INTERVAL <= SYSTEM_READ_MAX_US)) || SYSTEM_READ_INTERVAL=$SYSTEM_READ_MAX_US
}

# The four steps of one loop. The system is read when it changed; a loop woken by a changed clients file
# or flag, or by the heartbeat, uses the last reading.
SYSTEM_READ=0
read_state() {
    refresh_clients
    SYSTEM_READ=$SYSTEM_CHANGED
    if ((SYSTEM_CHANGED)); then
        SYSTEM_CHANGED=0
        READ_AT_ONCE=0
        pace_system_reads
        SCANNED_AT=${EPOCHREALTIME/./}
        read_system
        scan_links
        scan_addrs
        scan_routes
        scan_rules
        find_egress
    fi
    choose_lan
    find_side_lans
}

decide() {
    decide_mode
    decide_clients
}

# Forwarding follows the guard and the table. Fails when a stop cut the routing short (2), the table could
# not be loaded (1) or forwarding not turned on where it serves (3).
apply() {
    apply_routing || return 2
    apply_ruleset || return 1
    quiet_redirects "$LAN"
    settle_forwarding || return 3
}

report() {
    local summary
    if [[ $MODE != "$LAST_MODE" ]]; then
        log "mode ${LAST_MODE:-none} -> $MODE (egress ${EGRESS:-none}, lan ${LAN:-none}, vpn $VPN, kill switch $KILLSWITCH)"
        LAST_MODE=$MODE
    fi
    if [[ $ERROR != "$LAST_ERROR_STATE" ]]; then
        [[ -n $ERROR ]] && warn "no usable local network: waiting for one"
        LAST_ERROR_STATE=$ERROR
    fi
    summary="${#ADMITTED[@]} admitted, ${#VIA_OUT[@]} routed, ${#BAD_OUT[@]} without a usable interface; lan ${LAN:-none}, out through ${NAT_IFS[*]:-nothing}"
    if [[ $summary != "$LAST_SUMMARY" ]]; then
        log "applied: $summary"
        LAST_SUMMARY=$summary
    fi
    refresh_status "mode=$MODE" "pid=$$" "heartbeat=$EPOCHSECONDS" "egress=$EGRESS" \
        "nat_ifs=${NAT_IFS[*]}" "vpn=$VPN" "vpn_expected=$VPN_EXPECTED" "via=${VIA_OUT[*]}" \
        "allow=${ALLOW_OUT[*]}" "bad_via=${BAD_OUT[*]}" "clients=${ADMITTED[*]}" "error=$ERROR" \
        "${APP_KEYS[@]}"
}

# A decision cut short by a stop is neither applied nor reported.
iteration() {
    read_state
    decide
    if ((DECIDED)); then
        apply || :
        report
    fi
    ((!SYSTEM_READ)) || READ_DONE_AT=${EPOCHREALTIME/./}
}

SERVICE_DONE=0
finish_service() {
    local error=${1-}
    ((SERVICE_DONE)) && return 0
    SERVICE_DONE=1
    # The folder may have been removed: the undo's words and the last status go into a new one.
    ensure_run_dir 2>/dev/null || :
    [[ ! -d $RUN_DIR ]] || use_err_file
    undo_all
    write_off_status "$error" "$$"
    remove_own_files
}

# A new service takes over: a launch for the same user's app, or for any user's once the app this one
# serves is gone, or the new service itself asked (USR1); or one took the run folder after it was removed
# (lock_again). Everything stays as it is for it to replace, the status too until it writes its own, and
# the saved settings are given to it.
hand_over() {
    SERVICE_DONE=1
    give_saved_sysctls
    log "stop: handed over to a new service; the table, routing and kernel settings stay for it"
    remove_own_files
    exit 0
}

remove_own_files() {
    rm -f -- "$TICK_MARK" "$RUN_DIR/.status.$$" 2>/dev/null || :
    remove_err_file
}

on_service_exit() {
    local rc=$?
    if ((!SERVICE_DONE)); then
        warn "service ended unexpectedly (status $rc); undoing"
        finish_service start_failed
    fi
}

# The service outlives the launch: descriptors it inherited (the prompt's output pipe, the launch lock)
# must not stay open, or whoever waits for the launch's output would wait for the service to end.
close_inherited_fds() {
    local entry fd
    local -a fds=()
    for entry in "/proc/$$/fd/"*; do
        fd=${entry##*/}
        [[ $fd =~ ^[0-9]+$ ]] && ((fd > 2 && fd < 255)) && fds+=("$fd")
    done
    # The glob's own descriptor of the folder is in the list and closed already. A redirection on exec
    # would stay for the service's whole life: only a descriptor still open is closed, and bare.
    for fd in "${fds[@]}"; do
        [[ -L /proc/$$/fd/$fd ]] || continue
        exec {fd}>&-
    done
}

# One service at a time: the lock on SERVICE_LOCK is held for the service's whole life (the monitors do
# not inherit it), and waited for while the service it replaces leaves. Its line (SERVICE_LINE) names the
# service and, once checked, the app it serves.
SERVICE_LINE=$$
take_service_lock() {
    exec {SERVICE_LOCK_FD}<>"$SERVICE_LOCK" || return 1
    # A service that wrote its removed run folder again after the launch looked hands over as well.
    flock -n "$SERVICE_LOCK_FD" || end_live_service USR1
    flock -w "$LOCK_WAIT_SECONDS" "$SERVICE_LOCK_FD" || return 1
    printf '%s\n' "$SERVICE_LINE" >"$SERVICE_LOCK"
}

# Whether the lock file in the run folder is the very file this service holds locked.
own_lock() {
    [[ -n $SERVICE_LOCK_FD && $SERVICE_LOCK -ef /proc/$$/fd/$SERVICE_LOCK_FD ]]
}

# Whether the files a running service keeps in the run folder are there: its lock (the very file it
# holds), the saved kernel settings, the mark of the clients file's time and the status. Removed under it
# (rm -rf of the folder), they are written again and it fails: without the lock a launch would start a
# second service, and without the saved settings the next one would take forwarding that is on for the
# computer's own. The status follows in the next report. A service started meanwhile that holds the new
# lock is handed the work (lock_again).
run_dir_intact() {
    [[ -e $SAVED_SYSCTL && -e $TICK_MARK && -e $STATUS_FILE ]] && own_lock && return 0
    ensure_run_dir 2>/dev/null || return 1
    use_err_file
    warn "files of the run folder $RUN_DIR were removed; writing them again"
    own_lock || lock_again || return 1
    [[ -e $SAVED_SYSCTL ]] || give_saved_sysctls
    # An old time: the clients file is read once more.
    [[ -e $TICK_MARK ]] || sys touch -d @0 -- "$TICK_MARK"
    LAST_STATUS=
    return 1
}

# Takes the lock file that replaced this service's own. Fails when another service holds it (a launch
# after the folder was removed): that one serves from now on, and this one hands over to it (HANDOVER),
# with the kernel settings from before any service that only this one knows. A lock file that cannot be
# opened (the folder removed again meanwhile) names no other service: the folder is written again at the
# next look, and nothing is handed over.
lock_again() {
    local fd=
    { exec {fd}<>"$SERVICE_LOCK"; } 2>/dev/null || return 1
    if flock -n "$fd"; then
        exec {SERVICE_LOCK_FD}>&-
        SERVICE_LOCK_FD=$fd
        printf '%s\n' "$SERVICE_LINE" >"$SERVICE_LOCK"
        return 0
    fi
    exec {fd}>&-
    HANDOVER=1
    return 1
}

# The one way the saved settings go to the next service, and back into a run folder that was removed:
# SAVED_SYSCTL is written again with this service's values first (the values from before any service; the
# first line of a key counts), then what the file holds of other keys (a service that took the folder
# saved its own). A live service other than this one, started while this one still held the settings, is
# told to take them (USR2); one that starts later reads the file.
give_saved_sysctls() {
    local key value tmp="$SAVED_SYSCTL.$$"
    local -A given=()
    {
        for key in "${SAVED_ORDER[@]}"; do
            printf '%s %s\n' "$key" "${SAVED[$key]}"
            given[$key]=1
        done
        [[ ! -f $SAVED_SYSCTL || -L $SAVED_SYSCTL ]] || while read -r key value; do
            if [[ -n $key && -z ${given[$key]-} && ($value == 0 || $value == 1) ]] && sysctl_key_ok "$key"; then
                printf '%s %s\n' "$key" "$value"
                given[$key]=1
            fi
        done <"$SAVED_SYSCTL"
    } >"$tmp" && sys_ok mv -f -- "$tmp" "$SAVED_SYSCTL" && STORED_SYSCTLS=${#SAVED_ORDER[@]}
    if live_service && [[ -n $SERVICE_PID && $SERVICE_PID != "$$" ]]; then
        kill -USR2 "$SERVICE_PID" 2>/dev/null || :
        log "gave the saved kernel settings to service $SERVICE_PID, which took the run folder"
    fi
}

# The service before gave its saved kernel settings (give_saved_sysctls): the file's values count, those
# this one saved at its start only for what the file lacks. The table follows them at the next load.
TAKE_SAVED=0
take_saved_sysctls() {
    local key
    local -A mine=()
    TAKE_SAVED=0
    for key in "${SAVED_ORDER[@]}"; do
        mine[$key]=${SAVED[$key]}
    done
    SAVED=() SAVED_ORDER=()
    adopt_saved_sysctls
    for key in "${!mine[@]}"; do
        [[ -z ${SAVED[$key]-} ]] || continue
        SAVED[$key]=${mine[$key]}
        SAVED_ORDER+=("$key")
    done
    store_saved_sysctls
    note_previous_forwarding
    FORWARDING_SETTLED=0
    NFT_CHECK=1
    log "took the saved kernel settings of the service before"
}

# Files an earlier service left when it was killed: those of processes that are gone (a launch or a
# cleanup running now keeps its own).
remove_stale_files() {
    local path pid
    for path in "$RUN_DIR"/.clients-read.* "$RUN_DIR"/.error.* "$RUN_DIR"/.status.*; do
        pid=${path##*.}
        [[ $pid =~ ^[1-9][0-9]{0,9}$ && $pid != "$$" ]] || continue
        proc_alive "$pid" || rm -f -- "$path"
    done
}

cmd_service() {
    # Before the lock is taken: a service that had the run folder removed may give its settings at once.
    trap 'TAKE_SAVED=1' USR2
    close_inherited_fds
    APP_PID=${1-}
    CTL_DIR=${2-}
    TICK_MARK="$RUN_DIR/.clients-read.$$"
    ensure_run_dir
    use_err_file
    # Another service that does not leave: this one touches nothing, and writes no status.
    if ! take_service_lock; then
        warn "another service is still running; not starting"
        exit 1
    fi
    trap on_service_exit EXIT
    trap 'STOP_REQUESTED=TERM' TERM
    trap 'STOP_REQUESTED=INT' INT
    trap 'HANDOVER=1' USR1
    trap '' HUP

    if ! valid_app_pid "$APP_PID"; then
        warn "invalid application pid"
        finish_service bad_app_pid
        exit 1
    fi
    read_proc_stat "$APP_PID"
    APP_START=$PROC_START
    if ! open_control_dir "$CTL_DIR" "$APP_PID"; then
        warn "control directory refused: it must be an absolute path to a real directory owned by the app's user, mode 0700"
        finish_service start_failed
        exit 1
    fi
    APP_KEYS=("app_pid=$APP_PID" "app_uid=$CTL_UID")
    SERVICE_LINE="$$ $APP_PID $APP_START $CTL_UID"
    printf '%s\n' "$SERVICE_LINE" >"$SERVICE_LOCK"
    remove_stale_files
    log "start: service $$ for app $APP_PID of uid $CTL_UID, control directory $CTL_DIR"

    # What the service before left (handed over, or killed) stays in place until this one replaces it: its
    # saved settings are the ones from before any service, its table goes in this one's first load (one
    # transaction), its rules and routes are what the first reading finds and the first apply changes,
    # new ones before old ones go. The monitors start first: whatever changes after they listen is heard.
    # Then the filter and the guard are in place before forwarding is switched on.
    adopt_saved_sysctls
    ((STORED_SYSCTLS == 0)) || log "took over $STORED_SYSCTLS saved kernel settings from the service before"
    snapshot_sysctls
    note_previous_forwarding
    open_events
    read_state
    decide
    local rc=2
    if ((DECIDED)); then
        rc=0
        apply || rc=$?
    fi
    case $rc in
    2) stop_service ;;
    1)
        warn "could not set up the firewall; giving up"
        finish_service start_failed
        exit 1
        ;;
    3)
        warn "could not enable IPv4 forwarding"
        finish_service start_failed
        exit 1
        ;;
    esac
    report
    while true; do
        wait_tick
        [[ -z $HANDOVER ]] || hand_over
        stop_reason && stop_service
        ((!TAKE_SAVED)) || take_saved_sysctls
        if ((WOKE_FOR_HEARTBEAT)); then
            beat
        else
            iteration
        fi
    done
}

stop_service() {
    [[ -z $HANDOVER ]] || hand_over
    stop_reason || REASON="stop requested"
    log "stop: $REASON"
    finish_service ""
    log "stopped; everything undone"
    exit 0
}

# ---------------------------------------------------------------------------------------------------------
# Subcommands

cmd_launch() {
    local pid=${1-} ctl=${2-} self child
    ensure_run_dir
    # While a service lives, the status is its own: a refused launch writes none.
    if ! valid_app_pid "$pid"; then
        live_service || write_off_status bad_app_pid
        log "launch refused: invalid application pid"
        echo "gateway-core: invalid application pid" >&2
        return 1
    fi
    if ! valid_control_dir "$ctl" "$pid"; then
        live_service || write_off_status start_failed
        log "launch refused: control directory is not an absolute path to a real directory of the app's user, mode 0700"
        echo "gateway-core: control directory refused (must be a real directory owned by the app's user, mode 0700)" >&2
        return 1
    fi
    if serves_another_user "$CTL_UID"; then
        log "launch refused: the gateway serves app $OWNER_PID of uid $OWNER_UID; app $pid of uid $CTL_UID must wait until it is off"
        echo "gateway-core: refused: the gateway is on for another user (uid $OWNER_UID); it serves one user at a time" >&2
        return "$EXIT_OTHER_USER"
    fi
    # The same user's service (or one whose app is gone) hands its work over to the new one, which
    # replaces it without a gap.
    end_live_service USR1

    self=${BASH_SOURCE[0]}
    [[ $self == /* ]] || self=$(readlink -f -- "$self")
    log "launch: app $pid"
    if [[ -L $RUN_DIR/core.out || (-e $RUN_DIR/core.out && ! -f $RUN_DIR/core.out) ]]; then
        rm -f -- "$RUN_DIR/core.out"
    fi
    : >"$RUN_DIR/core.out"
    setsid bash "$self" service "$pid" "$ctl" </dev/null >>"$RUN_DIR/core.out" 2>&1 &
    child=$!

    if service_started "$child"; then
        echo "gateway core started (service pid $child)$STARTED_NOTE"
        return 0
    fi
    echo "gateway-core: the service process did not start:" >&2
    head_of_file "$RUN_DIR/core.out" >&2
    return 1
}

# Waits for the first status of the new service CHILD (its own pid). Started: it runs and its status is
# not off, or it runs and has written none within 2.5 s (STARTED_NOTE says so). Not started: its status
# says off (it gave up, its words are in core.out), or it ended; a service on its way out is no start.
STARTED_NOTE=
service_started() {
    local child=$1 i
    for ((i = 0; i < 500; i++)); do
        if read_status && [[ ${STATUS[pid]-} == "$child" ]]; then
            [[ ${STATUS[mode]-} != off ]] && proc_alive "$child"
            return
        fi
        proc_alive "$child" || return 1
        pause "$LAUNCH_POLL_SECONDS"
    done
    STARTED_NOTE=", no status yet"
    proc_alive "$child"
}

head_of_file() {
    local line n=0
    while IFS= read -r line && ((n++ < 4)); do
        printf '%s\n' "$line"
    done <"$1" 2>/dev/null || :
}

cmd_cleanup() {
    ensure_run_dir
    end_live_service TERM
    undo_all
    write_off_status ""
    log "cleanup: everything undone"
    echo "gateway core stopped and its routing undone"
}

usage() {
    echo "usage: gateway-core.sh launch <app pid> <control dir> | cleanup" >&2
    exit 2
}

main() {
    local rc=0
    set -euo pipefail
    umask 022
    export LC_ALL=C
    # Programs are found in the system folders only, whatever the caller's PATH.
    export PATH=/usr/sbin:/usr/bin:/sbin:/bin
    if ((EUID != 0)); then
        echo "gateway-core: must run as root" >&2
        exit 1
    fi
    case ${1-} in
    launch)
        (($# == 3)) || usage
        use_err_file
        cmd_launch "$2" "$3" || rc=$?
        remove_err_file
        exit "$rc"
        ;;
    service)
        (($# == 3)) || usage
        cmd_service "$2" "$3"
        ;;
    cleanup)
        (($# == 1)) || usage
        use_err_file
        cmd_cleanup
        remove_err_file
        ;;
    *) usage ;;
    esac
}

[[ ${BASH_SOURCE[0]} == "$0" ]] && main "$@"
