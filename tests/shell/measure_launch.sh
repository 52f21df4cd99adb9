#!/usr/bin/env bash
# Measures launch to first paint of the page (median of 5) and the resident
# memory of the desktop process and of its web process after load, under a
# private Xvfb display and a temporary HOME. Not a test: prints numbers.
# Usage: measure_launch.sh <quillmere-desktop> <x_first_paint>
set -euo pipefail
APP=$1
PAINT=$2
WORK=$(mktemp -d /tmp/quillmere-measure-XXXXXX)
XVFB_PID=
trap '[ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"' EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 3>"$WORK/display" &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$WORK/display")"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR WAYLAND_DISPLAY
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillmere-measure-bus NO_AT_BRIDGE=1

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# The runtime root follows the account database's home: the build's test
# account database, preloaded, answers each run's HOME.
export LD_PRELOAD
LD_PRELOAD="$(dirname "$APP")/../lib/tests/libquillmere-fake-account-home.so"
[ -f "$LD_PRELOAD" ] || { echo "missing $LD_PRELOAD" >&2; exit 1; }
times=()
for run in 1 2 3 4 5; do
  export HOME="$WORK/home-$run" QUILLMERE_TEST_ACCOUNT_HOME="$WORK/home-$run"
  mkdir -p "$HOME"
  "$PAINT" 30 >"$WORK/paint-$run" &
  paint_pid=$!
  "$APP" >/dev/null 2>"$WORK/app-$run.err" &
  app_pid=$!
  wait "$paint_pid" || { echo "run $run: no paint" >&2; kill "$app_pid"; wait "$app_pid" || true; continue; }
  times+=("$(cat "$WORK/paint-$run")")
  sleep 3
  web=0
  for stat in /proc/[0-9]*/stat; do
    pid=${stat#/proc/}; pid=${pid%/stat}
    [ "$(awk '{ sub(/^.*\) /, ""); print $2 }' "$stat" 2>/dev/null)" = "$app_pid" ] || continue
    grep -q WebKitWebProcess "/proc/$pid/cmdline" 2>/dev/null && web=$pid
  done
  echo "run $run: first paint $(cat "$WORK/paint-$run") ms; desktop VmRSS $(rss "$app_pid") kB; web process VmRSS $(rss "$web") kB"
  kill "$app_pid"
  wait "$app_pid" || true
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "median first paint: $(echo "$sorted" | sed -n 3p) ms (runs: $(echo $sorted))"
