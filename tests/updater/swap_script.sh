#!/usr/bin/env bash
# The update swap script on its own: it swaps only once the old process has gone, puts the old bundle
# back and starts it on any failure, and always removes its private folder.
# Usage: swap_script.sh <path of update-swap.sh>
set -euo pipefail

# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

SCRIPT="$1"
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/cv-swap-test-$$-XXXXXX")
SLEEPER=""
cleanup() {
  if [ -n "$SLEEPER" ]; then kill "$SLEEPER" 2>/dev/null || true; fi
  rm -rf -- "$ROOT"
}
trap cleanup EXIT


# A bundle whose program appends "<label> started" to the marker file.
make_bundle() {
  local bundle="$1" label="$2" marker="$3"
  mkdir -p "$bundle/Contents/MacOS"
  printf '#!/bin/sh\necho "%s started" >>"%s"\n' "$label" "$marker" >"$bundle/Contents/MacOS/Corvane"
  chmod 755 "$bundle/Contents/MacOS/Corvane"
}

# Runs one case in its own folder (whose name may hold blanks); sets CASE, CUR, STAGED, BAK, WORK, MARKER.
setup_case() {
  CASE="$ROOT/$1"
  mkdir -p "$CASE/apps"
  CUR="$CASE/apps/Corvane.app"
  STAGED="$CASE/apps/.Corvane-update-1.app"
  BAK="$CASE/apps/.Corvane-old-1.app"
  WORK="$CASE/swap work"
  MARKER="$CASE/marker"
  mkdir -p "$WORK"
  make_bundle "$CUR" old "$MARKER"
  make_bundle "$STAGED" new "$MARKER"
}

# Waits up to 5 s for the marker to say something.
wait_marker() {
  wait_until 5 test -s "$MARKER" || true
}

dead_pid() {
  /bin/true &
  local pid=$!
  wait "$pid"
  echo "$pid"
}

# 1. The old process has exited: swap, start the new bundle, remove the folder.
setup_case "exited"
code=0
/bin/sh "$SCRIPT" "$(dead_pid)" "$CUR" "$STAGED" "$BAK" "$WORK" 5 || code=$?
wait_marker
check "swap: exit 0" [ "$code" -eq 0 ]
check "swap: new bundle in place" grep -q new "$CUR/Contents/MacOS/Corvane"
check "swap: new bundle started" grep -qx "new started" "$MARKER"
check "swap: staged copy gone" [ ! -e "$STAGED" ]
check "swap: backup gone" [ ! -e "$BAK" ]
check "swap: folder removed" [ ! -e "$WORK" ]

# 2. The staged copy is missing: the old bundle is back and started again, exit 1.
setup_case "staged missing"
rm -rf -- "$STAGED"
code=0
/bin/sh "$SCRIPT" "$(dead_pid)" "$CUR" "$STAGED" "$BAK" "$WORK" 5 || code=$?
wait_marker
check "missing: exit 1" [ "$code" -eq 1 ]
check "missing: old bundle restored" grep -q old "$CUR/Contents/MacOS/Corvane"
check "missing: old bundle started" grep -qx "old started" "$MARKER"
check "missing: no backup left" [ ! -e "$BAK" ]
check "missing: folder removed" [ ! -e "$WORK" ]

# 3. The old process stays alive: nothing is swapped or started.
setup_case "still running"
sleep 30 &
SLEEPER=$!
code=0
/bin/sh "$SCRIPT" "$SLEEPER" "$CUR" "$STAGED" "$BAK" "$WORK" 3 || code=$?
sleep 0.3
check "alive: exit 1" [ "$code" -eq 1 ]
check "alive: old bundle untouched" grep -q old "$CUR/Contents/MacOS/Corvane"
check "alive: nothing started" [ ! -e "$MARKER" ]
check "alive: staged copy removed" [ ! -e "$STAGED" ]
check "alive: folder removed" [ ! -e "$WORK" ]
kill "$SLEEPER" 2>/dev/null || true
wait "$SLEEPER" 2>/dev/null || true
SLEEPER=""

# 4. An earlier backup of the same process id is replaced, not swapped in.
setup_case "old backup"
make_bundle "$BAK" stale "$MARKER"
code=0
/bin/sh "$SCRIPT" "$(dead_pid)" "$CUR" "$STAGED" "$BAK" "$WORK" 5 || code=$?
wait_marker
check "stale backup: exit 0" [ "$code" -eq 0 ]
check "stale backup: new bundle started" grep -qx "new started" "$MARKER"
check "stale backup: gone" [ ! -e "$BAK" ]

finish
