#!/bin/bash
# The updater self-test through the real binary: its 16 "ok" lines on standard error in their order,
# nothing on standard output, exit 0. Usage: self_test_updater_lines.sh CORVANE
set -uo pipefail
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

corvane=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

expected="parse v1.0.0-beta.1
parse 1.0 == 1.0.0
reject garbage
beta.1 < beta.2 < beta.10 < rc.1 < 1.0.0 < 1.0.1 < 2.0.0
stable user ignores 1.1.0-beta.1 and draft
beta user sees 1.1.0-beta.1 (not draft)
parse standard sha256 line
parse binary-mode asterisk sha256 line
reject malformed hash
missing filename returns nil
trust github.com https
trust objects.githubusercontent.com
reject http github.com
reject lookalike host
reject arbitrary host
parse tar listing of Corvane.app"

"$corvane" --self-test-updater >"$dir/out" 2>"$dir/err"
status=$?
sed 's/^self-test-updater: ok //' "$dir/err" >"$dir/names"
if [[ $status -eq 0 && ! -s $dir/out ]] && diff <(printf '%s\n' "$expected") "$dir/names"; then
    pass "16 updater self-test lines"
else
    fail "16 updater self-test lines (status $status, stdout $(wc -c <"$dir/out") bytes)" "$(cat "$dir/err")"
fi
finish
