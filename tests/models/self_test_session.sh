#!/bin/bash
# The session checks of --self-test-setup through the real binary: all six names pass, and a bundle
# without the setup helper reports a failure instead of passing in silence.
# Usage: self_test_session.sh CORVANE_APP_BUNDLE
set -uo pipefail

bundle=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

fail() {
    echo "FAIL: $1"
    cat "$dir/err"
    failures=$((failures + 1))
}

checks=(
    "session: with multiple LANs, picks Mac IP in device subnet rather than primary"
    "session rollback: probe without .pub and gw_ping=0 asks sudo password without setup blocker"
    "session rollback: wrong sudo password enables canRetryWithPassword"
    "session rollback: entered password passed to sudo -S and rollback succeeded"
    "session rollback: with sudo -n, password is not required"
    "session rollback: with sudo -n, rollback runs without password"
)

QT_QPA_PLATFORM=offscreen "$bundle/Contents/MacOS/Corvane" --self-test-setup >"$dir/out" 2>"$dir/err" </dev/null
rc=$?
[[ $rc -eq 0 ]] || fail "--self-test-setup exited $rc"
for name in "${checks[@]}"; do
    grep -qxF "self-test-setup: ok $name" "$dir/err" || fail "missing: $name"
done
[[ $(grep -c '^self-test-setup: ok session' "$dir/err") -eq 6 ]] || fail "not exactly six session lines"

cp -a "$bundle" "$dir/Corvane.app"
rm -f "$dir/Corvane.app/Contents/Resources/device-setup.sh"
QT_QPA_PLATFORM=offscreen "$dir/Corvane.app/Contents/MacOS/Corvane" --self-test-setup >"$dir/out" 2>"$dir/err" </dev/null
rc=$?
[[ $rc -eq 1 ]] || fail "without device-setup.sh the mode exited $rc, expected 1"
grep -q '^self-test-setup: FAIL session: device-setup.sh is in the application bundle$' "$dir/err" ||
    fail "without device-setup.sh no FAIL line"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "session self-test lines: ok"
