#!/usr/bin/env bash
# Soak of kestrova-viewer on a private Xvfb: a fast run of many short builds of every kind
# with the schedule flipping and playlist.json rewritten all the time, and the demo in real
# time; crashes, stalls, black frames and memory, descriptors and threads over time.
# Bounded, prints figures, never part of the test pass.
#
#   bash tools/bench/soak.sh                       # 10,000 builds (about 40 min), then 1 h of demo
#   BUILDS=1000 DEMO_SECONDS=600 bash tools/bench/soak.sh
#
# Settings (environment):
#   KESTROVA_BUILD      build folder holding the viewer (default build/)
#   ONLY                runs, comma-separated: fast,demo (default both)
#   BUILDS              builds in the fast run (10000)
#   BUILD_SECONDS       build duration in the fast run (0.2)
#   REWRITE_SECONDS     pause between playlist rewrites (5)
#   DEMO_SECONDS        length of the demo run (3600)
#   KINDS               fast run: only these asset kinds, comma-separated (image,
#                       animated-image, video, web; default all)
#   STALL_STACKS=N      during the first N stalls, note the threads of the viewer and its
#                       helpers and take the viewer's stacks with gdb (into the work
#                       folder; use with KEEP=1)
#   KEEP=1              keep the work folder (content, logs, samples) and print its path
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tools/bench/screen.sh
source "$root/tools/bench/screen.sh"
bench_binaries soak
command -v convert >/dev/null || { echo "soak: convert (imagemagick) is missing" >&2; exit 1; }

bench_screen_start soak
bench_run soak.py --only "${ONLY:-fast,demo}" --builds "${BUILDS:-10000}" \
    --build-seconds "${BUILD_SECONDS:-0.2}" --rewrite-seconds "${REWRITE_SECONDS:-5}" \
    --demo-seconds "${DEMO_SECONDS:-3600}" --demo "$root/examples/demo" --webserver "$root/tools/webserver.py" \
    --stall-stacks "${STALL_STACKS:-0}" --kinds "${KINDS:-}"
