#!/bin/bash
# The network self-test through the real binary: 67 "ok" lines of its own on standard error (among the
# device registry's lines), nothing on standard output, exit 0. Usage: self_test_networks_lines.sh CORVANE
set -uo pipefail
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

corvane=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$corvane" --self-test-devices >"$dir/out" 2>"$dir/err"
status=$?
lines=$(grep -c '^self-test-networks: ' "$dir/err")
ok=$(grep -c '^self-test-networks: ok ' "$dir/err")
if [[ $status -eq 0 && $lines -eq 67 && $ok -eq 67 && ! -s $dir/out ]]; then
    pass "67 network self-test cases"
else
    fail "67 network self-test cases (status $status, $lines network lines on stderr, $ok ok lines, stdout $(wc -c <"$dir/out") bytes)" \
        "$(cat "$dir/err")"
fi
finish
