#!/usr/bin/env bash
# Remote setup figures against a real computer in namespaces (tests/lab): a full apply and a rollback,
# each with its inspection, median of 3, with the SSH connections each makes. Needs root; prints figures,
# asserts nothing.   setup_lab.sh [build dir]
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
RUNNER=$BUILD/bench/setup/setup_lab_runner
LAB=$ROOT/tests/lab/remote-lab.sh

if [[ $(id -u) -ne 0 ]] || ! command -v NetworkManager >/dev/null; then
    echo "setup_lab: skipped (needs root and NetworkManager: run scripts/bootstrap)"
    exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/cv-setup-bench-XXXXXX")
trap '"$LAB" down "$work/lab" >/dev/null 2>&1; rm -rf "$work"' EXIT
"$LAB" up "$work/lab" || exit 1
# shellcheck source=/dev/null
source "$work/lab/lab.env"
"$LAB" authorize "$LAB_DIR" "$LAB_USER_NP"
# shellcheck disable=SC2016 # expanded by the wrapper when it runs
printf '#!/bin/sh\necho >>"$SSH_COUNT_FILE"\nexec /usr/bin/ssh "$@"\n' >"$work/ssh"
chmod 755 "$work/ssh"
"$LAB" ctl "$LAB_DIR" env LAB_ENV="$LAB_DIR/lab.env" LAB_HELPER="$ROOT/resources/device-setup.sh" \
    SSH_COUNT_FILE="$work/count" CV_SSH_BIN="$work/ssh" "$RUNNER" --benchmark_counters_tabular=true
