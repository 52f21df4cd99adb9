#!/usr/bin/env bash
# The built application's native confirmation server, end to end: its own
# Xvfb display and temporary HOMEs, the stand-in as the daemon executable.
# The stand-in asks for a code the way a daemon does; the real GTK window
# comes up and closing it cancels the request.
#
# Usage: confirmation_e2e.sh <quillmere-desktop> <quillmere-agentd> <x_close_window>
set -euo pipefail

APP=$1
AGENTD=$2
CLOSE_WINDOW=$3
source "$(dirname "${BASH_SOURCE[0]}")/../shell/x_session.sh"
start_x_session
export QUILLMERE_DESKTOP_AGENTD_BIN=$AGENTD

mode_of() { stat -c %a "$1"; }

wait_for_socket() { # <path> <seconds>
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ]; do
    [ -S "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# Serves o1 ("Ada") from the stand-in in $HOME/.quillmere, registered there.
serve_orvik() {
  BOT="$HOME/.quillmere/bots/o1"
  mkdir -p "$BOT/logs"
  echo test-token >"$BOT/ipc-token"
  (cd "$BOT" && QUILLMERE_DATA_DIR="$BOT" QUILLMERE_ORVIK_ID=o1 QUILLMERE_IPC_TRANSPORT=uds \
    QUILLMERE_IPC_ADDR="$BOT/agentd.sock" QUILLMERE_STANDIN_DIR="$HOME/standin" \
    exec "$AGENTD" serve --log-file "$BOT/logs/agentd.log") >"$WORK/agentd.err" 2>&1 &
  STARTED+=("$!")
  printf '{"schema_version":2,"orviks":[{"orvik_id":"o1","display_name":"Ada","data_dir":"%s","ipc_transport":"uds","ipc_endpoint":"%s"}]}' \
    "$BOT" "$BOT/agentd.sock" >"$HOME/.quillmere/orviks.json"
  wait_for_socket "$BOT/agentd.sock" 20 || fail "the stand-in did not listen"
  wait_for_socket "$BOT/runtime/native-notification.sock" 20 || fail "the stand-in's handoff socket is missing"
}

# Has the stand-in ask the desktop; its answer lands in $1.
ask() { # <out> <body>
  curl -s --max-time 30 --unix-socket "$BOT/agentd.sock" -H "Authorization: Bearer test-token" \
    -H "Content-Type: application/json" -X POST -d "$2" http://127.0.0.1/__standin/native-confirmation >"$1"
}

# A client that is not the daemon: its connection is taken, and the desktop
# closes it without a byte. (curl is no judge here: when the close comes
# before curl first looks at its new connection, curl calls it "couldn't
# connect", status 7, like a refusal.) True when a connection was taken and
# closed unanswered; the reason otherwise on standard error. With a number of
# seconds, tries again until that happens or they have passed, in one
# process: a python started per try cost seconds each on a busy machine.
closed_silently() { # <socket> [seconds]
  python3 - "$1" "${2:-0}" <<'PY'
import socket, sys, time
def check(path):
    client = socket.socket(socket.AF_UNIX)
    client.settimeout(10)
    try:
        client.connect(path)
    except OSError as error:
        return f"connect: {error}"
    try:
        client.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
        got = client.recv(1)
    except (BrokenPipeError, ConnectionResetError):
        got = b""
    except socket.timeout:
        return "not closed within 10 s"
    finally:
        client.close()
    return "bytes were sent" if got else None
deadline = time.monotonic() + float(sys.argv[2])
while True:
    why = check(sys.argv[1])
    if why is None:
        sys.exit(0)
    if time.monotonic() >= deadline:
        sys.exit(why)
    time.sleep(0.2)
PY
}

expect_silent_close() { # <socket>
  closed_silently "$1" 2>"$WORK/silent.why" || fail "a client that is not the daemon on $1: $(cat "$WORK/silent.why")"
}

# Shown windows titled Quillmere other than the main one (hidden here).
confirmation_window() {
  xwininfo -root -tree 2>/dev/null | awk '/"Quillmere": \(/ { print $1 }' | while read -r id; do
    if xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then echo "$id"; break; fi
  done
}

# --- a fresh home: the folder, the socket, a stale socket replaced -----------
use_home home-a
mkdir -p "$HOME/.quillmere/runtime"
chmod 700 "$HOME/.quillmere/runtime"
SOCK="$HOME/.quillmere/runtime/native-confirmation.sock"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$SOCK"
[ -S "$SOCK" ] || fail "could not leave a stale socket"
serve_orvik
start_app desktop --hidden
DESKTOP=$LAST_PID
# Served once the desktop listens there (a stale socket refuses connections;
# its inode may well be reused, so only an answer tells).
served() { closed_silently "$1" 30 2>/dev/null; }
served "$SOCK" || fail "the leftover socket was not replaced"
[ "$(mode_of "$HOME/.quillmere/runtime")" = 700 ] || fail "runtime folder is $(mode_of "$HOME/.quillmere/runtime")"
[ "$(mode_of "$SOCK")" = 600 ] || fail "socket is $(mode_of "$SOCK")"
pass "~/.quillmere/runtime 0700, the socket 0600, the leftover socket replaced"

expect_silent_close "$SOCK"
pass "a same-user client that is not the daemon is closed without a byte"

# --- the stand-in asks; the real window comes up; closing it cancels ---------
ask "$WORK/ask.json" '{"request":{"request_id":"r1","operation":"purge","code":"QM-7K3M9P"},"then":"wait","wait_ms":20000}' &
ASK=$!
window=
for _ in $(seq 150); do
  window=$(confirmation_window)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no confirmation window came up"
geometry=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
pass "the confirmation window is on screen ($geometry)"
"$CLOSE_WINDOW" "$window"
wait "$ASK" || fail "the stand-in's request failed"
want='{"lines":["{\"status\":\"ready\"}","{\"status\":\"presented\",\"request_id\":\"r1\"}","{\"status\":\"cancelled\",\"request_id\":\"r1\"}"]'
case "$(cat "$WORK/ask.json")" in
  "$want"*) ;;
  *) fail "the stand-in read $(cat "$WORK/ask.json")" ;;
