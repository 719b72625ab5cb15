#!/bin/bash
# The two self-test modes of the device registry through the real binary: every case line, nothing on
# standard output, the exit code; a failing case still lets every other line print.
# Usage: self_test_modes.sh CORVANE
set -uo pipefail
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

corvane=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# After each FAIL line: what the last run printed on standard error.
check_failure_details() { cat "$dir/err"; }

# run EXPECTED_STATUS PREFIX EXPECTED_LINES EXPECTED_FAILS [ENV...] -- ARGS...
expect() {
    local status=$1 prefix=$2 lines=$3 fails=$4
    shift 4
    local -a env=()
    while [[ $1 != -- ]]; do
        env+=("$1")
        shift
    done
    shift
    env "${env[@]}" "$@" >"$dir/out" 2>"$dir/err" </dev/null
    local rc=$?
    local got fail
    got=$(grep -c "^$prefix: \(ok\|FAIL\) " "$dir/err")
    fail=$(grep -c "^$prefix: FAIL " "$dir/err")
    check "$* exits $status (got $rc)" test "$rc" -eq "$status"
    check "$* prints $lines lines of $prefix (got $got)" test "$got" -eq "$lines"
    check "$* prints $fails FAIL lines (got $fail)" test "$fail" -eq "$fails"
    check "$* writes nothing to standard output" test ! -s "$dir/out"
}

expect 0 self-test-devices 59 0 QT_QPA_PLATFORM=offscreen -- "$corvane" --self-test-devices
check "the network self-test runs too" grep -q '^self-test-networks: ok ' "$dir/err"
expect 0 self-test-public-ip 22 0 QT_QPA_PLATFORM=offscreen -- "$corvane" --self-test-public-ip
expect 0 self-test-public-ip 22 0 QT_QPA_PLATFORM=offscreen -- "$corvane" --self-test-public-ip extra words

# Without a usable temporary folder the file cases fail; every other case still prints, and the mock
# client cannot be written, so the first mocked probe fails while the exit-255 case still passes.
touch "$dir/not-a-folder"
expect 1 self-test-devices 59 14 TMPDIR="$dir/not-a-folder" QT_QPA_PLATFORM=offscreen -- "$corvane" --self-test-devices
expect 1 self-test-public-ip 22 1 TMPDIR="$dir/not-a-folder" QT_QPA_PLATFORM=offscreen -- "$corvane" --self-test-public-ip
check "the mocked probe's failure line" grep -q '^self-test-public-ip: FAIL fetch: pOK=sshFailed argv=$' "$dir/err"

# A program without its bundle has no probe script: the two mocked probes are skipped.
cp "$corvane" "$dir/Corvane"
expect 0 self-test-public-ip 20 0 QT_QPA_PLATFORM=offscreen -- "$dir/Corvane" --self-test-public-ip

finish
