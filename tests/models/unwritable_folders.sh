#!/bin/bash
# Folders that are full or read-only: the models test's cases that need them run in a mount namespace of
# their own, which goes away with the run. The start in a full folder runs with its temporary folder on a
# 256 KiB tmpfs; the cases of a run mount a small tmpfs (filled up or made read-only) in their own
# folders.
# Usage: unwritable_folders.sh MODELS_TEST
set -uo pipefail

readonly SKIP=77
readonly START_CASE='DevicesModelTest.StartInAFullFolder*'
readonly RUN_CASES='RoutingListTest.SwitchingOffWithAnUnwritable*:RoutingListTest.AClientsFileThatCannot*:RoutingListTest.EveryWriteThatFails*:RoutingListTest.RememberedLogins*'
readonly CASES=5
test_binary=$1
if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: mounting a file system needs root"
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
    TMPDIR=$1 CORVANE_SMALL_TMPFS=$1 "$2" --gtest_filter="$3" 2>&1
' full-folder "$mountpoint" "$test_binary" "$START_CASE")
status=$?
out+=$'\n'$(CORVANE_PRIVATE_MOUNTS=1 unshare --mount --propagation private "$test_binary" \
    --gtest_filter="$RUN_CASES" 2>&1)
((status |= $?))
echo "$out"
# Every case ran and passed (a filter that matches nothing passes too, and so does a skipped case).
ran=$(grep -c '^\[       OK \] \(DevicesModelTest\|RoutingListTest\)\.' <<<"$out")
if [[ $ran -ne $CASES ]] || grep -q '^\[  SKIPPED \]' <<<"$out"; then
    echo "FAIL: $ran of the $CASES cases passed, or one skipped"
    exit 1
fi
exit "$status"
