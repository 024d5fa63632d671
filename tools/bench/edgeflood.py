"""The edge-app server flooded while the viewer plays: wrk on a 10 KB app file during
full-screen colour builds read from the screen.

Run by tools/bench/bench-edge.sh, which starts an Xvfb with -fbdir, builds fbsample and passes
their paths. Prints wrk's requests/s and p99 beside the builds' on-screen duration error, the
gap samples and the keep-alive spacing during the flood; fails on nothing.
"""
import argparse
import os
import re
import subprocess

from benchlib import PALETTE, add_common_arguments, compile_always, log, play_under_load, print_summary, \
    run_parts, timing_summary, write_content

# A surface of the slide's own, out of sight, serves the app; its address names the port and
# the app's id.
SERVE = '''    property var app: null
    Component.onCompleted: {
        app = surfaceFactory.createSurface("edge-app", null)
        app.asset = Qt.createQmlObject('import Kestrova 1.0; Asset { kind: "edge-app"; source: "bench"; '
                                       + 'entrypoint: "index.html"; file_tree: { "file.bin": "bench/file10k" } }', app)
        var served = String(app.getUrl()).match(/:([0-9]+)\\/edge\\/([0-9]+)\\//)
        console.info("edge app bench at " + served[1] + " " + served[2])
    }
'''


def write_flood_content(root, duration, always):
    """The colour builds in one slide whose document serves the bench app."""
    write_content(root, [("colours", PALETTE)], duration, always)
    os.makedirs(os.path.join(root, "assets", "bench"), exist_ok=True)
    with open(os.path.join(root, "assets", "bench", "file10k"), "wb") as f:
        f.write(os.urandom(10240))
    slide = os.path.join(root, "slides", "colours.qml")
    with open(slide) as f:
        text = f.read()
    with open(slide, "w") as f:
        f.write(text.replace("Slide {\n", "Slide {\n" + SERVE, 1))


def served_at(viewer):
    for _, text in viewer.lines:
        m = re.search(r"edge app bench at (\d+) (\d+)", text)
        if m:
            return m.group(1), m.group(2)
    return None


def wrk_figures(out):
    """(requests/s, p99, errors) from wrk --latency's report."""
    rps = re.search(r"^Requests/sec:\s+(\S+)", out, re.M)
    p99 = re.search(r"^\s+99%\s+(\S+)", out, re.M)
    errors = "; ".join(l.strip() for l in out.splitlines() if "Non-2xx" in l or "Socket errors" in l)
    return rps.group(1) if rps else "n/a", p99.group(1) if p99 else "n/a", errors or "no errors"


def bench_flood(args, work, summary):
    log("== flood during playback: wrk -t2 -c64 -d%ds on the 10 KB app file while %g s colour builds play"
        % (args.flood_seconds, args.build_seconds))
    rt = "/proc/sys/kernel/sched_rt_runtime_us"
    with open(rt) as f, open("/proc/sys/kernel/sched_rt_period_us") as g:
        log("  kernel real-time throttling: %s us of every %s us (-1: off)" % (f.read().strip(), g.read().strip()))
    content = os.path.join(work, "flood-content")
    write_flood_content(content, args.build_seconds, args.always)
    result = {}

    def flood(viewer):
        port, app = served_at(viewer)
        url = "http://127.0.0.1:%s/edge/%s/file.bin" % (port, app)
        check = subprocess.run(["curl", "-sf", "-o", "/dev/null", url])
        if check.returncode != 0:
            log("  WARNING: the app file does not answer 200")
        result["out"] = subprocess.run(["wrk", "-t2", "-c64", "-d%ds" % args.flood_seconds, "--latency", url],
                                       capture_output=True, text=True).stdout

    # The app is served and a build has ended.
    _, figures = play_under_load(args, work, "flood", content, args.build_seconds, flood,
                                 ready=lambda v: v.counter >= 1 and served_at(v) is not None)
    rps, p99, errors = wrk_figures(result.get("out", ""))
    log("  wrk: %s req/s, p99 %s, %s" % (rps, p99, errors))
    summary.append(("flood: wrk requests/s", rps, ">= 15,000"))
    summary.append(("flood: wrk p99", p99, "<= 6 ms"))
    timing_summary(summary, "flood", figures)


def main():
    p = argparse.ArgumentParser()
    add_common_arguments(p)
    p.add_argument("--flood-seconds", type=int, default=30)
    p.add_argument("--build-seconds", type=float, default=1.0)
    p.add_argument("--only", default="flood")
    args = p.parse_args()
    compile_always(args)
    print_summary(run_parts(args, {"flood": bench_flood}))


if __name__ == "__main__":
    main()
