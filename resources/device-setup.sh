#!/bin/bash
# Corvane's setup helper for a Linux computer whose networking NetworkManager manages. Read by
# `bash -s -- preflight --gw G` for the read-only inspection, then installed as
# /usr/local/sbin/corvane-setup and run as root for backup, apply, status, confirm and rollback.
# Answers are key=value lines on standard output. Everything above the last line only defines
# functions, and the last line calls cvs_main, so `bash -s` has read all of it before anything runs.

# Exit statuses 9, 15, 126, 127 and 255 mean time-outs and SSH failures to the caller.
cvs_exit() {
    local rc=$1
    case $rc in
    9 | 15 | 126 | 127 | 255) rc=1 ;;
    esac
    exit "$rc"
}

cvs_fail() {
    printf 'corvane-setup: %s\n' "$*" >&2
    cvs_exit 1
}

cvs_log() {
    printf '%s %s\n' "$(date '+%Y-%m-%dT%H:%M:%S')" "$*" >>"$log_file" 2>/dev/null || true
}

# ---- values ------------------------------------------------------------------------------

cvs_is_octet() {
    [[ $1 =~ ^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])$ ]]
}

cvs_is_quad() {
    local IFS=. part
    local -a parts
    [[ $1 =~ ^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]] || return 1
    read -r -a parts <<<"$1"
    for part in "${parts[@]}"; do
        cvs_is_octet "$part" || return 1
    done
}

# A private address whose last octet is 1 to 254: the only acceptable gateway.
cvs_is_gateway() {
    local a b last
    cvs_is_quad "$1" || return 1
    IFS=. read -r a b _ last <<<"$1"
    ((last >= 1 && last <= 254)) || return 1
    ((a == 10)) && return 0
    ((a == 172 && b >= 16 && b <= 31)) && return 0
    ((a == 192 && b == 168)) && return 0
    return 1
}

