#!/usr/bin/env bash
# ORX640 on 64-bit ARM Linux: the cross build and the proof that it computes the same samples as
# x86-64, run as steps of the x86-64 test build (./setup.sh --test). ARM programs run under
# qemu-aarch64, 13 to 60 times slower than natively, so only what proves the same samples runs
# there.
#
#   tests/arm64/arm64.sh build          ./setup.sh --arch arm64 (the bundles, the standalone app,
#                                       the renderer and the arm64 package in build-arm64/), then
#                                       the programs the steps below run under qemu
#   tests/arm64/arm64.sh amp-tests      amp_tests under qemu: the signal path's unit tests, the
#                                       NEON kernels against the scalar ones bit for bit
#   tests/arm64/arm64.sh fingerprints   the recorded output fingerprints (tests/fixtures/
#                                       output-0.1.3.txt), rendered by the ARM build
#   tests/arm64/arm64.sh libm X86_PROBE the C library's answers to every call of exp, pow, sin and
#                                       the others made while the plug-in prepares and plays, and
#                                       pow for every value of a decibel parameter: x86-64's and
#                                       aarch64's, bit for bit
#   tests/arm64/arm64.sh renders X86_RENDERER
#                                       the same files through both renderers, compared byte for
#                                       byte: each factory voice at the two of 44.1, 48 and 96 kHz
#                                       the fingerprints leave out, a user cabinet at all three (as
#                                       a file and inside a sound file), Eco and High, denormal
#                                       numbers; and damaged sound and audio files refused with
#                                       the same messages and exit status
#   tests/arm64/arm64.sh package X86_LV2_BUNDLE
#                                       the arm64 package: architecture, contents (VST3 folder
#                                       aarch64-linux, LV2, aarch64 binaries), dependencies,
#                                       lintian without errors; the LV2 description the same as
#                                       the x86-64 bundle's
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build-arm64"
jobs="$(nproc 2>/dev/null || echo 2)"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR=1

fail() { echo "arm64 $step: $*" >&2; exit 1; }
# An ARM program, run by the emulator with the arm64 libraries installed through multi-arch.
arm() { qemu-aarch64 "$@"; }
need() { [ -e "$1" ] || fail "$1 is missing: run the build step first (tests/arm64/arm64.sh build)"; }

step="${1:?build, amp-tests, fingerprints, libm, renders or package}"
case "$step" in
build)
    start=$(date +%s)
    "$root/setup.sh" --arch arm64
    cmake --build "$build" --parallel "$jobs" --target orx_arm64_tests
    echo "cross build: $(($(date +%s) - start)) s"
    ;;

amp-tests)
    need "$build/tests/amp_tests"
    # All but six tests, in one process per core (gtest's shards). The six left to x86-64 take
    # about 9 of the 13 minutes the tests need under emulation: four run the block paths against
    # the per-sample reference over long signals, through the C library's tanh, exp and log1p
    # sample by sample (OptimisedPath's other tests check the same paths bit for bit on short
    # signals), one the convolution against a direct one in double precision for many block
    # sizes (EverySizeOfPieceMatchesDirectConvolutionForAnyBlocks stays), one the tuner's
    # reading of every note, which is no sample of the output.
    left_out='OptimisedPath.EngineStaysWithinMinus120DecibelsOfThePerSampleEngine'
    left_out+=':OptimisedPath.StereoStageStaysWithinMinus120DecibelsOfThePerSampleStage'
    left_out+=':OptimisedPath.WithTheCLibrarysArithmeticTheBlockPathsAreThePerSamplePathsBitForBit'
    left_out+=':Engine.BadSamplesAnywhereInALongSignalLeaveEveryOutputFinite'
    left_out+=':PartitionedConvolution.MatchesDirectConvolutionWithinMinus120DecibelsForAnyBlocks'
    left_out+=':PitchDetector.EveryNoteWithinOneCentAfter200Milliseconds'
    pids=()
    for ((shard = 0; shard < jobs; ++shard)); do
        GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
            arm "$build/tests/amp_tests" --gtest_brief=1 "--gtest_filter=-$left_out" >"$build/amp_tests.$shard.log" 2>&1 &
        pids+=($!)
    done
    failed=0
    for ((shard = 0; shard < jobs; ++shard)); do
        wait "${pids[$shard]}" || failed=1
        cat "$build/amp_tests.$shard.log"
    done
    [ "$failed" -eq 0 ] || fail "amp_tests failed under qemu-aarch64"
    ;;

fingerprints)
    need "$build/tests/arm64/orx_fingerprint"
    arm "$build/tests/arm64/orx_fingerprint" --gtest_filter='DefaultsReference.OutputIsBitIdenticalToRelease013'
    ;;

