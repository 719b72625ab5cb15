#!/usr/bin/env bash
# Runs the real binary with the entry's edge cases: further arguments after a self-test flag, --send-quit.
set -u
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
exe="$1"
export QT_QPA_PLATFORM=offscreen
tmp=$(mktemp -d)
trap 'kill -KILL "${victim:-}" 2>/dev/null; rm -rf "$tmp"' EXIT

# run <expected exit> args...
run() {
    local want_rc="$1"
    shift
    timeout 60 "$exe" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
    local rc=$?
    check "$* -> exit $want_rc (got $rc)" test "$rc" -eq "$want_rc"
}

# Further arguments after a self-test flag are ignored.
run 0 --self-test-l10n extra args

# --send-quit: a pid that names nothing, and a pid of another program (which must keep running).
run 1 --send-quit 2147483647
(trap '' TERM; exec /bin/sleep 30) >/dev/null 2>&1 &
victim=$!
sleep 0.2
run 1 --send-quit "$victim"
sleep 0.2
check "--send-quit leaves another program alone" kill -0 "$victim"

finish
