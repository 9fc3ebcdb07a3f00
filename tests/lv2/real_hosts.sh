#!/usr/bin/env bash
# ORX640's LV2 bundle in the LV2 hosts people run, each command as a user would type it.
#
#   real_hosts.sh HOST BUNDLE RENDERER
#
#   HOST      jalv, lv2file, ecasound or ffmpeg
#   BUNDLE    the built ORX640.lv2 folder
#   RENDERER  the built orx640-render
#
# lv2file, ecasound and ffmpeg each render a short plucked DI through the plug-in, once with
# master -30 dB and once with master -60 dB (gain 12 dB both times). Every output must hold the
# very samples orx640-render writes for the same file and settings, must not be silence, and
# must drop by the renderer's level difference between the two settings. jalv runs the plug-in
# on a JACK server of its own (dummy driver) and must list the values it was started with and a
# value set at its prompt.
#
# The hosts find the plug-in through LV2_PATH, set to the bundle's folder alone, and run with an
# empty home folder, so nothing installed for the user takes part. A host that is not installed
# fails its step (./setup.sh --test installs them all).
set -euo pipefail

host="${1:?usage: real_hosts.sh jalv|lv2file|ecasound|ffmpeg BUNDLE RENDERER}"
bundle="${2:?usage: real_hosts.sh HOST BUNDLE RENDERER}"
renderer="${3:?usage: real_hosts.sh HOST BUNDLE RENDERER}"
uri="https://maltreclabs.com/plugins/ORX640"

fail() {
    echo "lv2_hosts.$host: $*" >&2
    exit 1
}
case "$host" in
    jalv | lv2file | ecasound | ffmpeg) ;;
    *) fail "unknown host (use jalv, lv2file, ecasound or ffmpeg)" ;;
esac
[ -f "$bundle/manifest.ttl" ] || fail "no LV2 bundle at $bundle"
[ -x "$renderer" ] || fail "no renderer at $renderer"
renderer="$(cd "$(dirname "$renderer")" && pwd)/$(basename "$renderer")"

