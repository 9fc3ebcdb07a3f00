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
#   ./setup.sh --arch arm64   on x86-64: add arm64 as a foreign architecture, install the ARM
#                       cross compilers, qemu-user and the arm64 libraries the build needs, and
#                       cross-build the VST3, LV2, standalone app, renderer and the Debian package
#                       build-arm64/orx640_<version>_arm64.deb into build-arm64/
#
# Packages come from Debian's archive only (through sudo when not root); what is installed
# already is skipped. ccache is used when present. On x86-64, --test includes the ARM cross build
# and its checks under qemu, and so installs what --arch arm64 installs.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mode="main"
case "${1:-}" in
    "") ;;
    --test) mode="test" ;;
    --package) mode="package" ;;
    --arch|--arch=*)
        if [ "$1" = --arch ]; then target="${2:-}"; else target="${1#--arch=}"; fi
        if [ "$target" != arm64 ]; then
            echo "setup.sh: --arch ${target:-(nothing)}: the only other architecture ORX640 cross-builds for is arm64" \
                "(64-bit ARM Linux): ./setup.sh --arch arm64" >&2
            exit 2
        fi
        mode="arm64"
        ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "setup.sh: unknown option '$1' (use --test, --package, --arch arm64 or nothing)" >&2; exit 2 ;;
esac
machine="$(dpkg --print-architecture)"
if [ "$mode" = arm64 ] && [ "$machine" != amd64 ]; then
    if [ "$machine" = arm64 ]; then
        echo "setup.sh: this machine is arm64 already: ./setup.sh, ./setup.sh --test and ./setup.sh --package build for it" >&2
    else
        echo "setup.sh: --arch arm64 cross-builds from an x86-64 (amd64) machine; this one is $machine" >&2
    fi
    exit 2
fi

packages=(
    cmake g++ make pkg-config ccache
    juce-modules-source        # JUCE 7.0.5 with its CMake package and the VST3 SDK
    libgtest-dev               # unit tests
    xvfb xauth                 # a virtual display for the editor and standalone tests
    libxtst-dev                # the standalone tests click the app's window (XTEST)
    fonts-liberation           # a Helvetica-metric sans-serif for the editor
    clang libclang-rt-14-dev   # the sanitizer builds and the state fuzzer (--test)
    liblilv-dev                # an LV2 host library for the LV2 host test
    jalv lv2file ecasound      # LV2 hosts the bundle is run in (tests/lv2/real_hosts.sh)
    lilv-utils                 # lv2info: the bundle's ports as a host reads them (ecasound's step)
    libsndfile1-dev            # the renderer's audio files: WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3
    libjack-jackd2-dev         # JACK in the standalone app (libjack is opened at run time)
    jackd2                     # a JACK server with the dummy driver for the JACK test
    sox ffmpeg                 # test files in every format the renderer reads
    dpkg-dev                   # the Debian package: dpkg-shlibdeps for its dependencies
    binutils                   # strip, for the package's binaries
)

# The ARM cross build (--arch arm64, and the tests on x86-64): Debian's cross compilers, qemu-user
# to run ARM programs, lintian for the package, and the arm64 development packages of exactly the
# libraries the build links or includes, through multi-arch. No curl package: the framework's
# package needs the x86-64 libcurl4-gnutls-dev, and an arm64 curl development package makes apt
# remove the framework (ORX640 is built without curl).
arm64_packages=(
    crossbuild-essential-arm64 qemu-user lintian
    libsndfile1-dev:arm64 libjack-jackd2-dev:arm64 libasound2-dev:arm64 libfreetype-dev:arm64
    libpng-dev:arm64 libjpeg-dev:arm64 zlib1g-dev:arm64
    libx11-dev:arm64 libxext-dev:arm64 libxinerama-dev:arm64 libxrandr-dev:arm64
    libxcursor-dev:arm64 libxrender-dev:arm64
    libgtest-dev:arm64         # the amp tests and the fingerprints under qemu (--test)
)
with_arm64=no
if [ "$machine" = amd64 ] && { [ "$mode" = arm64 ] || [ "$mode" = test ]; }; then
    with_arm64=yes
