#!/usr/bin/env bash
# Launch to first content of the desktop application, and its web process's
# memory, against the floor: a minimal GTK 3 + WebKitGTK window loading one
# HTML string. Run by hand:
#
#   bench/launch_paint.sh [-n pairs] <x_first_paint> <quillmere-desktop> [<quillmere-desktop> ...]
#
# e.g. bench/launch_paint.sh build/bin/tests/x_first_paint build/bin/quillmere-desktop
# Several applications (say an older build beside the current one) are
# measured in the same rounds. Each round launches the floor and every
# application, one at a time, in an order that turns round by round
# (interleaved, so a machine growing busier weighs on all alike), on one
# private Xvfb display without a window manager. Each application is launched
# twice in a row on one fresh HOME: the first launch ("appN") finds nothing,
# the second ("appN+") finds what the first left, its daemons still serving.
# Printed: per launch the milestones and the memory, then their medians and
# the ratios to the floor.
#
# Milestones, in seconds after the launch:
#   setup   the application's setup hook ran ("front-request observer
#           registered" on its standard error): process start, GTK and the
#           web view built, the event loop running;
#   window  the main window is viewable (seen by x_first_paint);
#   web     the web content process started (its start time in /proc);
#   asked   the page asked for its first projection snapshot (the keepalive's
#           "launch pass released" line): the page's modules are loaded and run;
#   paint   the window shows more than one colour (x_first_paint).
# Memory, in MiB, of the web content process 2 s after the paint (its
# proportional set size, so pages shared with other processes count once;
# the resident size follows in the detail lines).
set -euo pipefail

pairs=9
if [ "${1:-}" = "-n" ]; then
  pairs=$2
  shift 2