work="$(mktemp -d)"
jackd_pid=""
cleanup() {
    if [ -n "$jackd_pid" ]; then
        kill "$jackd_pid" 2>/dev/null || true
        wait "$jackd_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/home"
export HOME="$work/home"
LV2_PATH="$(cd "$(dirname "$bundle")" && pwd)"
export LV2_PATH
cd "$work"

# need PROGRAM PACKAGE
need() {
    command -v "$1" >/dev/null || fail "$1 is not installed: apt-get install $2 (./setup.sh --test installs it)"
}

# ---------------------------------------------------------------------------------------------
# jalv, the console host, on a dummy JACK server under a name of its own.
run_jalv() {
    need jalv jalv
    need jackd jackd2
    need jack_wait jackd2
    export JACK_DEFAULT_SERVER="orx640-lv2-hosts-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
    jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 256 >jackd.log 2>&1 &
    jackd_pid=$!
    if ! jack_wait -w -t 10 2>/dev/null | grep -q "server is available"; then
        cat jackd.log >&2
        fail "the JACK server with the dummy driver did not start"
    fi

    # jalv reads its commands on standard input and quits at its end (jalv 1.6 has no quit
    # command); the pauses let the plug-in run some 190 JACK periods with each setting.
    if ! { sleep 1; echo controls; echo "master = -20"; sleep 1; echo controls; sleep 1; } |
        timeout 60 jalv -c master=-30 -c gain=12 "$uri" >jalv.out 2>jalv.err; then
        cat jalv.out jalv.err >&2
        fail "jalv did not run ORX640"
    fi

    # The answer to the Nth `controls` command (1 or 2): the lines from voice (the first
    # parameter port) to quality (the last), without jalv's prompts. jalv lists the controls once
    # by itself when it starts, so the answers are the last two listings.
    listing() {
        sed 's/^\(> \)*//' jalv.out | awk -v back=$((2 - $1)) '
            /^voice = / { ++k; on = 1 }
            on { text[k] = text[k] $0 "\n" }
            /^quality = / { on = 0 }
            END { if (k > back) printf "%s", text[k - back] }'
    }
    local failed=0 item n line
    [ "$(listing 1 | wc -l)" -eq 20 ] || { echo "FAIL  controls does not list the 20 parameter ports"; failed=1; }
    for item in "1 master = -30.000000" "1 gain = 12.000000" "1 voice = 3.000000" "1 tunerRef = 440.000000" \
        "1 cab = 3.000000" "1 quality = 1.000000" "2 master = -20.000000" "2 gain = 12.000000"; do
        n="${item%% *}"
        line="${item#* }"
        if listing "$n" | grep -qxF "$line"; then
            echo "ok    controls listing $n: $line"
        else
            echo "FAIL  controls listing $n: $line (it shows $(listing "$n" | grep "^${line%% *} = " || echo nothing))"
            failed=1
        fi
    done
    if [ "$failed" -ne 0 ]; then
        echo "--- jalv's output:" >&2
        cat jalv.out jalv.err >&2
        fail "jalv does not show the values ORX640 was given"
    fi
}

# ---------------------------------------------------------------------------------------------
# The file hosts. Each is asked for 32-bit float at the DI's rate, so none converts the samples
# on the way (no 16-bit quantisation, no resampling), and each runs the plug-in from the file's
# first sample: the comparison with the renderer is exact.

# host_render MASTER OUTPUT: the DI through ORX640 in this host, with master MASTER and gain 12.
host_render() {
    local master="$1" out="$2"
    case "$host" in
        lv2file)
            lv2file -i di.wav -o "$out" "$uri" -p "master:$master" -p gain:12 >/dev/null
            ;;
        ffmpeg)
            # The URI's colons are escaped twice: the filter graph takes one backslash away, the
            # lv2 filter's option parser the other (a user types 'lv2=p=https\\://...').
            local ffmpeg_uri
            ffmpeg_uri="$(sed 's/:/\\\\:/g' <<<"$uri")"
            ffmpeg -nostdin -hide_banner -loglevel error -y -i di.wav \
                -af "lv2=p=$ffmpeg_uri:c=master=$master|gain=12" -c:a pcm_f32le "$out"
            ;;
        ecasound)
            # ecasound sets every control port, output ports included, from the values after the
            # URI in port order, and a value left out is 0 (Enabled 0 bypasses the plug-in, Voice
            # 0 is PD001): all are given, the bundle's defaults as lv2info reads them, 0 for the
            # latency output, and the two settings.
            local values
            values="$(lv2info "$uri" | awk -v master="$master" '
                function emit() { list = list "," (sym == "master" ? master : sym == "gain" ? 12 : def) }
                /^\tPort [0-9]+:/ { if (control) emit(); control = 0; sym = ""; def = 0 }
                /ControlPort/ { control = 1 }
                /^\t\tSymbol:/ { sym = $2 }
                /^\t\tDefault:/ { def = $2 }
                END { if (control) emit(); print substr(list, 2) }')"
            [ -n "$values" ] || fail "lv2info does not describe $uri"
            if ! ecasound -q -i di.wav "-elv2:$uri,$values" -f:f32_le,2,48000 -o "$out"; then
                fail "ecasound did not run ORX640 (it drops, without a word, an LV2 plug-in with a port" \
                    "that is neither audio nor control and not lv2:connectionOptional)"
            fi
            ;;
    esac
    [ -s "$out" ] || fail "$host wrote no $out"
}

run_file_host() {
    case "$host" in
        lv2file) need lv2file lv2file ;;
        ffmpeg) need ffmpeg ffmpeg ;;
        ecasound)
            need ecasound ecasound
            need lv2info lilv-utils
            ;;
    esac
    need sox sox
    need python3 python3

    # A plucked-string DI: four notes, 2.5 s, mono, 48 kHz, 32-bit float (-R: the same each run).
    sox -R -n -r 48000 -c 1 -b 32 -e floating-point di.wav \
        synth 0.5 pluck E2 gain -6 : synth 0.5 pluck A2 gain -6 : synth 0.5 pluck D3 gain -6 : \
        synth 1 pluck G3 gain -6

    # The plug-in's latency at 48 kHz and the default quality, as the renderer reports it; the
    # renderer takes it off the start of its output, a host does not.
    local latency
    latency="$("$renderer" --list | awk '/samples/ && /\(default\)/ { for (i = 2; i <= NF; ++i) if ($i == "samples") print $(i - 1) }')"
    [[ "$latency" =~ ^[0-9]+$ ]] || fail "orx640-render --list does not give the default quality's latency"

    local master
    for master in -30 -60; do
        "$renderer" -q --set "master=$master" --set gain=12 --bits 32 di.wav "render$master.wav"
        host_render "$master" "host$master.wav"
    done

    python3 - "$host" "$latency" <<'EOF' || fail "$host's output differs from orx640-render's (see above)"
