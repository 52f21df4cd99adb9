#!/usr/bin/env bash
# The built application under its own Xvfb display and its own temporary
# HOME: the window, --hidden, the single instance and its front request, the
# scrub of inherited AI-session variables, closing to the tray.
#
# Usage: desktop_e2e.sh <quillmere-desktop> <x_close_window>
set -euo pipefail

APP=$1
CLOSE_WINDOW=$2
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
start_x_session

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

# The web content processes are children the application started (found in
# one look: an awk per process took long on a busy machine).
children=0
for pid in $(ps -o pid= --ppid "$FIRST"); do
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

# Our own traces only; the web engine's processes share the stream. The
# keepalive's launch pass runs 3 s after the first painted snapshot, which a
# quick run reaches only now: its report belongs to the start, not the exit.
for _ in $(seq 200); do grep -q '^\[desktop\] keepalive: launch pass: ' "$WORK/first.err" && break; sleep 0.1; done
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

# --- a data folder that cannot be made costs only the single instance -------
use_home home-d
mkdir -p "$HOME/.local"
echo "not a folder" >"$HOME/.local/share"
start_app no-data-folder
NO_DATA=$LAST_PID
wait_for_state IsViewable 30 || fail "the window did not come up without a data folder"
grep -q "cannot use its data folder" "$WORK/no-data-folder.err" || fail "the missing data folder was not said"
pass "a data folder that cannot be made still starts the window"
stop_app "$NO_DATA" no-data-folder

echo "all desktop end-to-end checks passed"