cvs_is_dns() {
    local -a servers
    local s
    [[ $1 =~ ^[0-9.\ ]+$ ]] || return 1
    read -r -a servers <<<"$1"
    ((${#servers[@]} >= 1 && ${#servers[@]} <= 4)) || return 1
    for s in "${servers[@]}"; do
        cvs_is_quad "$s" || return 1
    done
}

cvs_is_timer() {
    [[ $1 =~ ^[1-9][0-9]{1,2}$ ]] && (($1 >= 30 && $1 <= 900))
}

cvs_quad_value() {
    local a b c d
    IFS=. read -r a b c d <<<"$1"
    printf '%s' $(((a << 24) | (b << 16) | (c << 8) | d))
}

# Whether address $1 lies in the subnet of $2 (address/prefix).
cvs_in_subnet() {
    local addr=${2%/*} prefix=${2#*/} mask
    cvs_is_quad "$addr" && [[ $prefix =~ ^[0-9]+$ ]] && ((prefix <= 32)) || return 1
    mask=$(((0xffffffff << (32 - prefix)) & 0xffffffff))
    [[ $(($(cvs_quad_value "$1") & mask)) == $(($(cvs_quad_value "$addr") & mask)) ]]
}

# Drops "|" and control characters (line breaks included) from one answer field.
cvs_clean() {
    local s=${1//|/}
    printf '%s' "${s//[[:cntrl:]]/}"
}

# Splits one `nmcli -t` line at its unescaped colons into the array CVS_FIELDS, undoing the
# escapes of ":" and "\".
cvs_split_terse() {
    local line=$1 field='' ch i
    CVS_FIELDS=()
    for ((i = 0; i < ${#line}; i++)); do
        ch=${line:i:1}
        if [[ $ch == "\\" && $((i + 1)) -lt ${#line} ]]; then
            i=$((i + 1))
            field+=${line:i:1}
        elif [[ $ch == : ]]; then
            CVS_FIELDS+=("$field")
            field=''
        else
            field+=$ch
        fi
    done
    CVS_FIELDS+=("$field")
}

cvs_default_via() {
    ip -4 route show default 2>/dev/null | awk '$2 == "via" { print $3; exit }'
}

# The gateway that traffic to a public address would take now (nothing is sent).
cvs_route_via() {
    ip -4 route get 1.1.1.1 2>/dev/null | awk '{ for (i = 1; i < NF; i++) if ($i == "via") { print $(i + 1); exit } }'
}

# The gateway of every IPv4 default route (each next hop of one with several), once each, one a line.
cvs_default_gateways() {
    ip -4 route show default 2>/dev/null |
        awk '{ for (i = 1; i < NF; i++) if ($i == "via") { if (!seen[$(i + 1)]++) print $(i + 1); break } }'
}

# When process $1 started (clock ticks after boot): with the boot, it tells one process from a later one
# that got the same id.
cvs_start_time() {
    local stat
    local -a fields
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    read -r -a fields <<<"${stat##*) }"
    [[ ${fields[19]-} =~ ^[0-9]+$ ]] || return 1
    printf '%s' "${fields[19]}"
}

# The same as one comma-separated word ("none" without any).
cvs_gateways_text() {
    local list
    list=$(cvs_default_gateways | paste -sd, -)
    printf '%s' "${list:-none}"
}

# ---- time --------------------------------------------------------------------------------
# Every wait and every bound is on the monotonic clock (seconds since boot, which never jumps with the
# wall clock), never counted in loop turns: on a busy computer a turn takes far longer than its pause.
# A subcommand that the program waits for answers by cvs_due (in hundredths of a second of that clock),
# well inside the time the program gives it; no wait takes more than half of the time left until then,
# so what follows a wait that gives up always has the other half.

# The monotonic clock now, in hundredths of a second.
cvs_ticks() {
    local up
    read -r up _ </proc/uptime
    printf '%s' $((10#${up/./}))
}

# The monotonic clock now, in whole seconds: the times the state keeps, valid in the boot it names.
cvs_now() {
    local up
    read -r up _ </proc/uptime
    printf '%s' "${up%.*}"
}

cvs_boot() {
    cat /proc/sys/kernel/random/boot_id
}

# When a wait of at most $1 seconds that starts now ends (in hundredths of a second).
cvs_end() {
    local now end half
    now=$(cvs_ticks)
    end=$((now + $1 * 100))
    if ((cvs_due > 0)); then
        half=$((now + (cvs_due - now) / 2))
        ((end < half)) || end=$half
    fi
    printf '%s' "$end"
}

# Whether the time $1 (from cvs_end) is still ahead.
cvs_before() {
    (($(cvs_ticks) < $1))
}

# The seconds (with hundredths) that a wait of at most $1 seconds may take from now.
cvs_seconds() {
    local left
    left=$(($(cvs_end "$1") - $(cvs_ticks)))
    ((left > 0)) || left=0
    printf '%d.%02d' $((left / 100)) $((left % 100))
}

# Takes the lock on descriptor 9 within $1 seconds (a wait like any other).
cvs_flock() {
    flock -w "$(cvs_seconds "$1")" 9
}

# A time the state keeps (whole seconds of the monotonic clock), or nothing when the state's clock is not
# this boot's: the computer started again since, or an earlier helper wrote the time of day.
cvs_state_time() {
    local value
    [[ $(cvs_state_get clock) == "$(cvs_boot)" ]] || return 0
    value=$(cvs_state_get "$1")
    [[ ! $value =~ ^[0-9]+$ ]] || printf '%s' "$value"
}

# ---- profiles ----------------------------------------------------------------------------

cvs_nm_running() {
    command -v nmcli >/dev/null 2>&1 && [[ $(nmcli -t -f RUNNING general 2>/dev/null) == running ]]
}

# Active profiles on the network of gateway $1, one "uuid<TAB>name<TAB>type<TAB>dev" line each.
cvs_profiles_on() {
    local gw=$1 line uuid name type dev cidr
    while IFS= read -r line; do
        cvs_split_terse "$line"
        ((${#CVS_FIELDS[@]} >= 4)) || continue
        uuid=${CVS_FIELDS[0]} name=${CVS_FIELDS[1]} type=${CVS_FIELDS[2]} dev=${CVS_FIELDS[3]}
        [[ $uuid =~ ^[0-9A-Za-z-]+$ && -n $dev && $dev =~ ^[A-Za-z0-9_.@-]+$ ]] || continue
        case $type in
        loopback | vpn | wireguard | tun | bridge | bond | team | dummy) continue ;;
        esac
        while IFS= read -r cidr; do
            if cvs_in_subnet "$gw" "$cidr"; then
                printf '%s\t%s\t%s\t%s\n' "$uuid" "$(cvs_clean "$name")" "$(cvs_clean "$type")" "$dev"
                break
            fi
        done < <(ip -4 -o addr show dev "$dev" 2>/dev/null | awk '{ print $4 }')
    done < <(nmcli -t -f UUID,NAME,TYPE,DEVICE connection show --active 2>/dev/null)
}

# ---- what the devices run ----------------------------------------------------------------
# "Back as before" and "runs the change" are read from each target device as NetworkManager has it run,
# never from the computer as a whole: DNS servers that other connections supply, and where the computer's
# resolver lives (a local cache, systemd-resolved, a resolv.conf of its own), do not count.

# The default routes of device $2 in the kernel for address family $1 (-4 or -6), in the order the kernel
# prefers them (lowest metric first): "via GW" each ("via link" for one without a gateway), joined by ", ".
# The order, not the metric itself, is what counts: NetworkManager picks the metric of a device's own
# default route anew whenever it activates the device beside others of the same kind (100, 101, ...).
cvs_device_routes() {
    ip "$1" route show default dev "$2" 2>/dev/null |
        awk '{ via = "link"; metric = 0
               for (i = 1; i < NF; i++) { if ($i == "via") via = $(i + 1); if ($i == "metric") metric = $(i + 1) }
               print metric, via }' |
        sort -k1,1n -k2,2 | awk '{ printf "%svia %s", (NR > 1 ? ", " : ""), $2 }'
}

# Reads what device $1 runs into CVS_READING, one "what=value" line each: its IPv4 and IPv6 default
# routes, the DNS servers NetworkManager gave it, whether IPv6 runs on it and its fixed IPv6 addresses
# (those without a lifetime: the profile's own and the link-local one, never those that a router's
# advertisements hand out for a while). CVS_CONNECTED is 1 while NetworkManager has the device
# connected. Fails while NetworkManager does not answer.
cvs_read_device() {
    local dev=$1 out ipv6=on file=/proc/sys/net/ipv6/conf/$1/disable_ipv6
    local -a lines
    CVS_CONNECTED=0
    out=$(nmcli -e no -g GENERAL.STATE,IP4.DNS,IP6.DNS device show "$dev" 2>/dev/null 9>&-) || return 1
    mapfile -t lines <<<"$out"
    [[ ${lines[0]} != 100* ]] || CVS_CONNECTED=1
    [[ ! -e $file || $(<"$file") == 0 ]] || ipv6=off
    CVS_READING="IPv4 default routes=$(cvs_device_routes -4 "$dev")
IPv6 default routes=$(cvs_device_routes -6 "$dev")
IPv4 DNS servers=${lines[1]-}
IPv6 DNS servers=${lines[2]-}
IPv6=$ipv6
fixed IPv6 addresses=$(ip -6 -o addr show dev "$dev" 2>/dev/null | awk '/ valid_lft forever / { print $4 }' |
        sort | paste -sd' ' -)"
    CVS_READING=${CVS_READING// | / }
}

# The value of key $1 in CVS_READING.
cvs_reading_get() {
    local line
    while IFS= read -r line; do
        [[ $line != "$1="* ]] || printf '%s' "${line#*=}"
    done <<<"$CVS_READING"
}

# Writes what device $1 runs now to file $2.
cvs_save_reading() {
    cvs_read_device "$1" && printf '%s\n' "$CVS_READING" >"$2"
}

# Whether device $2 of profile $1 runs what it ran before setup: what the backup read from it, or, under
# an apply over a confirmed setup, what it ran when that apply began (its profile holds the confirmed
# setup, so putting back gives that). A device that is gone, or one that NetworkManager does not have
# connected and that has no default route, runs nothing at all. CVS_NOT_BACK says what differs.
cvs_device_back() {
    local uuid=$1 dev=$2 file routes i before after
    local -a was now
    file=$state_dir/$uuid/running-base
    [[ -f $file ]] || file=$state_dir/$uuid/running-before
    [[ -e /sys/class/net/$dev ]] || return 0
    if ! cvs_read_device "$dev"; then
        CVS_NOT_BACK="NetworkManager does not answer, so what $dev runs is not known"
        return 1
    fi
    [[ -f $file ]] || {
        cvs_change_gone "$uuid" "$dev"
        return
    }
    [[ $CVS_READING != "$(<"$file")" ]] || return 0
    routes=$(cvs_reading_get "IPv4 default routes")$(cvs_reading_get "IPv6 default routes")
    ((CVS_CONNECTED)) || [[ -n $routes ]] || return 0
    mapfile -t was <"$file"
    mapfile -t now <<<"$CVS_READING"
    for i in "${!was[@]}"; do
        [[ ${was[i]} != "${now[i]-}" ]] || continue
        before=${was[i]#*=} after=${now[i]#*=}
        CVS_NOT_BACK="${was[i]%%=*} of $dev: ${after:-none} (before: ${before:-none})"
        return 1
    done
}

# A backup of an earlier helper holds no reading of the devices. There device $2 of profile $1 (read into
# CVS_READING) is back when it runs nothing of the setup's change that its saved profile (or a confirmed
# setup under this apply) does not have: no default route via the setup's gateway, none of its DNS
# servers, and IPv6 on, with the profile's own addresses, wherever the saved profile runs IPv6.
cvs_change_gone() {
    local uuid=$1 dev=$2 from=$state_dir/$1 gw base_gw own server address
    local -a servers addresses=()
    gw=$(cvs_state_get gw)
    base_gw=$(cvs_state_get base_gw)
    if [[ -n $gw && $gw != "$base_gw" && ", $(cvs_reading_get "IPv4 default routes")," == *", via $gw,"* &&
        $(cat "$from/ipv4.gateway" 2>/dev/null) != "$gw" &&
        ", $(cat "$from/ipv4.routes" 2>/dev/null)," != *", 0.0.0.0/0 $gw"[,\ ]* ]]; then
        CVS_NOT_BACK="a default route of $dev goes via $gw"
        return 1
    fi
    own=" $(tr ',' ' ' <"$from/ipv4.dns" 2>/dev/null) $(cvs_state_get base_dns) "
    read -r -a servers <<<"$(cvs_state_get dns)"
    for server in "${servers[@]}"; do
        if [[ " $(cvs_reading_get "IPv4 DNS servers") " == *" $server "* && $own != *" $server "* ]]; then
            CVS_NOT_BACK="$dev uses the DNS server $server"
            return 1
        fi
    done
    [[ -z $base_gw ]] || return 0
    case $(cat "$from/ipv6.method" 2>/dev/null) in
    '' | disabled | ignore) return 0 ;;
    esac
    if [[ $(cvs_reading_get IPv6) != on ]]; then
        CVS_NOT_BACK="IPv6 is off on $dev"
        return 1
    fi
    [[ ! -s $from/ipv6.addresses ]] || IFS=', ' read -r -a addresses <"$from/ipv6.addresses"
    for address in "${addresses[@]}"; do
        if [[ -n $address && " $(cvs_reading_get "fixed IPv6 addresses") " != *" $address "* ]]; then
            CVS_NOT_BACK="$dev lacks its IPv6 address $address"
            return 1
        fi
    done
}

# ---- subcommands -------------------------------------------------------------------------

cvs_preflight() {
    local gw=$1 profiles='' n=0 uuid name type dev os='' host types
    if cvs_nm_running; then
        profiles=$(cvs_profiles_on "$gw")
        # NetworkManager runs and has at least one network up (its loopback profile does not count).
        types=$(nmcli -t -f TYPE connection show --active 2>/dev/null)
        if grep -qvxE '(loopback)?' <<<"$types"; then
            printf 'nm_active=1\n'
        fi
    fi
    while IFS=$'\t' read -r uuid name type dev; do
        [[ -n $uuid ]] || continue
        printf 'profile=%s|%s|%s|%s|%s\n' "$uuid" "$name" "$type" "$dev" "active profile on the network of $gw"
        n=$((n + 1))
    done <<<"$profiles"
    if command -v ping >/dev/null 2>&1; then
        local out
        if out=$(ping -n -c 1 -W 2 "$gw" 2>&1); then
            printf 'gw_ping=1\n'
        elif [[ $out != *"ermission"* && $out != *"ot permitted"* ]]; then
            printf 'gw_ping=0\n'
        fi
    fi
    if command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; then
        printf 'sudo_nopasswd=1\n'
    else
        printf 'sudo_nopasswd=0\n'
    fi
    host=$(hostname 2>/dev/null || cat /etc/hostname 2>/dev/null)
    printf 'hostname=%s\n' "$(cvs_clean "$host")"
    if [[ -r /etc/os-release ]]; then
        # shellcheck disable=SC1091 # the computer's own file
        os=$(. /etc/os-release 2>/dev/null && printf '%s' "${PRETTY_NAME:-${NAME:-}}")
    fi
    printf 'os=%s\n' "$(cvs_clean "${os:-$(uname -sr)}")"
    if [[ $(cvs_default_via) == "$gw" ]]; then
        printf 'via_gw=1\n'
    else
        printf 'via_gw=0\n'
    fi
    if [[ -d $state_dir ]]; then
        printf 'backup=1\n'
    else
        printf 'backup=0\n'
    fi
    printf 'profiles_n=%s\n' "$n"
}

cvs_require_root() {
    ((EUID == 0)) || cvs_fail "this subcommand must run as root"
}

# ---- the lock ----------------------------------------------------------------------------
# One lock serialises backup, apply, the apply worker, confirm and rollback. It lives beside the
# state folder, which a successful rollback removes. Programs started while it is held get it
# closed (9>&-), so only this shell holds it.

cvs_open_lock() {
    mkdir -p "${lock_file%/*}" || cvs_fail "cannot write in ${lock_file%/*}"
    exec 9>>"$lock_file" || cvs_fail "cannot open $lock_file"
}

cvs_lock() {
    cvs_open_lock
    cvs_flock "${1:-30}" || cvs_fail "another Corvane setup step is still running on this computer"
}

cvs_unlock() {
    flock -u 9
    exec 9>&-
}

# ---- the apply state ---------------------------------------------------------------------

cvs_set_state() {
    local tmp
    tmp=$(mktemp "$state_dir/apply-state.XXXXXX") || return 1
    printf '%s\n' "$@" >"$tmp"
    mv -f "$tmp" "$state_dir/apply-state"
}

# Rewrites the state with the given key=value lines in place of those keys ("key=" drops the key),
# keeping every other key.
cvs_update_state() {
    local line item skip
    local -a lines=()
    if [[ -f $state_dir/apply-state ]]; then
        while IFS= read -r line; do
            [[ -n $line ]] || continue
            skip=0
            for item in "$@"; do
                [[ $line != "${item%%=*}="* ]] || skip=1
            done
            ((skip)) || lines+=("$line")
        done <"$state_dir/apply-state"
    fi
    for item in "$@"; do
        [[ $item == *= ]] || lines+=("$item")
    done
    cvs_set_state "${lines[@]}"
}

# Rewrites the state with another apply_state (and apply_error when given), keeping every other key.
cvs_set_apply_state() {
    cvs_update_state "apply_state=$1" "apply_error=${2-}"
}

cvs_state_get() {
    local key=$1 line value=''
    [[ -f $state_dir/apply-state ]] || return 0
    while IFS= read -r line; do
        [[ $line == "$key="* ]] && value=${line#*=}
    done <"$state_dir/apply-state"
    printf '%s' "$value"
}

# Whether the worker that the state names (apply worker or watcher) still runs: a live process of root's,
# started when the state says, whose command line is a worker's of the state's token. Anyone can show that
# command line; only the owner and the start time tell the real worker. A state of an earlier helper has no
# start time: there the owner and the command line decide. CVS_WORKER is its pid.
cvs_worker_alive() {
    local token start stat cmd uids
    CVS_WORKER=$(cvs_state_get worker)
    token=$(cvs_state_get token)
    start=$(cvs_state_get worker_start)
    [[ $CVS_WORKER =~ ^[1-9][0-9]*$ && -n $token ]] || return 1
    stat=$(cat "/proc/$CVS_WORKER/stat" 2>/dev/null) || return 1
    [[ ${stat##*) } != Z* ]] || return 1
    uids=$(awk '$1 == "Uid:" { print $2 $3 $4 $5 }' "/proc/$CVS_WORKER/status" 2>/dev/null)
    [[ $uids == 0000 ]] || return 1
    [[ -z $start || $(cvs_start_time "$CVS_WORKER") == "$start" ]] || return 1
    cmd=$(tr '\0' ' ' <"/proc/$CVS_WORKER/cmdline" 2>/dev/null) || return 1
    [[ ($cmd == *" __apply-worker "* || $cmd == *" __watch "*) && $cmd == *" --token $token"* ]]
}

# Ends the worker named in the state (its whole session) and waits until it is gone: asked first, then
# killed.
cvs_stop_worker() {
    local pid signal end
    cvs_worker_alive || return 0
    pid=$CVS_WORKER
    cvs_log "stopping the apply worker $pid"
    for signal in TERM KILL; do
        kill "-$signal" -- "-$pid" 2>/dev/null || kill "-$signal" "$pid" 2>/dev/null
        end=$(cvs_end 5)
        while cvs_worker_alive; do
            cvs_before "$end" || continue 2
            sleep 0.1
        done
        return 0
    done
    cvs_fail "the apply worker $pid does not stop"
}

# Runs a subcommand of the code that runs now (never the file on disk again: the new shell gets
# every cvs_ function from this one) in a session of its own, detached from the SSH session;
# CVS_SPAWNED is its pid, which is also its session's id, and CVS_SPAWNED_START its start time.
cvs_spawn() {
    local name
    local -a names=()
    while read -r _ _ name; do
        [[ $name == cvs_* ]] && names+=("$name")
    done < <(declare -F)
    # shellcheck disable=SC2016 # expanded by the new shell
    setsid /bin/bash -c "$(declare -f "${names[@]}")"$'\n''cvs_main "$@"' corvane-setup "$@" \
        </dev/null >>"$log_file" 2>&1 9>&- &
    CVS_SPAWNED=$!
    CVS_SPAWNED_START=$(cvs_start_time "$CVS_SPAWNED")
}

# ---- backup ------------------------------------------------------------------------------
# The backup holds the computer's own settings from before Corvane changed them: while an apply
# state exists it is kept (profiles that are new on the network of the gateway are added), and a
# successful rollback retires it, so that the next setup takes a fresh one.

# Writes the saved fields of profile $1 as they are on disk into folder $2, one file each, read in one
# call (-g prints the bare values, one a line; -e no keeps nmcli from escaping them).
cvs_read_fields() {
    local uuid=$1 dir=$2 fields i
    local -a values
    fields=$(IFS=,; printf '%s' "${cvs_saved_fields[*]}")
    # A failed call adds a line too many.
    mapfile -t values < <(nmcli -e no -g "$fields" connection show "$uuid" 2>/dev/null 9>&- || echo failed)
    ((${#values[@]} == ${#cvs_saved_fields[@]})) || return 1
    for i in "${!values[@]}"; do
        printf '%s\n' "${values[i]}" >"$dir/${cvs_saved_fields[i]}" || return 1
    done
}

# Writes the fields that cvs_read_fields put in folder $2 back to profile $1 (a field without its file
# stays as it is), saying what nmcli said.
cvs_write_fields() {
    local uuid=$1 dir=$2 field
    local -a values=()
    for field in "${cvs_saved_fields[@]}"; do
        [[ -f $dir/$field ]] && values+=("$field" "$(<"$dir/$field")")
    done
    nmcli connection modify "$uuid" "${values[@]}" 2>&1 9>&-
}

# Saves profile $1 (named $2) with what its device $3 runs now: the settings and the reading that putting
# them back must give again.
cvs_save_profile() {
    local uuid=$1 name=$2 dev=$3 tmp
    tmp=$(mktemp -d "$state_dir/.new.XXXXXX") || return 1
    if ! cvs_read_fields "$uuid" "$tmp"; then
        rm -rf "$tmp"
        cvs_fail "cannot read the settings of profile $(cvs_clean "$name")"
    fi
    if ! cvs_save_reading "$dev" "$tmp/running-before"; then
        rm -rf "$tmp"
        cvs_fail "cannot read what $dev runs"
    fi
    printf '%s' "$name" >"$tmp/name"
    rm -rf "${state_dir:?}/$uuid"
    mv "$tmp" "$state_dir/$uuid"
}

cvs_write_list() { # file, then lines
    local file=$1 tmp
    shift
    tmp=$(mktemp "$file.XXXXXX") || return 1
    if (($# > 0)); then
        printf '%s\n' "$@" >"$tmp"
    fi
    mv -f "$tmp" "$file"
}

# Whether profile $1 is among the "uuid<TAB>dev" lines that follow.
cvs_listed() {
    local uuid=$1 line
    shift
    for line in "$@"; do
        [[ ${line%%$'\t'*} == "$uuid" ]] && return 0
    done
    return 1
}

cvs_backup() {
    local gw=$1 profiles uuid name type dev keep=0 line
    local -a saved=() targets=()
    cvs_require_root
    cvs_nm_running || cvs_fail "NetworkManager is not running"
    profiles=$(cvs_profiles_on "$gw")
    [[ -n $profiles ]] || cvs_fail "no active network profile on the network of $gw"
    cvs_lock
    if [[ ! -d $state_dir ]] && ! mkdir -m 700 "$state_dir"; then
        cvs_fail "cannot write in ${state_dir%/*}"
    fi
    if [[ -f $state_dir/apply-state && -f $state_dir/profiles ]]; then
        keep=1
        while IFS= read -r line; do
            [[ -n $line ]] && saved+=("$line")
        done <"$state_dir/profiles"
    else
        find "$state_dir" -mindepth 1 -delete 2>/dev/null
    fi
    while IFS=$'\t' read -r uuid name type dev; do
        targets+=("$uuid"$'\t'"$dev")
        if ((keep)) && cvs_listed "$uuid" "${saved[@]}"; then
            continue
        fi
        cvs_save_profile "$uuid" "$name" "$dev" || cvs_fail "cannot write the backup"
        saved+=("$uuid"$'\t'"$dev")
    done <<<"$profiles"
    if ! cvs_write_list "$state_dir/targets" "${targets[@]}" ||
        ! cvs_write_list "$state_dir/profiles" "${saved[@]}"; then
        cvs_fail "cannot write the backup"
    fi
    if ((keep)); then
        cvs_log "backup kept: Corvane's settings are applied; ${#saved[@]} profile(s) saved"
    else
        cvs_log "backup of ${#saved[@]} profile(s) written"
    fi
    cvs_unlock
}

# ---- apply -------------------------------------------------------------------------------

cvs_nm_call() {
    dbus-send --system --print-reply --dest="$nm_dest" "$nm_path" "$@" 9>&-
}

cvs_device_path() {
    cvs_nm_call "$nm_dest.GetDeviceByIpIface" "string:$1" 2>/dev/null |
        awk '/object path/ { gsub(/"/, "", $3); print $3; exit }'
}

# The profiles that apply changes: those on the network of the gateway at the backup (a backup of
# an older helper has only its list of saved profiles).
cvs_targets() {
    if [[ -f $state_dir/targets ]]; then
        cat "$state_dir/targets"
    else
        cat "$state_dir/profiles"
    fi
}

# The NetworkManager run that answers now: the boot, the process that owns NetworkManager's bus name and
# its start time. A checkpoint belongs to the run that made it: after a restart NetworkManager numbers its
# checkpoints from 1 again, so the same path in another run is another program's.
cvs_nm_run() {
    local out pid start boot
    out=$(dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID "string:$nm_dest" 2>/dev/null 9>&-) || return 1
    pid=$(awk '$1 == "uint32" { print $2; exit }' <<<"$out")
    [[ $pid =~ ^[1-9][0-9]*$ ]] || return 1
    start=$(cvs_start_time "$pid") || return 1
    boot=$(</proc/sys/kernel/random/boot_id) || return 1
    printf '%s/%s/%s' "$boot" "$pid" "$start"
}

# Calls method $1 (CheckpointRollback or CheckpointDestroy) on checkpoint $2, only while NetworkManager runs
# as $3, the run that made it. CVS_CALL_OUT is NetworkManager's answer, or why nothing was called.
cvs_checkpoint_call() {
    local now
    if [[ -z $3 ]]; then
        CVS_CALL_OUT="no NetworkManager run is recorded for it (an earlier helper made it), so it is left alone"
        return 1
    fi
    if ! now=$(cvs_nm_run); then
        CVS_CALL_OUT="NetworkManager does not answer"
        return 1
    fi
    if [[ $now != "$3" ]]; then
        CVS_CALL_OUT="NetworkManager restarted since it was made, so that path is no longer this apply's"
        return 1
    fi
    CVS_CALL_OUT=$(cvs_nm_call "$nm_dest.$1" "objpath:$2" 2>&1)
}

# An earlier apply that was never confirmed still has its checkpoint: roll it back, so the new
# checkpoint holds the settings from before Corvane, never throw it away.
cvs_undo_pending() {
    local checkpoint
    checkpoint=$(cvs_state_get checkpoint)
    [[ -n $checkpoint ]] || return 0
    if ! cvs_checkpoint_call CheckpointRollback "$checkpoint" "$(cvs_state_get checkpoint_run)"; then
        cvs_log "no pending checkpoint to roll back ($checkpoint): $(cvs_clean "${CVS_CALL_OUT//$'\n'/ }")"
        return 0
    fi
    cvs_log "the unconfirmed apply before was rolled back ($checkpoint)"
    # The devices come back with their old settings after the call has answered; a checkpoint taken
    # before they are active again would hold the changed settings.
    cvs_wait_active
}

# Waits up to 30 s in all until NetworkManager has every target device connected.
cvs_wait_active() {
    local uuid dev state end
    end=$(cvs_end 30)
    while IFS=$'\t' read -r uuid dev; do
        while state=$(nmcli -g GENERAL.STATE device show "$dev" 2>/dev/null 9>&-); [[ $state != 100* ]]; do
            cvs_before "$end" || break
            sleep 0.1
        done
        [[ $state == 100* ]] || cvs_log "device $dev is not active again: $state"
    done < <(cvs_targets)
}

# Whether checkpoint $1 of NetworkManager run $2 is still armed: 0 yes; 1 no (confirmed, expired and
# restored, or lost when NetworkManager restarted); 2 not known: NetworkManager does not answer, or no run
# is recorded (an earlier helper made it, and a checkpoint with its path may be another program's).
cvs_checkpoint_state() {
    local out now
    [[ -n $2 ]] || return 2
    out=$(cvs_nm_call org.freedesktop.DBus.Properties.Get "string:$nm_dest" string:Checkpoints 2>/dev/null) ||
        return 2
    now=$(cvs_nm_run) || return 2
    [[ $2 == "$now" && $out == *"\"$1\""* ]]
}

# The same, waiting while NetworkManager does not answer (it restarts), up to the time $3.
cvs_checkpoint_armed() {
    local rc
    while :; do
        cvs_checkpoint_state "$1" "$2"
        rc=$?
        ((rc == 2 && $(cvs_now) < $3)) || return "$rc"
        sleep 1
    done
}

# Puts the profiles' own settings back on their devices. Until confirm the profiles keep them (the
# change is made to the devices alone): after the automatic revert this changes nothing, and after
# NetworkManager restarted, which keeps the routes it finds beside the profile's, it removes the
# unconfirmed default route and DNS servers.
cvs_reapply_targets() {
    if ! cvs_nm_running; then
        cvs_log "no reapply: NetworkManager is not running"
        return 1
    fi
    cvs_wait_active
    cvs_reapply_devices
}

# The same without waiting for the devices to be active first.
cvs_reapply_devices() {
    local uuid dev out
    while IFS=$'\t' read -r uuid dev; do
        out=$(nmcli device reapply "$dev" 2>&1 9>&-) ||
            cvs_log "reapply of $dev failed: $(cvs_clean "${out//$'\n'/ }")"
    done < <(cvs_targets)
}

# Whether the computer runs its own settings again, as the backup holds them: every target device runs
# what it ran before setup (cvs_device_back). What the devices run decides, never what a step did:
# NetworkManager may have stopped, or a reapply may not have happened. CVS_NOT_BACK says what differs.
cvs_settings_back() {
    local uuid dev
    CVS_NOT_BACK=''
    [[ -f $state_dir/profiles ]] || return 0
    while IFS=$'\t' read -r uuid dev; do
        [[ -z $uuid || -z $dev ]] || cvs_device_back "$uuid" "$dev" || return 1
    done < <(cvs_targets)
}

# Whether the target devices run the change to gateway $1 and DNS servers $2: each has default routes, all
# via that gateway, exactly those DNS servers, and IPv6 off. CVS_NOT_RUN says what differs.
cvs_runs_change() {
    local gw=$1 uuid dev routes dns route via
    local -a servers list
    read -r -a servers <<<"$2"
    CVS_NOT_RUN=''
    while IFS=$'\t' read -r uuid dev; do
        [[ -n $dev ]] || continue
        if [[ ! -e /sys/class/net/$dev ]] || ! cvs_read_device "$dev"; then
            CVS_NOT_RUN="what $dev runs cannot be read"
            return 1
        fi
        routes=$(cvs_reading_get "IPv4 default routes")
        IFS=, read -r -a list <<<"$routes"
        via=${#list[@]}
        for route in "${list[@]}"; do
            [[ ${route# } == "via $gw" ]] || via=0
        done
        if ((via == 0)); then
            CVS_NOT_RUN="IPv4 default routes of $dev: ${routes:-none}"
            return 1
        fi
        if [[ $(cvs_reading_get IPv6) == on && -e /proc/sys/net/ipv6/conf/$dev/disable_ipv6 ]]; then
            CVS_NOT_RUN="IPv6 is still on on $dev"
            return 1
        fi
        dns=$(cvs_reading_get "IPv4 DNS servers")
        if [[ $dns != "${servers[*]}" ]]; then
            CVS_NOT_RUN="IPv4 DNS servers of $dev: ${dns:-none} (the setup's: ${servers[*]})"
            return 1
        fi
    done < <(cvs_targets)
}

# Waits until command $@ succeeds, up to 10 s: a route changes a few milliseconds after reapply returns,
# the DNS servers a little later. Gives up at once while NetworkManager is stopped: nothing changes them.
cvs_wait_for() {
    local end
    end=$(cvs_end 10)
    until "$@"; do
        cvs_nm_running && cvs_before "$end" || return 1
        sleep 0.1
    done
}

# Puts the profiles' own settings back on their devices and waits until the computer runs them again.
# Fails when it does not: NetworkManager is stopped, say.
cvs_put_back() {
    cvs_reapply_targets
    cvs_wait_for cvs_settings_back
}

# Whether the state holds an apply of this helper that was never confirmed: its change is on the devices
# alone, and putting the profiles' settings back on them undoes it.
cvs_unconfirmed_change() {
    [[ -f $state_dir/apply-state && $(cvs_state_get confirmed) != 1 && -n $(cvs_state_get dns) ]]
}

# Records a failure whose previous settings are not back on the devices yet, and makes sure a worker
# watches: it puts them back once NetworkManager runs, and only then does the state say they are back.
# The watch ends after cvs_watch_limit seconds. CVS_PENDING is the end of the answer.
cvs_restore_later() {
    local why=$1
    if cvs_nm_running; then
        cvs_settings_back
        CVS_PENDING="the computer does not run its previous settings yet (${CVS_NOT_BACK:-it routes via $(cvs_gateways_text)});"
        CVS_PENDING+=" they will be put back once NetworkManager can reapply them"
    else
        CVS_PENDING="NetworkManager is not running, the previous settings will be put back once it runs again"
    fi
    # Times of another boot's clock (or of an earlier helper's) no longer mean anything.
    [[ $(cvs_state_get clock) == "$(cvs_boot)" ]] || cvs_update_state "clock=$(cvs_boot)" expires=
    cvs_update_state apply_state=failed "apply_error=$why; $CVS_PENDING" restore=pending "restore_error=$why" \
        "restore_run=$(cvs_nm_run)" watch= "watch_until=$(($(cvs_now) + cvs_watch_limit))"
    cvs_ensure_watcher
    cvs_log "the previous settings are not back yet: $why"
}

# Starts a watcher for the apply of the state unless its worker still runs.
cvs_ensure_watcher() {
    local token
    token=$(cvs_state_get token)
    [[ -n $token ]] || return 0
    cvs_worker_alive && return 0
    cvs_spawn __watch --token "$token"
    cvs_update_state "worker=$CVS_SPAWNED" "worker_start=$CVS_SPAWNED_START"
    cvs_log "watcher $CVS_SPAWNED started"
}

cvs_apply() {
    local gw=$1 dns=$2 timer=$3 uuid dev devices='' path checkpoint out token expires run why
    local -a base=()
    cvs_require_root
    cvs_nm_running || cvs_fail "NetworkManager is not running"
    command -v dbus-send >/dev/null 2>&1 || cvs_fail "dbus-send is missing"
    # A worker of an earlier apply that is still busy would hold the lock: it goes first.
    cvs_stop_worker
    cvs_lock
    [[ -f $state_dir/profiles ]] || cvs_fail "no saved network settings; run backup first"
    cvs_stop_worker
    cvs_undo_pending
    # What an earlier apply that was never confirmed changed goes back first: the new checkpoint holds the
    # computer's own settings. What cannot go back now is left to a watcher, which takes the place of the
    # worker stopped above.
    if cvs_unconfirmed_change && ! cvs_settings_back && ! cvs_put_back; then
        why=$(cvs_state_get restore_error)
        cvs_restore_later "${why:-an earlier apply was never confirmed}"
        cvs_fail "the previous settings of an earlier apply are not back yet (the computer routes via $(cvs_gateways_text)); $CVS_PENDING"
    fi
    while IFS=$'\t' read -r uuid dev; do
        path=$(cvs_device_path "$dev")
        [[ -n $path ]] || cvs_fail "device $dev is unknown to NetworkManager"
        devices+=${devices:+,}$path
    done < <(cvs_targets)
    [[ -n $devices ]] || cvs_fail "no saved network settings; run backup first"
    # Over a confirmed setup (a new address of this computer, say) the profiles hold that setup's change:
    # what the devices run now is what putting back gives again, until a rollback restores the backup.
    if [[ $(cvs_state_get confirmed) == 1 ]]; then
        while IFS=$'\t' read -r uuid dev; do
            cvs_save_reading "$dev" "$state_dir/$uuid/running-base" || cvs_fail "cannot read what $dev runs"
        done < <(cvs_targets)
    elif [[ -n $(cvs_state_get base_gw) ]]; then
        base=("base_gw=$(cvs_state_get base_gw)" "base_dns=$(cvs_state_get base_dns)")
    fi
    # The revert comes first: NetworkManager restores the devices by itself after $timer s unless
    # confirm removes the checkpoint, even when nobody can reach this computer any more. No flag:
    # a checkpoint of someone else stays, and then this one is refused.
    expires=$(($(cvs_now) + timer))
    run=$(cvs_nm_run) || cvs_fail "NetworkManager does not answer on the system bus"
    out=$(cvs_nm_call "$nm_dest.CheckpointCreate" "array:objpath:$devices" "uint32:$timer" uint32:0 2>&1)
    checkpoint=$(awk '/object path/ { gsub(/"/, "", $3); print $3; exit }' <<<"$out")
    [[ -n $checkpoint ]] ||
        cvs_fail "could not arm the automatic revert: $(cvs_clean "${out//$'\n'/ }")"
    [[ $(cvs_nm_run) == "$run" ]] ||
        cvs_fail "NetworkManager restarted while the automatic revert was armed; nothing was changed"
    token=$(cat /proc/sys/kernel/random/uuid)
    local -a state=(apply_state=running "checkpoint=$checkpoint" "checkpoint_run=$run" "gw=$gw" "dns=$dns"
        "token=$token" "clock=$(cvs_boot)" "expires=$expires" "watch_until=$((expires + cvs_watch_limit))"
        "${base[@]}")
    cvs_set_state "${state[@]}" || cvs_fail "cannot write the apply state"
    cvs_log "apply via $gw, dns $dns, revert in $timer s ($checkpoint)"
    cvs_spawn __apply-worker --gw "$gw" --dns "$dns" --timer "$timer" --token "$token"
    cvs_set_state "${state[@]}" "worker=$CVS_SPAWNED" "worker_start=$CVS_SPAWNED_START" ||
        cvs_fail "cannot write the apply state"
    cvs_unlock
}

# The profile's own routes without a default route: the gateway decides the default alone.
cvs_routes_without_default() {
    local entry out=''
    local -a entries
    IFS=, read -r -a entries <<<"$1"
    for entry in "${entries[@]}"; do
        entry=${entry#"${entry%%[! ]*}"}
        [[ -n $entry && $entry != 0.0.0.0/0\ * ]] || continue
        out+=${out:+, }$entry
    done
    printf '%s' "$out"
}

# The settings that make the profile go via $gw with DNS $dns, from its saved settings: only the
# default route and DNS change (and IPv6 goes off, with its addresses and DNS settings, which
# NetworkManager refuses without it), every other route stays.
cvs_change_of() {
    local gw=$2 dns=$3 from=$state_dir/$1 routes field
    for field in ipv4.method ipv4.routes ipv4.ignore-auto-routes; do
        [[ -f $from/$field ]] || return 1
    done
    routes=$(cvs_routes_without_default "$(<"$from/ipv4.routes")")
    if [[ $(<"$from/ipv4.method") == manual ]]; then
        CVS_CHANGE=(ipv4.gateway "$gw" ipv4.never-default no ipv4.routes "$routes")
    else
        # NetworkManager refuses a gateway without a static address: the address method stays, its
        # default route is left out and a default route of the profile's own takes its place;
        # the routes the address method hands out stay as they were.
        CVS_CHANGE=(ipv4.never-default yes ipv4.ignore-auto-routes "$(<"$from/ipv4.ignore-auto-routes")"
            ipv4.routes "$routes" +ipv4.routes "0.0.0.0/0 $gw")
    fi
    CVS_CHANGE+=(ipv4.dns "$dns" ipv4.ignore-auto-dns yes ipv6.method disabled ipv6.addresses ""
        ipv6.gateway "" ipv6.dns "" ipv6.dns-search "")
}

# Whether the apply of token $1 has been cancelled (rolled back, or replaced by a newer apply).
cvs_cancelled() {
    [[ $(cvs_state_get apply_state) != running || $(cvs_state_get token) != "$1" ]]
}

# Whether the apply of token $1 with checkpoint $2 is done and waits for confirm.
cvs_awaits_confirm() {
    [[ $(cvs_state_get apply_state) == "done" && $(cvs_state_get token) == "$1" &&
        $(cvs_state_get checkpoint) == "$2" ]]
}

# Runs detached from the SSH session: changes the devices of the profiles to apply, each change under
# the lock, only while this apply is still the current one and its automatic revert is still armed,
# then watches the revert until confirm.
cvs_apply_worker() {
    local gw=$1 dns=$2 token=$3 uuid dev err="" out checkpoint run expires
    local -a CVS_CHANGE
    sleep 0.2
    cvs_lock 60
    checkpoint=$(cvs_state_get checkpoint)
    run=$(cvs_state_get checkpoint_run)
    expires=$(cvs_state_time expires)
    [[ -n $expires ]] || expires=$(cvs_now)
    cvs_unlock
    while IFS=$'\t' read -r uuid dev; do
        cvs_lock 60
        if cvs_cancelled "$token"; then
            cvs_log "apply worker: cancelled before changing $dev"
            return 0
        fi
        if ! cvs_checkpoint_armed "$checkpoint" "$run" "$expires"; then
            err="the automatic revert was no longer armed (it expired, or NetworkManager restarted),"
            err+=" so $dev was not changed"
            break
        fi
        if ! cvs_change_of "$uuid" "$gw" "$dns"; then
            err="the backup of profile $uuid is incomplete"
            break
        fi
        # The device alone: NetworkManager forgets the change when it restarts or the computer starts
        # again, and confirm writes it to the profile.
        if ! out=$(nmcli device modify "$dev" "${CVS_CHANGE[@]}" 2>&1 9>&-); then
            err="«$(cat "$state_dir/$uuid/name" 2>/dev/null)»: $out"
            break
        fi
        # A slow NetworkManager may make the change after the revert has already run.
        if ! cvs_checkpoint_armed "$checkpoint" "$run" "$expires"; then
            err="$dev was changed only after the automatic revert had run"
            break
        fi
        cvs_unlock
    done < <(cvs_targets)
    [[ -n $err ]] || cvs_lock 60
    cvs_cancelled "$token" && return 0
    # A failure may come after a device was changed (another one refused its change, say): the changed
    # ones get their previous settings back like after any other failure.
    if [[ -n $err ]]; then
        err=$(cvs_clean "${err//$'\n'/ }")
        if ! cvs_settings_back; then
            if ! cvs_put_back; then
                cvs_restore_later "$err"
                cvs_log "apply failed: $err"
                cvs_unlock
                cvs_watch_revert "$token" "$checkpoint" "$run" "$expires"
                return 0
            fi
            err+="; its previous settings were put back"
        fi
        cvs_set_apply_state failed "$err"
        cvs_log "apply failed: $err"
        return 0
    fi
    cvs_set_apply_state "done"
    cvs_log "apply done"
    cvs_unlock
    cvs_watch_revert "$token" "$checkpoint" "$run" "$expires"
}

# After a restart NetworkManager has lost the checkpoint, and it keeps the unconfirmed default route
# it finds on the device in front of the profile's own. Until confirm (or rollback, or a newer apply)
# takes over, the worker of token $1 watches checkpoint $2 of NetworkManager run $3 and, once it is gone,
# puts the profiles' own settings back. The same holds for a failure whose previous settings are not back
# yet (restore=pending): the worker puts them back once NetworkManager runs. A checkpoint still armed
# 5 minutes past the revert time ($4) is left to NetworkManager. The watch ends at watch_until (an hour
# after the revert time, or after the failure): a watch that ends with the settings not back says so.
cvs_watch_revert() {
    local token=$1 checkpoint=$2 run=$3 expires=$4 until rc next=0
    while :; do
        sleep 1
        [[ $(cvs_state_get token) == "$token" && $(cvs_state_get confirmed) != 1 ]] || return 0
        until=$(cvs_state_time watch_until)
        [[ -n $until ]] || until=$((expires + cvs_watch_limit))
        # Whatever the watcher does ends with its watch.
        cvs_due=$((until * 100))
        if [[ $(cvs_state_get restore) != pending ]]; then
            cvs_awaits_confirm "$token" "$checkpoint" || return 0
            cvs_checkpoint_state "$checkpoint" "$run"
            rc=$?
            ((rc != 0 || $(cvs_now) < expires + 300)) || return 0
            if ((rc == 2 && $(cvs_now) >= until)); then
                cvs_watch_gave_up "$token"
                return 0
            fi
            ((rc == 1)) || continue
            cvs_revert_gone "$token" "$checkpoint" && return 0
            continue
        fi
        if (($(cvs_now) >= until)); then
            cvs_nm_running && cvs_watch_restore "$token" && return 0
            cvs_watch_gave_up "$token"
            return 0
        fi
        if (($(cvs_now) < next)) || ! cvs_nm_running; then
            continue
        fi
        cvs_watch_restore "$token" && return 0
        next=$(($(cvs_now) + 10))
    done
}

# The automatic revert of the apply of token $1 (checkpoint $2), which waits for confirm, is gone: it ran,
# or NetworkManager restarted and lost it. Settings that are back already end the apply and the watch;
# others become a pending restore of this worker.
cvs_revert_gone() {
    local token=$1 checkpoint=$2
    cvs_open_lock
    if ! cvs_flock 60; then
        exec 9>&-
        return 1
    fi
    if ! cvs_awaits_confirm "$token" "$checkpoint"; then
        cvs_unlock
        return 1
    fi
    if cvs_settings_back; then
        cvs_set_apply_state failed \
            "the previous settings came back before confirm (NetworkManager restarted, or the automatic revert ran)"
        cvs_log "apply worker: the checkpoint is gone before confirm; the previous settings are back"
        cvs_unlock
        return 0
    fi
    cvs_restore_later "the automatic revert was gone before confirm (NetworkManager restarted, or it ran)"
    cvs_unlock
    return 1
}

# Takes the lock for the watcher of token $1 while its restore is still pending; fails otherwise.
cvs_watch_lock() {
    cvs_open_lock
    if ! cvs_flock 10; then
        exec 9>&-
        return 1
    fi
    [[ $(cvs_state_get token) == "$1" && $(cvs_state_get restore) == pending ]] && return 0
    cvs_unlock
    return 1
}

# One try of the watcher of token $1 to put the previous settings back while NetworkManager runs. It holds
# the lock only while it changes the devices, never while it waits for them. Succeeds once the settings
# are back and the state says so.
cvs_watch_restore() {
    local token=$1 checkpoint run why back
    if ! cvs_settings_back; then
        cvs_wait_active
        cvs_watch_lock "$token" || return 1
        checkpoint=$(cvs_state_get checkpoint)
        run=$(cvs_state_get checkpoint_run)
        if [[ -n $checkpoint ]] && cvs_checkpoint_state "$checkpoint" "$run"; then
            cvs_rollback_checkpoint "$checkpoint" "$run"
        fi
        cvs_reapply_devices
        cvs_unlock
        cvs_wait_for cvs_settings_back || return 1
    fi
    cvs_watch_lock "$token" || return 1
    why=$(cvs_state_get restore_error)
    # Only a NetworkManager that stopped or restarted since the restore became pending "ran again".
    back="the previous settings were put back on a later try"
    [[ $(cvs_nm_run) == "$(cvs_state_get restore_run)" ]] ||
        back="the previous settings were put back once NetworkManager ran again"
    cvs_update_state apply_state=failed restore= restore_error= restore_run= watch= "apply_error=$why; $back"
    cvs_log "the previous settings are back"
    cvs_unlock
}

# The watch of token $1 has run its time: when the settings are still not back the state says that
# nothing watches them any more (a rollback puts them back).
cvs_watch_gave_up() {
    local token=$1 why cvs_due=0
    cvs_open_lock
    if ! cvs_flock 60; then
        exec 9>&-
        return 0
    fi
    if [[ $(cvs_state_get token) == "$token" && $(cvs_state_get confirmed) != 1 ]] && ! cvs_settings_back; then
        why=$(cvs_state_get restore_error)
        why=${why:-the automatic revert was lost while NetworkManager did not answer}
        cvs_update_state apply_state=failed restore=pending "restore_error=$why" watch=gave_up \
            "apply_error=$why; nothing puts the previous settings back any more: the watch for them ended after $((cvs_watch_limit / 60)) minutes, and a rollback puts them back"
        cvs_log "watcher: gave up; the previous settings are not back ($CVS_NOT_BACK)"
    fi
    cvs_unlock
}

# A watcher started for a restore whose apply worker is gone.
cvs_watch() {
    local token=$1 expires
    expires=$(cvs_state_time expires)
    [[ -n $expires ]] || expires=$(cvs_now)
    cvs_watch_revert "$token" "$(cvs_state_get checkpoint)" "$(cvs_state_get checkpoint_run)" "$expires"
}

# ---- status, confirm, rollback -----------------------------------------------------------

# The apply state, the routes, and what became of the apply: default_via is the gateway to a public
# address, default_routes every default route's gateway (comma-separated, once each); settings_back=1
# while the computer runs its own settings as the backup holds them (cvs_settings_back; always without a
# backup), else 0 and settings_differ says what differs; confirmed=1 once confirm wrote it to the
# profiles; revert=armed, gone or unknown (NetworkManager does not answer, or an earlier helper armed it)
# while it waits for confirm; restore=pending while a failure's previous settings are not back on the
# devices yet, and watch=gave_up once nothing watches them any more; backup=1 until a rollback has taken
# effect. busy=1 while another setup step (one whose answer was lost, say) still runs: the rest may change
# once it ends.
cvs_status() {
    local state error checkpoint back=1
    cvs_require_root
    cvs_open_lock
    if flock -n 9; then
        cvs_unlock
    else
        exec 9>&-
        printf 'busy=1\n'
    fi
    if [[ -f $state_dir/profiles ]]; then
        printf 'backup=1\n'
    else
        printf 'backup=0\n'
    fi
    state=$(cvs_state_get apply_state)
    [[ -z $state ]] || printf 'apply_state=%s\n' "$state"
    printf 'default_via=%s\n' "$(cvs_route_via)"
    printf 'default_routes=%s\n' "$(cvs_default_gateways | paste -sd, -)"
    cvs_settings_back || back=0
    printf 'settings_back=%s\n' "$back"
    ((back)) || printf 'settings_differ=%s\n' "$(cvs_clean "$CVS_NOT_BACK")"
    # Pending is what the computer runs now, not what was recorded: after a restart of the computer its
    # own settings come back from its profiles, and the watcher that recorded it is gone.
    if [[ $(cvs_state_get restore) == pending ]] && ((!back)); then
        printf 'restore=pending\n'
        [[ $(cvs_state_get watch) != gave_up ]] || printf 'watch=gave_up\n'
    fi
    [[ $(cvs_state_get confirmed) != 1 ]] || printf 'confirmed=1\n'
    checkpoint=$(cvs_state_get checkpoint)
    if [[ -n $checkpoint ]]; then
        cvs_checkpoint_state "$checkpoint" "$(cvs_state_get checkpoint_run)"
        case $? in
        0) printf 'revert=armed\n' ;;
        1) printf 'revert=gone\n' ;;
        *) printf 'revert=unknown\n' ;;
        esac
    fi
    if [[ $state == failed ]]; then
        error=$(cvs_state_get apply_error)
        if [[ $(cvs_state_get restore) == pending ]] && ((back)); then
            error="$(cvs_state_get restore_error); the previous settings are back"
        fi
        printf 'apply_error=%s\n' "${error:-unknown error}"
    fi
}

# Writes the confirmed change to the profiles, so that it stays after NetworkManager restarts or the
# computer starts again. A profile that cannot be written fails the whole: those written before get their
# values back. CVS_ERROR says what failed. On success CVS_PRIOR is a folder with the profiles' settings
# from before (cvs_unsave_change gives them back); the caller removes it.
cvs_save_change() {
    local gw=$1 dns=$2 uuid dev tmp out
    local -a CVS_CHANGE written=()
    CVS_ERROR=''
    tmp=$(mktemp -d "$state_dir/.confirm.XXXXXX") || {
        CVS_ERROR="cannot write in $state_dir"
        return 1
    }
    while IFS=$'\t' read -r uuid dev; do
        [[ -n $uuid ]] || continue
        if ! cvs_change_of "$uuid" "$gw" "$dns"; then
            CVS_ERROR="the backup of profile $uuid is incomplete"
            break
        fi
        if ! mkdir "$tmp/$uuid" || ! cvs_read_fields "$uuid" "$tmp/$uuid"; then
            CVS_ERROR="cannot read the settings of profile $uuid"
            break
        fi
        if ! out=$(nmcli connection modify "$uuid" "${CVS_CHANGE[@]}" 2>&1 9>&-); then
            CVS_ERROR="«$(cat "$state_dir/$uuid/name" 2>/dev/null)»: $out"
            break
        fi
        written+=("$uuid")
    done < <(cvs_targets)
    if [[ -z ${CVS_ERROR-} ]]; then
        CVS_PRIOR=$tmp
        return 0
    fi
    for uuid in "${written[@]}"; do
        out=$(cvs_write_fields "$uuid" "$tmp/$uuid") ||
            cvs_log "confirm: could not put profile $uuid back: $(cvs_clean "${out//$'\n'/ }")"
    done
    rm -rf "$tmp"
    return 1
}

# Gives the profiles the settings that folder $1 holds (cvs_save_change's from before). CVS_ERROR says
# what failed.
cvs_unsave_change() {
    local dir=$1 uuid out
    CVS_ERROR=''
    for uuid in "$dir"/*/; do
        uuid=${uuid%/}
        uuid=${uuid##*/}
        [[ -d $dir/$uuid ]] || continue
        if ! out=$(cvs_write_fields "$uuid" "$dir/$uuid"); then
            CVS_ERROR="«$(cat "$state_dir/$uuid/name" 2>/dev/null)»: $(cvs_clean "${out//$'\n'/ }")"
            return 1
        fi
    done
}

# Ends a confirm that did not keep the change ($1 for the state, $2 for the answer): the profiles hold
# the previous settings, and they go back on the devices now, or a watcher puts them back later.
cvs_confirm_undone() {
    if cvs_put_back; then
        cvs_set_apply_state failed "$1"
        cvs_fail "$2; the previous settings were restored"
    fi
    cvs_restore_later "$1"
    cvs_fail "$2; $CVS_PENDING"
}

# Confirm answers "confirmed=1" and the route once the change is in the profiles and the devices run it
# (with "reapplied=1" when they had to take it again: NetworkManager restarted meanwhile, say); every
# refusal says what became of the computer.
cvs_confirm() {
    local checkpoint gw dns reapplied=0 why
    cvs_require_root
    # While NetworkManager is stopped the devices keep what they have: a watcher puts the previous
    # settings back once it runs again.
    if ! cvs_nm_running; then
        cvs_open_lock
        if cvs_flock 5; then
            cvs_unconfirmed_change && ! cvs_settings_back && cvs_ensure_watcher
            cvs_unlock
        fi
        cvs_fail "NetworkManager is not running on this computer, so the setup was not confirmed; nothing was changed"
    fi
    cvs_lock
    checkpoint=$(cvs_state_get checkpoint)
    [[ -n $checkpoint ]] || cvs_fail "nothing to confirm"
    gw=$(cvs_state_get gw)
    # An apply of this helper changed the devices alone and noted its DNS servers; an older helper's
    # apply wrote the profiles itself.
    dns=$(cvs_state_get dns)
    if ! cvs_checkpoint_call CheckpointDestroy "$checkpoint" "$(cvs_state_get checkpoint_run)"; then
        cvs_log "confirm came after the automatic revert: $(cvs_clean "${CVS_CALL_OUT//$'\n'/ }")"
        # After a restart of NetworkManager the unconfirmed settings may still run.
        if [[ -n $dns ]] && ! cvs_settings_back; then
            if ! cvs_put_back; then
                cvs_restore_later "the automatic revert was no longer armed at confirm"
                cvs_fail "the automatic revert is no longer armed, so the setup was not confirmed; $CVS_PENDING"
            fi
            cvs_fail "the automatic revert is no longer armed, so the setup was not confirmed; the previous" \
                "settings were put back (the computer routes via $(cvs_gateways_text))"
        fi
        cvs_settings_back ||
            cvs_fail "the automatic revert is no longer armed and the computer does not run its previous settings ($CVS_NOT_BACK); it was not confirmed"
        cvs_fail "the automatic revert already restored the previous settings (the computer routes via $(cvs_gateways_text))"
    fi
    # The revert is gone from here on: the previous settings are said to be back only once they are.
    if [[ -n $dns ]] && ! cvs_save_change "$gw" "$dns"; then
        CVS_ERROR=$(cvs_clean "${CVS_ERROR//$'\n'/ }")
        cvs_log "confirm failed: $CVS_ERROR"
        cvs_confirm_undone "the new settings could not be saved: $CVS_ERROR" "could not save the new settings ($CVS_ERROR)"
    fi
    # The devices must run what the profiles now hold. NetworkManager, restarted meanwhile, runs the
    # profiles as they were and keeps the unconfirmed routes beside them: reapplied, the devices take the
    # confirmed settings; when they still do not, the profiles and the devices get the previous ones back.
    if [[ -n $dns ]] && ! cvs_runs_change "$gw" "$dns"; then
        cvs_log "confirm: the devices do not run the confirmed settings ($CVS_NOT_RUN); reapplying them"
        cvs_reapply_targets
        if ! cvs_wait_for cvs_runs_change "$gw" "$dns"; then
            why="the devices did not take the confirmed settings ($CVS_NOT_RUN)"
            cvs_log "confirm failed: $why"
            if ! cvs_unsave_change "$CVS_PRIOR"; then
                rm -rf "$CVS_PRIOR"
                cvs_set_apply_state failed "$why, and the profiles could not get their previous settings back: $CVS_ERROR"
                cvs_fail "$why, and the profiles could not get their previous settings back ($CVS_ERROR); the backup is kept (the computer routes via $(cvs_gateways_text))"
            fi
            rm -rf "$CVS_PRIOR"
            cvs_confirm_undone "$why" "$why"
        fi
        reapplied=1
    fi
    [[ -z $dns ]] || rm -rf "$CVS_PRIOR"
    # The profiles hold this change now: an apply over it reads what the devices run then.
    rm -f "$state_dir"/*/running-base
    cvs_set_state "apply_state=$(cvs_state_get apply_state)" "gw=$gw" "dns=$dns" "token=$(cvs_state_get token)" \
        confirmed=1
    cvs_log "confirmed"
    printf 'confirmed=1\n'
    ((reapplied == 0)) || printf 'reapplied=1\n'
    printf 'default_via=%s\n' "$(cvs_route_via)"
    cvs_unlock
}

# A field that backups of earlier helpers lack: its value was never changed by those helpers' applies
# (they refused profiles that set it), so a backup without it is still whole.
cvs_newer_field() {
    [[ $1 == ipv6.dns || $1 == ipv6.dns-search ]]
}

# Ends a rollback that could not finish: the backup and the apply state stay (a later rollback starts
# again from them), and the answer says what failed and where the computer routes now. An unconfirmed
# change still on the devices, or a checkpoint that was never rolled back, is left to a worker that puts
# the previous settings back once NetworkManager runs.
cvs_rollback_failed() {
    local why tail=''
    why=$(cvs_clean "${1//$'\n'/ }")
    cvs_log "rollback failed: $why"
    if cvs_unconfirmed_change && [[ -n $(cvs_state_get token) ]] &&
        { ((${CVS_CHECKPOINT_LEFT:-0})) || ! cvs_settings_back; }; then
        cvs_restore_later "the rollback did not finish: $why"
        tail="; $CVS_PENDING"
    else
        cvs_set_apply_state failed "the rollback did not finish: $why" || true
    fi
    cvs_fail "$why; the backup is kept (the computer routes via $(cvs_gateways_text))$tail"
}

# The saved profiles that are active now, one "uuid:device" word each.
cvs_active_saved() {
    local active uuid dev
    active=$(nmcli -t -f UUID,DEVICE connection show --active 2>/dev/null 9>&-)
    while IFS=$'\t' read -r uuid _; do
        [[ -n $uuid ]] || continue
        dev=$(awk -F: -v u="$uuid" '$1 == u { print $2; exit }' <<<"$active")
        [[ -z $dev ]] || printf '%s:%s\n' "$uuid" "$dev"
    done <"$state_dir/profiles"
}

# An unconfirmed apply is undone by its own checkpoint ($1, made by NetworkManager run $2): NetworkManager
# puts the devices (and any profile changed since) back as they were when it was armed. A checkpoint that
# is gone (the revert ran, or NetworkManager restarted) leaves the rest to the restore of the profiles;
# one of another run is never touched.
cvs_rollback_checkpoint() {
    local checkpoint=$1 run=$2
    if ! cvs_checkpoint_call CheckpointRollback "$checkpoint" "$run"; then
        cvs_log "rollback: no checkpoint to roll back ($checkpoint): $(cvs_clean "${CVS_CALL_OUT//$'\n'/ }")"
        # Still armed, or NetworkManager does not answer: it was never rolled back.
        cvs_checkpoint_state "$checkpoint" "$run"
        (($? == 1)) || CVS_CHECKPOINT_LEFT=1
        return 0
    fi
    cvs_log "rollback: the unconfirmed apply was undone by its checkpoint ($checkpoint)"
    cvs_wait_active
}

# Restores the saved settings. Nothing changes while NetworkManager is stopped. The automatic revert of an
# unconfirmed apply does the undo itself; then the profiles get their saved settings and are reapplied.
# The apply worker, the apply state and the backup end only once the computer runs its own settings again
# (cvs_settings_back): whatever fails before, they stay, and the answer says what failed.
cvs_rollback() {
    local uuid dev field checkpoint out rc item wait CVS_CHECKPOINT_LEFT=0
    cvs_require_root
    [[ -f $state_dir/profiles ]] || cvs_fail "backup not found"
    cvs_nm_running ||
        cvs_fail "NetworkManager is not running on this computer, so nothing was restored; the backup is kept"
    # A worker still changing the devices (slowed by a busy NetworkManager, it may hold the lock) would
    # change them after the restore: it goes first, then once more under the lock. A worker that only
    # watches the revert stays until the end.
    cvs_open_lock
    if [[ $(cvs_state_get apply_state) == running ]] || ! cvs_flock 5; then
        cvs_stop_worker
    fi
    cvs_flock 60 || cvs_fail "another Corvane setup step is still running on this computer"
    [[ -f $state_dir/profiles ]] || cvs_fail "backup not found"
    [[ $(cvs_state_get apply_state) != running ]] || cvs_stop_worker
    # The backup must be whole before anything changes (the automatic revert stays armed until then).
    while IFS=$'\t' read -r uuid dev; do
        for field in "${cvs_saved_fields[@]}"; do
            [[ -z $uuid || -f $state_dir/$uuid/$field ]] || cvs_newer_field "$field" ||
                cvs_fail "the backup of profile $uuid is incomplete ($field)"
        done
    done <"$state_dir/profiles"
    checkpoint=$(cvs_state_get checkpoint)
    [[ -z $checkpoint ]] || cvs_rollback_checkpoint "$checkpoint" "$(cvs_state_get checkpoint_run)"
    while IFS=$'\t' read -r uuid dev; do
        [[ -n $uuid ]] || continue
        out=$(nmcli -t -f connection.uuid connection show "$uuid" 2>&1 9>&-)
        rc=$?
        # nmcli's exit status 10: the profile does not exist. Any other failure is no answer at all.
        if ((rc == 10)); then
            cvs_log "rollback: profile $uuid no longer exists"
            continue
        fi
        ((rc == 0)) || cvs_rollback_failed "could not read profile $uuid: $out"
        out=$(cvs_write_fields "$uuid" "$state_dir/$uuid") ||
            cvs_rollback_failed "could not restore profile $uuid: $out"
    done <"$state_dir/profiles"
    # The profiles hold the computer's own settings again, not those of a confirmed setup: from here on
    # the devices run a change that putting back undoes, and what cannot go back now is left to a watcher.
    rm -f "$state_dir"/*/running-base
    cvs_update_state base_gw= base_dns= confirmed=
    cvs_log "rollback: profiles restored"
    # Reapplying changes the route and DNS in place; a profile that cannot be reapplied is brought up again.
    while IFS= read -r item; do
        uuid=${item%%:*} dev=${item#*:}
        wait=$(cvs_seconds 30)
        out=$(nmcli device reapply "$dev" 2>&1 9>&-) ||
            out=$(nmcli -w "${wait%.*}" connection up "$uuid" 2>&1 9>&-) ||
            cvs_rollback_failed "could not reapply profile $uuid on $dev: $out"
    done < <(cvs_active_saved)
    cvs_wait_for cvs_settings_back ||
        cvs_rollback_failed "the computer does not run its previous settings after its profiles were restored ($CVS_NOT_BACK)"
    # Restored and in effect: the revert ends, and the next setup takes a fresh backup.
    cvs_stop_worker
    rm -rf "$state_dir"
    cvs_log "rollback: profiles reapplied; the backup is retired"
    printf 'rolled_back=1\ndefault_via=%s\n' "$(cvs_route_via)"
    cvs_unlock
}

# ---- arguments ---------------------------------------------------------------------------
# cvs_main's parsed arguments (gw, dns, timer), checked for the subcommands that take them.

cvs_need_gw() { cvs_is_gateway "$gw" || cvs_fail "invalid --gw"; }
cvs_need_apply_args() {
    cvs_need_gw
    cvs_is_dns "$dns" || cvs_fail "invalid --dns"
    cvs_is_timer "$timer" || cvs_fail "invalid --timer"
}

cvs_main() {
    # Standard input may still hold the sudo password line: never read it. Descriptor 3 is the file
    # the caller checked and started this code from; nothing here needs it.
    exec </dev/null 3<&-
    export LC_ALL=C
    set -uo pipefail
    umask 077

    # The helper's files and NetworkManager's bus names: locals of cvs_main, which every function sees.
    local state_dir=/var/backups/corvane
    local lock_file=/var/backups/corvane.lock
    local log_file=/var/log/corvane-setup.log
    local nm_dest=org.freedesktop.NetworkManager
    local nm_path=/org/freedesktop/NetworkManager
    # How long a watcher waits for NetworkManager to put the previous settings back (seconds).
    local cvs_watch_limit=3600
    # The program gives backup, apply, confirm and rollback 40 s each, its SSH login and sudo included:
    # they answer within 25 s of their start (cvs_due, on the monotonic clock). Workers have no such bound.
    local cvs_due=0
    local -a cvs_saved_fields=(ipv4.method ipv4.gateway ipv4.dns ipv4.ignore-auto-dns ipv4.ignore-auto-routes
        ipv4.never-default ipv4.routes ipv6.method ipv6.addresses ipv6.gateway ipv6.dns ipv6.dns-search)

    local cmd=${1-} gw='' dns='' timer='' token=''
    [[ $# -gt 0 ]] && shift
    while (($# > 0)); do
        case $1 in
        --gw | --dns | --timer | --token)
            (($# >= 2)) || cvs_fail "missing value for $1"
            case $1 in
            --gw) gw=$2 ;;
            --dns) dns=$2 ;;
            --timer) timer=$2 ;;
            --token) token=$2 ;;
            esac
            shift 2
            ;;
        *) cvs_fail "unexpected argument" ;;
        esac
    done
    case $cmd in
    backup | apply | confirm | rollback) cvs_due=$(($(cvs_ticks) + 2500)) ;;
    esac
    case $cmd in
    preflight) cvs_need_gw && cvs_preflight "$gw" ;;
    backup) cvs_need_gw && cvs_backup "$gw" ;;
    apply) cvs_need_apply_args && cvs_apply "$gw" "$dns" "$timer" ;;
    __apply-worker)
        [[ $token =~ ^[0-9a-f-]+$ ]] || cvs_fail "invalid --token"
        cvs_need_apply_args && cvs_apply_worker "$gw" "$dns" "$token"
        ;;
    __watch)
        [[ $token =~ ^[0-9a-f-]+$ ]] || cvs_fail "invalid --token"
        cvs_watch "$token"
        ;;
    status) cvs_status ;;
    confirm) cvs_confirm ;;
    rollback) cvs_rollback ;;
    *) cvs_fail "usage: corvane-setup preflight|backup|apply|status|confirm|rollback [--gw G] [--dns 'D'] [--timer T]" ;;
    esac
    cvs_exit $?
}

cvs_main "$@"
