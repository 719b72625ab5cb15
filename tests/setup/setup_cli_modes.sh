#!/usr/bin/env bash
# The setup front end without any computer: both plans compared with the expected text, the password
# nowhere in them, and the usage and input errors with their exit codes.
set -uo pipefail
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
exe=$1
fixtures=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/cv-setup-cli-XXXXXX")
trap 'rm -rf "$work"' EXIT


mkdir -p "$work/ssh"
: >"$work/ssh/id_ed25519"
echo "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGV4YW1wbGVrZXlmb3J0ZXN0cw corvane@test" >"$work/ssh/id_ed25519.pub"
password="Pw-$RANDOM-$$"
cli() { CV_SSH_DIR="$work/ssh" CV_SETUP_PW="$password" "$exe" --setup-cli "$@"; }

# The plans name the bundle's helper by its hash and size.
helper=$(dirname "$exe")/../Resources/device-setup.sh
hash=$(sha256sum <"$helper" | cut -d' ' -f1)
size=$(stat -c %s "$helper")
for mode in plan plan-rollback; do
    out=$(cli "$mode" bob 192.168.1.120 192.168.1.111)
    rc=$?
    sed "s|@SSHDIR@|$work/ssh|g; s|@HASH@|$hash|g; s|@SIZE@|$size|g" "$fixtures/$mode.txt" >"$work/expected"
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

# A stand-in client: records its environment and arguments, answers like a computer.
cat >"$work/mock-ssh" <<'MOCK'
#!/bin/bash
cmd=${!#}
env >>"$MOCK_DIR/env"
tr '\0' '\n' <"/proc/$PPID/environ" >>"$MOCK_DIR/program-env"
printf '%s\n' "$@" >>"$MOCK_DIR/args"
cat >"$MOCK_DIR/input"
case $cmd in
*' corvane-install') sha256sum <"$MOCK_SCRIPT" | cut -d' ' -f1 ;;
*'sha256sum | cut'*) sha256sum <"$MOCK_DIR/input" | cut -d' ' -f1 ;;
'bash -s -- preflight'*) printf '%s\n' "$MOCK_PREFLIGHT" ;;
*' status') printf 'apply_state=done\ndefault_via=192.168.1.111\n' ;;
*' confirm') sleep "${MOCK_CONFIRM_DELAY:-0}" ;;
esac
exit 0
MOCK
chmod 755 "$work/mock-ssh"
mkdir -p "$work/mock"
printf '#!/bin/bash\necho helper\n' >"$work/helper.sh"
# The front end against the stand-in; `mock` gives the password in CV_SETUP_PW, `mock_plain` does not.
mock_plain() {
    MOCK_DIR="$work/mock" MOCK_SCRIPT="$work/helper.sh" CV_SSH_BIN="$work/mock-ssh" CV_ASKPASS=/bin/false \
        CV_DEVICE_SCRIPT="$work/helper.sh" CV_POLL=0.02 CV_SSH_DIR="$work/ssh" \
        "$exe" --setup-cli "$@" 192.168.1.120 192.168.1.111
}
mock() { CV_SETUP_PW="$password" mock_plain "$@"; }

out=$(MOCK_PREFLIGHT=$'nm_active=0\nprofiles_n=0' mock preflight bob)
check "a preflight with a blocker exits 0" test $? -eq 0
check "it names the blocker" grep -qx "blocker=The remote computer cannot be configured automatically.*" <<<"$(sed -n 1p <<<"$out")"
check "then the profiles and the result" test "$(sed -n '2,$p' <<<"$out")" == $'profiles=0\nRESULT: ok'
out=$(MOCK_PREFLIGHT=$'nm_active=0\nprofiles_n=0' mock apply bob)
check "an apply that meets a blocker exits 1" test $? -eq 1
check "it changes nothing and says why" grep -qx "RESULT: error: The remote computer cannot be configured.*" <<<"$out"

ready=$'nm_active=1\nprofile=u|Wired|802-3-ethernet|eth0|r\ngw_ping=1'
: >"$work/mock/env"
: >"$work/mock/args"
: >"$work/mock/program-env"
out=$(MOCK_PREFLIGHT=$ready mock apply bob)
check "a full apply exits 0" test $? -eq 0
check "it prints eight step lines and the result" test "$(grep -c '^step [1-8]/8 ok: ' <<<"$out")-$(tail -n1 <<<"$out")" == "8-RESULT: ok"
absent() { ! grep -qF -- "$1" "$2"; }
check "the client never sees CV_SETUP_PW" absent "CV_SETUP_PW=" "$work/mock/env"
check "the password is in no argument" absent "$password" "$work/mock/args"
check "the program's environment was read at each step" grep -q '^CV_POLL=0.02$' "$work/mock/program-env"
check "and no longer held the password" absent "$password" "$work/mock/program-env"

# Without CV_SETUP_PW the password is the first line of standard input (not a terminal here).
out=$(printf '%s\n' "$password" | MOCK_PREFLIGHT=$ready mock_plain apply bob)
check "a password on standard input serves" test "$(tail -n1 <<<"$out")" == "RESULT: ok"
check "as the sudo password" test "$(cat "$work/mock/input")" == "$password"
out=$(MOCK_PREFLIGHT=$ready mock_plain apply bob </dev/null)
check "an empty standard input is no password" test "$(tail -n1 <<<"$out")" == \
    "RESULT: error: SSH key login succeeded, but this user needs a password to change network settings (passwordless sudo is not configured). Enter the user's password on the remote computer."

# Step lines reach a reader while the operation runs, not only at its end.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(date +%s%N)" "$line"; done; }
stamped=$(MOCK_PREFLIGHT=$ready MOCK_CONFIRM_DELAY=1.5 mock apply bob | stamp)
t7=$(awk '/ step 7\/8 ok/ { print $1 }' <<<"$stamped")
tend=$(awk '/ RESULT: ok/ { print $1 }' <<<"$stamped")
check "step lines are flushed as they happen" test $(((${tend:-0} - ${t7:-0}) / 1000000)) -ge 1000

finish
