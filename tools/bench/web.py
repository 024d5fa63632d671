"""Web page figures of kestrova-viewer, run by tools/bench-web.sh on its own Xvfb.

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
import re
import statistics
import threading
import time

import playback
from procfs import cmdline, descendants, pss_kb
from playback import PALETTE, Viewer, log, write_png, write_slides

MIB = 1024.0


def write_page(path, rgb):
    with open(path, "w") as f:
        f.write('<!doctype html><html><body style="margin:0;background:#%06x"></body></html>\n' % rgb)


def write_web_content(root, builds, always):
    """builds: list of (kind, colour, seconds) with kind "image" or "web"; one slide."""
    slides_dir = os.path.join(root, "slides")
    os.makedirs(slides_dir, exist_ok=True)
    entries = []
    for kind, colour, seconds in builds:
        if kind == "image":
            name = "%06x.png" % colour
            if not os.path.exists(os.path.join(slides_dir, name)):
                write_png(os.path.join(slides_dir, name), colour)
            entries.append(("image", name, name, seconds))
        else:
            name = "%06x.html" % colour
            write_page(os.path.join(slides_dir, name), colour)
            entries.append(("web", "page-%06x" % colour, "file://" + os.path.join(slides_dir, name), seconds))
    write_slides(root, [("s", entries)], always)


def renderers(pid):
    count = 0
    for p in descendants(pid):
        if b"--type=renderer" in (cmdline(p) or b""):
            count += 1
    return count


def bench_memory(args, summary, content=None, label="web"):
    """content: a content folder of other builds to play (named `label` in the figures);
    by default two alternating local web pages."""
    builds = args.builds
    if content is None:
        log("== memory: %d web builds of two alternating local pages, %g s each" % (builds, args.build_seconds))
        content = os.path.join(args.work, "web-memory")
        write_web_content(content, [("web", PALETTE[0], args.build_seconds), ("web", PALETTE[2], args.build_seconds)],
                          args.always)
    else:
        log("== memory: %d %s builds, %g s each" % (builds, label, args.build_seconds))
    trace = []  # (builds played, PSS kB of the tree, render processes)
    viewer = Viewer(args, content, os.path.join(args.work, label + "-memory.log"))
    stop = threading.Event()

    def watch():
        while not stop.wait(1.0):
            tree = [viewer.pid] + descendants(viewer.pid)
            trace.append((viewer.counter + 1, sum(pss_kb(p) for p in tree), renderers(viewer.pid)))

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    started = time.monotonic()
    finished = viewer.wait_counter(builds - 1, 120 + builds * args.build_seconds * 4)
    stop.set()
    watcher.join()
    viewer.stop()
    log("  %d builds in %.0f s" % (viewer.counter + 1, time.monotonic() - started))
    if not finished:
        log("  WARNING: the viewer logged only %d builds (log: %s)" % (viewer.counter + 1, viewer.log_file.name))

    def floor(lo, hi):
        values = [kb for n, kb, _ in trace if lo < n <= hi]
        return min(values) if values else None

    warm = min(20, builds // 4)
    a, b = floor(warm, warm + 20), floor(builds - 20, builds)
    most_renderers = max((r for _, _, r in trace), default=0)
    log("  PSS of the viewer and its web engine processes, lowest over 20 builds: after %d builds %s MiB, "
        "at the end %s MiB" % (warm, "%.0f" % (a / MIB) if a else "-", "%.0f" % (b / MIB) if b else "-"))
    log("  peak PSS %.0f MiB; render processes alive at once: at most %d"
        % (max(kb for _, kb, _ in trace) / MIB if trace else 0, most_renderers))
    growth = (b - a) / MIB if a and b else None
    summary.append(("%s: PSS growth, build %d -> %d" % (label, warm, builds), "%.1f MiB" % growth
                    if growth is not None else "n/a", "<= 20 MB"))
    summary.append(("%s: render processes at once" % label, str(most_renderers), "<= 3"))
    return viewer


def ready_waits(viewer, name_of=None):
    """From a run's log: [(name, ms)] for every build, from its preparation ("prepare") to
    its surface being ready ("03 Ready"). name_of(line) names the build from a log line
    between the two (None: not such a line)."""
    prepared, name, waits = None, None, []
    stamp = re.compile(r"^[IWE]\d{8} (\d\d):(\d\d):(\d\d\.\d+) ")
    for _, text in viewer.lines:
        m = stamp.match(text)
        if not m:
            continue
        t = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
        if "void LoadNextBuildState::startLoadingNextBuild()" in text:
            prepared, name = t, None
        elif "Status: 03 Ready" in text and prepared is not None:
            waits.append((name, (t - prepared) * 1000))
            prepared = None
        elif prepared is not None and name_of is not None and name is None:
            name = name_of(text)
    return waits


def report_ready(summary, label, waits):
    log("== ready: %s, preparation -> ready over %d builds: median %.0f ms, 90th %.0f ms, max %.0f ms"
        % (label, len(waits), statistics.median(waits), sorted(waits)[int(len(waits) * 0.9)], max(waits)))
    summary.append(("%s: preparation -> ready, median (max)" % label, "%.0f ms (%.0f ms)"
                    % (statistics.median(waits), max(waits)), "<= 1 s"))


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
    _, records, end, clock = playback.watch_transitions(args, args.work, "web-gap", content, transitions,
                                                        args.gap_seconds)
    r = playback.analyse_transitions(records, end, transitions, [b[1] for b in builds])
    playback.report_transitions(r, "picture <-> web", summary, clock)


def main():
    p = argparse.ArgumentParser()
    playback.add_common_arguments(p)
    p.add_argument("--only", default="memory,gap")
    p.add_argument("--builds", type=int, default=200)
    p.add_argument("--build-seconds", type=float, default=2.0)
    p.add_argument("--transitions", type=int, default=30)
    p.add_argument("--gap-seconds", type=float, default=3.0)
    args = p.parse_args()
    playback.compile_always(args)
    summary = []
    parts = [part.strip() for part in args.only.split(",")]
    if "memory" in parts:
        viewer = bench_memory(args, summary)
        bench_ready(args, summary, viewer)
    if "gap" in parts:
        bench_gap(args, summary)
    playback.print_summary(summary)


if __name__ == "__main__":
    main()
