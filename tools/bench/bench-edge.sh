#!/usr/bin/env bash
# The edge-app server inside kestrova-viewer under load, with the viewer logging as in
# production: into the systemd journal (a private journal socket whose reader stands in
# for journald) and into glog's own files. wrk on 127.0.0.1:
#   1. a 10 KB app file, wrk -t2 -c64 -d10s: requests/s and p99 latency
#   2. kestrova.js?version=1, the same
#   3. the viewer's RSS after the first 10,000 requests and after 1,000,000 (app file and
#      script alternating), with its open descriptors
#   4. flood during playback: wrk on the 10 KB app file while full-screen colour builds of
#      1 s play on a private Xvfb read by fbsample: wrk's requests/s and p99 beside the
#      builds' on-screen duration error, gap samples and keep-alive spacing (edgeflood.py)
# A slide of the bench's content serves the app from a surface of its own, out of sight, and
# logs where it is (the surface also loads the app's missing page once: a 404 WARNING).
# Prints figures only; never fails on them. Never part of the test pass. Needs root (a
# private mount namespace for the journal socket).
#
# Settings (environment):
#   KESTROVA_BUILD   build folder holding the viewer (default build/)
#   ONLY             parts to run, comma-separated: throughput,memory,flood (default all)
#   DURATION         length of each throughput run (10s)
#   FLOOD_SECONDS    length of the flood during playback (30)
#   TOTAL            requests of the memory run (1000000)
#   WARMUP           requests before the first memory reading (10000)
#   RT_UNTHROTTLED=1 switch the kernel's real-time throttling off for the run (restored at
#                    the end). The viewer's GUI thread, which serves the requests, runs
#                    SCHED_FIFO on CPU 1; kept busy by wrk it uses its whole share and the
#                    kernel holds it back for 50 ms of every second, which is what the
#                    default run's p99 shows. The A/B tells that apart from the server's own.
#   KEEP=1           keep the work folder (content, logs) and print its path
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

only=,${ONLY:-throughput,memory,flood},
chosen() { [[ $only == *,$1,* ]]; }

if [ "${1:-}" != --inside ]; then
    viewer=${KESTROVA_BUILD:-$root/build}/kestrova-client/kestrova-viewer
    if [ ! -x "$viewer" ]; then
        echo "bench-edge: $viewer is missing; build first (tools/build.sh)" >&2
        exit 1
    fi
    command -v wrk >/dev/null || { echo "bench-edge: wrk is missing (tools/setup-debian.sh)" >&2; exit 1; }
    status=0
    if chosen throughput || chosen memory; then
        journal_work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-bench-edge.XXXXXX")
        "$root/tests/with-private-journal.sh" bash "$0" --inside "$journal_work" "$viewer" || status=$?
        if [ -n "${KEEP:-}" ] && [ "$KEEP" != 0 ]; then
            echo "bench-edge: work folder kept: $journal_work"
        else
            rm -rf "$journal_work"
        fi
    fi
    if chosen flood; then
        # shellcheck source=tools/bench/screen.sh
        source "$root/tools/bench/screen.sh"
        bench_binaries bench-edge
        bench_screen_start bench-edge
        bench_run edgeflood.py --flood-seconds "${FLOOD_SECONDS:-30}" || status=$?
    fi
    exit "$status"
fi

work=$2
viewer=$3
duration=${DURATION:-10s}
total=${TOTAL:-1000000}
warmup=${WARMUP:-10000}
# shellcheck source=tools/headless-env.sh
source "$root/tools/headless-env.sh"

# The content: one slide that serves the bench app and logs where it is.
content=$work/content
mkdir -p "$content/slides" "$content/assets/bench" "$work/glog"
head -c 10240 /dev/urandom >"$content/assets/bench/file10k"
cat >"$content/playlist.json" <<'JSON'
{"predicates": ["TlMAASAEIQAAFgABAA== #always"], "slides": [{"name": "serve", "predicates": [0]}],
 "metadata": {"hostname": "bench", "screen_name": "Bench screen", "tags": ["a", "b"]}, "cipher_data": {}}
