#!/bin/sh
# CPU share of the standalone ORX640 on a virtual X display with no audio device, so no signal
# and no processing: what the open editor costs at rest. Prints the share of one core used by
# the process over the measured seconds, from its user and system times in /proc.
#
# usage: standalone_cpu.sh <path to the Standalone/ORX640 executable> [seconds]
set -u

app="${1:?path to the standalone ORX640}"
seconds="${2:-20}"
[ -x "$app" ] || { echo "not an executable: $app" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed" >&2; exit 1; }

# A throw-away home, so the app's settings file does not land in the user's.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

HOME="$home" xvfb-run -a -s "-screen 0 1920x1200x24" sh -c '
    app="$1"; seconds="$2"
    "$app" &
    pid=$!
    # Fields 14 and 15 of /proc/PID/stat: user and system time in clock ticks.
    ticks() { awk "{ print \$14 + \$15 }" "/proc/$pid/stat"; }
    sleep 3 # past start-up and the first paint
    start=$(ticks)
    sleep "$seconds"
    end=$(ticks)
    hz=$(getconf CLK_TCK)
    kill -INT "$pid"
    wait "$pid"
    awk -v t=$((end - start)) -v hz="$hz" -v s="$seconds" \
        "BEGIN { printf \"standalone at rest: %.1f %% of one core over %d s\\n\", 100 * t / hz / s, s }"
' cpu "$app" "$seconds"
