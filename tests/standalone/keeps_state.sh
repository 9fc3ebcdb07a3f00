#!/bin/sh
# The standalone ORX640 keeps what the user did, on a virtual X display, with a home of the test's
# own (so ~/.config/ORX640.settings is the test's). The change is a voice chosen with the mouse on
# the editor's voice buttons; the probe (standalone_probe) finds and clicks the window and reads
# the voice back from the plug-in state in the settings file.
#
#   autosave       the voice is in the settings file a few seconds after the click, while the app
#                  runs; nothing is written while it rests; kill -9 then (a power cut) leaves it
#                  there, in a whole file
#   TERM|HUP|INT   the app, sent the signal right after the click (before the few seconds are
#                  up), quits with status 0 and the voice is in the settings file; started again
#                  and sent the signal once more, with no change, it has kept that voice
#
# usage: keeps_state.sh <path to the Standalone/ORX640 executable> <standalone_probe> <case>
set -u

app="${1:?path to the standalone ORX640}"
probe="${2:?path to standalone_probe}"
case="${3:?autosave, TERM, HUP or INT}"

if [ -z "${ORX_KEEPS_STATE_HOME:-}" ]; then
    [ -x "$app" ] || { echo "not an executable: $app" >&2; exit 1; }
    [ -x "$probe" ] || { echo "not an executable: $probe" >&2; exit 1; }
    command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed" >&2; exit 1; }
    home="$(mktemp -d)"
    trap 'rm -rf "$home"' EXIT
    HOME="$home" ORX_KEEPS_STATE_HOME="$home" xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$@"
    exit $?
fi

settings="$HOME/.config/ORX640.settings"
log="$HOME/app.log"
pid=""

fail() {
    echo "$case: $*" >&2
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
    echo "--- the app's output:" >&2
    grep -v "^ALSA\|^Cannot connect\|^jack server\|^JackShm" "$log" >&2
    exit 1
}

start_app() {
    "$app" >>"$log" 2>&1 &
    pid=$!
    "$probe" window 10 >/dev/null || fail "no ORX640 window within 10 s of starting it"
    # The editor's first paint and the audio setup have run by now.
    sleep 0.5
}

# Sends the signal and waits up to 10 s for the app to quit; its exit status must be 0.
stop_app() {
    kill -"$1" "$pid"
    waited=0
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 100 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    kill -0 "$pid" 2>/dev/null && fail "still running 10 s after SIG$1"
    wait "$pid"
    status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "quit with status $status on SIG$1"
}

# The voice buttons: the first at (54, 270) in the editor, 100 x 30, one every 108 units
# (source/editor/ORXEditor.cpp). Voices 0 to 3; the default voice is 3.
click_voice() {
    "$probe" click $((54 + 108 * $1 + 50)) 285 || fail "could not click voice button $1"
}

saved_voice() {
    "$probe" value "$settings" voice 2>&1
}

checksum() {
    if [ -e "$settings" ]; then cksum <"$settings"; else echo missing; fi
}

case "$case" in
autosave)
    start_app
    click_voice 1
    waited=0
    while [ "$(saved_voice)" != 1 ] && [ "$waited" -lt 80 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    [ "$(saved_voice)" = 1 ] || fail "the voice chosen was not saved within 8 s (settings: $(saved_voice))"
    echo "the voice chosen was in the settings file within $((waited / 10)).$((waited % 10)) s"

    # At rest nothing is written.
    before="$(checksum) $(stat -c %y "$settings")"
    sleep 3
    [ "$(checksum) $(stat -c %y "$settings")" = "$before" ] || fail "the settings file was written at rest"

    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    pid=""
    [ "$(saved_voice)" = 1 ] || fail "after kill -9 the settings file reads: $(saved_voice)"
    echo "kill -9 left the voice chosen in a whole settings file"
    ;;
TERM | HUP | INT)
    start_app
    # The change is made just before the signal, so that the signal, not the autosave, saves it.
    # Should the settings file change under the click all the same (a stalled machine), another
    # voice is chosen.
    chosen=""
    for voice in 1 0 2; do
        before="$(checksum)"
        click_voice "$voice"
        sleep 0.3
        if [ "$(checksum)" = "$before" ]; then
            chosen="$voice"
            break
        fi
    done
    [ -n "$chosen" ] || fail "the settings file changed within 0.3 s of each click: the autosave is not a few seconds behind"
    stop_app "$case"
    [ "$(saved_voice)" = "$chosen" ] || fail "voice $chosen chosen before SIG$case; the settings file holds: $(saved_voice)"

    start_app
    stop_app "$case"
    [ "$(saved_voice)" = "$chosen" ] || fail "started again and sent SIG$case, the app saved: $(saved_voice), not voice $chosen"
    echo "SIG$case: the voice chosen just before it was saved, and restored on the next start"
    ;;
*)
    echo "unknown case: $case" >&2
    exit 64
    ;;
esac