JSON
cat >"$content/slides/serve.qml" <<'QML'
import QtQuick 2.2
import Kestrova 1.0
Slide {
    builds: [ Build { duration: 86400; layer: Layer { PauseAnimation { duration: 86400000 } } } ]
    property var app: null
    Component.onCompleted: {
        app = surfaceFactory.createSurface("edge-app", null)
        app.asset = Qt.createQmlObject('import Kestrova 1.0; Asset { kind: "edge-app"; source: "bench"; '
                                       + 'entrypoint: "index.html"; file_tree: { "file.bin": "bench/file10k" }; '
                                       + 'settings: { "title": "Bench", "accent_color": "#e0a020", "show_seconds": "1" } }', app)
        var served = String(app.getUrl()).match(/:([0-9]+)\/edge\/([0-9]+)\//)
        console.info("edge app bench at " + served[1] + " " + served[2])
    }
}
QML

/usr/bin/python3 "$root/tools/bench/edgejournal.py" "$work" &
journal_pid=$!
for _ in $(seq 50); do [ -S /run/systemd/journal/socket ] && break; sleep 0.1; done

GLOG_log_dir=$work/glog "$viewer" --log-to-system-journal "$content" >"$work/viewer.out" 2>&1 &
viewer_pid=$!
rt_runtime=/proc/sys/kernel/sched_rt_runtime_us
rt_saved=$(cat "$rt_runtime")
if [ -n "${RT_UNTHROTTLED:-}" ] && [ "$RT_UNTHROTTLED" != 0 ]; then
    echo -1 >"$rt_runtime"
fi
stop() {
    echo "$rt_saved" >"$rt_runtime" 2>/dev/null || true
    kill "$viewer_pid" 2>/dev/null || true
    wait "$viewer_pid" 2>/dev/null || true
    kill "$journal_pid" 2>/dev/null || true
    wait "$journal_pid" 2>/dev/null || true
    kestrova_headless_stop
}
trap stop EXIT

for _ in $(seq 600); do
    grep -q "edge app bench at" "$work/journal-app" 2>/dev/null && break
    sleep 0.1
done
read -r port id < <(grep -m1 "edge app bench at" "$work/journal-app" | awk '{print $5, $6}')
if [ -z "${port:-}" ]; then
    echo "bench-edge: the viewer did not serve the bench app" >&2
    cat "$work/viewer.out" >&2
    exit 1
fi
file_path=/edge/$id/file.bin
script_path="/edge/$id/kestrova.js?version=1"
base=http://127.0.0.1:$port

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$viewer_pid/status"; }
fds() { ls "/proc/$viewer_pid/fd" | wc -l; }

echo "bench-edge: $viewer, $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "bench-edge: logging to the journal (private socket) and glog files, as in production"
echo "bench-edge: kernel real-time throttling: $(cat "$rt_runtime") us of every $(cat /proc/sys/kernel/sched_rt_period_us) us (-1: off)"
for target in "10 KB app file|$file_path" "kestrova.js|$script_path"; do
    chosen throughput || break
    name=${target%%|*}
    path=${target#*|}
    curl -sf -o /dev/null "$base$path" || { echo "bench-edge: $name does not answer 200" >&2; exit 1; }
    out=$(wrk -t2 -c64 -d"$duration" --latency "$base$path")
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    errors=$(grep -E "Non-2xx|Socket errors" <<<"$out" | tr -s ' ' | paste -sd';' || true)
    printf '%-16s %10s req/s   p99 %8s   %s\n' "$name" "$rps" "$p99" "${errors:-no errors}"
done

# wrk runs until interrupted; both threads mark their end in a folder of their own.
run_requests() {
    local done_dir
    done_dir=$(mktemp -d "$work/done.XXXXXX")
    EDGE_FILE_PATH=$file_path EDGE_SCRIPT_PATH=$script_path EDGE_REQUESTS_PER_THREAD=$(($1 / 2)) \
        EDGE_DONE_DIR=$done_dir wrk -t2 -c64 -d3600s -s "$root/tools/bench/edge-requests.lua" "$base/" \
        >"$work/wrk-$1.out" &
    local wrk_pid=$!
    while [ "$(ls "$done_dir" | wc -l)" -lt 2 ] && kill -0 "$wrk_pid" 2>/dev/null; do sleep 0.2; done
    kill -INT "$wrk_pid" 2>/dev/null || true
    wait "$wrk_pid" || true
    grep '^answers' "$work/wrk-$1.out"
}
if ! chosen memory; then
    stop
    trap - EXIT
    exit 0
fi
echo "memory: RSS at start $(rss_kb) kB, $(fds) descriptors"
run_requests "$warmup" | sed 's/^/memory: first run: /'
first=$(rss_kb)
first_fds=$(fds)
echo "memory: RSS after the first $warmup requests $first kB, $first_fds descriptors"
run_requests $((total - warmup)) | sed 's/^/memory: second run: /'
second=$(rss_kb)
echo "memory: RSS after $total requests $second kB, $(fds) descriptors: growth $(((second - first) / 1024)) MiB ($((second - first)) kB)"
awk '/^VmHWM:/ {print "memory: peak RSS " $2 " kB"}' "/proc/$viewer_pid/status"
echo "logs: $(du -sh "$work/glog" | cut -f1) of glog files"
stop
trap - EXIT
read -r received dropped <"$work/journal-count" 2>/dev/null || true
echo "logs: ${received:-?} journal messages; ${dropped:-?} dropped by the viewer while the journal was behind"
echo "bench-edge: load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
