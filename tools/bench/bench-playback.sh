#!/usr/bin/env bash
# Playback figures of kestrova-viewer on a private Xvfb, read straight from its screen:
# gaps between builds, on-screen time against build durations, memory growth over many
# builds, CPU for a still image, time from start to the first build on screen, the same
# timing while a client takes screenshots over the system bus twice a second, playback
# among thousands of slides that may not play, and content versions switched under the
# viewer as kestrova-sync switches them (gap and black frames, link switch to the new
# version's first frame).
# Prints figures only; never fails on timing. Never part of the test pass.
#
#   bash tools/bench/bench-playback.sh          # the full run, about 15 minutes
#   QUICK=1 bash tools/bench/bench-playback.sh  # a short run, about 2 minutes
#
# Settings (environment):
#   KESTROVA_BUILD      build folder holding the viewer (default build/)
#   ONLY                parts to run, comma-separated: gap,memory,cpu,start,screenshots,big,
#                       switch (default all)
#   TRANSITIONS         transitions watched for gaps (100; QUICK 20)
#   GAP_BUILD_SECONDS   build duration for the gap run (1)
#   BUILDS              builds for the memory run (1000; QUICK 150)
#   MEM_BUILD_SECONDS   build duration for the memory run (0.4)
#   CPU_SECONDS         CPU measuring window (60; QUICK 10)
#   STARTS              viewer starts timed (5; QUICK 3)
#   BIG_SLIDES          slides of the big playlists, one of which may play (10000)
#   BIG_TRANSITIONS     transitions watched in each big-playlist run (30; QUICK 12)
#   SCREENSHOT_SECONDS  length of the screenshots run (30; QUICK 10)
#   SWITCHES            content versions switched in the switch run (20; QUICK 6)
#   SAMPLE_INTERVAL_US  pause between screen samples (250)
#   QUIET_WAIT          seconds to wait before each part while other kestrova-viewer processes
#                       run (0: only warn); other viewers share the real-time CPU with ours
#   KEEP=1              keep the work folder (content, logs, samples) and print its path
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tools/bench/screen.sh
source "$root/tools/bench/screen.sh"
bench_binaries bench-playback

if [ -n "${QUICK:-}" ] && [ "${QUICK}" != 0 ]; then
    : "${TRANSITIONS:=20}" "${BUILDS:=150}" "${CPU_SECONDS:=10}" "${STARTS:=3}" "${SCREENSHOT_SECONDS:=10}" \
      "${BIG_TRANSITIONS:=12}" "${SWITCHES:=6}"
fi

bench_screen_start bench-playback
bench_run playback.py --only "${ONLY:-gap,memory,cpu,start,screenshots,big,switch}" \
    --transitions "${TRANSITIONS:-100}" --gap-build-seconds "${GAP_BUILD_SECONDS:-1}" \
    --builds "${BUILDS:-1000}" --mem-build-seconds "${MEM_BUILD_SECONDS:-0.4}" \
    --cpu-seconds "${CPU_SECONDS:-60}" --starts "${STARTS:-5}" --screenshot-seconds "${SCREENSHOT_SECONDS:-30}" \
    --big-slides "${BIG_SLIDES:-10000}" --big-transitions "${BIG_TRANSITIONS:-30}" --switches "${SWITCHES:-20}"
