#!/usr/bin/env bash
# Without a mode flag the program opens its window (with the devices model) and a SIGTERM quits it through
# the quit sequence; also when its devices.json is 3 MiB of a million empty objects (read in time linear
# in its length, and set aside as unreadable), which must not hold the start up.
set -u
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
exe="$1"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-gui-start-XXXXXX")
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
export QT_QPA_PLATFORM=offscreen
gone() { ! kill -0 "$pid" 2>/dev/null; }

# start_and_quit WHAT [LIST]: a fresh home (with LIST as its devices.json), the window started, and after
# 2 s a SIGTERM that must end it with 0 within 10 s. A LIST that cannot be read must be set aside within
# 60 s first (read in time linear in its length, it takes a second or two; the 2 s count from then on).
start_and_quit() {
    local what=$1 list=${2-} rc
    export HOME="$tmp/$what/home" XDG_CONFIG_HOME="$tmp/$what/config" XDG_DATA_HOME="$tmp/$what/data"
    export XDG_RUNTIME_DIR="$tmp/$what/run"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/Corvane" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/Corvane"
    [ -z "$list" ] || cp "$list" "$XDG_DATA_HOME/Corvane/devices.json"
    # The window starts the devices model, which pings, reads the networks and scans the LAN: in a network
    # namespace of its own (loopback only) nothing it sends leaves the machine.
    unshare --net -- "$exe" --not-a-mode >"$tmp/out" 2>"$tmp/err" </dev/null &
    pid=$!
    if [ -n "$list" ]; then
        wait_until 60 test -e "$XDG_DATA_HOME/Corvane/devices.json.broken" ||
            fail_now "$what: the list is read and set aside within 60 s" "$(head -c 400 "$tmp/err")"
    fi
    sleep 2
    kill -0 "$pid" 2>/dev/null || fail_now "$what: the window stays open" "$(head -c 400 "$tmp/err")"
    kill -TERM "$pid"
    wait_until 10 gone || fail_now "$what: SIGTERM quits the window"
    wait "$pid"
    rc=$?
    pid=
    [ "$rc" -eq 0 ] || fail_now "$what: the quit ends with 0 (got $rc)" "$(head -c 400 "$tmp/err")"
    grep -q "not built" "$tmp/err" && fail_now "$what: the window is built" "$(cat "$tmp/err")"
    pass "$what: the window opens and SIGTERM quits it"
}

start_and_quit "a fresh home"

{ printf '['; yes '{}' | head -n $((3 * 1024 * 1024 / 3)) | paste -sd, -; printf ']'; } >"$tmp/wide.json"
start_and_quit "a 3 MiB devices.json of empty objects" "$tmp/wide.json"
check "the wide list is set aside whole" cmp -s "$tmp/wide.json" "$XDG_DATA_HOME/Corvane/devices.json.broken"
finish