libm)
    x86="${2:?the orx_libm_calls of the x86-64 build}"
    need "$build/tests/arm64/orx_libm_calls"
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    "$x86" >"$work/x86_64.txt"
    arm "$build/tests/arm64/orx_libm_calls" >"$work/aarch64.txt"
    calls=$(wc -l <"$work/x86_64.txt")
    [ "$calls" -gt 1000 ] || fail "only $calls calls recorded on x86-64"
    if ! diff "$work/x86_64.txt" "$work/aarch64.txt" >"$work/diff.txt"; then
        echo "the C library answers differently (function, argument bits, result bits; < x86-64, > aarch64):"
        head -n 40 "$work/diff.txt"
        fail "$(grep -c '^<' "$work/diff.txt") of $calls answers differ"
    fi
    echo "$calls distinct calls of the C library's functions, the same bits on x86-64 and aarch64:"
    cut -d' ' -f1 "$work/x86_64.txt" | sort | uniq -c
    ;;

renders)
    x86="${2:?the orx640-render of the x86-64 build}"
    need "$build/orx640-render"
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    cd "$work"
    # Takes at the three rates: two plucked strings, 24-bit; a stereo room response at 44.1 kHz,
    # so that every rate resamples it; 0.1 s of denormal numbers (32-bit float) and of zeros.
    for rate in 44100 48000 96000; do
        sox -R -n -r "$rate" -b 24 -c 1 "take-$rate.wav" synth 0.4 pluck 110 synth 0.4 pluck mix 165 vol 0.6
    done
    sox -R -n -r 44100 -b 24 -c 2 room.wav synth 0.15 whitenoise fade q 0 0.15 0.15 vol 0.3
    {
        printf 'RIFF\x44\x4b\x00\x00WAVEfmt \x10\x00\x00\x00\x03\x00\x01\x00\x80\xbb\x00\x00\x00\xee\x02\x00'
        printf '\x04\x00\x20\x00data\x00\x4b\x00\x00'
        for ((i = 0; i < 2400; ++i)); do printf '\x98\xe3\x0a\x00\x98\xe3\x0a\x80'; done # +-1.0e-39
    } >denormals.wav
    sox -n -r 48000 -b 32 -e float -c 1 zeros.wav trim 0 4800s

    # Each case through both renderers, one file per run (a batch's renders are processes of
    # their own, which the emulator does not start), as 32-bit float so that no bit is rounded
    # away. The fingerprints hold the default sound at every rate and each voice at one; here
    # each voice at the other two, the user cabinet at all three, Eco and High, and denormal
    # numbers, which the audio thread flushes to zero on both machines.
    cases=(
        "PD001-44100:--voice PD001 take-44100.wav" "PD001-96000:--voice PD001 take-96000.wav"
        "Lead-48000:--voice Lead take-48000.wav" "Lead-96000:--voice Lead take-96000.wav"
        "Bite-44100:--voice Bite take-44100.wav" "Bite-48000:--voice Bite take-48000.wav"
        "Tight-44100:--voice Tight take-44100.wav" "Tight-96000:--voice Tight take-96000.wav"
        "room-44100:--ir room.wav take-44100.wav" "room-48000:--ir room.wav take-48000.wav"
        "room-96000:--ir room.wav take-96000.wav"
        "eco-96000:--voice Lead --quality eco take-96000.wav" "high-44100:--voice Bite --quality high take-44100.wav"
        "denormals:denormals.wav")
    running=0
    for entry in "${cases[@]}"; do
        name="${entry%%:*}"
        read -r -a arguments <<<"${entry#*:}"
        "$x86" -q --bits 32 "${arguments[@]}" "x86-$name.wav" || fail "$name: the x86-64 renderer failed"
        if ((running == jobs)); then
            wait -n || fail "an ARM render failed"
            running=$((running - 1))
        fi
        arm "$build/orx640-render" -q --bits 32 "${arguments[@]}" "arm-$name.wav" &
        running=$((running + 1))
    done
    # The user cabinet inside a sound file written on x86-64, played on ARM.
    "$x86" --ir room.wav --save-sound room.orx640 >/dev/null || fail "the x86-64 renderer wrote no sound file"
    arm "$build/orx640-render" -q --bits 32 --sound room.orx640 take-48000.wav arm-sound-48000.wav &
    "$x86" -q --bits 32 zeros.wav x86-zeros.wav || fail "zeros: the x86-64 renderer failed"
    while ((running > 0)); do
        wait -n || fail "an ARM render failed"
        running=$((running - 1))
    done
    wait || fail "the ARM render of the sound file failed"
    for entry in "${cases[@]}"; do
        name="${entry%%:*}"
        cmp "x86-$name.wav" "arm-$name.wav" || fail "$name: the ARM output differs from x86-64's"
    done
    cmp x86-room-48000.wav arm-sound-48000.wav || fail "a sound file's user cabinet plays otherwise on ARM"
    cmp x86-zeros.wav arm-denormals.wav || fail "denormal numbers are not flushed to zero on ARM"
    echo "$((${#cases[@]} + 2)) renders, byte for byte the same on x86-64 and aarch64"

    # Refused alike: the same message and exit status for damaged sound and audio files.
    head -c 300 room.orx640 >cut.orx640
    printf 'ORX640 sound, not really' >words.orx640
    head -c 2000 take-48000.wav >cut.wav
    printf 'RIFF\x24\x00\x00\x00WAVEfmt ' >header.wav
    printf 'not audio at all\n' >notes.wav
    sox -D -n -r 48000 -b 16 -c 1 silent.wav trim 0 0.1
    refusals=("--sound cut.orx640 take-48000.wav out.wav" "--sound words.orx640 take-48000.wav out.wav"
        "cut.wav out.wav" "header.wav out.wav" "notes.wav out.wav" "--ir silent.wav take-48000.wav out.wav"
        "--ir notes.wav take-48000.wav out.wav")
    for refusal in "${refusals[@]}"; do
        read -r -a arguments <<<"$refusal"
        status=0
        "$x86" -q "${arguments[@]}" >x86.txt 2>&1 || status=$?
        [ "$status" -ne 0 ] || fail "x86-64 rendered $refusal"
        arm_status=0
        arm "$build/orx640-render" -q "${arguments[@]}" >arm.txt 2>&1 || arm_status=$?
        [ "$arm_status" -eq "$status" ] || fail "$refusal: exit status $arm_status on ARM, $status on x86-64"
        diff x86.txt arm.txt || fail "$refusal: the ARM renderer's message differs"
        echo "refused alike ($status): $refusal: $(head -n 1 x86.txt)"
    done
    [ ! -e out.wav ] || fail "a refused render left out.wav"
    ;;

