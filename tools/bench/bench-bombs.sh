#!/usr/bin/env bash
# Peak memory of kestrova-viewer around pictures and videos that declare far more pixels
# than their files hold (a 2 MB PNG of 46000x46000, an 8192x8192 H.264 file ...), each
# between two picture builds, and around the largest pictures and videos it accepts: the
# viewer's VmHWM per row, whether the file was refused and whether the next picture played
# (tools/bench/bombs.py). Prints figures only. Never part of the test pass. About 5 minutes.
#
#   bash tools/bench/bench-bombs.sh
#
# Settings (environment):
#   KESTROVA_BUILD   build folder holding the viewer (default build/)
#   ROWS             rows to run, comma-separated (default all; see tools/bench/bombs.py)
#   KEEP=1           keep the work folder (content, logs) and print its path
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tools/bench/screen.sh
source "$root/tools/bench/screen.sh"
bench_binaries bench-bombs
bench_screen_start bench-bombs
rows=()
if [ -n "${ROWS:-}" ]; then
    rows=(--rows "$ROWS")
fi
bench_run bombs.py "${rows[@]}"
