# The pass/fail tally the tool's test scripts share (sourced, not run):
#   pass                        counts a passed check
#   fail DESCRIPTION            counts a failed one and names it
#   check DESCRIPTION COMMAND...  the command must succeed
#   finish                      prints "N passed, M failed"; the script's status is 0 only when nothing failed
passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAILED: $*"; }
check() {
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
