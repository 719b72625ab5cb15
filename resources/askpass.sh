#!/bin/sh
# Run by the SSH client to supply the password that the program handed over in CV_PW. A yes/no
# question (such as an unknown or changed host key) is never answered with the password.
case ${1-} in
*yes/no*) exit 1 ;;
esac
[ "${SSH_ASKPASS_PROMPT-}" = confirm ] && exit 1
[ -n "${CV_PW+set}" ] || exit 1
printf '%s\n' "$CV_PW"
