#!/bin/sh
# Run by the SSH client to supply the password that the program handed over in CV_PW.
printf '%s\n' "${CV_PW-}"
