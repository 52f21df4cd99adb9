# Shared by the window scripts (sourced, not run): a private Xvfb display, a
# temporary HOME per instance, the application started and found on the
# display. The sourcing script sets APP and calls start_x_session first.

WORK=$(mktemp -d /tmp/quillmere-e2e-XXXXXX)
STARTED=()
XVFB_PID=

cleanup() {
  local status=$? pid
  # Only a child of ours still running: the pid of one that ended may name
  # another test's process by now.
  for pid in "${STARTED[@]}"; do
    [ "$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')" = "$$" ] && kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${STARTED[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  # The daemons the application started from the temporary HOMEs outlive it
  # by design; they are ours to end. One look over /proc: a readlink per
  # process took most of a minute on a busy machine.
  for pid in $(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$WORK/*" -printf '%h\n' 2>/dev/null); do
    kill -TERM "${pid#/proc/}" 2>/dev/null || true
  done
  if [ -n "$XVFB_PID" ]; then
    kill -TERM "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  # The web engine's processes may still be leaving files behind for a moment.
  rm -rf "$WORK" 2>/dev/null || { sleep 1; rm -rf "$WORK" 2>/dev/null || true; }
  exit "$status"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$WORK"/*.err; do
    [ -f "$log" ] && { echo "--- $log" >&2; grep -v -e '^Failed to create .*shader cache' "$log" >&2 || true; }
  done
  exit 1
}
pass() { echo "ok: $*"; }

# A display of our own (Xvfb picks a free number and tells us on fd 3), and
# nothing of the real session: no HOME, no session bus, no accessibility bus.
start_x_session() {
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 3>"$WORK/display" &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$WORK/display" ] && break
    sleep 0.1
  done
  [ -s "$WORK/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$WORK/display")"
  unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR WAYLAND_DISPLAY
  unset QUILLMERE_HOST_KIND QUILLMERE_SESSION_ID CLAUDECODE CLAUDE_CODE_SESSION_ID CODEX_SESSION_ID CODEX_THREAD_ID
  export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillmere-test-bus
  export NO_AT_BRIDGE=1
}

use_home() {
  export HOME="$WORK/$1"
  export QUILLMERE_TEST_ACCOUNT_HOME="$HOME"
  mkdir -p "$HOME"
  DATA="$HOME/.local/share/app.quillmere.desktop"
}

# The main window: named "Quillmere", class app.quillmere.desktop, and sized
# (GTK's hidden leader window shares name and class but stays 10x10).
main_window() {
  xwininfo -root -tree 2>/dev/null |
    awk '/"Quillmere": \("app\.quillmere\.desktop"/ { split($0, parts, ")  "); split(parts[2], geometry, "+");
         split(geometry[1], size, "x"); if (size[1] + 0 > 100) { print $1; exit } }'
}

map_state() {
  local id
  id=$(main_window)
  [ -n "$id" ] || { echo none; return; }
  xwininfo -id "$id" | awk '/Map State:/ { print $3 }'
}

wait_for_state() { # <IsViewable|IsUnMapped> <seconds>
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ]; do
    [ "$(map_state)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

dialog_windows() {
  xwininfo -root -tree 2>/dev/null | grep -c '"Quillmere is still running"' || true
}

wait_for_line() { # <file> <fixed text> <seconds> [count]
  local deadline=$((SECONDS + $3)) want=${4:-1}
  while [ $SECONDS -lt $deadline ]; do
    [ "$(grep -cF -- "$2" "$1" 2>/dev/null || true)" -ge "$want" ] && return 0
    sleep 0.1
  done
  return 1
}

start_app() { # <name> [args...]; the pid lands in LAST_PID
  local name=$1
  shift
  "$APP" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  LAST_PID=$!
  STARTED+=("$LAST_PID")
}

run_second() { # <name> [args...]: a later launch must end by itself with 0
  local name=$1 status=0
  shift
  timeout 20 "$APP" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" || status=$?
  [ "$status" -eq 0 ] || fail "$name exited with $status"
}
