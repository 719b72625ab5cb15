#!/usr/bin/env bash
# The quit harness end to end: a quit from another process (--send-quit) or from closing the window
# stops the fake core before the process exits with 0.
# Usage: quit_e2e.sh <Corvane executable> send-quit|close-window
set -euo pipefail
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

exe="$1"
scenario="$2"
export QT_QPA_PLATFORM=offscreen
tmp=$(mktemp -d)
harness=""
cleanup() {
    [ -n "$harness" ] && kill -KILL "$harness" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

harness_gone() { ! kill -0 "$harness" 2>/dev/null; }

# True while the process runs. A zombie has ended: the harness may exit right after the fake core
# reports off and before it reaps its child, which then waits as a zombie for init to collect it.
still_runs() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != [ZX] ]]
}

# Waits for the harness to end within 2 s and checks its exit status and the fake core's end state.
expect_clean_exit() {
    local fake="$1"
    wait_until 2 harness_gone || fail_now "harness still running 2 s after the quit request"
    local rc=0
    wait "$harness" || rc=$?
    harness=""
    [ "$rc" -eq 0 ] || fail_now "harness exited with $rc"
    [ -e "$fake/stop" ] || fail_now "the stop request was never written"
    grep -qx 'mode=off' "$fake/status" || fail_now "fake core status: $(cat "$fake/status")"
    grep -qx 'pid=' "$fake/status" || fail_now "fake core pid not cleared: $(cat "$fake/status")"
    if [ -n "${child:-}" ] && still_runs "$child"; then
        fail_now "the fake core's child $child still runs"
    fi
}

case "$scenario" in
send-quit)
    fake="$tmp/fake"
    mkdir -p "$fake"
    # A link planted at the status path is replaced, never written through.
    echo precious >"$tmp/victim"
    ln -s "$tmp/victim" "$fake/status"
    "$exe" --quit-e2e --ready-file "$tmp/ready" --fake-dir "$fake" &
    harness=$!
    wait_until 30 test -s "$tmp/ready" || fail_now "no ready file"
    [ "$(cat "$tmp/ready")" = "$harness" ] || fail_now "ready file says $(cat "$tmp/ready"), harness is $harness"
    [ "$(cat "$tmp/victim")" = precious ] || fail_now "the status write followed a link"
    if [ ! -f "$fake/status" ] || [ -L "$fake/status" ]; then fail_now "status is not a regular file"; fi
    grep -qx 'mode=vpn' "$fake/status" || fail_now "fake core not running: $(cat "$fake/status")"
    child=$(sed -n 's/^pid=//p' "$fake/status")
    "$exe" --send-quit "$(cat "$tmp/ready")" || fail_now "--send-quit failed"
    expect_clean_exit "$fake"
    ;;
close-window)
    # No --fake-dir: a new private folder with the harness prefix in the temporary directory.
    export TMPDIR="$tmp"
    "$exe" --quit-e2e --close-window --ready-file "$tmp/ready" &
    harness=$!
    wait_until 30 test -s "$tmp/ready" || fail_now "no ready file"
    fakes=("$tmp"/cv-quit-e2e-*)
    if [ "${#fakes[@]}" -ne 1 ] || [ ! -d "${fakes[0]}" ]; then fail_now "fake folder not found: ${fakes[*]}"; fi
    [ "$(stat -c %a "${fakes[0]}")" = 700 ] || fail_now "fake folder mode $(stat -c %a "${fakes[0]}")"
    expect_clean_exit "${fakes[0]}"
    ;;
*)
    fail_now "unknown scenario $scenario"
    ;;
esac
pass "quit e2e $scenario"
finish
