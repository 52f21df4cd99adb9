#!/usr/bin/env bash
# The built application's own keys and menus, by real X input (xdotool) on
# its own Xvfb display with a temporary HOME: a right-click on the page opens
# no web-engine menu; Ctrl+W closes the window to the tray exactly as the
# close button does (the still-running dialog the first time) and a later
# launch shows it again; Ctrl+Q ends the application through the tray's Quit.
#
# Usage: window_keys_e2e.sh <quillmere-desktop> <x_pixels>
set -euo pipefail

APP=$1
PIXELS=$2
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
start_x_session

use_home home
start_app first
FIRST=$LAST_PID
wait_for_state IsViewable 60 || fail "the window did not appear"
wait_for_line "$WORK/first.err" "front-request observer registered" 30 || fail "the application did not set up"
WINDOW=$(main_window)
xdotool windowfocus --sync "$WINDOW"

# --- no web-engine menu on the page ------------------------------------------
# The engine's menu would be a window of its own over the page; the page's own
# menus are drawn inside it.
read -r x y width height < <(xwininfo -id "$WINDOW" |
  awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } /Height:/ { h = $2 }
       END { print x, y, w, h }')
[ "$("$PIXELS" popups)" -eq 0 ] || fail "a popup was open before any click"
for point in "$((x + width / 2)) $((y + height - 40))" "$((x + width - 60)) $((y + height / 2))" "$((x + 40)) $((y + 40))"; do
  read -r px py <<<"$point"
  xdotool mousemove "$px" "$py" click 3
  sleep 1
  [ "$("$PIXELS" popups)" -eq 0 ] || fail "a right-click at $px,$py opened a menu"
done
pass "right-clicks on the page open no menu"

# --- Ctrl+W: the close button's path -------------------------------------------
xdotool windowfocus --sync "$WINDOW" key ctrl+w
wait_for_state IsUnMapped 10 || fail "Ctrl+W did not hide the window"
kill -0 "$FIRST" 2>/dev/null || fail "Ctrl+W ended the application"
for _ in $(seq 50); do [ "$(dialog_windows)" -ge 1 ] && break; sleep 0.1; done
[ "$(dialog_windows)" -ge 1 ] || fail "the first Ctrl+W did not show the still-running dialog"
grep -q '"close_to_tray_hint_shown": true' "$DATA/residency-state.json" || fail "Ctrl+W did not record the close hint"
pass "Ctrl+W hid the window to the tray and explained itself once"

run_second second
wait_for_state IsViewable 10 || fail "a later launch did not show the window again"
pass "a later launch shows the window again"

# --- Ctrl+Q: the tray's Quit ------------------------------------------------
# Quit clears the notification presence marker and ends with 0.
touch "$HOME/.quillmere-desktop-present"
xdotool windowfocus --sync "$WINDOW" key ctrl+q
status=0
for _ in $(seq 100); do kill -0 "$FIRST" 2>/dev/null || break; sleep 0.1; done
kill -0 "$FIRST" 2>/dev/null && fail "Ctrl+Q did not end the application"
wait "$FIRST" || status=$?
[ "$status" -eq 0 ] || fail "Ctrl+Q ended the application with $status"
[ ! -e "$HOME/.quillmere-desktop-present" ] || fail "Ctrl+Q left the presence marker"
pass "Ctrl+Q quit with 0 and cleared the presence marker"

echo "all window key checks passed"
