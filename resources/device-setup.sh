#!/bin/bash
# Corvane's setup helper for a Linux computer whose networking NetworkManager manages. Read by
# `bash -s -- preflight --gw G` for the read-only inspection, then installed as
# /usr/local/sbin/corvane-setup and run as root for backup, apply, status, confirm and rollback.
# Answers are key=value lines on standard output. The whole body is one function called on the last
# line, so `bash -s` has read all of it before anything runs.

cvs_main() {
    # Standard input may still hold the sudo password line: never read it.
    exec </dev/null
    export LC_ALL=C
    set -uo pipefail
    umask 077

    local state_dir=/var/backups/corvane
    local log_file=/var/log/corvane-setup.log
    local nm_dest=org.freedesktop.NetworkManager
    local nm_path=/org/freedesktop/NetworkManager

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

    local -a cvs_saved_fields=(ipv4.method ipv4.gateway ipv4.dns ipv4.ignore-auto-dns ipv4.ignore-auto-routes
        ipv4.never-default ipv4.routes ipv6.method ipv6.addresses ipv6.gateway)

    cvs_backup() {
        local gw=$1 profiles uuid name type dev field tmp
        cvs_require_root
        cvs_nm_running || cvs_fail "NetworkManager is not running"
        if [[ -f $state_dir/profiles && $(cvs_default_via) == "$gw" ]]; then
            # Routing already goes via the gateway: the saved settings are the ones to return to.
            cvs_log "backup kept: the default route already goes via $gw"
            return 0
        fi
        profiles=$(cvs_profiles_on "$gw")
        [[ -n $profiles ]] || cvs_fail "no active network profile on the network of $gw"
        mkdir -p "${state_dir%/*}"
        tmp=$(mktemp -d "$state_dir.new.XXXXXX") || cvs_fail "cannot write in ${state_dir%/*}"
        chmod 700 "$tmp"
        while IFS=$'\t' read -r uuid name type dev; do
            mkdir "$tmp/$uuid" || cvs_fail "cannot write the backup"
            for field in "${cvs_saved_fields[@]}"; do
                # -g prints the bare value; -e no keeps nmcli from escaping it.
                nmcli -e no -g "$field" connection show "$uuid" >"$tmp/$uuid/$field" 2>/dev/null ||
                    cvs_fail "cannot read $field of profile $(cvs_clean "$name")"
            done
            printf '%s' "$name" >"$tmp/$uuid/name"
            printf '%s\t%s\n' "$uuid" "$dev" >>"$tmp/profiles"
        done <<<"$profiles"
        rm -rf "$state_dir.old"
        [[ ! -e $state_dir ]] || mv "$state_dir" "$state_dir.old"
        mv "$tmp" "$state_dir" || cvs_fail "cannot write the backup"
        rm -rf "$state_dir.old"
        cvs_log "backup of $(wc -l <"$state_dir/profiles") profile(s) written"
    }

    cvs_nm_call() {
        dbus-send --system --print-reply --dest="$nm_dest" "$nm_path" "$@"
    }

    cvs_device_path() {
        cvs_nm_call "$nm_dest.GetDeviceByIpIface" "string:$1" 2>/dev/null |
            awk '/object path/ { gsub(/"/, "", $3); print $3; exit }'
    }

    cvs_set_state() {
        local tmp
        tmp=$(mktemp "$state_dir/apply-state.XXXXXX") || return 1
        printf '%s\n' "$@" >"$tmp"
        mv -f "$tmp" "$state_dir/apply-state"
    }

    cvs_state_get() {
        local key=$1 line value=''
        [[ -f $state_dir/apply-state ]] || return 0
        while IFS= read -r line; do
            [[ $line == "$key="* ]] && value=${line#*=}
        done <"$state_dir/apply-state"
        printf '%s' "$value"
    }

    cvs_apply() {
        local gw=$1 dns=$2 timer=$3 uuid dev devices='' path checkpoint
        cvs_require_root
        [[ -f $state_dir/profiles ]] || cvs_fail "no saved network settings; run backup first"
        cvs_nm_running || cvs_fail "NetworkManager is not running"
        command -v dbus-send >/dev/null 2>&1 || cvs_fail "dbus-send is missing"
        while IFS=$'\t' read -r uuid dev; do
            path=$(cvs_device_path "$dev")
            [[ -n $path ]] || cvs_fail "device $dev is unknown to NetworkManager"
            devices+=${devices:+,}$path
        done <"$state_dir/profiles"
        # The revert comes first: NetworkManager restores the profiles by itself after $timer s unless
        # confirm removes the checkpoint, even when nobody can reach this computer any more.
        checkpoint=$(cvs_nm_call "$nm_dest.CheckpointCreate" "array:objpath:$devices" "uint32:$timer" uint32:1 2>&1 |
            awk '/object path/ { gsub(/"/, "", $3); print $3; exit }')
        [[ -n $checkpoint ]] || cvs_fail "could not arm the automatic revert"
        cvs_set_state apply_state=running "checkpoint=$checkpoint" "gw=$gw" || cvs_fail "cannot write the apply state"
        cvs_log "apply via $gw, dns $dns, revert in $timer s ($checkpoint)"
        setsid "$cvs_self" __apply-worker --gw "$gw" --dns "$dns" --timer "$timer" \
            </dev/null >>"$log_file" 2>&1 &
    }

    # Runs detached from the SSH session: changes the saved profiles and reapplies them.
    cvs_apply_worker() {
        local gw=$1 dns=$2 uuid dev method checkpoint err='' out
        local -a change
        sleep 0.2
        checkpoint=$(cvs_state_get checkpoint)
        while IFS=$'\t' read -r uuid dev; do
            method=$(<"$state_dir/$uuid/ipv4.method")
            if [[ $method == manual ]]; then
                change=(ipv4.gateway "$gw")
            else
                # NetworkManager refuses a gateway without a static address: a default route instead.
                change=(ipv4.ignore-auto-routes yes ipv4.routes "0.0.0.0/0 $gw")
            fi
            change+=(ipv4.never-default no ipv4.dns "$dns" ipv4.ignore-auto-dns yes
                ipv6.method disabled ipv6.addresses "" ipv6.gateway "")
            if ! out=$(nmcli connection modify "$uuid" "${change[@]}" 2>&1); then
                err="«$(cat "$state_dir/$uuid/name" 2>/dev/null)»: $out"
                break
            fi
            if ! out=$(nmcli device reapply "$dev" 2>&1) && ! out=$(nmcli connection up "$uuid" 2>&1); then
                err="$dev: $out"
                break
            fi
        done <"$state_dir/profiles"
        if [[ -n $err ]]; then
            err=$(cvs_clean "${err//$'\n'/ }")
            cvs_set_state apply_state=failed "checkpoint=$checkpoint" "gw=$gw" "apply_error=$err"
            cvs_log "apply failed: $err"
            return 0
        fi
        cvs_set_state apply_state=done "checkpoint=$checkpoint" "gw=$gw"
        cvs_log "apply done"
    }

    cvs_status() {
        local state error
        cvs_require_root
        state=$(cvs_state_get apply_state)
        [[ -z $state ]] || printf 'apply_state=%s\n' "$state"
        printf 'default_via=%s\n' "$(cvs_route_via)"
        if [[ $state == failed ]]; then
            error=$(cvs_state_get apply_error)
            printf 'apply_error=%s\n' "${error:-unknown error}"
        fi
    }

    cvs_confirm() {
        local checkpoint
        cvs_require_root
        checkpoint=$(cvs_state_get checkpoint)
        [[ -n $checkpoint ]] || cvs_fail "nothing to confirm"
        if ! cvs_nm_call "$nm_dest.CheckpointDestroy" "objpath:$checkpoint" >/dev/null 2>&1; then
            cvs_log "confirm came after the automatic revert"
            cvs_fail "the automatic revert already restored the previous settings"
        fi
        cvs_set_state "apply_state=$(cvs_state_get apply_state)" "gw=$(cvs_state_get gw)"
        cvs_log "confirmed"
    }

    cvs_rollback() {
        local uuid dev field checkpoint out
        local -a restore
        cvs_require_root
        [[ -f $state_dir/profiles ]] || cvs_fail "backup not found"
        checkpoint=$(cvs_state_get checkpoint)
        if [[ -n $checkpoint ]]; then
            cvs_nm_call "$nm_dest.CheckpointDestroy" "objpath:$checkpoint" >/dev/null 2>&1 || true
        fi
        while IFS=$'\t' read -r uuid dev; do
            restore=()
            for field in "${cvs_saved_fields[@]}"; do
                restore+=("$field" "$(<"$state_dir/$uuid/$field")")
            done
            out=$(nmcli connection modify "$uuid" "${restore[@]}" 2>&1) ||
                cvs_fail "could not restore profile $uuid: $(cvs_clean "${out//$'\n'/ }")"
        done <"$state_dir/profiles"
        rm -f "$state_dir/apply-state"
        cvs_log "rollback: profiles restored"
        # The restored profiles go live after this command has answered: reapplying can bounce the link.
        setsid "$cvs_self" __reapply </dev/null >>"$log_file" 2>&1 &
    }

    cvs_reapply() {
        local uuid dev out
        sleep 1
        while IFS=$'\t' read -r uuid dev; do
            out=$(nmcli device reapply "$dev" 2>&1) || out=$(nmcli connection up "$uuid" 2>&1) ||
                cvs_log "reapply of $dev failed: $(cvs_clean "${out//$'\n'/ }")"
        done <"$state_dir/profiles"
        cvs_log "rollback: profiles reapplied"
    }

    # ---- arguments ---------------------------------------------------------------------------

    local cvs_self
    cvs_self=$(readlink -f "${BASH_SOURCE[0]:-$0}" 2>/dev/null || printf '%s' "$0")
    local cmd=${1-} gw='' dns='' timer=''
    [[ $# -gt 0 ]] && shift
    while (($# > 0)); do
        case $1 in
        --gw | --dns | --timer)
            (($# >= 2)) || cvs_fail "missing value for $1"
            case $1 in
            --gw) gw=$2 ;;
            --dns) dns=$2 ;;
            --timer) timer=$2 ;;
            esac
            shift 2
            ;;
        *) cvs_fail "unexpected argument" ;;
        esac
    done
    cvs_need_gw() { cvs_is_gateway "$gw" || cvs_fail "invalid --gw"; }
    cvs_need_apply_args() {
        cvs_need_gw
        cvs_is_dns "$dns" || cvs_fail "invalid --dns"
        cvs_is_timer "$timer" || cvs_fail "invalid --timer"
    }

    case $cmd in
    preflight) cvs_need_gw && cvs_preflight "$gw" ;;
    backup) cvs_need_gw && cvs_backup "$gw" ;;
    apply) cvs_need_apply_args && cvs_apply "$gw" "$dns" "$timer" ;;
    __apply-worker) cvs_need_apply_args && cvs_apply_worker "$gw" "$dns" ;;
    status) cvs_status ;;
    confirm) cvs_confirm ;;
    rollback) cvs_rollback ;;
    __reapply) cvs_reapply ;;
    *) cvs_fail "usage: corvane-setup preflight|backup|apply|status|confirm|rollback [--gw G] [--dns 'D'] [--timer T]" ;;
    esac
    cvs_exit $?
}

cvs_main "$@"
