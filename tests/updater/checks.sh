# shellcheck shell=bash
# Sourced by the updater's shell tests: one "ok"/"FAIL" line per check and the closing count.
passed=0
failures=0

# check NAME COMMAND...: runs the command; its status decides the line.
check() {
  local name="$1"
  shift
  if "$@"; then
    echo "ok $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    failures=$((failures + 1))
  fi
}

# Prints "N passed, N failed" and succeeds only when nothing failed.
finish() {
  echo "$passed passed, $failures failed"
  [ "$failures" -eq 0 ]
}
