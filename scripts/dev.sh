#!/usr/bin/env bash
# Pelkora FM developer entry point.
#   scripts/dev.sh run    install packages, build, start the standalone program
#   scripts/dev.sh test   install packages, build, run every test: the unit and
#                         host tests, a short benchmark run, then the sanitizer
#                         builds (ASan+UBSan with fuzzing, RTSan, TSan)
#   scripts/dev.sh deps | build | unit | bench | asan | fuzz | rtsan | tsan    the single steps
# Installing packages needs root: run as root, or have sudo.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${PFM_BUILD_DIR:-$root/build}"
jobs="${PFM_JOBS:-$(nproc)}"

packages=(
    build-essential cmake ninja-build pkg-config ccache   # compilers and build tools
    juce-modules-source                                   # JUCE 7 modules, CMake config, juceaide, its -dev libraries
    libjack-jackd2-dev                                    # JACK headers: the standalone's JACK audio on Linux
    libgtest-dev libgmock-dev                             # unit tests
    libbenchmark-dev                                      # benchmarks
    xvfb xauth                                            # a display for the tests that open windows
    xdotool jackd2                                        # end-to-end test: mouse and keys, a JACK server as sound card
    clang-22 libclang-rt-22-dev                           # sanitizer builds: ASan, UBSan, TSan, RTSan, libFuzzer
    llvm-22                                               # llvm-symbolizer: sanitizer stack traces and suppressions
)

# Sanitizer builds use clang; their own folders sit beside the main build.
clang_cc=clang-22
clang_cxx=clang++-22
symbolizer=/usr/lib/llvm-22/bin/llvm-symbolizer

# Inputs each fuzz target runs in CI, from a fixed seed.
declare -A fuzz_runs=([chip]=6000 [state]=2000 [user_bank]=2000 [midi]=2000)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

deps() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        as_root apt-get update
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

export CCACHE_BASEDIR="$root" CCACHE_SLOPPINESS=time_macros

configure_and_build() {
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$build" --parallel "$jobs"
}

standalone() {
    echo "$build/PelkoraFM_artefacts/Release/Standalone/Pelkora FM"
}

# A display for everything that may open a window.
with_display() {
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
}

run_tests() {
    # Tests get their own HOME (see tests/CMakeLists.txt) and a virtual
    # display. A random order brings out a test that leans on another's
    # leftovers or shares something with it, here rather than on a user's machine.
    with_display ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600 --schedule-random
}

# Proves the benchmarks run; the numbers of so short a run mean nothing.
run_benchmarks() {
    echo "== benchmarks (short run)"
    "$build/bench/pfm_engine_bench" --benchmark_min_time=0.01
    "$build/bench/pfm_processor_bench" --benchmark_min_time=0.01
    "$build/bench/pfm_editor_bench" --benchmark_min_time=0.01
}

# sanitizer_build <kind> <targets...>: configures build-<kind> with clang and
# builds only the given targets (no plug-in formats, no host test).
sanitizer_build() {
    local kind="$1"; shift
    local dir="$build-$kind"
    CC="$clang_cc" CXX="$clang_cxx" cmake -S "$root" -B "$dir" -G Ninja \
        -DCMAKE_BUILD_TYPE=Sanitize \
        -DCMAKE_PROJECT_INCLUDE="$root/cmake/Sanitizers.cmake" \
        -DPFM_SANITIZER="$kind" \
        -DPFM_BUILD_BENCHMARKS=OFF
    cmake --build "$dir" --parallel "$jobs" --target "$@"
}

# Runs a command with HOME at a scratch folder of its own, removed after.
with_scratch_home() {
    local home status=0
    home=$(mktemp -d)
    HOME="$home" "$@" || status=$?
    rm -rf "$home"
    return "$status"
}

# Runs a test program of a sanitizer build with a scratch HOME and a display.
sanitized() {
    with_scratch_home with_display "$@"
}

asan_env() {
    export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export ASAN_SYMBOLIZER_PATH="$symbolizer" UBSAN_SYMBOLIZER_PATH="$symbolizer"
}

run_asan() {
    echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    sanitizer_build address engine_tests filter_tests processor_tests editor_tests \
        fuzz_chip fuzz_state fuzz_user_bank fuzz_midi
    local dir="$build-address"
    asan_env
    for t in engine_tests filter_tests processor_tests editor_tests; do
        sanitized "$dir/tests/$t"
    done
}

# One fuzz target for its fixed number of inputs, quietly unless it fails.
fuzz_target() {
    local dir="$1" target="$2" findings="$3"
    local corpus log status=0
    corpus=$(mktemp -d)
    log="$findings/$target.log"
    # No display: the targets open no window, and parallel virtual displays race.
    with_scratch_home "$dir/tests/fuzz/fuzz_$target" -seed=1 -runs="${fuzz_runs[$target]}" \
        -timeout=60 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
        "$corpus" "$root/tests/fuzz-regressions/$target" > "$log" 2>&1 || status=$?
    rm -rf "$corpus"
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log" >&2
        echo "fuzz_$target found a fault; its input is in $findings:" >&2
        echo "copy it into tests/fuzz-regressions/$target/ so every test run replays it" >&2
        return 1
    fi
    echo "fuzz_$target: $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "$log")"
}

run_fuzz() {
    echo "== fuzzing (libFuzzer, fixed seed and input count)"
    local dir="$build-address"
    local findings="$dir/fuzz-findings"
    mkdir -p "$findings"
    asan_env
    # Each target is single-threaded: run them side by side.
    local pids=() failed=0
    for target in chip state user_bank midi; do
        fuzz_target "$dir" "$target" "$findings" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
    return "$failed"
}

run_rtsan() {
    echo "== audio-thread safety under RealtimeSanitizer"
    sanitizer_build realtime rtsan_tests
    local dir="$build-realtime"
    sanitized "$dir/tests/rtsan/rtsan_tests"
}

run_tsan() {
    echo "== the processor's audio-thread stress tests under ThreadSanitizer"
    sanitizer_build thread processor_tests
    local dir="$build-thread"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:external_symbolizer_path=$symbolizer" \
        sanitized "$dir/tests/processor_tests" \
        --gtest_filter=ProcessorTest.RestoresWinWithAnAudioThreadRunning:ProcessorTest.ProgramChangesAreNeverLostToStateReads:ProcessorTest.StateReadsOnAnotherThreadNeverMixTwoVoices:LaterActionTest.StateReadsDuringByteWritesAndBlocksShareNothingUnguarded:LaterActionTest.AProgramChangeFollowsTheHandoverItMetNotAnotherThreadsNext \
        --gtest_repeat=3
}

test_all() {
    local stages=(run_tests run_benchmarks run_asan run_fuzz run_rtsan run_tsan)
    configure_and_build
    for stage in "${stages[@]}"; do
        "$stage"
    done
    # Every stage stops the script on failure, so reaching here means all passed.
    echo "stages: ${#stages[@]} passed, 0 failed"
}

case "${1:-}" in
    deps)  deps ;;
    build) deps; configure_and_build ;;
    run)   deps; configure_and_build; exec "$(standalone)" ;;
    test)  deps; test_all ;;
    unit)  deps; configure_and_build; run_tests ;;
    bench) deps; configure_and_build; run_benchmarks ;;
    asan)  deps; run_asan ;;
    fuzz)  deps; run_asan; run_fuzz ;;
    rtsan) deps; run_rtsan ;;
    tsan)  deps; run_tsan ;;
    *)     sed -n '2,8p' "$0"; exit 2 ;;
esac
