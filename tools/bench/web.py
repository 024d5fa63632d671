"""Web page figures of kestrova-viewer, run by tools/bench/bench-web.sh on its own Xvfb.

  memory   PSS of the viewer and its web engine processes over many consecutive web builds
           of two alternating local pages: after warm-up, at the end and the growth between;
           render processes alive between builds; and the time from a web build's
           preparation to its surface being ready (the log's "prepare" of the build to its
           "03 Ready")
  ready    that time over many web builds of two alternating local pages (500 by default),
           with its 99th percentile, the count over 1 s and the slowest builds named, and the
           render processes started per web build. A long count can be split over runs:
           with --ready-keep FILE each run adds its waits to FILE and reports over all of them
  gap      picture -> web page -> picture transitions read from the screen: samples showing
           neither the outgoing nor the incoming build's colour
Prints figures only.
"""
import argparse
import json
import os
import re
import threading
import time

import benchlib
from procfs import children, cmdline, descendants
from benchlib import (PALETTE, READY_LOG, Viewer, bench_memory, log, ready_waits, report_ready, write_two_pages,
                      write_web_content)

# "WebView file:///.../ff0000.html ready (...": the page a build showed.
SHOWN_PAGE = re.compile(r"WebView \S*/([^/ ]+) ready ")


def shown_page(text):
    m = SHOWN_PAGE.search(text)
    return m.group(1) if m else None


def report_memory_waits(args, summary, viewer):
    """From the memory run's log: the play counter's build prepared -> ready."""
    waits = ready_waits(viewer, shown_page)[2:]  # the first pages also start the web engine
    if waits:
        report_ready(summary, "web: local page", waits)


class RendererStarts:
    """Counts the render processes the web engine starts, by looking at the children of its
    zygotes every 20 ms: a render process lives far longer than that, even one started only
    to be ended again."""

    def __init__(self, viewer):
        self.viewer = viewer
        self.seen = set()
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        zygotes = []
        while not self.stop_event.wait(0.02):
            if not zygotes:
                zygotes = [p for p in descendants(self.viewer.pid) if b"--type=zygote" in (cmdline(p) or b"")]
                continue
            for zygote in zygotes:
                for pid in children(zygote):
                    if pid not in self.seen and b"--type=renderer" in (cmdline(pid) or b""):
                        self.seen.add(pid)

    def stop(self):
        self.stop_event.set()
        self.thread.join()
        return len(self.seen)


def bench_ready(args, summary):
    builds = args.ready_builds
    log("== ready: %d web builds of two alternating local pages, %g s each" % (builds, args.build_seconds))
    content = write_two_pages(os.path.join(args.work, "web-ready"), args.build_seconds, args.always)
    log_path = os.path.join(args.work, "web-ready.log")
    run = "run of " + time.strftime("%H:%M:%S")
    viewer = Viewer(args, content, log_path, env=READY_LOG)
    starts = RendererStarts(viewer)
    # Two more: the first pages also start the web engine.
    finished = viewer.wait_counter(builds + 1, 120 + builds * args.build_seconds * 4)
    started = starts.stop()
    viewer.stop()
    log("  render processes started: %d for %d web builds" % (started, viewer.counter + 1))
    summary.append(("web: render processes started per web build", "%.2f" % (started / max(1, viewer.counter + 1)),
                    "1"))
    if not finished:
        log("  WARNING: the viewer logged only %d builds (log: %s)" % (viewer.counter + 1, log_path))
    waits = [("%s, %s build %d" % (page or "a page", run, i + 3), ms, at)
             for i, (page, ms, at) in enumerate(ready_waits(viewer, shown_page)[2:])]
    if args.ready_keep:
        with open(args.ready_keep, "a") as f:
            for wait in waits:
                f.write(json.dumps(wait) + "\n")
        with open(args.ready_keep) as f:
            waits = [tuple(json.loads(line)) for line in f if line.strip()]
        log("  %s holds %d waits with this run's" % (args.ready_keep, len(waits)))
    if waits:
        report_ready(summary, "web: %d local pages" % len(waits), waits, slowest=8)


def bench_gap(args, summary):
    transitions = args.transitions
    log("== gap: picture -> web page -> picture, %d transitions of %g s builds" % (transitions, args.gap_seconds))
    content = os.path.join(args.work, "web-gap")
    builds = []
    for i in range(3):
        builds += [("image", PALETTE[2 * i], args.gap_seconds), ("web", PALETTE[2 * i + 1], args.gap_seconds)]
    write_web_content(content, builds, args.always)
    _, records, end, clock = benchlib.watch_transitions(args, args.work, "web-gap", content, transitions,
                                                        args.gap_seconds)
    r = benchlib.analyse_transitions(records, end, transitions, [b[1] for b in builds])
    benchlib.report_transitions(r, "picture <-> web", summary, clock)


def main():
    p = argparse.ArgumentParser()
    benchlib.add_common_arguments(p)
    p.add_argument("--only", default="memory,gap")
    p.add_argument("--builds", type=int, default=200)
    p.add_argument("--ready-builds", type=int, default=500)
    p.add_argument("--ready-keep", default="", help="file the ready part adds its waits to and reports over")
    p.add_argument("--build-seconds", type=float, default=2.0)
    p.add_argument("--transitions", type=int, default=30)
    p.add_argument("--gap-seconds", type=float, default=3.0)
    args = p.parse_args()
    benchlib.compile_always(args)
    summary = []
    parts = [part.strip() for part in args.only.split(",")]
    if "memory" in parts:
        viewer = bench_memory(args, summary)
        report_memory_waits(args, summary, viewer)
    if "ready" in parts:
        bench_ready(args, summary)
    if "gap" in parts:
        bench_gap(args, summary)
    benchlib.print_summary(summary)


if __name__ == "__main__":
    main()