import math
import struct
import sys

host, latency = sys.argv[1], int(sys.argv[2])


def read_float_wav(path):
    """(channels, rate, samples as 32-bit patterns per channel, samples per channel) of a 32-bit float WAV."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        kind, size = struct.unpack_from("<4sI", data, pos)
        chunk = data[pos + 8 : pos + 8 + size]
        if kind == b"fmt ":
            tag, channels, rate = struct.unpack_from("<HHI", chunk)
            bits = struct.unpack_from("<H", chunk, 14)[0]
            if tag == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the sub-format's tag
                tag = struct.unpack_from("<H", chunk, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif kind == b"data":
            body = chunk
        pos += 8 + size + (size & 1)
    if fmt is None or body is None:
        sys.exit(f"{path}: no format or no samples")
    tag, channels, rate, bits = fmt
    if (tag, bits) != (3, 32):
        sys.exit(f"{path}: not 32-bit float (format tag {tag}, {bits} bits)")
    count = len(body) // (4 * channels) * channels
    patterns = struct.unpack_from(f"<{count}I", body)
    values = struct.unpack_from(f"<{count}f", body)
    return channels, rate, [patterns[c::channels] for c in range(channels)], [values[c::channels] for c in range(channels)]


def rms_db(channels, start, count):
    energy = sum(x * x for ch in channels for x in ch[start : start + count])
    return 10 * math.log10(energy / (len(channels) * count) + 1e-30)


failures = 0


def check(ok, what):
    global failures
    print(("ok    " if ok else "FAIL  ") + what)
    failures += not ok


di_frames = len(read_float_wav("di.wav")[2][0])
levels = {}
for master in (-30, -60):
    channels, rate, patterns, values = read_float_wav(f"host{master}.wav")
    _, _, ref_patterns, ref_values = read_float_wav(f"render{master}.wav")
    what = f"{host}, master {master} dB, gain 12 dB:"
    check(channels == 2 and rate == 48000, f"{what} stereo at 48000 Hz (it is {channels} channels at {rate} Hz)")
    if channels != 2:
        continue
    frames = len(patterns[0])
    check(frames == di_frames, f"{what} as long as the DI ({frames} frames, the DI {di_frames})")
    # Host frame i + latency is renderer frame i.
    count = min(frames - latency, len(ref_patterns[0]))
    differ = [i for i in range(count) if any(patterns[c][i + latency] != ref_patterns[c][i] for c in range(2))]
    detail = ""
    if differ:
        worst = max(abs(values[c][i + latency] - ref_values[c][i]) for c in range(2) for i in differ)
        detail = f"; {len(differ)} frames differ, the first at {differ[0]}, the last at {differ[-1]}, by up to {worst:.3g}"
    check(not differ, f"{what} frame i + {latency} is orx640-render's frame i, bit for bit, over {count} frames{detail}")
    level = rms_db(values, latency, count)
    check(level > -80, f"{what} not silence (RMS {level:.1f} dBFS)")
    levels[master] = (level, rms_db(ref_values, 0, count))

if len(levels) == 2:
    drop, ref_drop = levels[-30][0] - levels[-60][0], levels[-30][1] - levels[-60][1]
    check(abs(drop - ref_drop) < 0.5,
          f"{host}: master -60 dB is {drop:.2f} dB quieter than -30 dB (orx640-render: {ref_drop:.2f} dB)")
sys.exit(1 if failures else 0)
EOF
}

if [ "$host" = jalv ]; then
    run_jalv
else
    run_file_host
fi
echo "lv2_hosts.$host: passed"
