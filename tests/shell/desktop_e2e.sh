#!/usr/bin/env bash
# The built application under its own Xvfb display and its own temporary
# HOME: the window, --hidden, the single instance and its front request, the
# scrub of inherited AI-session variables, closing to the tray.
#
# Usage: desktop_e2e.sh <quillmere-desktop> <x_close_window>
set -euo pipefail

APP=$1
CLOSE_WINDOW=$2
WORK=$(mktemp -d /tmp/quillmere-e2e-XXXXXX)
STARTED=()
XVFB_PID=

cleanup() {
  local status=$? pid
  for pid in "${STARTED[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${STARTED[@]}"; do
    wait "$pid" 2>/dev/null || true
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

# A display of our own: Xvfb picks a free number and tells us on fd 3.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 3>"$WORK/display" &
XVFB_PID=$!
for _ in $(seq 100); do
  [ -s "$WORK/display" ] && break
  sleep 0.1
done
[ -s "$WORK/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$WORK/display")"

# Nothing of the real session: no HOME, no session bus, no accessibility bus.
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR WAYLAND_DISPLAY
unset QUILLMERE_HOST_KIND QUILLMERE_SESSION_ID CLAUDECODE CLAUDE_CODE_SESSION_ID CODEX_SESSION_ID CODEX_THREAD_ID
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillmere-test-bus
export NO_AT_BRIDGE=1

use_home() {
  export HOME="$WORK/$1"
  export QUILLMERE_TEST_ACCOUNT_HOME="$HOME"
  mkdir -p "$HOME"
  DATA="$HOME/.local/share/app.quillmere.desktop"
}

# The main window: named "Quillmere", class quillmere-desktop, and sized
# (GTK's hidden leader window shares name and class but stays 10x10).
main_window() {
  xwininfo -root -tree 2>/dev/null |
    awk '/"Quillmere": \("quillmere-desktop"/ { split($0, parts, ")  "); split(parts[2], geometry, "+");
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

stop_app() { # <pid> <name>: SIGTERM is the session's exit request; it must end with 0
  local status=0
  kill -TERM "$1"
  wait "$1" || status=$?
  [ "$status" -eq 0 ] || fail "$2 ended with $status after an exit request"
}

# --- first instance, launched from an AI coding session ---------------------
use_home home-a
CLAUDECODE= CODEX_THREAD_ID=x start_app first
FIRST=$LAST_PID
wait_for_state IsViewable 30 || fail "the window titled Quillmere did not appear"
pass "window titled Quillmere shown"

wait_for_line "$WORK/first.err" "[desktop] startup: launched with AI session markers; cleared 2 (CLAUDECODE, CODEX_THREAD_ID)" 10 ||
  fail "no startup trace of the scrubbed variables"
pass "scrubbed variables reported"

# The web content processes are children the application started.
children=0
for stat in /proc/[0-9]*/stat; do
  pid=${stat#/proc/}; pid=${pid%/stat}
  ppid=$(awk '{ sub(/^.*\) /, ""); print $2 }' "$stat" 2>/dev/null || true)
  [ "$ppid" = "$FIRST" ] || continue
  children=$((children + 1))
  if tr '\0' '\n' <"/proc/$pid/environ" | grep -qE '^(CLAUDECODE|CODEX_THREAD_ID)='; then
    fail "child $pid inherited an AI session variable"
  fi
done
[ "$children" -gt 0 ] || fail "found no child process to check"
pass "$children child process(es) see neither variable"

wait_for_line "$WORK/first.err" "front-request observer registered" 10 || fail "front-request observer not registered"

# --- a later launch brings the first forward ---------------------------------
run_second second
wait_for_line "$WORK/first.err" "[desktop] residency: front request received" 10 || fail "front request not received"
grep -q "observer registered" "$WORK/second.err" && fail "the second launch built an application"
pass "second launch exited 0 and the first received the front request"

run_second second-hidden --hidden
sleep 1
[ "$(grep -c 'front request received' "$WORK/first.err")" -eq 1 ] || fail "a hidden second launch sent a front request"
[ -s "$WORK/second-hidden.err" ] && fail "a hidden second launch printed something"
pass "hidden second launch exited 0 silently"

# --- closing hides to the tray, explaining itself once -----------------------
"$CLOSE_WINDOW" "$(main_window)"
wait_for_state IsUnMapped 10 || fail "closing did not hide the window"
for _ in $(seq 50); do [ "$(dialog_windows)" -ge 1 ] && break; sleep 0.1; done
[ "$(dialog_windows)" -ge 1 ] || fail "the still-running dialog was not shown"
grep -q '"close_to_tray_hint_shown": true' "$DATA/residency-state.json" || fail "close hint not recorded"
pass "first close hid the window, showed the dialog and recorded the hint"

dialog=$(xwininfo -root -tree | awk '/"Quillmere is still running"/ { print $1; exit }')
"$CLOSE_WINDOW" "$dialog"
for _ in $(seq 50); do [ "$(dialog_windows)" -eq 0 ] && break; sleep 0.1; done

run_second third
wait_for_state IsViewable 10 || fail "a front request did not show the hidden window"
"$CLOSE_WINDOW" "$(main_window)"
wait_for_state IsUnMapped 10 || fail "the second close did not hide the window"
sleep 1.5
[ "$(dialog_windows)" -eq 0 ] || fail "the second close showed the dialog again"
pass "second close hid the window without a dialog"

# Our own traces only; the web engine's processes share the stream.
before=$(grep -c '^\[desktop\]' "$WORK/first.err" || true)
stop_app "$FIRST" first
after=$(grep -c '^\[desktop\]' "$WORK/first.err" || true)
[ "$before" -eq "$after" ] || fail "the exit clean-up reported something: $(grep '^\[desktop\]' "$WORK/first.err" | tail -n +$((before + 1)))"
pass "exit request ended the application with 0, clean-up silent"

# --- launched hidden, as the login item starts it -----------------------------
use_home home-b
start_app hidden --hidden
HIDDEN=$LAST_PID
wait_for_line "$WORK/hidden.err" "front-request observer registered" 30 || fail "hidden instance did not set up"
sleep 1
[ "$(map_state)" != IsViewable ] || fail "--hidden showed the window"
pass "--hidden keeps the window hidden"
run_second hidden-front
wait_for_state IsViewable 10 || fail "a later launch did not show the hidden instance's window"
pass "a later launch shows the window of a hidden instance"
stop_app "$HIDDEN" hidden

# --- only the whole argument counts -------------------------------------------
use_home home-c
start_app not-hidden --hidden=yes
NOT_HIDDEN=$LAST_PID
wait_for_state IsViewable 30 || fail "--hidden=yes kept the window hidden"
pass "--hidden=yes is not hidden"
stop_app "$NOT_HIDDEN" not-hidden

echo "all desktop end-to-end checks passed"
