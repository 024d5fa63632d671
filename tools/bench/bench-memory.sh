#!/usr/bin/env bash
# Memory of kestrova-viewer under content other tools make (a 1080p H.264 High + AAC video,
# an animated GIF, 4K pictures), on a private Xvfb: VmRSS after warm-up, at steady state,
# the peak and the growth per 100 builds, for each row of tools/bench/memory.py.
# Prints figures only; never fails on them. Never part of the test pass.
#
#   bash tools/bench/bench-memory.sh          # the full run, about an hour
#   QUICK=1 bash tools/bench/bench-memory.sh  # a short run, about 12 minutes
#
# Settings (environment):
#   KESTROVA_BUILD   build folder holding the viewer (default build/)
#   ROWS             rows to run, comma-separated (default all):
#                    still,video,pictures,video-picture,video-gif,mixed
#   VIDEO_BUILDS     video builds in the alternating rows (500; QUICK 60)
#   SECONDS_EACH     length of the still, video and pictures rows (60; QUICK 30)
#   MIXED_SECONDS    length of the mixed row (900; QUICK 120)
#   VIEWER_ENV       NAME=value pairs (space-separated) for the viewer's environment
#   KEEP=1           keep the work folder (content, logs) and print its path
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tools/bench/screen.sh
source "$root/tools/bench/screen.sh"
bench_binaries bench-memory

if [ -n "${QUICK:-}" ] && [ "${QUICK}" != 0 ]; then
    : "${VIDEO_BUILDS:=60}" "${SECONDS_EACH:=30}" "${MIXED_SECONDS:=120}"
fi
extra=()
for pair in ${VIEWER_ENV:-}; do
    extra+=(--env "$pair")
done

bench_screen_start bench-memory
bench_run memory.py --rows "${ROWS:-still,video,pictures,video-picture,video-gif,mixed}" \
    --video-builds "${VIDEO_BUILDS:-500}" --seconds "${SECONDS_EACH:-60}" \
    --mixed-seconds "${MIXED_SECONDS:-900}" "${extra[@]}"