fi
[ $# -ge 2 ] || { sed -n 2,6p "$0" >&2; exit 2; }
PAINT=$(realpath "$1")
shift
APPS=()
for app in "$@"; do APPS+=("$(realpath "$app")"); done

WORK=$(mktemp -d /tmp/quillmere-launch-paint-XXXXXX)
XVFB_PID=
trap '[ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"' EXIT

# The floor: one window named and classed like ours (so x_first_paint finds
# it), the application's configured size, one HTML string.
cat >"$WORK/floor.c" <<'EOF'
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* kPage = "<!DOCTYPE html><html><body style=\"font-family: system-ui; margin: 32px\">"
                           "<h1>Quillmere</h1><p>One HTML string in a web view.</p></body></html>";

int main(int argc, char** argv)
{
    g_set_prgname("app.quillmere.desktop");
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Quillmere");
    gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
EOF
# shellcheck disable=SC2046
cc -O2 -o "$WORK/floor" "$WORK/floor.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 3>"$WORK/display" &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$WORK/display")"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR WAYLAND_DISPLAY
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quillmere-bench-bus NO_AT_BRIDGE=1
# Nothing leaves the machine: the release record is asked of a closed port.
export QUILLMERE_RELEASE_ORIGIN=https://127.0.0.1:9

TICKS=$(getconf CLK_TCK)
start_ticks() { awk '{ sub(/^.*\) /, ""); print $20 }' "/proc/$1/stat" 2>/dev/null; }

# Each line of standard error with the wall-clock time it arrived.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

line_at() { # <stamped file> <fixed text> <launch time>: seconds after launch, or -
  awk -v start="$3" -v text="$2" 'index($0, text) { printf "%.3f", $1 - start; found = 1; exit }
    END { if (!found) print "-" }' "$1"
}

# The application starts the orviks' daemons from the HOME it was given, and
# they outlive it by design: end them, so no launch pays for the last one's.
end_daemons_of() { # <home>
  local exe pid
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in
      "$1"/*) pid=${exe#/proc/}; kill -TERM "${pid%/exe}" 2>/dev/null || true ;;
    esac
  done
}

# The memory of a process in MiB: "<pss> <rss>", "- -" when it is gone.
memory_of() { # <pid>
  awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } END { if (r == "") print "- -"; else printf "%.1f %.1f", p / 1024, r / 1024 }' \
    "/proc/$1/smaps_rollup" 2>/dev/null || echo "- -"
}

# One launch: "<setup> <window> <web> <asked> <paint> <pss> <rss>", "-" where
# not seen. With "keep" the application's daemons are left serving and the
# HOME kept, for a second launch on it.
measure() { # <name> <program> <home> [keep]
  local name=$1 program=$2 home=$3 keep=${4:-} launched pid web paint_pid stages web_s memory
  mkdir -p "$home"
  "$PAINT" 90 --stages >"$WORK/$name.paint" &
  paint_pid=$!
  launched=$EPOCHREALTIME
  # The stamping reader takes its file as its whole output, so it holds
  # nothing of ours open while a daemon the application started keeps
  # writing to it.
  # The runtime root follows the account database's home: the test account
  # database of the program's build answers this HOME (an older build that
  # has none reads the variable itself).
  local preload
  preload=$(dirname "$program")/../lib/tests/libquillmere-fake-account-home.so
  [ -f "$preload" ] || preload=
  HOME=$home QUILLMERE_TEST_ACCOUNT_HOME=$home LD_PRELOAD=$preload "$program" >/dev/null 2> >(exec >"$WORK/$name.err"; stamp) &
  pid=$!
  if ! wait "$paint_pid"; then
    echo "- - - - - - -"
    kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
    return
  fi
  read -r mapped painted <"$WORK/$name.paint"
  web_s=-
  web=$(pgrep -P "$pid" -f WebKitWebProcess | head -n1 || true)
  if [ -n "$web" ]; then
    web_s=$(awk -v a="$(start_ticks "$pid")" -v w="$(start_ticks "$web")" -v hz="$TICKS" 'BEGIN { printf "%.2f", (w - a) / hz }')
  fi
  if [ "${QUILLMERE_BENCH_SMOKE:-}" = 1 ]; then
    # A smoke run judges no figure: it waits only for the page's ask, which
    # may come just after the paint (the floor never asks).
    for _ in $(seq 20); do
      [ "$program" = "${CANDIDATES[0]}" ] || grep -q "launch pass released" "$WORK/$name.err" 2>/dev/null && break
      sleep 0.1
    done
  else
    sleep 2 # the lines written around the paint, and the page settled
  fi
  memory="- -"
  [ -n "$web" ] && memory=$(memory_of "$web")
  stages="$(line_at "$WORK/$name.err" "front-request observer registered" "$launched")"
  stages+=" $(awk -v s="$launched" -v m="$mapped" 'BEGIN { printf "%.3f", m - s }')"
  stages+=" $web_s"
  stages+=" $(line_at "$WORK/$name.err" "launch pass released by the first painted snapshot" "$launched")"
  stages+=" $(awk -v s="$launched" -v p="$painted" 'BEGIN { printf "%.3f", p - s }')"
  echo "$stages $memory"
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
  [ -n "$keep" ] && return
  end_daemons_of "$home"
  rm -rf "$home" 2>/dev/null || true
}

# Candidate 0 is the floor; each application is a first launch and, on the
# HOME that launch left, a second.
CANDIDATES=("$WORK/floor")
LABELS=("floor")
for i in "${!APPS[@]}"; do
  CANDIDATES+=("${APPS[$i]}")
  LABELS+=("app$((i + 1))" "app$((i + 1))+")
done
count=${#CANDIDATES[@]}

row() { # <round> <label> <result>
  # shellcheck disable=SC2086
  printf '%-6s %-6s %7s %7s %7s %7s %7s %7s %7s\n' "$1" "$2" $3
}

row round who "setup window web asked paint pss rss"
for round in $(seq 1 "$pairs"); do
  for step in $(seq 0 $((count - 1))); do
    index=$(((step + round) % count))
    if [ "$index" -eq 0 ]; then
      result=$(measure "r$round-floor" "${CANDIDATES[0]}" "$WORK/home-r$round-floor")
      echo "$result" >>"$WORK/results-floor"
      row "$round" floor "$result"
      continue
    fi
    app=$index
    home="$WORK/home-r$round-app$app"
    result=$(measure "r$round-app$app" "${CANDIDATES[$index]}" "$home" keep)
    echo "$result" >>"$WORK/results-app$app"
    row "$round" "app$app" "$result"
    result=$(measure "r$round-app$app+" "${CANDIDATES[$index]}" "$home")
    echo "$result" >>"$WORK/results-app$app+"
    row "$round" "app$app+" "$result"
  done
done

median() { # <file> <column>: the median of the column's numbers
  awk -v c="$2" '$c != "-" { print $c }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
echo "medians over $pairs rounds: seconds after launch, MiB of the web process:"
row "" who "setup window web asked paint pss rss"
for label in "${LABELS[@]}"; do
  medians=""
  for column in 1 2 3 4 5 6 7; do medians+=" $(median "$WORK/results-$label" "$column")"; done
  row "" "$label" "$medians"
done
# Per round: a launch's figure over the floor's figure of the same round.
ratio() { # <label> <column>
  paste -d' ' <(awk -v c="$2" '{ print $c }' "$WORK/results-floor") <(awk -v c="$2" '{ print $c }' "$WORK/results-$1") |
    awk '$1 != "-" && $2 != "-" && $1 > 0 { print $2 / $1 }' >"$WORK/ratios"
  printf 'of the medians %.2f, median of the rounds %.2f' \
    "$(awk -v a="$(median "$WORK/results-$1" "$2")" -v f="$(median "$WORK/results-floor" "$2")" 'BEGIN { print a / f }')" \
    "$(median "$WORK/ratios" 1)"
}
for i in "${!APPS[@]}"; do
  for label in "app$((i + 1))" "app$((i + 1))+"; do
    echo "$label (${APPS[$i]}): paint to the floor's $(ratio "$label" 5); web process memory (pss) $(ratio "$label" 6)"
  done
done
