"""Web page figures of kestrova-viewer, run by tools/bench/bench-web.sh on its own Xvfb.

  memory   PSS of the viewer and its web engine processes over many consecutive web builds
           of two alternating local pages: after warm-up, at the end and the growth between;
           render processes alive between builds
  ready    time from a web build's preparation to its surface being ready (the log's
           "prepare" of the build to its "03 Ready"), for a local page
  gap      picture -> web page -> picture transitions read from the screen: samples showing
           neither the outgoing nor the incoming build's colour
Prints figures only.
"""
import argparse
import os

import benchlib
from benchlib import PALETTE, bench_memory, log, ready_waits, report_ready, write_web_content


def bench_ready(args, summary, viewer):
    """From the memory run's log: the play counter's build prepared -> ready."""
    waits = [ms for _, ms in ready_waits(viewer)][2:]  # the first pages also start the web engine
    if waits:
        report_ready(summary, "web: local page", waits)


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
    p.add_argument("--build-seconds", type=float, default=2.0)
    p.add_argument("--transitions", type=int, default=30)
    p.add_argument("--gap-seconds", type=float, default=3.0)
    args = p.parse_args()
    benchlib.compile_always(args)
    summary = []
    parts = [part.strip() for part in args.only.split(",")]
    if "memory" in parts:
        viewer = bench_memory(args, summary)
        bench_ready(args, summary, viewer)
    if "gap" in parts:
        bench_gap(args, summary)
    benchlib.print_summary(summary)


if __name__ == "__main__":
    main()
