#!/bin/sh
# Puts a verified Corvane update in place once the old process has exited, then starts Corvane again.
# Arguments: old pid, running bundle, staged bundle, backup path, this script's private folder
# (removed on exit), and optionally the number of 0.1 s waits for the old process (default 100).
# It never stops half-way: every step is checked, and on any failure the old bundle is put back and
# started again.
set -u

OLD_PID="$1"
CUR="$2"
STAGED="$3"
BAK="$4"
WORK="$5"
ROUNDS="${6:-100}"
EXE="Contents/MacOS/Corvane"

exec </dev/null >/dev/null 2>&1
trap '/bin/rm -rf -- "$WORK"' EXIT

relaunch() {
  /usr/bin/setsid -f "$1/$EXE" </dev/null >/dev/null 2>&1 || true
}

give_up() {
  /bin/rm -rf -- "$STAGED" || true
  exit 1
}

i=0
while kill -0 "$OLD_PID" 2>/dev/null && [ "$i" -lt "$ROUNDS" ]; do
  /bin/sleep 0.1
  i=$((i + 1))
done
# Never replace the program under a process that is still running it.
if kill -0 "$OLD_PID" 2>/dev/null; then
  give_up
fi

/bin/rm -rf -- "$BAK" || true
if ! /bin/mv -T -- "$CUR" "$BAK"; then
  relaunch "$CUR"
  give_up
fi
if ! /bin/mv -T -- "$STAGED" "$CUR"; then
  /bin/rm -rf -- "$CUR" || true
  /bin/mv -T -- "$BAK" "$CUR" || true
  relaunch "$CUR"
  give_up
fi
/bin/rm -rf -- "$BAK" || true
relaunch "$CUR"
exit 0
