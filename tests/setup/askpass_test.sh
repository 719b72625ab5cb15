#!/usr/bin/env bash
# The askpass helper answers a password prompt with CV_PW and never a yes/no question.
set -uo pipefail
# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
askpass=$1
pw="p w\$1"
out=$(CV_PW=$pw "$askpass" "bob@10.0.0.2's password: ")
check "prints CV_PW for a password prompt" test "$out" == "$pw"
check "its line ends with a line feed" test "$(CV_PW=x "$askpass" 'Password:' | od -An -c | tr -d ' ')" == 'x\n'
CV_PW=secret "$askpass" "Are you sure you want to continue connecting (yes/no/[fingerprint])? " >/dev/null
check "a host-key question exits 1" test $? -eq 1
out=$(CV_PW=secret "$askpass" "Are you sure you want to continue connecting (yes/no/[fingerprint])? ")
check "a host-key question never gets the password" test -z "$out"
SSH_ASKPASS_PROMPT=confirm CV_PW=secret "$askpass" "Allow use of key?" >/dev/null
check "a confirmation prompt exits 1" test $? -eq 1
env -u CV_PW "$askpass" "Password:" >/dev/null
check "without CV_PW it exits 1" test $? -eq 1
CV_PW='' "$askpass" "Password:" >/dev/null
check "an empty CV_PW is still an answer" test $? -eq 0
finish
