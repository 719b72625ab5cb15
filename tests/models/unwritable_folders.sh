#!/bin/bash
# Folders that cannot be written during a run: the test cases that need them mount a small tmpfs (filled
# up or made read-only) inside their own folders, so the test binary runs in a mount namespace of its own,
# which goes away with the run.
# Usage: unwritable_folders.sh MODELS_TEST
set -uo pipefail

readonly SKIP=77
readonly FILTER='RoutingListTest.SwitchingOffWithAnUnwritable*:RoutingListTest.AClientsFileThatCannot*:RoutingListTest.RememberedLogins*'
test_binary=$1
if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: mounting a file system needs root"
    exit "$SKIP"
fi
if ! command -v unshare >/dev/null; then
    echo "SKIP: unshare (util-linux) is missing"
    exit "$SKIP"
fi
out=$(CORVANE_PRIVATE_MOUNTS=1 unshare --mount --propagation private "$test_binary" --gtest_filter="$FILTER" 2>&1)
status=$?
echo "$out"
# Every case ran (a case that skips passes too).
ran=$(grep -c '^\[       OK \] RoutingListTest\.' <<<"$out")
if [[ $ran -ne 3 ]] || grep -q '^\[  SKIPPED \]' <<<"$out"; then
    echo "FAIL: $ran of the 3 cases passed, or one skipped"
    exit 1
fi
exit "$status"
