#!/bin/bash
# Corvane gateway core for Linux: runs as root and shares this computer's connection with the LAN devices
# the app lists, using IPv4 forwarding, one nftables table (translation, per-device filter, kill switch)
# and policy routing for devices bound to particular interfaces.
#
#   launch <app pid> <control dir>   check the arguments, start the service detached, return
#   cleanup                          stop a running service and undo everything (idempotent)
#   service <app pid> <control dir>  the service loop itself; started by launch
#
# The control directory belongs to the user: it is never written, and its files are read only as
# small regular files of the directory's owner. Nothing read from it reaches ip or nft unvalidated.
set -euo pipefail
umask 022
export LC_ALL=C
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

RUN_DIR=${CORVANE_RUN_DIR:-/var/run/corvane}
LOG_FILE=${CORVANE_LOG:-/var/log/corvane.log}
STATUS_FILE="$RUN_DIR/status"
SAVED_FORWARD="$RUN_DIR/ip_forward.saved"

# Everything of ours is recognisable by these: undo removes exactly this and nothing else.
readonly NFT_TABLE=corvane            # nftables: table ip corvane
readonly RULE_PRIORITY=17710          # ip rules: priorities 17700-17799 pointing to tables 17701-17799
readonly RULE_PRIORITY_FIRST=17700
readonly RULE_PRIORITY_LAST=17799
readonly TABLE_FIRST=17701
readonly TABLE_LAST=17799

readonly TICK_STEPS=20                # one loop every 2 s ...
readonly STEP_SECONDS=0.1             # ... watching the stop request and the app every 0.1 s
readonly MAX_FILE_BYTES=65536
readonly MAX_CLIENT_LINES=1024
readonly MAX_ALLOW_NAMES=8
# A documentation address: only looked up in the routing tables to find the default egress, never sent to.
readonly PROBE_ADDR=192.0.2.1

pick_tool() {
    local var=$1 path
    shift
    for path in "$@"; do
        if [[ -x $path ]]; then
            printf -v "$var" '%s' "$path"
            return 0
        fi
    done
    printf -v "$var" '%s' "$1"
}
pick_tool IP_BIN /usr/sbin/ip /sbin/ip /usr/bin/ip /bin/ip
pick_tool NFT_BIN /usr/sbin/nft /sbin/nft
pick_tool SYSCTL_BIN /usr/sbin/sysctl /sbin/sysctl
pick_tool SETSID_BIN /usr/bin/setsid /bin/setsid
pick_tool STAT_BIN /usr/bin/stat /bin/stat
pick_tool DD_BIN /usr/bin/dd /bin/dd
pick_tool TR_BIN /usr/bin/tr /bin/tr
pick_tool MV_BIN /usr/bin/mv /bin/mv
pick_tool RM_BIN /usr/bin/rm /bin/rm
pick_tool CHMOD_BIN /usr/bin/chmod /bin/chmod
pick_tool MKDIR_BIN /usr/bin/mkdir /bin/mkdir
pick_tool MKFIFO_BIN /usr/bin/mkfifo /bin/mkfifo
pick_tool SLEEP_BIN /usr/bin/sleep /bin/sleep
pick_tool TOUCH_BIN /usr/bin/touch /bin/touch
pick_tool READLINK_BIN /usr/bin/readlink /bin/readlink
pick_tool BASH_BIN /usr/bin/bash /bin/bash

# ---------------------------------------------------------------------------------------------------------
# Logging and the status file

log() {
    local stamp
    printf -v stamp '%(%Y-%m-%d %H:%M:%S)T' -1
    printf '%s gateway-core[%s]: %s\n' "$stamp" "$$" "$*" >>"$LOG_FILE" 2>/dev/null || true
}

# Also on the service's own output (core.out), which the app shows when a start fails.
warn() {
    log "$@"
    printf 'gateway-core: %s\n' "$*" >&2
}

ensure_run_dir() {
    if [[ -L $RUN_DIR ]]; then
        "$RM_BIN" -f -- "$RUN_DIR"
    fi
    "$MKDIR_BIN" -p -- "$RUN_DIR"
}

# write_status KEY=VALUE...: the whole file replaced in one rename, readable by the user.
write_status() {
    local tmp="$RUN_DIR/.status.$$"
    printf '%s\n' "$@" >"$tmp" || return 0
    "$CHMOD_BIN" 644 -- "$tmp" || true
    "$MV_BIN" -f -- "$tmp" "$STATUS_FILE" || true
}

