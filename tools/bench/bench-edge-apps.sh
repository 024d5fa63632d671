#!/usr/bin/env bash
# Edge-app figures of kestrova-viewer on a private Xvfb: memory (PSS of the viewer and its
# web engine processes) over many edge-app builds of the demo's clock, and the time from an
# edge-app build's preparation to ready, shown once loaded and held back until the app
# says it is ready. Prints figures only; never fails on them. Never part of the test pass.
#
#   bash tools/bench/bench-edge-apps.sh          # 200 builds of 2 s, about 8 minutes
#   BUILDS=60 bash tools/bench/bench-edge-apps.sh
#
# Settings (environment):
#   KESTROVA_BUILD   build folder holding the viewer (default build/)
#   BUILDS           edge-app builds in the run (200)
#   KEEP=1           keep the work folder and print its path
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tools/bench/screen.sh
source "$root/tools/bench/screen.sh"
bench_binaries bench-edge-apps
bench_screen_start bench-edge-apps
bench_run edgeapps.py --builds "${BUILDS:-200}"
