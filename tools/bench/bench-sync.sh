#!/usr/bin/env bash
# Content delivery through Debian's nginx on 127.0.0.1 (tools/bench/syncbench.py):
#   update  a 2 GB publication (400 random files of 5 MB, made in a temporary folder and
#           deleted afterwards): the first sync, a poll with nothing new, then one file
#           changed and republished: bytes downloaded (nginx's access log and the sync's
#           metrics) and the time from kestrova-sync's start to the switch; then another
#           file changed, fetched with --rate 1M: the rate seen
#   fleet   1,000 simulated devices polling the manifest with If-None-Match every 10 s at a
#           random moment of each interval, for 60 s, republished half way: requests per
#           second at nginx, the share answered 304, the most requests in one second
# Prints figures only; never fails on them. Never part of the test pass. Needs some 6 GB
# free in TMPDIR for the update part.
#
#   bash tools/bench/bench-sync.sh
#   ONLY=fleet DEVICES=2000 bash tools/bench/bench-sync.sh
#
# Settings (environment):
#   KESTROVA_BUILD   build folder holding the programs (default build/)
#   ONLY             parts, comma-separated: update,fleet (default both)
#   FILES, SIZE_MB   the update part's publication (400 files of 5 MB)
#   DEVICES, INTERVAL, DURATION   the fleet part (1000 devices, 10 s, 60 s)
#   KEEP=1           keep the work folder and print its path
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KESTROVA_BUILD:-$root/build}
sync=$build/tools/programs/kestrova-sync/kestrova-sync
publish=$build/tools/programs/kestrova-publish/kestrova-publish
for program in "$sync" "$publish"; do
    [ -x "$program" ] || { echo "bench-sync: $program is missing; build first (tools/build.sh)" >&2; exit 1; }
done
command -v nginx >/dev/null || { echo "bench-sync: nginx is missing (tools/setup-debian.sh)" >&2; exit 1; }
keep=()
if [ -n "${KEEP:-}" ] && [ "$KEEP" != 0 ]; then keep=(--keep); fi
echo "bench-sync: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg), $(nginx -v 2>&1)"
exec /usr/bin/python3 "$root/tools/bench/syncbench.py" --sync "$sync" --publish "$publish" \
    --only "${ONLY:-update,fleet}" --files "${FILES:-400}" --size $((${SIZE_MB:-5} * 1024 * 1024)) \
    --devices "${DEVICES:-1000}" --interval "${INTERVAL:-10}" --duration "${DURATION:-60}" "${keep[@]}"