esac
for _ in $(seq 50); do [ -z "$(confirmation_window)" ] && break; sleep 0.1; done
[ -z "$(confirmation_window)" ] || fail "the window stayed after the cancel"
pass "closing the window: ready, presented, cancelled, and the window is gone"

kill -TERM "$DESKTOP"
wait "$DESKTOP" || true
[ ! -e "$SOCK" ] || fail "the socket stayed after exit"
pass "exit removes the socket"

# --- a home whose socket path would pass 103 bytes ---------------------------
# (no ~/.quillmere yet: a fresh account still gets its server)
use_home "home-b-$(printf 'x%.0s' $(seq 60))"
hash=$(printf '%s' "$HOME/.quillmere" | sha256sum | cut -c1-64)
LONG="/tmp/quillmere-n-$(id -u)/c-$hash.sock"
[ ${#HOME} -gt 59 ] || fail "the home is too short for the test"
start_app desktop-long --hidden
served "$LONG" || fail "nobody serves $LONG"
[ "$(mode_of "$LONG")" = 600 ] || fail "socket is $(mode_of "$LONG")"
[ "$(mode_of "$(dirname "$LONG")")" = 700 ] || fail "its folder is $(mode_of "$(dirname "$LONG")")"
[ ! -e "$HOME/.quillmere/runtime/native-confirmation.sock" ] || fail "a socket stands at the long path"
expect_silent_close "$LONG"
kill -TERM "$LAST_PID"
wait "$LAST_PID" || true
[ ! -e "$LONG" ] || fail "the /tmp socket stayed after exit"
pass "a long home listens on $LONG in a 0700 folder"
