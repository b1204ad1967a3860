#!/usr/bin/env bash
# The main job: builds everything, starts the simulated scale on loopback
# (with its FTP image folder), uploads the example goods document to it
# through the command-line program, prints the outcome and stops the
# simulator.
#
#   scripts/run-main.sh [MODEL]
#
# MODEL is the simulated scale's kind: 2 or 3 (binary frames, no product
# pictures), 4 (default) or 5 (text frames; both take product pictures, so
# the example's picture goes to the image folder). The build folder is
# "out/main" unless QOR_BUILD_DIR names another. Installs what is missing
# first (QOR_SKIP_INSTALL=1 skips that). Exits non-zero when the upload
# failed.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QOR_BUILD_DIR:-$ROOT/out/main}"
MODEL="${1:-4}"
case "$MODEL" in 2|3|4|5) ;; *) echo "usage: $0 [2|3|4|5]" >&2; exit 2 ;; esac

if [ "${QOR_SKIP_INSTALL:-0}" != "1" ]; then
    bash "$ROOT/scripts/install-deps.sh"
fi

echo "== building in $BUILD"
cmake -S "$ROOT" -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/qor-main.XXXXXX")"
SIM_PID=""
cleanup() {
    if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

echo "== starting the simulated scale (model $MODEL)"
"$BUILD/scale_sim" --model "$MODEL" --address 127.0.0.1 --port 0 --ftp-root "$WORK/ftp" \
    --state "$WORK/state.txt" >"$WORK/sim.log" 2>&1 &
SIM_PID=$!

PORT=""
FTP_PORT=""
for _ in $(seq 1 150); do
    PORT="$(awk '/^LISTEN /{print $3; exit}' "$WORK/sim.log")"
    FTP_PORT="$(awk '/^FTP /{print $3; exit}' "$WORK/sim.log")"
    if [ -n "$PORT" ] && [ -n "$FTP_PORT" ]; then break; fi
    if ! kill -0 "$SIM_PID" 2>/dev/null; then break; fi
    sleep 0.1
done
if [ -z "$PORT" ] || [ -z "$FTP_PORT" ]; then
    echo "the simulated scale did not start:" >&2
    cat "$WORK/sim.log" >&2
    exit 1
fi
echo "scale on 127.0.0.1:$PORT, image folder on FTP port $FTP_PORT"

echo "== uploading examples/goods.xml"
RC=0
(cd "$ROOT/examples" && "$BUILD/qor_run" --address 127.0.0.1 --port "$PORT" --ftp-port "$FTP_PORT" goods.xml) || RC=$?

kill "$SIM_PID"
wait "$SIM_PID" || true
SIM_PID=""

echo "== what the scale saw"
cat "$WORK/sim.log"
echo "== what the scale keeps"
grep -c '^product ' "$WORK/state.txt" | sed 's/^/products: /'
if [ -d "$WORK/ftp/image" ]; then
    echo "pictures in its image folder: $(ls "$WORK/ftp/image" | tr '\n' ' ')"
fi
if [ "$RC" -eq 0 ]; then echo "== upload succeeded"; else echo "== upload FAILED (exit $RC)"; fi
exit "$RC"
