#!/usr/bin/env bash
# ORX640 under the sanitizers, and the state fuzzer.
#
#   tests/sanitizers.sh build-asan   build the tests with AddressSanitizer and UndefinedBehaviorSanitizer
#   tests/sanitizers.sh test-asan    run amp_tests, orx_tests and the VST3 host test in that build
#   tests/sanitizers.sh fuzz         feed saved states and sound files to the plug-in for 60 s
#   tests/sanitizers.sh build-tsan   build the tests with ThreadSanitizer
#   tests/sanitizers.sh test-tsan    run the same tests in that build
#   tests/sanitizers.sh all          everything above, in that order
#
# Each sanitizer has its own build folder next to the source (build-asan, build-tsan), compiled
# with Debian's clang and holding only what the tests need: amp_tests, orx_tests, the VST3 bundle
# and orx_host_test (and the fuzzer in build-asan). `./setup.sh --test` runs these steps as tests
# of the main build, so CI sees them in ctest's summary. Any sanitizer report fails its step.
#
# Long tests run a tenth of their length under the sanitizers (ORX_LONG_TEST_SCALE), and the
# CPU-time comparison is left to the optimised build, where it means something.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
supp="$here/sanitizers"

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR=1

# Every report stops the program with a failure; stack traces are symbolised.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0"
export ORX_LONG_TEST_SCALE="${ORX_LONG_TEST_SCALE:-0.1}"

# Left to the optimised build: the CPU-time comparison of silence and signal, meaningless under
# instrumentation, and the VST3 sweep of every rate and block size, which takes minutes there
# (its rates and sizes, down to one-sample blocks, are played under the sanitizers too, by
# Vst3Host.PreparedAgainWithoutReleaseAtChangingRatesAndSizes).
optimised_only='Denormals.SilenceCostsNoMoreThanSignal:Vst3Host.ProcessesAtEveryRateAndBlockSize'

configure() {
    local folder="$1" kind="$2" compile_flags="$3" link_flags="$4"
    cmake -S "$root" -B "$root/$folder" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
        "-DCMAKE_C_FLAGS=$compile_flags" "-DCMAKE_CXX_FLAGS=$compile_flags" \
        "-DCMAKE_EXE_LINKER_FLAGS=$link_flags" \
        "-DCMAKE_SHARED_LINKER_FLAGS=$link_flags" \
        "-DCMAKE_MODULE_LINKER_FLAGS=$link_flags" \
        -DORX_BUILD_TESTS=ON -DORX_SANITIZER="$kind" >/dev/null
}

build() {
    local folder="$1"
    cmake --build "$root/$folder" --parallel "${ORX_BUILD_JOBS:-$jobs}" --target orx_sanitizer_tests
}

# The three test programs, each run whole (one process per program keeps the instrumented JUCE
# start-up to a few times instead of once per test), except that the raw VST3 module test runs in
# a process of its own: it must be the only one to load the module, or the module is never
# really shut down and unloaded between its rounds. amp_tests and orx_tests, the longest by far,
# run in shards on every processor at once (their tests share no file or display); the host test
# starts a virtual display of its own and runs alone.
#
# ThreadSanitizer runs only what threads meet in: of amp_tests the tuner's sample ring (written on
# the audio thread, read on the analysis thread), and orx_tests without the single-threaded
# comparisons of whole outputs, which take minutes there and are run under AddressSanitizer.
tsan_amp_only='SampleRing.*'
tsan_single_threaded='OwnStages.*:DefaultsReference.*:Quality.AliasingOfEachChoice:HalfBandDesigns.*:OptimisedProcessor.*'
run_tests() {
    local folder="$1" failed=0 amp_filter="-$optimised_only" orx_filter="-$optimised_only"
    if [ "$folder" = build-tsan ]; then
        amp_filter="$tsan_amp_only"
        orx_filter="-$optimised_only:$tsan_single_threaded"
    fi
    local -a runs=(
        "amp_tests $amp_filter"
        "orx_tests $orx_filter"
        "orx_host_test -Vst3Module.*:$optimised_only"
        "orx_host_test Vst3Module.*"
    )
    for run in "${runs[@]}"; do
        local program="${run%% *}" filter="${run#* }" path
        path="$(find "$root/$folder" -type f -name "$program" -perm -u+x | head -n 1)"
        if [ -z "$path" ]; then
            echo "$program is missing from $folder: run its build step first" >&2
            failed=1
            continue
        fi
        echo "== $program $filter ($folder)"
        if [ "$program" != orx_host_test ] && [ "$jobs" -gt 1 ]; then
            run_shards "$path" "$filter" || failed=1
        else
            "$path" --gtest_filter="$filter" --gtest_brief=1 || failed=1
        fi
    done
    return "$failed"
}

