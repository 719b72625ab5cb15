#!/usr/bin/env bash
# Without a mode flag the program opens its window (with the devices model) and a SIGTERM quits it through
# the quit sequence.
set -u
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
exe="$1"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-gui-start-XXXXXX")
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

# The window starts the devices model, which pings, reads the networks and scans the LAN: in a network
# namespace of its own (loopback only) nothing it sends leaves the machine.
unshare --net -- "$exe" --not-a-mode >"$tmp/out" 2>"$tmp/err" </dev/null &
pid=$!
sleep 2
kill -0 "$pid" 2>/dev/null || fail_now "the window stays open" "$(head -c 400 "$tmp/err")"
kill -TERM "$pid"
gone() { ! kill -0 "$pid" 2>/dev/null; }
wait_until 10 gone || fail_now "SIGTERM quits the window"
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || fail_now "the quit ends with 0 (got $rc)" "$(head -c 400 "$tmp/err")"
grep -q "not built" "$tmp/err" && fail_now "the window is built" "$(cat "$tmp/err")"
pass "the window opens and SIGTERM quits it"
finish
