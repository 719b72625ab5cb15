# shellcheck shell=bash
# A LAN of one computer inside a network namespace made for the caller: this computer is 192.168.77.1/24
# on one end of a veth pair whose other end answers nothing, so every device of the LAN is offline (each
# ping waits its full second) and nothing the program sends leaves the namespace. Sourced by the quit test
# and the app's benchmarks.
#
#   silent_lan_up NAME           makes the namespace (needs root); silent_lan_down removes it and ends
#                                whatever still runs in it, also after a failure
#   silent_lan_devices FILE N    writes a device list of N devices of the LAN, each with a login
#
# A program runs in it as "$SILENT_LAN_IP" netns exec "$SILENT_LAN_NS" PROGRAM..., which becomes the
# program itself (its pid is the program's).

SILENT_LAN_IP=/usr/sbin/ip
[[ -x $SILENT_LAN_IP ]] || SILENT_LAN_IP=/sbin/ip
SILENT_LAN_NS=

silent_lan_up() {
    SILENT_LAN_NS=$1
    "$SILENT_LAN_IP" netns add "$SILENT_LAN_NS" || return 1
    "$SILENT_LAN_IP" -n "$SILENT_LAN_NS" link set lo up
    "$SILENT_LAN_IP" -n "$SILENT_LAN_NS" link add lan0 type veth peer name void0
    "$SILENT_LAN_IP" -n "$SILENT_LAN_NS" addr add 192.168.77.1/24 dev lan0
    "$SILENT_LAN_IP" -n "$SILENT_LAN_NS" link set lan0 up
    "$SILENT_LAN_IP" -n "$SILENT_LAN_NS" link set void0 up
    "$SILENT_LAN_IP" -n "$SILENT_LAN_NS" route add default via 192.168.77.254
}

silent_lan_down() {
    local pid
    [[ -n $SILENT_LAN_NS ]] || return 0
    for pid in $("$SILENT_LAN_IP" netns pids "$SILENT_LAN_NS" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null
    done
    "$SILENT_LAN_IP" netns del "$SILENT_LAN_NS" 2>/dev/null
    SILENT_LAN_NS=
    return 0
}

# Addresses 192.168.77.2 on, then 192.168.78.x and so on: only the first 253 lie in the LAN itself.
silent_lan_devices() {
    local file=$1 count=$2 i
    {
        echo "["
        for ((i = 0; i < count; i++)); do
            ((i > 0)) && echo ","
            printf '{"ip": "192.168.%d.%d", "name": "device-%d", "user": "user%d", "enabled": true}' \
                $((77 + i / 250)) $((2 + i % 250)) "$i" "$i"
        done
        echo "]"
    } >"$file"
}
