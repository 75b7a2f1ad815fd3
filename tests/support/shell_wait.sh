# Sourced by the scripts that wait on programs they started: the e2e tests,
# the package test, the soak. The window functions need xdotool.

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local tries=$(($1 * 10))
  shift
  while [ $tries -gt 0 ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

# The id of the visible window titled Crumbleton of process $1, or nothing.
visible_window() {
  xdotool search --all --onlyvisible --pid "$1" --name '^Crumbleton$' 2>/dev/null | head -1 || true
}

window_shown() { [ -n "$(visible_window "$1")" ]; }

# Waits up to $2 seconds for process $1 to show that window and prints its
# id; fails when it did not.
wait_for_window() { wait_for "$2" window_shown "$1" && visible_window "$1"; }
