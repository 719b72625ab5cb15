#!/bin/bash
# The session checks of --self-test-setup through the real binary: all six names pass, and a bundle
# without the setup helper reports a failure instead of passing in silence.
# Usage: self_test_session.sh CORVANE_APP_BUNDLE
set -uo pipefail
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

bundle=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# After each FAIL line: what the mode printed on standard error.
check_failure_details() { cat "$dir/err"; }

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
check "--self-test-setup exits 0 (got $rc)" test "$rc" -eq 0
for name in "${checks[@]}"; do
    check "passes: $name" grep -qxF "self-test-setup: ok $name" "$dir/err"
done
check "exactly six session lines" test "$(grep -c '^self-test-setup: ok session' "$dir/err")" -eq 6

cp -a "$bundle" "$dir/Corvane.app"
rm -f "$dir/Corvane.app/Contents/Resources/device-setup.sh"
QT_QPA_PLATFORM=offscreen "$dir/Corvane.app/Contents/MacOS/Corvane" --self-test-setup >"$dir/out" 2>"$dir/err" </dev/null
rc=$?
check "without device-setup.sh the mode exits 1 (got $rc)" test "$rc" -eq 1
check "without device-setup.sh a FAIL line says so" \
    grep -q '^self-test-setup: FAIL session: device-setup.sh is in the application bundle$' "$dir/err"

finish
