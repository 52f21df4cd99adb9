#!/usr/bin/env bash
# The built application's tray item as a tray host on the session bus sees it:
# registered with the StatusNotifier watcher, named by the application id and
# described for screen readers. The bus and the host are the test's own.
#
# Usage: tray_host_e2e.sh <quillmere-desktop> <x_tray_host>
set -euo pipefail

APP=$1
HOST=$2
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
start_x_session

dbus-daemon --session --nofork --print-address=3 3>"$WORK/bus" >/dev/null 2>"$WORK/bus.err" &
STARTED+=("$!")
for _ in $(seq 100); do
  [ -s "$WORK/bus" ] && break
  sleep 0.1
done
[ -s "$WORK/bus" ] || fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$WORK/bus")

"$HOST" 60 >"$WORK/host.out" 2>"$WORK/host.err" &
STARTED+=("$!")
wait_for_line "$WORK/host.out" "ready" 10 || fail "the tray host did not take the watcher's name"

use_home home-a
start_app first
wait_for_line "$WORK/host.out" "id=" 60 || fail "no tray item registered with the host"
grep -qx "id=app.quillmere.desktop" "$WORK/host.out" || fail "the tray item's id: $(grep '^id' "$WORK/host.out")"
grep -qx "title=Quillmere" "$WORK/host.out" || fail "the tray item's title: $(grep '^title' "$WORK/host.out")"
grep -qx "description=Quillmere" "$WORK/host.out" || fail "the tray icon's description: $(grep '^description' "$WORK/host.out")"
pass "the tray item registered as app.quillmere.desktop, titled and described"
