#!/usr/bin/env bash
# Pelkora FM developer entry point.
#   scripts/dev.sh run    install packages, build, start the standalone program
#   scripts/dev.sh test   install packages, build, run every test
#   scripts/dev.sh deps | build    the single steps
# Installing packages needs root: run as root, or have sudo.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${PFM_BUILD_DIR:-$root/build}"
jobs="${PFM_JOBS:-$(nproc)}"

packages=(
    build-essential cmake ninja-build pkg-config ccache   # compilers and build tools
    juce-modules-source                                   # JUCE 7 modules, CMake config, juceaide, its -dev libraries
    libgtest-dev libgmock-dev                             # unit tests
    libbenchmark-dev                                      # benchmarks
    xvfb xauth                                            # a display for the tests that open windows
)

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

configure_and_build() {
    export CCACHE_BASEDIR="$root" CCACHE_SLOPPINESS=time_macros
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$build" --parallel "$jobs"
}

standalone() {
    echo "$build/PelkoraFM_artefacts/Release/Standalone/Pelkora FM"
}

run_tests() {
    # Tests get their own HOME (set by CMake) and a virtual display.
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600
}

case "${1:-}" in
    deps)  deps ;;
    build) deps; configure_and_build ;;
    run)   deps; configure_and_build; exec "$(standalone)" ;;
    test)  deps; configure_and_build; run_tests ;;
    *)     sed -n '2,7p' "$0"; exit 2 ;;
esac
