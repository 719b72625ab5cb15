#!/bin/bash
# The devices model's start in a full folder: the test case that needs it runs with its temporary folder
# on a 256 KiB tmpfs mounted in a mount namespace of its own, which goes away with the run.
# Usage: full_folder.sh MODELS_TEST
set -uo pipefail

readonly SKIP=77
test_binary=$1
if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: mounting a small file system needs root"
    exit "$SKIP"
fi
if ! command -v unshare >/dev/null; then
    echo "SKIP: unshare (util-linux) is missing"
    exit "$SKIP"
fi
mountpoint=$(mktemp -d /tmp/cv-full-XXXXXX) || exit 1
trap 'rmdir "$mountpoint"' EXIT
# shellcheck disable=SC2016 # expanded by the inner shell
out=$(unshare --mount --propagation private bash -c '
    mount -t tmpfs -o size=256k,mode=0700 cv-full "$1" || exit 1
    TMPDIR=$1 CORVANE_SMALL_TMPFS=$1 "$2" --gtest_filter="DevicesModelTest.StartInAFullFolder*" 2>&1
' full-folder "$mountpoint" "$test_binary")
status=$?
echo "$out"
# The case ran (a filter that matches nothing passes too).
if ! grep -q '^\[       OK \] DevicesModelTest.StartInAFullFolder' <<<"$out"; then
    echo "FAIL: the full-folder case did not pass"
    exit 1
fi
exit "$status"
