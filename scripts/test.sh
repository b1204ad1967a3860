#!/usr/bin/env bash
# Installs what the build needs, then builds and runs every test: the plain
# build, AddressSanitizer with UBSan, the 32-bit build, and ThreadSanitizer
# (the whole suite: the transaction service's threads are exercised from
# the transaction, command runner and add-in tests alike), then every
# fuzz target for a short fixed time (scripts/fuzz.sh).
#
#   scripts/test.sh            everything
#   scripts/test.sh plain      one configuration (plain, asan, m32, tsan, fuzz)
#
# QOR_SKIP_INSTALL=1 skips the package installation; QOR_JOBS=N builds and
# tests N at a time (default: every core), for a machine shared with others.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${QOR_SKIP_INSTALL:-0}" != "1" ]; then
    bash scripts/install-deps.sh
fi

JOBS=${QOR_JOBS:-$(nproc)}
CONFIGS=("$@")
if [ ${#CONFIGS[@]} -eq 0 ]; then
    CONFIGS=(plain asan m32 tsan fuzz)
fi

# Sanitizer runs: fail on the first report.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

build_and_test() {
    local name=$1
    shift
    local dir="out/$name"
    echo "=== $name: configure and build"
    cmake -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
    cmake --build "$dir" -j "$JOBS"
    echo "=== $name: tests"
    ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 300 ${CTEST_EXTRA:-}
}

mkdir -p out
for config in "${CONFIGS[@]}"; do
    case "$config" in
    plain) build_and_test plain -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    asan) build_and_test asan -DCMAKE_BUILD_TYPE=Debug -DQOR_SANITIZE=address ;;
    m32) build_and_test m32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_M32=ON ;;
    tsan) build_and_test tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_SANITIZE=thread ;;
    fuzz) QOR_SKIP_INSTALL=1 bash scripts/fuzz.sh ;;
    *) echo "unknown configuration: $config" >&2; exit 2 ;;
    esac
done
echo "=== all configurations passed: ${CONFIGS[*]}"
