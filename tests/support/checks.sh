# shellcheck shell=bash
# The checks of a test script: one line per result and the count at the end. Source it, then:
#   check NAME COMMAND...    runs the command: "ok NAME" when it succeeds, else a failure
#   check_not NAME COMMAND...  the same, for a command that must fail (a grep that must find nothing)
#   pass NAME                prints "ok NAME"
#   fail NAME [DETAIL...]    prints "FAIL NAME" and each DETAIL beneath it, and counts the failure
#   fail_now NAME [DETAIL...]  fail, then the count, then exit 1: when nothing after it is worth checking
#   finish                   prints "N passed, N failed"; succeeds only when nothing failed
#   failed                   succeeds when a check has failed so far
#   wait_until SECONDS COMMAND...  polls the command every 0.05 s until it succeeds; fails SECONDS after the start
# A script that has more to show after each FAIL line (a status file, a log) defines check_failure_details.

CHECKS_PASSED=0
CHECKS_FAILED=0

pass() {
    CHECKS_PASSED=$((CHECKS_PASSED + 1))
    echo "ok $1"
}

fail() {
    local detail
    CHECKS_FAILED=$((CHECKS_FAILED + 1))
    echo "FAIL $1"
    shift
    for detail in "$@"; do
        [[ -n $detail ]] && printf '%s\n' "$detail" | sed 's/^/    /'
    done
    if declare -F check_failure_details >/dev/null; then
        check_failure_details | sed 's/^/    /'
    fi
    return 0
}

fail_now() {
    fail "$@"
    finish
    exit 1
}

check() {
    local name=$1
    shift
    if "$@"; then
        pass "$name"
    else
        fail "$name"
    fi
}

check_not() {
    local name=$1
    shift
    if "$@"; then
        fail "$name"
    else
        pass "$name"
    fi
}

failed() {
    ((CHECKS_FAILED > 0))
}

finish() {
    echo "$CHECKS_PASSED passed, $CHECKS_FAILED failed"
    ((CHECKS_FAILED == 0))
}

# The bound is kept by the monotonic clock (/proc/uptime, in hundredths of a second): on a loaded machine a
# failing wait still ends after SECONDS, not after as many turns as SECONDS would allow at rest.
wait_until() {
    local up deadline
    read -r up _ </proc/uptime
    deadline=$((10#${up/./} + $1 * 100))
    shift
    while true; do
        "$@" && return 0
        read -r up _ </proc/uptime
        ((10#${up/./} < deadline)) || return 1
        sleep 0.05
    done
}
