#!/usr/bin/env bash
# Builds the fuzz configuration (clang, libFuzzer, AddressSanitizer and
# UBSan) and runs every fuzz target for a fixed time, several at once;
# fails when any target reports a finding (a crash, a sanitizer report, a
# broken property, a leak, a time-out).
#
#   scripts/fuzz.sh                    every target, 20 s each
#   FUZZ_SECONDS=600 scripts/fuzz.sh   a long run
#   scripts/fuzz.sh status version     some targets only
#
# FUZZ_JOBS targets run at once (default: half the cores, at most 6).
# QOR_SKIP_INSTALL=1 skips the package installation. Each target starts from
# its seeds and regression inputs in tests/fuzz/corpus/<name>/; what it finds
# new, and any finding with its input, stays in out/fuzz-run/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

if [ "${QOR_SKIP_INSTALL:-0}" != "1" ]; then
    bash scripts/install-deps.sh
fi

SECONDS_EACH=${FUZZ_SECONDS:-20}
CORES=$(nproc)
JOBS=${FUZZ_JOBS:-$(( CORES / 2 > 6 ? 6 : (CORES / 2 < 1 ? 1 : CORES / 2) ))}
BUILD="$ROOT/out/fuzz"
# As in the test suite: string functions see only terminated strings.
export ASAN_OPTIONS="${ASAN_OPTIONS:-strict_string_checks=1}"
RUN="$ROOT/out/fuzz-run"

echo "=== fuzz: configure and build"
mkdir -p "$BUILD"
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DQOR_FUZZ=ON -DQOR_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >"$BUILD.configure.log" 2>&1 || { cat "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" -j "$CORES" --target fuzz_all

TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
    for src in tests/fuzz/*.cpp; do
        TARGETS+=("$(basename "$src" .cpp)")
    done
fi

# One target: its own folder (the library writes debug files into the
# current one), new inputs into corpus/, findings into the folder itself.
run_one() {
    local name=$1
    local dir="$RUN/$name"
    rm -rf "$dir/work"
    mkdir -p "$dir/corpus" "$dir/work"
    local dict=()
    if [ -f "$ROOT/tests/fuzz/dict/$name.dict" ]; then
        dict=(-dict="$ROOT/tests/fuzz/dict/$name.dict")
    fi
    local rc=0
    (cd "$dir/work" && exec "$BUILD/fuzz_$name" -max_total_time="$SECONDS_EACH" -timeout=60 \
        -print_final_stats=1 -artifact_prefix="$dir/" "${dict[@]}" \
        "$dir/corpus" "$ROOT/tests/fuzz/corpus/$name") >"$dir/log" 2>&1 || rc=$?
    echo "$rc" >"$dir/rc"
}

echo "=== fuzz: ${#TARGETS[@]} targets, $SECONDS_EACH s each, $JOBS at once"
mkdir -p "$RUN"
running=0
for name in "${TARGETS[@]}"; do
    if [ ! -x "$BUILD/fuzz_$name" ]; then
        echo "no fuzz target $name" >&2
        exit 2
    fi
    rm -f "$RUN/$name/rc"
    run_one "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait || true

failed=0
printf '%-18s %10s %8s %7s %7s  %s\n' target runs seconds cov ft result
for name in "${TARGETS[@]}"; do
    dir="$RUN/$name"
    rc=$(cat "$dir/rc" 2>/dev/null || echo 99)
    # A target that stopped at once prints no figures: none is no failure here.
    runs=$(sed -n 's/^stat::number_of_executed_units: //p' "$dir/log" | tail -1 || true)
    secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$dir/log" | tail -1 || true)
    cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -1 | cut -d' ' -f2 || true)
    ft=$(grep -o 'ft: [0-9]*' "$dir/log" | tail -1 | cut -d' ' -f2 || true)
    if [ "$rc" = "0" ]; then
        result=ok
    else
        result="FINDING (exit $rc), see $dir/log"
        failed=1
    fi
    printf '%-18s %10s %8s %7s %7s  %s\n' "$name" "${runs:--}" "${secs:--}" "${cov:--}" "${ft:--}" "$result"
done
if [ "$failed" -ne 0 ]; then
    for name in "${TARGETS[@]}"; do
        if [ "$(cat "$RUN/$name/rc" 2>/dev/null || echo 99)" != "0" ]; then
            echo "=== $name"
            grep -E -A12 'ERROR|==qorfuzz==|runtime error|Test unit written' "$RUN/$name/log" | head -60 || tail -40 "$RUN/$name/log"
        fi
    done
    exit 1
fi
echo "=== fuzz: no findings"
