# shellcheck shell=bash
# Sourced by the shell's tests on a virtual display: waiting for a condition, clicking on a widget.

# wait_until <seconds> <command...>: polls every 0.1 s until the command succeeds.
wait_until() {
    local i limit=$(($1 * 10))
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# click_rect X,Y,W,H: clicks the middle of that rectangle of the screen; fails for an empty one.
click_rect() {
    local x y w h
    IFS=, read -r x y w h <<<"$1"
    [ "${w:-0}" -gt 0 ] && [ "${h:-0}" -gt 0 ] || return 1
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}
