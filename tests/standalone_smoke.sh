#!/bin/sh
# The standalone ORX640 on a virtual X display: it starts, opens its window with the editor,
# is still running after a few seconds, and quits cleanly (exit status 0) when interrupted the
# way a terminal user would stop it.
#
# usage: standalone_smoke.sh <path to the Standalone/ORX640 executable> [seconds]
set -u

app="${1:?path to the standalone ORX640}"
seconds="${2:-3}"
[ -x "$app" ] || { echo "not an executable: $app" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed" >&2; exit 1; }

# A throw-away home, so the app's settings file does not land in the user's.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

HOME="$home" xvfb-run -a -s "-screen 0 1920x1200x24" sh -c '
    app="$1"; seconds="$2"
    "$app" &
    pid=$!
    sleep "$seconds"
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        echo "ORX640 stopped by itself within ${seconds} s (status $?)" >&2
        exit 1
    fi
    # Its main window, titled ORX640, holds the editor (1100 x 660 and the window frame).
    if command -v xwininfo >/dev/null; then
        if ! xwininfo -root -tree | grep -q "\"ORX640\": (\"ORX640\""; then
            echo "no ORX640 window on the display" >&2
            kill -KILL "$pid"
            exit 1
        fi
    fi
    # The app quits through its message loop on an interrupt; give it 10 s to close.
    kill -INT "$pid"
    waited=0
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 100 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "ORX640 did not quit within 10 s of an interrupt" >&2
        kill -KILL "$pid"
        exit 1
    fi
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || { echo "ORX640 quit with status $status" >&2; exit 1; }
    echo "ORX640 ran ${seconds} s on a virtual display and quit cleanly"
' smoke "$app" "$seconds"
