#!/usr/bin/env bash
# Builds and runs the benchmarks, printing their figures. Never part of the test pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
bash tools/build.sh normal >/dev/null
for bench in build/tests/nimblesieve/nimblesieve_bench; do
    echo "== $(basename "$bench")"
    "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
done
bash tools/bench/bench-playback.sh
bash tools/bench/bench-video.sh
bash tools/bench/bench-memory.sh
bash tools/bench/bench-bombs.sh
bash tools/bench/bench-web.sh
bash tools/bench/bench-edge.sh
bash tools/bench/bench-edge-apps.sh
bash tools/bench/bench-sync.sh
