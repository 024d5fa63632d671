#!/usr/bin/env bash
# Web page figures of kestrova-viewer on a private Xvfb: memory (PSS of the viewer and its
# web engine processes) over many web builds, render processes alive at once, time from a
# web build's preparation to ready, and gaps at picture -> web -> picture transitions.
# Prints figures only; never fails on them. Never part of the test pass.
#
#   bash tools/bench/bench-web.sh          # the full run, about 10 minutes
#   QUICK=1 bash tools/bench/bench-web.sh  # a short run, about 3 minutes
#   ONLY=ready bash tools/bench/bench-web.sh  # 500 web builds' preparation -> ready, 18 minutes
#   # the same in two runs of 9 minutes, the second reporting over both:
#   rm -f /tmp/ready.jsonl
#   for run in 1 2; do ONLY=ready READY_BUILDS=250 READY_KEEP=/tmp/ready.jsonl bash tools/bench/bench-web.sh; done
#
# Settings (environment):
#   KESTROVA_BUILD   build folder holding the viewer (default build/)
#   ONLY             parts: memory,gap,ready (default memory,gap)
#   BUILDS           web builds in the memory run (200; QUICK 60)
#   TRANSITIONS      transitions watched for gaps (30; QUICK 10)
#   READY_BUILDS     web builds in the ready run (500; QUICK 100)
#   READY_KEEP       file the ready run adds its waits to and reports over (none)
#   KEEP=1           keep the work folder and print its path
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tools/bench/screen.sh
source "$root/tools/bench/screen.sh"
bench_binaries bench-web

if [ -n "${QUICK:-}" ] && [ "${QUICK}" != 0 ]; then
    : "${BUILDS:=60}" "${TRANSITIONS:=10}" "${READY_BUILDS:=100}"
fi

bench_screen_start bench-web
bench_run web.py --only "${ONLY:-memory,gap}" --builds "${BUILDS:-200}" --transitions "${TRANSITIONS:-30}" \
    --ready-builds "${READY_BUILDS:-500}" --ready-keep "${READY_KEEP:-}"
