#!/bin/bash
# Shared by the network-namespace tests: the ip program, the root check, the checks (a failure ends the
# test) and line checks. Sourced, never run.

# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

IP=/usr/sbin/ip
[[ -x $IP ]] || IP=/sbin/ip
readonly SKIP=77

require_root() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "SKIP: network namespaces need root"
        exit "$SKIP"
    fi
}

expect_line() {
    local output=$1 line=$2
    grep -qxF -- "$line" <<<"$output" || fail_now "missing line: $line" "$output"
}

# Ends a background job of this script (if one was started) and waits for it.
end_job() {
    local pid=$1
    [[ -n $pid ]] || return 0
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# No line of the report may be one that only makes sense on macOS.
expect_no_macos_lines() {
    local report=$1
    ! grep -qiE "macOS|Mac\b|kctl|utun_control" <<<"$report" || fail_now "report prints macOS-only lines" "$report"
}