write_off_status() {
    local error=$1 pid=${2-}
    write_status "mode=off" "pid=$pid" "heartbeat=$EPOCHSECONDS" "egress=" "nat_ifs=" "vpn=0" \
        "vpn_expected=0" "via=" "allow=" "bad_via=" "clients=" "error=$error"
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

# A device address: canonical, private (10/8, 172.16/12, 192.168/16), last octet 1-254.
valid_client_addr() {
    parse_ipv4 "$1" || return 1
    is_private_octets || return 1
    ((IP_OCTETS[3] >= 1 && IP_OCTETS[3] <= 254))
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
    local line rest
    local -a fields
    PROC_STATE='' PROC_START=''
    [[ $1 =~ ^[1-9][0-9]{0,9}$ ]] || return 1
    { IFS= read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
    rest=${line##*) }
    read -r -a fields <<<"$rest"
    PROC_STATE=${fields[0]-}
    PROC_START=${fields[19]-}
    [[ -n $PROC_STATE ]]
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
    done 2>/dev/null <"/proc/$1/status" || true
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
    info=$("$STAT_BIN" -c '%u %a' -- "$dir" 2>/dev/null) || return 1
    read -r uid mode <<<"$info"
    [[ $uid == "$PROC_UID" && $mode == 700 ]] || return 1
    CTL_UID=$uid
}

# Whether the status names a running service of ours; its pid into SERVICE_PID.
find_running_service() {
    local key value
    local -a args
    SERVICE_PID=
    [[ -f $STATUS_FILE && ! -L $STATUS_FILE ]] || return 1
    while IFS='=' read -r key value; do
        [[ $key == pid ]] && SERVICE_PID=$value
    done <"$STATUS_FILE"
    proc_alive "$SERVICE_PID" || return 1
    mapfile -d '' -t args 2>/dev/null <"/proc/$SERVICE_PID/cmdline" || return 1
    [[ ${#args[@]} -ge 3 && ${args[1]} == */gateway-core.sh && ${args[2]} == service ]]
}

# Asks a running service to stop (it undoes its own work) and waits for it; forces it after 5 s.
stop_running_service() {
    local i
    find_running_service || return 0
    kill -TERM "$SERVICE_PID" 2>/dev/null || return 0
    for ((i = 0; i < 50; i++)); do
        proc_alive "$SERVICE_PID" || return 0
        "$SLEEP_BIN" 0.1
    done
    kill -KILL "$SERVICE_PID" 2>/dev/null || true
}

# ---------------------------------------------------------------------------------------------------------
# Undo: removes everything of ours found on the system, whoever left it

undo_all() {
    local line prio table value
    local -a tables=()

    if nft_table_present; then
        "$NFT_BIN" delete table ip "$NFT_TABLE" || warn "could not delete nftables table ip $NFT_TABLE"
    fi

    while IFS= read -r line; do
        [[ $line =~ ^([0-9]+):.*[[:space:]]lookup[[:space:]]+([0-9]+) ]] || continue
        prio=${BASH_REMATCH[1]} table=${BASH_REMATCH[2]}
        ((10#$prio >= RULE_PRIORITY_FIRST && 10#$prio <= RULE_PRIORITY_LAST)) || continue
        ((10#$table >= TABLE_FIRST && 10#$table <= TABLE_LAST)) || continue
        "$IP_BIN" -4 rule del priority "$prio" lookup "$table" 2>/dev/null || true
    done < <("$IP_BIN" -4 rule show 2>/dev/null || true)

    while IFS= read -r line; do
        [[ $line =~ [[:space:]]table[[:space:]]+([0-9]+)([[:space:]]|$) ]] || continue
        table=${BASH_REMATCH[1]}
        ((10#$table >= TABLE_FIRST && 10#$table <= TABLE_LAST)) || continue
        [[ " ${tables[*]} " == *" $table "* ]] || tables+=("$table")
    done < <("$IP_BIN" -4 route show table all 2>/dev/null || true)
    for table in "${tables[@]}"; do
        "$IP_BIN" -4 route flush table "$table" 2>/dev/null || true
    done

    if [[ -f $SAVED_FORWARD && ! -L $SAVED_FORWARD ]]; then
        value=
        IFS= read -r value <"$SAVED_FORWARD" || true
        if [[ $value == 0 || $value == 1 ]]; then
            "$SYSCTL_BIN" -q -w "net.ipv4.ip_forward=$value" || warn "could not restore net.ipv4.ip_forward=$value"
        fi
        "$RM_BIN" -f -- "$SAVED_FORWARD"
    fi
}

# ---------------------------------------------------------------------------------------------------------
# Control files

# Reads a file of the control directory into FILE_TEXT: only a regular file (not a symbolic link) owned by
# the directory's owner, at most MAX_FILE_BYTES of it. O_NOFOLLOW and O_NONBLOCK on the open itself, so a
# file swapped for a link or a FIFO after the check is neither followed nor waited on.
# Returns 0 when read, 1 when absent, 2 when refused.
read_control_file() {
    local path=$1 info type uid size
    FILE_TEXT=
    FILE_TRUNCATED=0
    if [[ ! -e $path && ! -L $path ]]; then
        return 1
    fi
    [[ ! -L $path ]] || return 2
    info=$("$STAT_BIN" -c '%u|%s|%F' -- "$path" 2>/dev/null) || return 2
    IFS='|' read -r uid size type <<<"$info"
    [[ $type == "regular file" || $type == "regular empty file" ]] || return 2
    [[ $uid == "$CTL_UID" ]] || return 2
    [[ $size =~ ^[0-9]+$ ]] || return 2
    ((10#$size <= MAX_FILE_BYTES)) || FILE_TRUNCATED=1
    FILE_TEXT=$("$DD_BIN" if="$path" iflag=nofollow,nonblock,fullblock bs="$MAX_FILE_BYTES" count=1 \
        status=none 2>/dev/null | "$TR_BIN" -d '\000' && printf x) || return 2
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
    [[ -e "$CTL_DIR/$1" || -L "$CTL_DIR/$1" ]]
}

# Parses the clients text into CLIENTS (addresses in file order) and POLICY[address]: "follow", "off" or
# "allow:if1,if2". Lines that are not one of the three forms, or fail the address or interface rule, are
# ignored; so is a second line for the same address.
parse_clients() {
    local text=$1 line addr rest names name count=0
    local -a list
    CLIENTS=()
    POLICY=()
    while IFS= read -r line; do
        [[ -n $line ]] || continue
        ((++count <= MAX_CLIENT_LINES)) || break
        addr=${line%% *}
        rest=
        [[ $line == *" "* ]] && rest=${line#* }
        valid_client_addr "$addr" || continue
        [[ -z ${POLICY[$addr]-} ]] || continue
        if [[ -z $rest ]]; then
            POLICY[$addr]=follow
        elif [[ $rest == off ]]; then
            POLICY[$addr]=off
        elif [[ $rest =~ ^allow=([a-z0-9,]+)$ ]]; then
            names=${BASH_REMATCH[1]}
            IFS=',' read -r -a list <<<"$names"
            ((${#list[@]} >= 1 && ${#list[@]} <= MAX_ALLOW_NAMES)) || continue
            [[ $names != *, ]] || continue
            for name in "${list[@]}"; do
                valid_ifname "$name" || continue 2
            done
            POLICY[$addr]="allow:$names"
        else
            continue
        fi
        CLIENTS+=("$addr")
    done <<<"$text"
}

# Re-reads the clients file when it changed. A refused file keeps the last good set: a bad write never
# cuts every device off, and what it names is never used.
CLIENTS_RAW=
CLIENTS_STATE=
refresh_clients() {
    local rc=0 state
    read_control_file "$CTL_DIR/clients" || rc=$?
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
    if ((FILE_TRUNCATED)); then
        [[ $FILE_TEXT == "$CLIENTS_RAW" ]] || warn "clients file is larger than $MAX_FILE_BYTES bytes: only its first $MAX_FILE_BYTES bytes are read"
    fi
    [[ $FILE_TEXT == "$CLIENTS_RAW" ]] && return 0
    CLIENTS_RAW=$FILE_TEXT
    parse_clients "$FILE_TEXT"
}

# ---------------------------------------------------------------------------------------------------------
# What the system looks like now

declare -A IF_FLAGS=() IF_ADDR=() IF_NET=() IF_MASK=() IF_PREFIX=() GW_OF=() HALF_LO=() HALF_HI=()
declare -a IF_ORDER=()

scan_links() {
    local name flags
    IF_FLAGS=()
    while read -r _ name flags _; do
        name=${name%:}
        name=${name%%@*}
        valid_ifname "$name" || continue
        IF_FLAGS[$name]=$flags
    done < <("$IP_BIN" -o link show up 2>/dev/null || true)
}

scan_addrs() {
    local name family cidr addr prefix mask
    IF_ADDR=() IF_NET=() IF_MASK=() IF_PREFIX=() IF_ORDER=()
    while read -r _ name family cidr _; do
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
    done < <("$IP_BIN" -o -4 addr show up 2>/dev/null || true)
}

# Gateways and the two half-default routes that VPNs install, from every table but ours.
scan_routes() {
    local dest via dev table i
    local -a f
    GW_OF=() HALF_LO=() HALF_HI=()
    while read -r -a f; do
        ((${#f[@]} > 0)) || continue
        dest=${f[0]}
        case $dest in
        default | 0.0.0.0/0 | 0.0.0.0/1 | 128.0.0.0/1) ;;
        *) continue ;;
        esac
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
            continue
        fi
        if [[ $table == main ]]; then
            [[ $dest == 0.0.0.0/1 ]] && HALF_LO[$dev]=1
            [[ $dest == 128.0.0.0/1 ]] && HALF_HI[$dev]=1
        fi
        parse_ipv4 "$via" || continue
        if [[ -z ${GW_OF[$dev]-} || ($table == main && $dest == default) ]]; then
            GW_OF[$dev]=$via
        fi
    done < <("$IP_BIN" -4 -o route show table all 2>/dev/null || true)
}

# The interface of this computer's default traffic, policy routing included.
find_egress() {
    local i
    local -a f=()
    EGRESS=
    read -r -a f < <("$IP_BIN" -4 -o route get "$PROBE_ADDR" 2>/dev/null || true) || true
    for ((i = 0; i + 1 < ${#f[@]}; i++)); do
        if [[ ${f[i]} == dev ]] && valid_ifname "${f[i + 1]}"; then
            EGRESS=${f[i + 1]}
            return 0
        fi
    done
}

vpn_is_up() {
    local name lo=0 hi=0
    [[ -n $EGRESS ]] && is_tunnel "$EGRESS" && link_has_carrier "$EGRESS" && return 0
    for name in "${!HALF_LO[@]}"; do
        is_tunnel "$name" && link_has_carrier "$name" && lo=1
    done
    for name in "${!HALF_HI[@]}"; do
        is_tunnel "$name" && link_has_carrier "$name" && hi=1
    done
    ((lo && hi))
}

is_lan_candidate() {
    local name=$1 flags=${IF_FLAGS[$1]-}
    [[ -n $flags && $flags != *LOOPBACK* ]] || return 1
    link_has_carrier "$name" || return 1
    ! is_tunnel "$name" || return 1
    parse_ipv4 "${IF_ADDR[$name]}" || return 1
    is_private_octets || return 1
    ((IF_PREFIX[$name] >= 8 && IF_PREFIX[$name] <= 30))
}

# The LAN: the private, up, non-tunnel interface whose subnet holds the clients, else the primary one.
choose_lan() {
    local name addr first=
    LAN=
    for name in "${IF_ORDER[@]}"; do
        is_lan_candidate "$name" || continue
        [[ -n $first ]] || first=$name
        for addr in "${CLIENTS[@]}"; do
            [[ ${POLICY[$addr]} != off ]] || continue
            parse_ipv4 "$addr" || continue
            if (((IP_INT & IF_MASK[$name]) == IF_NET[$name])); then
                LAN=$name
                return 0
            fi
        done
    done
    if [[ -n $EGRESS && -n ${IF_ADDR[$EGRESS]-} ]] && is_lan_candidate "$EGRESS"; then
        LAN=$EGRESS
        return 0
    fi
    LAN=$first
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
# Applying the wanted state

declare -A TABLE_OF=() WANT_ROUTE=() HAVE_ROUTE=() WANT_RULE=() HAVE_RULE=() POLICY=()
declare -a CLIENTS=() PERMIT=() VIA_OUT=() ALLOW_OUT=() BAD_OUT=() ADMITTED=() NAT_IFS=()
LAST_RULESET=

table_for() {
    local name=$1 t used
    if [[ -n ${TABLE_OF[$name]-} ]]; then
        TABLE=${TABLE_OF[$name]}
        return 0
    fi
    used=" ${TABLE_OF[*]} "
    for ((t = TABLE_FIRST; t <= TABLE_LAST; t++)); do
        if [[ $used != *" $t "* ]]; then
            TABLE_OF[$name]=$t
            TABLE=$t
            return 0
        fi
    done
    return 1
}

add_nat_if() {
    [[ " ${NAT_IFS[*]} " == *" $1 "* ]] || NAT_IFS+=("$1")
}

# From mode, egress, LAN and the clients: the permitted (address, interface) pairs, the policy rules and
# routes, and the status words.
compute_wanted() {
    local addr policy names name chosen
    local -a list
    PERMIT=() VIA_OUT=() ALLOW_OUT=() BAD_OUT=() ADMITTED=() NAT_IFS=()
    WANT_ROUTE=() WANT_RULE=()
    [[ -n $LAN ]] || return 0
    for addr in "${CLIENTS[@]}"; do
        policy=${POLICY[$addr]}
        case $policy in
        off)
            ALLOW_OUT+=("$addr=none")
            ;;
        follow)
            ALLOW_OUT+=("$addr=follow")
            ADMITTED+=("$addr")
            if [[ ($MODE == vpn || $MODE == direct) && -n $EGRESS ]]; then
                PERMIT+=("$addr . \"$EGRESS\"")
                VIA_OUT+=("$addr=$EGRESS")
                add_nat_if "$EGRESS"
            fi
            ;;
        allow:*)
            names=${policy#allow:}
            IFS=',' read -r -a list <<<"$names"
            chosen=
            for name in "${list[@]}"; do
                if is_routable "$name"; then
                    chosen=$name
                    break
                fi
            done
            if [[ -z $chosen ]] || ! table_for "$chosen"; then
                ALLOW_OUT+=("$addr=none")
                BAD_OUT+=("$addr")
                continue
            fi
            if [[ -n ${GW_OF[$chosen]-} ]]; then
                WANT_ROUTE[$TABLE]="via ${GW_OF[$chosen]} dev $chosen"
            else
                WANT_ROUTE[$TABLE]="dev $chosen"
            fi
            WANT_RULE["$addr $LAN $TABLE"]=1
            PERMIT+=("$addr . \"$chosen\"")
            VIA_OUT+=("$addr=$chosen")
            ALLOW_OUT+=("$addr=$chosen")
            ADMITTED+=("$addr")
            add_nat_if "$chosen"
            ;;
        esac
    done
}

apply_routing() {
    local t key addr lan
    local -a args
    # Routes before rules, so a new rule never points to an empty table.
    for t in "${!WANT_ROUTE[@]}"; do
        [[ ${HAVE_ROUTE[$t]-} != "${WANT_ROUTE[$t]}" ]] || continue
        read -r -a args <<<"${WANT_ROUTE[$t]}"
        if "$IP_BIN" -4 route replace default "${args[@]}" table "$t"; then
            HAVE_ROUTE[$t]=${WANT_ROUTE[$t]}
        else
            warn "could not set the route of table $t (${WANT_ROUTE[$t]})"
        fi
    done
    for key in "${!WANT_RULE[@]}"; do
        [[ -z ${HAVE_RULE[$key]-} ]] || continue
        read -r addr lan t <<<"$key"
        if "$IP_BIN" -4 rule add priority "$RULE_PRIORITY" from "$addr" iif "$lan" lookup "$t"; then
            HAVE_RULE[$key]=1
        else
            warn "could not add the rule from $addr iif $lan lookup $t"
        fi
    done
    for key in "${!HAVE_RULE[@]}"; do
        [[ -z ${WANT_RULE[$key]-} ]] || continue
        read -r addr lan t <<<"$key"
        "$IP_BIN" -4 rule del priority "$RULE_PRIORITY" from "$addr" iif "$lan" lookup "$t" 2>/dev/null || true
        unset 'HAVE_RULE[$key]'
    done
    for t in "${!HAVE_ROUTE[@]}"; do
        [[ -z ${WANT_ROUTE[$t]-} ]] || continue
        "$IP_BIN" -4 route flush table "$t" 2>/dev/null || true
        unset 'HAVE_ROUTE[$t]'
    done
    for key in "${!TABLE_OF[@]}"; do
        [[ -n ${WANT_ROUTE[${TABLE_OF[$key]}]-} ]] || unset 'TABLE_OF[$key]'
    done
}

join_by() {
    local sep=$1 out=
    shift
    local item
    for item in "$@"; do
        out+=${out:+$sep}$item
    done
    printf '%s' "$out"
}

# One table holds all of it; the file replaces it in one transaction. Traffic entering from the LAN is
# forwarded only for a permitted (device, outgoing interface) pair and translated there; everything else
# from the LAN is dropped, which is also the kill switch. New connections from the translated side into
# the LAN are dropped; replies pass.
build_ruleset() {
    local nl=$'\n' text
    text="table ip $NFT_TABLE${nl}delete table ip $NFT_TABLE${nl}table ip $NFT_TABLE {${nl}"
    text+="	set permit {${nl}		type ipv4_addr . ifname${nl}"
    if ((${#PERMIT[@]} > 0)); then
        text+="		elements = { $(join_by ", " "${PERMIT[@]}") }${nl}"
    fi
    text+="	}${nl}"
    text+="	set nat_ifs {${nl}		type ifname${nl}"
    if ((${#NAT_IFS[@]} > 0)); then
        text+="		elements = { \"$(join_by '", "' "${NAT_IFS[@]}")\" }${nl}"
    fi
    text+="	}${nl}"
    text+="	chain forward {${nl}		type filter hook forward priority filter - 5; policy accept;${nl}"
    text+="		ct direction reply accept${nl}"
    if [[ -n $LAN ]]; then
        text+="		iifname \"$LAN\" ip saddr . oifname @permit accept${nl}"
        text+="		iifname \"$LAN\" counter drop${nl}"
        text+="		oifname \"$LAN\" iifname @nat_ifs drop${nl}"
    fi
    text+="	}${nl}"
    text+="	chain postrouting {${nl}		type nat hook postrouting priority srcnat; policy accept;${nl}"
    text+="		ip saddr . oifname @permit masquerade${nl}"
    text+="	}${nl}}${nl}"
    RULESET=$text
}

nft_table_present() {
    local a b c
    while read -r a b c; do
        [[ "$a $b $c" == "table ip $NFT_TABLE" ]] && return 0
    done < <("$NFT_BIN" list tables ip 2>/dev/null || true)
    return 1
}

apply_ruleset() {
    build_ruleset
    if [[ $RULESET == "$LAST_RULESET" ]] && nft_table_present; then
        return 0
    fi
    if "$NFT_BIN" -f - <<<"$RULESET"; then
        LAST_RULESET=$RULESET
        return 0
    fi
    LAST_RULESET=
    warn "nft could not load the ruleset"
    return 1
}

# ---------------------------------------------------------------------------------------------------------
# The service

STOP_REQUESTED=
MODE=
VPN_SEEN=0
LAST_APPLIED=
LAST_ERROR_STATE=

app_gone() {
    read_proc_stat "$APP_PID" || return 0
    [[ $PROC_STATE != Z && $PROC_STATE != X && $PROC_START == "$APP_START" ]] || return 0
    return 1
}

stop_reason() {
    if [[ -n $STOP_REQUESTED ]]; then
        REASON="signal $STOP_REQUESTED"
    elif control_flag stop; then
        REASON="stop requested"
    elif app_gone; then
        REASON="app $APP_PID gone"
    else
        return 1
    fi
}

# Waits for the next loop; returns early for a stop, or when the clients file is newer than the last read.
wait_tick() {
    local i
    for ((i = 0; i < TICK_STEPS; i++)); do
        stop_reason && return 0
        if [[ -e "$CTL_DIR/clients" && "$CTL_DIR/clients" -nt "$TICK_MARK" ]]; then
            return 0
        fi
        if [[ -n ${WAIT_FD-} ]]; then
            read -r -t "$STEP_SECONDS" -u "$WAIT_FD" _ 2>/dev/null || true
        else
            "$SLEEP_BIN" "$STEP_SECONDS"
        fi
    done
}

# A descriptor that never has data: read -t on it sleeps without starting a process.
open_wait_fd() {
    local fifo="$RUN_DIR/.tick.$$"
    "$RM_BIN" -f -- "$fifo"
    "$MKFIFO_BIN" -m 600 -- "$fifo" 2>/dev/null || return 0
    exec {WAIT_FD}<>"$fifo" || WAIT_FD=
    "$RM_BIN" -f -- "$fifo"
}

iteration() {
    local error='' vpn=0 vpn_expected=0 killswitch=1 summary

    refresh_clients
    # The mark carries the mtime of what was read, so only a newer file wakes the wait early (a file
    # dated in the future cannot keep the loop spinning).
    if [[ -e "$CTL_DIR/clients" ]]; then
        "$TOUCH_BIN" -r "$CTL_DIR/clients" -- "$TICK_MARK" 2>/dev/null || : >"$TICK_MARK"
    else
        : >"$TICK_MARK"
    fi
    scan_links
    scan_addrs
    scan_routes
    find_egress
    choose_lan

    if vpn_is_up; then
        vpn=1
        VPN_SEEN=1
    fi
    if control_flag vpn-expected || ((VPN_SEEN)); then
        vpn_expected=1
    fi
    control_flag killswitch-off && killswitch=0

    local mode
    if [[ -z $LAN ]]; then
        mode=starting
        error=no_lan
    elif ((vpn)); then
        mode=vpn
    elif ((vpn_expected && killswitch)); then
        mode=blocked
    else
        mode=direct
    fi
    MODE=$mode

    compute_wanted
    apply_routing
    if ! apply_ruleset; then
        FAILED_APPLY=1
    else
        FAILED_APPLY=0
    fi

    if [[ $mode != "$LAST_MODE" ]]; then
        log "mode ${LAST_MODE:-none} -> $mode (egress ${EGRESS:-none}, lan ${LAN:-none}, vpn $vpn, kill switch $killswitch)"
        LAST_MODE=$mode
    fi
    if [[ $error != "$LAST_ERROR_STATE" ]]; then
        [[ -n $error ]] && warn "no usable local network: waiting for one"
        LAST_ERROR_STATE=$error
    fi
    summary="via=[${VIA_OUT[*]}] allow=[${ALLOW_OUT[*]}] bad_via=[${BAD_OUT[*]}] lan=${LAN:-none}"
    if [[ $summary != "$LAST_APPLIED" ]]; then
        log "clients applied: ${#ADMITTED[@]} admitted; $summary"
        LAST_APPLIED=$summary
    fi

    write_status "mode=$mode" "pid=$$" "heartbeat=$EPOCHSECONDS" "egress=$EGRESS" \
        "nat_ifs=${NAT_IFS[*]}" "vpn=$vpn" "vpn_expected=$vpn_expected" "via=${VIA_OUT[*]}" \
        "allow=${ALLOW_OUT[*]}" "bad_via=${BAD_OUT[*]}" "clients=${ADMITTED[*]}" "error=$error"
}

SERVICE_DONE=0
finish_service() {
    local error=${1-}
    ((SERVICE_DONE)) && return 0
    SERVICE_DONE=1
    undo_all
    "$RM_BIN" -f -- "$TICK_MARK" "$RUN_DIR/.status.$$" 2>/dev/null || true
    write_off_status "$error" "$$"
}

on_service_exit() {
    local rc=$?
    if ((!SERVICE_DONE)); then
        warn "service ended unexpectedly (status $rc); undoing"
        finish_service start_failed
    fi
}

# The service outlives the launch: descriptors it inherited (the prompt's output pipe among them) must
# not stay open, or whoever waits for the launch's output would wait for the service to end.
close_inherited_fds() {
    local entry fd
    local -a fds=()
    for entry in "/proc/$$/fd/"*; do
        fd=${entry##*/}
        [[ $fd =~ ^[0-9]+$ ]] && ((fd > 2 && fd < 255)) && fds+=("$fd")
    done
    for fd in "${fds[@]}"; do
        exec {fd}>&- 2>/dev/null || true
    done
}

cmd_service() {
    close_inherited_fds
    APP_PID=${1-}
    CTL_DIR=${2-}
    LAST_MODE=
    TICK_MARK="$RUN_DIR/.clients-read.$$"
    ensure_run_dir
    trap on_service_exit EXIT
    trap 'STOP_REQUESTED=TERM' TERM
    trap 'STOP_REQUESTED=INT' INT
    trap '' HUP

    if ! valid_app_pid "$APP_PID"; then
        warn "invalid application pid"
        SERVICE_DONE=1
        write_off_status bad_app_pid "$$"
        exit 1
    fi
    read_proc_stat "$APP_PID"
    APP_START=$PROC_START
    if ! valid_control_dir "$CTL_DIR" "$APP_PID"; then
        warn "control directory refused: it must be an absolute path to a real directory owned by the app's user, mode 0700"
        SERVICE_DONE=1
        write_off_status start_failed "$$"
        exit 1
    fi

    if [[ ! -f $SAVED_FORWARD ]]; then
        local forward=
        IFS= read -r forward </proc/sys/net/ipv4/ip_forward || true
        [[ $forward == 0 || $forward == 1 ]] || forward=0
        printf '%s\n' "$forward" >"$SAVED_FORWARD"
    fi
    if ! "$SYSCTL_BIN" -q -w net.ipv4.ip_forward=1; then
        warn "could not enable IPv4 forwarding"
        finish_service start_failed
        exit 1
    fi
    log "start: service $$ for app $APP_PID, control directory $CTL_DIR"
    open_wait_fd

    iteration
    if ((FAILED_APPLY)); then
        warn "could not set up the firewall; giving up"
        finish_service start_failed
        exit 1
    fi
    while true; do
        wait_tick
        if stop_reason; then
            break
        fi
        iteration
    done
    log "stop: $REASON"
    finish_service ""
    log "stopped; everything undone"
    exit 0
}

# ---------------------------------------------------------------------------------------------------------
# Subcommands

cmd_launch() {
    local pid=${1-} ctl=${2-} self child i key value status_pid status_mode
    ensure_run_dir
    if ! valid_app_pid "$pid"; then
        write_off_status bad_app_pid
        log "launch refused: invalid application pid"
        echo "gateway-core: invalid application pid" >&2
        return 1
    fi
    if ! valid_control_dir "$ctl" "$pid"; then
        write_off_status start_failed
        log "launch refused: control directory is not an absolute path to a real directory of the app's user, mode 0700"
        echo "gateway-core: control directory refused (must be a real directory owned by the app's user, mode 0700)" >&2
        return 1
    fi
    stop_running_service
    undo_all

    self=$("$READLINK_BIN" -f -- "${BASH_SOURCE[0]}")
    log "launch: app $pid"
    "$SETSID_BIN" "$BASH_BIN" "$self" service "$pid" "$ctl" </dev/null >"$RUN_DIR/core.out" 2>&1 &
    child=$!
    "$CHMOD_BIN" 644 -- "$RUN_DIR/core.out" || true

    # Wait for the first status of the new service (its own pid), or for it to fail.
    for ((i = 0; i < 100; i++)); do
        status_pid='' status_mode=''
        if [[ -f $STATUS_FILE ]]; then
            while IFS='=' read -r key value; do
                case $key in
                pid) status_pid=$value ;;
                mode) status_mode=$value ;;
                esac
            done <"$STATUS_FILE"
        fi
        if [[ $status_pid == "$child" ]]; then
            if [[ $status_mode != off ]] && proc_alive "$child"; then
                echo "gateway core started (service pid $child)"
                return 0
            fi
            break
        fi
        proc_alive "$child" || break
        "$SLEEP_BIN" 0.1
    done
    if proc_alive "$child"; then
        echo "gateway core started (service pid $child), no status yet"
        return 0
    fi
    echo "gateway-core: the service process did not start:" >&2
    head_of_file "$RUN_DIR/core.out" >&2
    return 1
}

head_of_file() {
    local line n=0
    while IFS= read -r line && ((n++ < 4)); do
        printf '%s\n' "$line"
    done <"$1" 2>/dev/null || true
}

cmd_cleanup() {
    ensure_run_dir
    stop_running_service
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
    if ((EUID != 0)); then
        echo "gateway-core: must run as root" >&2
        exit 1
    fi
    case ${1-} in
    launch)
        (($# == 3)) || usage
        cmd_launch "$2" "$3"
        ;;
    service)
        (($# == 3)) || usage
        cmd_service "$2" "$3"
        ;;
    cleanup)
        (($# == 1)) || usage
        cmd_cleanup
        ;;
    *) usage ;;
    esac
}

main "$@"
