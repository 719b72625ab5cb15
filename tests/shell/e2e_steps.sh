# shellcheck shell=bash
# Sourced by the shell's tests on a virtual display: clicking on a widget. (Waiting for a condition is
# wait_until of tests/support/checks.sh.)

# click_rect X,Y,W,H: clicks the middle of that rectangle of the screen; fails for an empty one.
click_rect() {
    local x y w h
    IFS=, read -r x y w h <<<"$1"
    [ "${w:-0}" -gt 0 ] && [ "${h:-0}" -gt 0 ] || return 1
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}
