#!/usr/bin/env bash
# Keep-alives of kestrova-viewer while it meets planted files: FIFOs and links where it
# writes its metrics and proof of play, FIFOs and a link to /dev/zero where it reads its
# playlist and settings, 12,000 secrets it cannot decrypt. Prints, for each case, the first
# keep-alive, the longest gap between keep-alives and how long SIGTERM took; never fails on
# them. Never part of the test pass. About 6 minutes (8 cases of 40 s).
#
#   bash tools/bench/bench-files.sh
#   KESTROVA_BUILD=/other/build ONLY=1,3 WINDOW=20 bash tools/bench/bench-files.sh
#
# Settings (environment):
#   KESTROVA_BUILD   build folder holding the viewer (default build/)
#   ONLY             case numbers, comma-separated (default all)
#   WINDOW           seconds each case runs (40)
#   SECRETS          undecryptable secrets in the last case (12000)
#   KEEP=1           keep the work folder (content, logs) and print its path
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tools/bench/screen.sh
source "$root/tools/bench/screen.sh"
bench_binaries bench-files
bench_screen_start bench-files
keep=()
if [ -n "${KEEP:-}" ] && [ "$KEEP" != 0 ]; then keep=(--keep); fi
/usr/bin/python3 "$root/tools/bench/hostilefiles.py" --viewer "$viewer" --predicate "$predicate" --work "$work" \
    --window "${WINDOW:-40}" --secrets "${SECRETS:-12000}" --only "${ONLY:-}" "${keep[@]}"