# One program's tests split into three shards per processor, so that a few long tests landing in
# one shard keep no processor idle for long; $jobs run at once. Each shard's output is printed
# whole once all are done, and any shard's failure fails the run.
run_shards() {
    local path="$1" filter="$2" failed=0 index running=0
    local shards=$((jobs * 3)) out
    out="$(mktemp -d)"
    for ((index = 0; index < shards; ++index)); do
        if [ "$running" -ge "$jobs" ]; then
            wait -n
            running=$((running - 1))
        fi
        (
            GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$index" \
                "$path" --gtest_filter="$filter" --gtest_brief=1 >"$out/$index" 2>&1
            echo "$?" >"$out/$index.status"
        ) &
        running=$((running + 1))
    done
    wait
    for ((index = 0; index < shards; ++index)); do
        echo "-- shard $((index + 1)) of $shards"
        cat "$out/$index"
        [ "$(cat "$out/$index.status" 2>/dev/null)" = 0 ] || failed=1
    done
    rm -rf "$out"
    return "$failed"
}

step() {
    case "$1" in
    build-asan)
        configure build-asan address \
            "-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer" \
            "-fsanitize=address,undefined" &&
            build build-asan ;;
    test-asan) run_tests build-asan ;;
    fuzz) fuzz ;;
    build-tsan)
        configure build-tsan thread "-fsanitize=thread -fno-omit-frame-pointer" "-fsanitize=thread" &&
            build build-tsan ;;
    test-tsan) run_tests build-tsan ;;
    all)
        local failed=0
        for s in build-asan test-asan fuzz build-tsan test-tsan; do
            echo "== $s"
            step "$s" || failed=1
        done
        return "$failed" ;;
    *)
        echo "sanitizers.sh: unknown step '$1'" >&2
        return 2 ;;
    esac
}

# libFuzzer over setStateInformation and loadPreset, seeded with real states and sound files.
# New inputs it finds go to a scratch folder, so the checked-in corpus stays as it is.
fuzz() {
    local fuzzer="$root/build-asan/tests/orx_state_fuzz"
    [ -x "$fuzzer" ] || { echo "no fuzzer at $fuzzer: run the build-asan step first" >&2; return 1; }
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/corpus" "$scratch/artefacts"
    cp "$here/fuzz/corpus/"* "$root/tests/fixtures/state-0.1.2.bin" "$root/tests/fixtures/Edge-0.1.2.orx640" \
        "$scratch/corpus/"
    (cd "$scratch" && "$fuzzer" -max_total_time="${ORX_FUZZ_SECONDS:-60}" -timeout=10 -rss_limit_mb=3072 \
        -print_final_stats=1 -artifact_prefix="$scratch/artefacts/" \
        -dict="$here/fuzz/state.dict" "$scratch/corpus")
    local status=$?
    if [ "$status" -ne 0 ]; then
        echo "The fuzzer found a problem; the input that shows it:" >&2
        for f in "$scratch/artefacts/"*; do
            [ -f "$f" ] && { echo "  $f" >&2; base64 -w 0 "$f" >&2; echo >&2; }
        done
    fi
    return "$status"
}

step "${1:-all}"