package)
    x86_lv2="${2:?the LV2 bundle of the x86-64 build}"
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
    deb="$build/orx640_${version}_arm64.deb"
    need "$deb"
    [ "$(dpkg-deb -f "$deb" Package)" = orx640 ] || fail "package name $(dpkg-deb -f "$deb" Package)"
    [ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "architecture $(dpkg-deb -f "$deb" Architecture)"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
    contents="$(dpkg-deb -c "$deb" | awk '{ print $6 }')"
    for path in ./usr/bin/ORX640 ./usr/bin/orx640-render \
        ./usr/lib/vst3/ORX640.vst3/Contents/aarch64-linux/ORX640.so \
        ./usr/lib/lv2/ORX640.lv2/libORX640.so ./usr/lib/lv2/ORX640.lv2/manifest.ttl \
        ./usr/lib/lv2/ORX640.lv2/dsp.ttl ./usr/lib/lv2/ORX640.lv2/ui.ttl; do
        grep -qx "$path" <<<"$contents" || fail "$path is not in the package"
    done
    ! grep -q x86_64 <<<"$contents" || fail "x86-64 paths in the package: $(grep x86_64 <<<"$contents")"
    depends="$(dpkg-deb -f "$deb" Depends)"
    names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//')"
    for needed in libc6 libstdc++6 libsndfile1 libfreetype6 libasound2 libx11-6; do
        grep -qxF "$needed" <<<"$names" || fail "Depends lacks $needed: $depends"
    done

    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    dpkg-deb -x "$deb" "$work/root"
    # Every program and library in it is aarch64 code (ELF machine 183).
    elves=0
    while IFS= read -r -d '' file; do
        [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
        machine="$(od -An -tu2 -j18 -N2 "$file" | tr -d ' ')"
        [ "$machine" = 183 ] || fail "${file#"$work/root"} is not aarch64 code (ELF machine $machine)"
        elves=$((elves + 1))
    done < <(find "$work/root" -type f -print0)
    [ "$elves" -eq 4 ] || fail "$elves programs and libraries instead of 4"
    arm "$work/root/usr/bin/orx640-render" --version | grep -q "^orx640-render $version " ||
        fail "the packaged renderer's version"

    # The LV2 description, written by the ARM plug-in under qemu, is the x86-64 one.
    for bundle in "$build/ORX640_artefacts/Release/LV2/ORX640.lv2" "$work/root/usr/lib/lv2/ORX640.lv2"; do
        for ttl in manifest.ttl dsp.ttl ui.ttl; do
            cmp "$x86_lv2/$ttl" "$bundle/$ttl" || fail "$ttl differs from the x86-64 bundle's"
        done
    done

    lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt"; fail "lintian finds errors"; }
    echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"
    cat "$work/lintian.txt"
    echo "$(basename "$deb"): arm64, $elves aarch64 binaries, VST3 in Contents/aarch64-linux, LV2 description as on x86-64"
    ;;

*)
    echo "unknown step '$step'" >&2
    exit 2
    ;;
esac
