#!/usr/bin/env bash
# The setup front end without any computer: both plans compared with the expected text, the password
# nowhere in them, and the usage and input errors with their exit codes.
set -uo pipefail
exe=$1
fixtures=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/cv-setup-cli-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

check() { # name, condition...
    local name=$1
    shift
    if "$@"; then
        echo "ok $name"
    else
        echo "FAIL $name"
        failures=$((failures + 1))
    fi
}

mkdir -p "$work/ssh"
: >"$work/ssh/id_ed25519"
echo "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGV4YW1wbGVrZXlmb3J0ZXN0cw corvane@test" >"$work/ssh/id_ed25519.pub"
password="Pw-$RANDOM-$$"
cli() { CV_SSH_DIR="$work/ssh" CV_SETUP_PW="$password" "$exe" --setup-cli "$@"; }

for mode in plan plan-rollback; do
    out=$(cli "$mode" bob 192.168.1.120 192.168.1.111)
    rc=$?
    sed "s|@SSHDIR@|$work/ssh|g" "$fixtures/$mode.txt" >"$work/expected"
    check "$mode exits 0" test "$rc" -eq 0
    check "$mode prints the expected plan" diff -u "$work/expected" <(printf '%s\n' "$out")
    check "$mode never shows the password" test "${out/$password/}" == "$out"
done

err=$(cli preflight bob 192.168.1.120 192.168.1.111 2>&1 >/dev/null)
rc=$?
check "preflight without CV_SSH_BIN is a usage error" test "$rc" -eq 2
check "the usage note names CV_SSH_BIN" grep -q "CV_SSH_BIN (mock ssh) is required" <<<"$err"

out=$(CV_SSH_BIN=/bin/false cli status bob 192.168.1.120 192.168.1.111)
check "an unknown mode exits 2" test $? -eq 2
check "an unknown mode says so" test "$out" == "RESULT: error: unknown mode"

printf 'ssh-ed25519 A\nssh-rsa B\n' >"$work/two-keys.pub"
out=$(CV_PUBKEY="$work/two-keys.pub" cli plan-rollback bob 192.168.1.120 192.168.1.111)
check "a public-key file of two lines is refused even for plan-rollback" test $? -eq 2
check "the refusal names the inputs" test "$out" == "RESULT: error: invalid arguments, script, or key"

out=$(CV_PUBKEY="$work/missing.pub" cli plan bob 192.168.1.120 192.168.1.111)
check "plan without a readable key exits 2" test $? -eq 2
out=$(CV_DEVICE_SCRIPT="$work/missing.sh" cli plan-rollback bob 192.168.1.120 192.168.1.111)
check "an unreadable helper file exits 2" test $? -eq 2
out=$(cli plan -oProxyCommand=x 192.168.1.120 192.168.1.111)
check "a login that starts with - exits 2" test $? -eq 2
out=$(CV_SETUP_PW=$'line\nbreak' CV_SSH_DIR="$work/ssh" "$exe" --setup-cli plan bob 192.168.1.120 192.168.1.111)
check "a password with a line feed is refused before anything runs" test $? -eq 2

echo "$failures failed"
[[ $failures -eq 0 ]]
