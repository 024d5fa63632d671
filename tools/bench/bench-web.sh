#!/usr/bin/env bash
# Web page figures of kestrova-viewer on a private Xvfb: memory (PSS of the viewer and its
# web engine processes) over many web builds, render processes alive at once, time from a
# web build's preparation to ready, and gaps at picture -> web -> picture transitions.
# Prints figures only; never fails on them. Never part of the test pass.
#
#   bash tools/bench/bench-web.sh          # the full run, about 10 minutes
#   QUICK=1 bash tools/bench/bench-web.sh  # a short run, about 3 minutes
#
# Settings (environment):
#   KESTROVA_BUILD   build folder holding the viewer (default build/)
#   ONLY             parts: memory,gap (default both)
#   BUILDS           web builds in the memory run (200; QUICK 60)
#   TRANSITIONS      transitions watched for gaps (30; QUICK 10)
#   KEEP=1           keep the work folder and print its path
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tools/bench/screen.sh
source "$root/tools/bench/screen.sh"
bench_binaries bench-web

if [ -n "${QUICK:-}" ] && [ "${QUICK}" != 0 ]; then
    : "${BUILDS:=60}" "${TRANSITIONS:=10}"
fi

bench_screen_start bench-web
bench_run web.py --only "${ONLY:-memory,gap}" --builds "${BUILDS:-200}" --transitions "${TRANSITIONS:-30}"
