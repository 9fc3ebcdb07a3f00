#!/usr/bin/env bash
# ORX640 set-up on Debian 12.
#
#   ./setup.sh          install what is missing, build in Release, install the plug-in and the
#                       offline renderer for this user, print where everything went and render
#                       the demo into demo/
#   ./setup.sh --test   install what is missing, build what the tests need and run them all
#   ./setup.sh --package  install what is missing, build in Release and make the Debian package
#                       build/orx640_<version>_amd64.deb (install it with
#                       sudo apt-get install ./build/orx640_*.deb)
#
# Packages come from Debian's archive only (through sudo when not root); what is installed
# already is skipped. ccache is used when present.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mode="main"
case "${1:-}" in
    "") ;;
    --test) mode="test" ;;
    --package) mode="package" ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "setup.sh: unknown option '$1' (use --test, --package or nothing)" >&2; exit 2 ;;
esac

packages=(
    cmake g++ make pkg-config ccache
    juce-modules-source        # JUCE 7.0.5 with its CMake package and the VST3 SDK
    libgtest-dev               # unit tests
    xvfb xauth                 # a virtual display for the editor and standalone tests
    fonts-liberation           # a Helvetica-metric sans-serif for the editor
    clang libclang-rt-14-dev   # the sanitizer builds and the state fuzzer (--test)
    liblilv-dev                # an LV2 host library for the LV2 host test
    libsndfile1-dev            # the renderer's audio files: WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3
    libjack-jackd2-dev         # JACK in the standalone app (libjack is opened at run time)
    jackd2                     # a JACK server with the dummy driver for the JACK test
    sox ffmpeg                 # test files in every format the renderer reads
    dpkg-dev                   # the Debian package: dpkg-shlibdeps for its dependencies
    binutils                   # strip, for the package's binaries
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq || true
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs="$(nproc 2>/dev/null || echo 2)"
export CCACHE_BASEDIR="$here"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"

build="$here/build"
tests=$([ "$mode" = test ] && echo ON || echo OFF)
# With the tests come the sanitizer builds (build-asan, build-tsan) and the state fuzzer, run as
# steps of the test run by tests/sanitizers.sh.
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORX_BUILD_TESTS=$tests -DORX_SANITIZER_JOBS=$tests >/dev/null

if [ "$mode" = test ]; then
    cmake --build "$build" --parallel "$jobs" --target orx_all_tests
    cd "$build"
    exec ctest --output-on-failure --parallel 1 --timeout 1800
fi

cmake --build "$build" --parallel "$jobs" --target ORX640_VST3 ORX640_LV2 ORX640_Standalone orx640-render

if [ "$mode" = package ]; then
    deb="$("$here/packaging/build-deb.sh" "$build" "$build")"
    echo
    echo "Debian package: $deb"
    echo "Install it with:  sudo apt-get install $deb"
    echo "Remove it with:   sudo apt-get remove orx640"
    exit 0
fi

artefacts="$build/ORX640_artefacts/Release"
vst3_dir="$HOME/.vst3"
lv2_dir="$HOME/.lv2"
bin_dir="$HOME/.local/bin"
mkdir -p "$vst3_dir" "$lv2_dir" "$bin_dir"
rm -rf "$vst3_dir/ORX640.vst3" "$lv2_dir/ORX640.lv2"
cp -R "$artefacts/VST3/ORX640.vst3" "$vst3_dir/"
cp -R "$artefacts/LV2/ORX640.lv2" "$lv2_dir/"
install -m 755 "$artefacts/Standalone/ORX640" "$bin_dir/ORX640"
install -m 755 "$build/orx640-render" "$bin_dir/orx640-render"

echo
echo "ORX640 is installed:"
echo "  VST3        $vst3_dir/ORX640.vst3"
echo "  LV2         $lv2_dir/ORX640.lv2"
echo "  Standalone  $bin_dir/ORX640"
echo "  Renderer    $bin_dir/orx640-render"

# The demo: a guitar riff made by the renderer, through every factory voice.
echo
"$bin_dir/orx640-render" --demo "$here/demo"
