#!/usr/bin/env bash
# The public plug-in validators on the built bundles, as a new user would run them.
#
#   tests/validators.sh steinberg VST3           Steinberg's VST3 validator, extensive mode (-e)
#   tests/validators.sh pluginval BUNDLE         pluginval at strictness 10, its fixed order
#   tests/validators.sh pluginval BUNDLE SEED    pluginval at strictness 10, randomised with SEED,
#                                                twice over
#
# pluginval plays at 44.1, 48 and 96 kHz in blocks of 1, 64 and 480 samples, on a virtual display
# (its editor tests open real windows), with HOME pointing to an empty folder: it loads every LV2
# bundle in ~/.lv2 first, so an installed copy would be tested instead of the build. The VST3 runs
# in the fixed order hand the Steinberg validator to pluginval as well.
#
# The validators are not in Debian's archive. They are looked for in $ORX_VALIDATORS, else in
# ../shared/tools next to this checkout; without them the step says so and is skipped (status 77).
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
tools="${ORX_VALIDATORS:-$root/../shared/tools}"
skipped=77

kind="${1:?steinberg or pluginval}"
bundle="${2:?a .vst3 or .lv2 bundle}"
seed="${3:-}"

[ -e "$bundle" ] || { echo "no bundle at $bundle: build it first" >&2; exit 1; }
# The validators at hand are x86-64 programs.
if [ "$(uname -m)" != x86_64 ]; then
    echo "SKIPPED: the validators are x86-64 programs and this machine is $(uname -m)"
    exit $skipped
fi

case "$kind" in
steinberg)
    if [ ! -x "$tools/vst3-validator" ]; then
        echo "SKIPPED: Steinberg's VST3 validator is not at $tools/vst3-validator (set ORX_VALIDATORS to its folder)"
        exit $skipped
    fi
    exec "$tools/vst3-validator" -e "$bundle"
    ;;
pluginval)
    if [ ! -x "$tools/pluginval" ]; then
        echo "SKIPPED: pluginval is not at $tools/pluginval (set ORX_VALIDATORS to its folder)"
        exit $skipped
    fi
    command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed" >&2; exit 1; }
    ;;
*)
    echo "unknown validator '$kind' (steinberg or pluginval)" >&2
    exit 2
    ;;
esac

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/out"

options=(--strictness-level 10 --sample-rates 44100,48000,96000 --block-sizes 1,64,480
         --timeout-ms 300000 --output-dir "$work/out")
case "$bundle" in
*.vst3|*.vst3/)
    [ -n "$seed" ] || options+=(--vst3validator "$tools/vst3-validator-for-pluginval")
    ;;
esac
[ -z "$seed" ] || options+=(--randomise --random-seed "$seed" --repeat 2)

HOME="$work/home" xvfb-run -a -s "-screen 0 1280x1024x24" "$tools/pluginval" "${options[@]}" --validate "$bundle" \
    > "$work/log" 2>&1
status=$?
# The whole log only when something failed; otherwise what was run and the verdict.
if [ $status -ne 0 ] || grep -q '^!!!' "$work/log"; then
    cat "$work/log"
    grep '^!!!' "$work/log" | sed 's/^/FAILED: /'
    exit 1
fi
grep -E '^(Random seed|Strictness level)' "$work/log"
grep -c '^Starting tests in' "$work/log" | sed 's/$/ test groups run/'
tail -n 1 "$work/log"