fi
# The cross build alone needs of this machine's packages only the build tools and the framework.
if [ "$mode" = arm64 ]; then
    packages=(cmake make pkg-config ccache juce-modules-source dpkg-dev)
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

if [ "$with_arm64" = yes ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "Adding arm64 as a foreign architecture (dpkg --add-architecture arm64), for the ARM cross build"
    "${sudo_cmd[@]}" dpkg --add-architecture arm64
    "${sudo_cmd[@]}" apt-get update -qq || true
fi

missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
if [ "$with_arm64" = yes ]; then
    for p in "${arm64_packages[@]}"; do
        installed "$p" || missing+=("$p")
    done
fi
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq || true
    if [ "$with_arm64" = yes ]; then
        # Nothing installed may be removed on the way (the trap of an arm64 package that
        # conflicts with an x86-64 one the framework needs): refuse, and say what apt wanted.
        plan="$("${sudo_cmd[@]}" apt-get install -s --no-install-recommends "${missing[@]}" 2>&1)" || {
            echo "$plan" >&2
            echo "setup.sh: apt cannot install ${missing[*]}; install them by hand (apt-get install ${missing[*]})" >&2
            exit 1
        }
        if grep -q '^Remv ' <<<"$plan"; then
            echo "setup.sh: installing ${missing[*]} would remove: $(grep '^Remv ' <<<"$plan" | cut -d' ' -f2 | tr '\n' ' ')" >&2
            echo "setup.sh: nothing was installed" >&2
            exit 1
        fi
    fi
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$with_arm64" = yes ]; then
    # What the cross build cannot do without, each with the package that brings it.
    absent=()
    command -v aarch64-linux-gnu-g++ >/dev/null || absent+=("crossbuild-essential-arm64 (the ARM cross compilers)")
    command -v qemu-aarch64 >/dev/null || absent+=("qemu-user (qemu-aarch64, to run ARM programs)")
    for p in "${packages[@]}" "${arm64_packages[@]}"; do
        installed "$p" || absent+=("$p")
    done
    if ((${#absent[@]})); then
        echo "setup.sh: the ARM cross build needs these packages; install them with apt-get install:" >&2
        printf '  %s\n' "${absent[@]}" >&2
        exit 1
    fi
fi

jobs="$(nproc 2>/dev/null || echo 2)"
export CCACHE_BASEDIR="$here"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"

if [ "$mode" = arm64 ]; then
    # The cross build, in a folder of its own; nothing of build/ is used or touched.
    build="$here/build-arm64"
    cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/aarch64-linux-gnu.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DORX_BUILD_TESTS=ON >/dev/null
    cmake --build "$build" --parallel "$jobs" --target ORX640_VST3 ORX640_LV2 ORX640_Standalone orx640-render
    deb="$("$here/packaging/build-deb.sh" "$build" "$build")"
    artefacts="$build/ORX640_artefacts/Release"
    echo
    echo "ORX640 for 64-bit ARM Linux (aarch64) is built:"
    echo "  VST3        $artefacts/VST3/ORX640.vst3 (Contents/aarch64-linux/ORX640.so)"
    echo "  LV2         $artefacts/LV2/ORX640.lv2"
    echo "  Standalone  $artefacts/Standalone/ORX640"
    echo "  Renderer    $build/orx640-render"
    echo "  Package     $deb"
    echo "Install the package on the ARM machine with:  sudo apt-get install ./$(basename "$deb")"
    echo "Run the renderer here with:  qemu-aarch64 $build/orx640-render --help"
    exit 0
fi

build="$here/build"
tests=$([ "$mode" = test ] && echo ON || echo OFF)
arm64_tests=$([ "$with_arm64" = yes ] && [ "$mode" = test ] && echo ON || echo OFF)
# With the tests come the sanitizer builds (build-asan, build-tsan) and the state fuzzer, run as
# steps of the test run by tests/sanitizers.sh, and on x86-64 the ARM cross build (build-arm64)
# and its checks under qemu, by tests/arm64/arm64.sh.
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORX_BUILD_TESTS=$tests -DORX_SANITIZER_JOBS=$tests \
    -DORX_ARM64_JOBS=$arm64_tests >/dev/null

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
