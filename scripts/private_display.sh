# Sourced by every script that needs an X display of its own for Wine's windows (scripts/test, .ci/run,
# tests/walkthrough, bench/run, the GUI tests' runner).
#
#   start_private_display   starts an Xvfb on a display number the server itself finds free (-displayfd), waits
#                           until it accepts clients, exports DISPLAY and sets private_display_pid. Returns 1 (and
#                           says why) when Xvfb cannot start.
#   stop_private_display    ends that Xvfb, if one was started here.
#
# The caller stops the display when it ends, usually from its EXIT trap.

private_display_pid=

start_private_display() {
  local number_file
  number_file=$(mktemp "${TMPDIR:-/tmp}/torvix-display.XXXXXX")
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 </dev/null &
  private_display_pid=$!
  # Xvfb writes the number, then a newline, once it is listening.
  local tries=0
  while ! grep -q . "$number_file" 2>/dev/null || [ "$(tail -c 1 "$number_file" | od -An -c | tr -d ' ')" != '\n' ]; do
    if ! kill -0 "$private_display_pid" 2>/dev/null || [ "$tries" -ge 200 ]; then
      echo "private_display: Xvfb did not start" >&2
      kill "$private_display_pid" 2>/dev/null || true
      private_display_pid=
      rm -f "$number_file"
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.05
  done
  export DISPLAY=":$(head -n 1 "$number_file")"
  rm -f "$number_file"
}

stop_private_display() {
  if [ -n "$private_display_pid" ]; then
    kill "$private_display_pid" 2>/dev/null || true
    wait "$private_display_pid" 2>/dev/null || true
    private_display_pid=
  fi
}
