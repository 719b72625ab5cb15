# shellcheck shell=bash
# One result line per case for the setup test scripts; `finish` prints the count and sets the status.
failures=0

check() { # name command...
    local name=$1
    shift
    if "$@"; then
        echo "ok $name"
    else
        echo "FAIL $name"
        failures=$((failures + 1))
    fi
}

finish() {
    echo "$failures failed"
    [[ $failures -eq 0 ]]
}
