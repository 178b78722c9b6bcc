#!/usr/bin/env bash
# Project commands.
#   ./run.sh build [DIR]         build the library, the translation library, mmi-sim and the demo host,
#                                without the tests, in DIR (build-release/)
#   ./run.sh install PREFIX [DIR]  the same, configured for PREFIX, then installed there
#   ./run.sh demo [--interactive]  the demo host against mmi-sim (scripted, or a person at the page)
#   ./run.sh test        install what is missing, build in build/, run the whole suite
#   ./run.sh test-asan   the same with AddressSanitizer and UBSan, in build-asan/
#   ./run.sh test-tsan   the same with ThreadSanitizer, in build-tsan/
#   ./run.sh fuzz [s]    build the libFuzzer targets (clang) in build-fuzz/ and run each for s seconds (60)
#   ./run.sh soak [minutes]  the reliability soak for the given time (60), in build/
#   ./run.sh bench [flags]  build the benchmarks in build-bench/ and run them (flags: Google Benchmark's)
#   ./run.sh deps        only install the Debian packages the build and the suite need
set -euo pipefail
# Folders named on the command line are taken from where it was given.
caller_dir="$PWD"
cd "$(dirname "$0")"

# What each command needs from Debian.
BUILD_PACKAGES="cmake make g++ pkg-config binutils libpoco-dev libexpat1-dev liblog4cxx-dev"
TEST_PACKAGES="$BUILD_PACKAGES googletest libgtest-dev libgmock-dev gdb nftables"
FUZZ_PACKAGES="$BUILD_PACKAGES clang libclang-rt-dev"
# The browser test: Node.js for playwright-core, and the browser it drives.
BROWSER_PACKAGES="nodejs npm chromium"
# The benchmarks: Google Benchmark, and Boost.Beast for one baseline.
BENCH_PACKAGES="$TEST_PACKAGES libbenchmark-dev libboost-dev"

# Installs those of the named packages that are missing.
install_packages() {
    local missing=""
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing:$missing"
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
}

# NodeSource's nodejs package brings its own npm, which Debian's npm
# package conflicts with: npm is taken from there when it is.
install_browser_packages() {
    local wanted="" p
    for p in $BROWSER_PACKAGES; do
        [ "$p" = npm ] && command -v npm >/dev/null && continue
        wanted="$wanted $p"
    done
    # shellcheck disable=SC2086
    install_packages $wanted
}

job_count() { nproc 2>/dev/null || echo 2; }

# A folder of the command line as a clean absolute path.
from_caller() { (cd "$caller_dir" && realpath -m -- "$1"); }

# Builds everything but the tests in the folder $1; further arguments go to
# cmake's configure step.
build_release() {
    local dir="$1"; shift
    # shellcheck disable=SC2086
    install_packages $BUILD_PACKAGES
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVZ_BUILD_TESTS=OFF "$@"
    cmake --build "$dir" -j "$(job_count)"
}

# Builds in $2 for the prefix $1 and installs there; the build runs as the
# caller, the install through sudo when the caller may not write the prefix.
install_release() {
    local prefix="$1" dir="$2"
    build_release "$dir" -DCMAKE_INSTALL_PREFIX="$prefix"
    local existing="$prefix" sudo=""
    while [ ! -e "$existing" ]; do existing="$(dirname "$existing")"; done
    [ -w "$existing" ] || [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo cmake --install "$dir"
}

build_and_test() {
    local dir="$1"; shift
    # shellcheck disable=SC2086
    install_packages $TEST_PACKAGES
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVZ_BUILD_TESTS=ON "$@"
    cmake --build "$dir" -j "$(job_count)"
    ctest --test-dir "$dir" --output-on-failure -j "$(job_count)" --timeout 300
}

fuzz() {
    local seconds="$1"
    # shellcheck disable=SC2086
    install_packages $FUZZ_PACKAGES
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQVZ_FUZZ=ON -DQVZ_BUILD_TESTS=OFF
    cmake --build build-fuzz -j "$(job_count)" --target fuzzers
    local target corpus seeds
    for target in build-fuzz/fuzz/*_fuzzer; do
        [ -x "$target" ] || continue
        corpus="build-fuzz/corpus/$(basename "$target")"
        mkdir -p "$corpus"
        seeds="fuzz/corpus/$(basename "$target")"
        [ -d "$seeds" ] || seeds=""
        echo "== $target for ${seeds:+seeds $seeds, }${seconds}s"
        # shellcheck disable=SC2086
        "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "$corpus" $seeds
    done
}

bench() {
    # shellcheck disable=SC2086
    install_packages $BENCH_PACKAGES
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVZ_BENCH=ON
    cmake --build build-bench -j "$(job_count)" --target qvz_bench qvz_bench_memory
    build-bench/bench/qvz_bench "$@"
    build-bench/bench/qvz_bench_memory
}

case "${1:-test}" in
    build) build_release "$(from_caller "${2:-build-release}")" ;;
    install)
        [ $# -ge 2 ] && [ -n "$2" ] || { echo "usage: $0 install PREFIX [BUILD_DIR]" >&2; exit 2; }
        install_release "$(from_caller "$2")" "$(from_caller "${3:-build-release}")" ;;
    deps)
        # shellcheck disable=SC2086
        install_packages $FUZZ_PACKAGES $BENCH_PACKAGES
        install_browser_packages ;;
    demo)
        shift
        # shellcheck disable=SC2086
        install_packages $TEST_PACKAGES
        cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
        cmake --build build -j "$(job_count)" --target qvz-demo
        examples/demo.sh --build build "$@" ;;
    test)
        install_browser_packages
        (cd tests/browser && npm ci --no-audit --no-fund)
        # The benchmarks are compiled (not run) with the suite, so that a
        # change that breaks them fails here.
        # shellcheck disable=SC2086
        install_packages $BENCH_PACKAGES
        build_and_test build -DQVZ_BROWSER_TEST=ON -DQVZ_BENCH=ON ;;
    test-asan)
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
        build_and_test build-asan -DQVZ_SANITIZE=address,undefined ;;
    test-tsan)
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
        build_and_test build-tsan -DQVZ_SANITIZE=thread ;;
    fuzz) fuzz "${2:-60}" ;;
    bench) shift; bench "$@" ;;
    soak)
        # shellcheck disable=SC2086
        install_packages $TEST_PACKAGES
        cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
        cmake --build build -j "$(job_count)" --target qvz_soak
        build/tests/soak/qvz_soak --minutes "${2:-60}" ;;
    *) echo "usage: $0 {build [DIR]|install PREFIX [DIR]|demo [--interactive]|test|test-asan|test-tsan|fuzz [seconds]|bench [flags]|soak [minutes]|deps}" >&2; exit 2 ;;
esac
