#!/usr/bin/env bash
# Runs the real binary with the entry's edge cases: argument counts, case, unbuilt modes, --send-quit.
set -u
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
exe="$1"
export QT_QPA_PLATFORM=offscreen
tmp=$(mktemp -d)
trap 'kill -KILL "${victim:-}" 2>/dev/null; rm -rf "$tmp"' EXIT

# run <expected exit> <stderr must contain, or ""> args...
run() {
    local want_rc="$1" want_err="$2"
    shift 2
    timeout 60 "$exe" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
    local rc=$?
    check "$* -> exit $want_rc (got $rc)" test "$rc" -eq "$want_rc"
    if [ -n "$want_err" ] && ! grep -qF -- "$want_err" "$tmp/err"; then
        fail "$* -> stderr has '$want_err'" "$(head -c 300 "$tmp/err")"
    fi
}

gui="GUI not built yet"
if grep -qF "$gui" <(strings "$exe"); then
    # Anything not recognised starts the GUI.
    run 1 "$gui"
    run 1 "$gui" --bogus
    run 1 "$gui" --SELF-TEST-L10N
    run 1 "$gui" --self-test-ui
    run 1 "$gui" --print-launch-command a b c
    run 1 "$gui" --send-quit notanumber
    run 1 "$gui" --send-quit 99999999999
    run 1 "$gui" --setup-cli plan bob 10.0.0.2
fi

# Further arguments after a self-test flag are ignored.
run 0 "" --self-test-l10n extra args

# Modes whose subsystem is not built yet never report success.
for flag in --self-test-public-ip --self-test-updater --self-test-setup; do
    timeout 60 "$exe" "$flag" >/dev/null 2>"$tmp/err" </dev/null
    rc=$?
    if grep -qF "not built yet" "$tmp/err"; then
        [ "$rc" -eq 1 ] || fail "$flag not built but exit $rc"
        grep -qxF -- "$flag: not built yet" "$tmp/err" || fail "$flag: wrong message: $(cat "$tmp/err")"
    fi
done

# --send-quit: a pid that names nothing, and a pid of another program (which must keep running).
run 1 "" --send-quit 2147483647
(trap '' TERM; exec /bin/sleep 30) >/dev/null 2>&1 &
victim=$!
sleep 0.2
run 1 "" --send-quit "$victim"
sleep 0.2
check "--send-quit leaves another program alone" kill -0 "$victim"

finish
