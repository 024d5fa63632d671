"""Playback figures of kestrova-viewer as the screen shows them.

Run by tools/bench/bench-playback.sh, which starts an Xvfb with -fbdir, builds fbsample and passes
their paths. The screen is read through fbsample (tools/bench/fbsample.c), which records
every change of five pixels with CLOCK_MONOTONIC time stamps and a running sample number.

Figures:
  gap      transitions between full-screen colour builds: samples showing neither the
           outgoing nor the incoming colour; on-screen time of each build against its duration
  memory   VmRSS after many short builds against VmRSS after the first 50
  cpu      CPU time of the viewer while one still image plays
  start    process start to the first build's colour on screen
  big      the gap figures, keep-alive spacing, RSS and WARNING lines for one slide alone,
           among thousands of slides that may not play, and the same with their documents
           missing
  switch   content versions switched under the viewer while it plays, as kestrova-sync
           switches them (a new link renamed over the content path): frames showing neither
           the old version's colours nor the new one's, black frames, and the time from the
           link's switch to the new version's first frame
  screenshots
           1 s colour builds while a client calls the viewer's takeScreenshot on a private
           system bus twice a second: on-screen time against durations, gaps, keep-alive
           spacing and the calls' latency
Every figure only prints; nothing here fails on timing.
"""
import argparse
import os
import random
import re
import subprocess
import tempfile
import threading
import time

from procfs import cpu_ticks, rss_kb
from benchlib import PALETTE, Pings, Sampler, Viewer, add_common_arguments, analyse_transitions, build_qml, colour_name, compile_always, fmt, log, median, play_under_load, played_builds, print_summary, report_transitions, run_parts, sampler_options, sampling_note, timing_summary, watch_transitions, write_content, write_png, write_slides


# ---------------------------------------------------------------- content folders


# ---------------------------------------------------------------- processes


# ---------------------------------------------------------------- analysis


# ---------------------------------------------------------------- the figures

def cycle_slides():
    # Two slides so transitions happen inside a slide, between slides and at the wrap.
    return [("first", PALETTE[:4]), ("second", PALETTE[4:])]


def report_onscreen(r, transitions, duration, label, summary, goals=("<= 17 ms", "<= 110 ms")):
    """On-screen time of each build (full screen of its colour to full screen of the next)
    against its duration; returns the list of (on-screen ms, build index)."""
    runs = r["runs"]
    onscreen = [((runs[j + 1]["t"] - runs[j]["t"]) / 1e6, j) for j in range(min(transitions, len(runs) - 1))]
    errors = [(abs(ms - duration * 1000), ms - duration * 1000, j) for ms, j in onscreen]
    abs_err = [e[0] for e in errors]
    signed = [e[1] for e in errors]
    log("  on-screen time of %d builds (full screen of its colour to full screen of the next):" % len(onscreen))
    if onscreen:
        log("    |error| median %s, max %s; error median %+.1f ms, min %+.1f ms, max %+.1f ms"
            % (fmt(median(abs_err), " ms"), fmt(max(abs_err), " ms"), median(signed), min(signed), max(signed)))
        worst = sorted(errors, reverse=True)[:5]
        log("    worst builds: " + ", ".join("#%d %s %+.0f ms" % (j, colour_name(runs[j]["colour"]), s)
                                             for _, s, j in worst))
    suffix = " (%s)" % label if label else ""
    summary.append(("on-screen duration |error| median" + suffix, fmt(median(abs_err), " ms"), goals[0]))
    summary.append(("on-screen duration |error| max" + suffix, fmt(max(abs_err) if abs_err else None, " ms"), goals[1]))
    return onscreen


def bench_gap(args, work, summary):
    transitions, duration = args.transitions, args.gap_build_seconds
    log("== gap and on-screen duration: %d transitions between %g s builds of %d colours"
        % (transitions, duration, len(PALETTE)))
    content = os.path.join(work, "gap-content")
    write_content(content, cycle_slides(), duration, args.always)
    viewer, records, end, clock = watch_transitions(args, work, "gap", content, transitions, duration)
    r = analyse_transitions(records, end, transitions, PALETTE)
    report_transitions(r, "gap", summary, clock)

    runs = r["runs"]
    onscreen = report_onscreen(r, transitions, duration, "", summary)
    # The viewer's own account: its timeline's play and stop marks.
    entries = [e for e in played_builds(viewer.lines) if e["counter"] < transitions]
    log_err = [e["finished"] - e["started"] - duration * 1000 for e in entries]
    if log_err:
        log("  'Played build' log, finished - started - duration over %d builds: median %+.1f ms, min %+.1f ms, "
            "max %+.1f ms" % (len(log_err), median(log_err), min(log_err), max(log_err)))
    by_counter = {e["counter"]: e for e in entries}
    diff = [onscreen_ms - (by_counter[j]["finished"] - by_counter[j]["started"])
            for onscreen_ms, j in onscreen if j in by_counter]
    if diff:
        log("  on screen - logged duration per build: median %+.1f ms, min %+.1f ms, max %+.1f ms"
            % (median(diff), min(diff), max(diff)))
    # Time the log accounts to neither build: a build's stop mark to the next one's play mark.
    between = [by_counter[j + 1]["started"] - by_counter[j]["finished"] for j in sorted(by_counter)
               if j + 1 in by_counter]
    if between:
        log("  log: stop mark of a build -> play mark of the next: median %.1f ms, max %.1f ms"
            % (median(between), max(between)))
    # Swap decision (the playNextBuild() line right before 'Played build') to the new colour on screen.
    if clock:
        latency = []
        for e in entries:
            j = e["counter"]
            if e["swap_wall"] is not None and j + 1 < len(runs):
                swap_mono = clock[1] + (e["swap_wall"] * 1e9 - clock[0])
                latency.append((runs[j + 1]["t"] - swap_mono) / 1e6)
        if latency:
            log("  swap in the log -> new colour on screen: median %.1f ms, min %.1f ms, max %.1f ms "
                "(glog wall-clock stamps, 1 us)" % (median(latency), min(latency), max(latency)))
    summary_log = fmt(median([abs(x) for x in log_err]), " ms") if log_err else "n/a"
    summary.append(("  (log) duration |error| median / max",
                    summary_log + " / " + (fmt(max(abs(x) for x in log_err), " ms") if log_err else "n/a"), "-"))


def bench_memory(args, work, summary):
    builds, duration = args.builds, args.mem_build_seconds
    window = min(50, builds)
    span = min(25, window)  # builds before a mark whose VmRSS range is shown; past the start-up at the first
    log("== memory: %d builds of %g s" % (builds, duration))
    content = os.path.join(work, "memory-content")
    write_content(content, cycle_slides(), duration, args.always)
    marks = sorted(set(range(100, builds, 100)) | {window, builds})
    at_mark = {}  # builds played -> (VmRSS kB, monotonic ns), read as the Play counter line comes
    trace = []    # (builds played, VmRSS kB), every 50 ms
    holder = {}

    def on_counter(n, now):
        if n + 1 in marks and "pid" in holder:
            at_mark[n + 1] = (rss_kb(holder["pid"]), now)

    def watch(stop):
        while not stop.wait(0.05):
            kb = rss_kb(holder["pid"])
            if kb:
                trace.append((viewer.counter + 1, kb))

    sampler = Sampler(args, os.path.join(work, "memory-samples.txt"))
    time.sleep(0.2)
    viewer = Viewer(args, content, os.path.join(work, "memory-viewer.log"), on_counter)
    holder["pid"] = viewer.pid
    stop = threading.Event()
    watcher = threading.Thread(target=watch, args=(stop,), daemon=True)
    watcher.start()
    started = time.monotonic_ns()
    finished = viewer.wait_counter(builds - 1, 120 + builds * duration * 3)
    elapsed = (time.monotonic_ns() - started) / 1e9
    stop.set()
    watcher.join()
    viewer.stop()
    records, end, stats, clock = sampler.stop()
    log("  %d builds in %.0f s (%.3f s a build on average)" % (viewer.counter + 1, elapsed,
                                                               elapsed / max(1, viewer.counter + 1)))
    if not finished:
        log("  WARNING: the viewer logged only %d builds (log: %s)" % (viewer.counter + 1, viewer.log_file.name))

    # A decoded full-screen image is 7.9 MiB, so VmRSS read at one moment jumps by that much
    # with the buffers that happen to be alive; the lowest value over the builds before a mark
    # shows what stays.
    def floor(n):
        values = [kb for played, kb in trace if n - span < played <= n]
        return (min(values), max(values)) if values else (None, None)

    log("  VmRSS when the Play counter line came, and its range over the %d builds before:" % span)
    for n in marks:
        kb, now = at_mark.get(n, (None, started))
        lo, hi = floor(n)
        log("    after %5d builds (%6.1f s): %s   (%s .. %s)"
            % (n, (now - started) / 1e9, fmt(kb / 1024 if kb else None, " MiB"), fmt(lo / 1024 if lo else None, ""),
               fmt(hi / 1024 if hi else None, " MiB")))
    base, last = at_mark.get(window, (None,))[0], at_mark.get(builds, (None,))[0]
    growth = (last - base) / 1024 if base and last else None
    base_lo, last_lo = floor(window)[0], floor(builds)[0]
    growth_lo = (last_lo - base_lo) / 1024 if base_lo and last_lo else None
    log("  growth from build %d to build %d: %s; of the lowest values: %s"
        % (window, builds, fmt(growth, " MiB", 2), fmt(growth_lo, " MiB", 2)))
    summary.append(("RSS growth, build %d -> %d" % (window, builds), fmt(growth, " MiB", 2), "<= 2 MB"))
    summary.append(("  same, lowest RSS of the %d builds before" % span, fmt(growth_lo, " MiB", 2), "<= 2 MB"))
    summary.append(("  time for %d builds of %g s" % (builds, duration), "%.0f s" % elapsed, "-"))
    log("  the same run on screen (%g s builds); %s" % (duration, sampling_note(stats)))
    r = analyse_transitions(records, end, max(0, builds - 1), PALETTE)
    report_transitions(r, "%g s builds" % duration, summary, clock)


def write_big_content(root, slides, documents, always, never, duration):
    """A playlist of `slides` slides of which one, in the middle, may play (the colour cycle);
    each of the others has a predicate of its own that never holds, as seasonal campaigns
    pile up. documents: whether the others' slide documents exist."""
    write_content(root, [("show", PALETTE)], duration, always)
    middle = slides // 2
    names = ["off-%05d" % i for i in range(slides - 1)]
    names.insert(middle, "show")
    if documents:
        for name in names:
            if name != "show":
                with open(os.path.join(root, "slides", name + ".qml"), "w") as f:
                    f.write("import QtQuick 2.2\nimport Kestrova 1.0\nSlide {\n    builds: [\n"
                            + build_qml(0, "image", "x", "%06x.png" % PALETTE[0], duration) + "\n    ]\n}\n")
    # Predicate 0 holds; every other slide has its own index to a predicate that never does.
    predicates = [always] + [never] * (slides - 1)
    entries, index = [], 1
    for name in names:
        if name == "show":
            entries.append('{"name": "show", "predicates": [0]}')
        else:
            entries.append('{"name": "%s", "predicates": [%d]}' % (name, index))
            index += 1
    with open(os.path.join(root, "playlist.json"), "w") as f:
        f.write('{"predicates": [%s], "slides": [%s]}\n' % (", ".join('"%s"' % p for p in predicates),
                                                           ", ".join(entries)))


def bench_big(args, work, summary):
    transitions, duration, slides = args.big_transitions, args.gap_build_seconds, args.big_slides
    never = subprocess.run([args.predicate, "compile", "never"], check=True, capture_output=True,
                           text=True).stdout.split()[0]
    log("== big playlists: %d transitions between %g s builds of one slide, alone and among %d slides that "
        "may not play" % (transitions, duration, slides - 1))
    rss = {}
    for label, count, documents in (("1 slide", 1, True), ("%d slides" % slides, slides, True),
                                    ("%d slides, documents missing" % slides, slides, False)):
        log("  -- %s" % label)
        content = os.path.join(work, "big-content-%d-%d" % (count, documents))
        write_big_content(content, count, documents, args.always, never, duration)
        sock_path = os.path.join(work, "big-notify-%d-%d" % (count, documents))
        pings = Pings(sock_path)
        viewer, records, end, clock = watch_transitions(args, work, "big-%d-%d" % (count, documents), content,
                                                        transitions, duration, options=("-w",),
                                                        env={"NOTIFY_SOCKET": sock_path})
        pings.stop()
        rss[label] = viewer.rss_kb
        r = analyse_transitions(records, end, transitions, PALETTE)
        report_transitions(r, label, summary, clock)
        report_onscreen(r, transitions, duration, label, summary, goals=("<= 10 ms", "<= 34 ms"))
        gaps = pings.gaps()
        longest = max(gaps) if gaps else None
        log("  keep-alives: %d, longest apart %s" % (len(pings.times), fmt(longest, " s", 2)))
        summary.append(("  keep-alives longest apart (%s)" % label, fmt(longest, " s", 2), "<= 1.5 s"))
        warnings = [text for _, text in viewer.lines if text.startswith("W")]
        named = len({re.search(r'"([^"]+)"', w).group(1) for w in warnings if re.search(r'"([^"]+)"', w)})
        log("  WARNING lines: %d (naming %d distinct things)" % (len(warnings), named))
        for w in warnings[:3]:
            log("    " + w[:200])
        summary.append(("  WARNING lines (%s)" % label, str(len(warnings)), "<= 1 per slide an hour"))
        log("  RSS at the end %s, peak %s" % (fmt(viewer.rss_kb / 1024 if viewer.rss_kb else None, " MiB"),
                                              fmt(viewer.peak_rss_kb / 1024 if viewer.peak_rss_kb else None, " MiB")))
        summary.append(("  RSS at the end / peak (%s)" % label, "%s / %s" % (
            fmt(viewer.rss_kb / 1024 if viewer.rss_kb else None, ""),
            fmt(viewer.peak_rss_kb / 1024 if viewer.peak_rss_kb else None, " MiB")), "-"))
    base = rss.get("1 slide")
    for label, kb in rss.items():
        if label != "1 slide" and base and kb:
            summary.append(("  RSS at the end, %s - 1 slide" % label, fmt((kb - base) / 1024, " MiB"), "<= 20 MB"))


def bench_cpu(args, work, summary):
    seconds = args.cpu_seconds
    duration = max(120.0, seconds * 2)
    log("== CPU while one still image plays: %g s of a %g s build" % (seconds, duration))
    content = os.path.join(work, "cpu-content")
    colour = PALETTE[2]
    write_content(content, [("still", [colour])], duration, args.always)
    viewer = Viewer(args, content, os.path.join(work, "cpu-viewer.log"))
    wait = subprocess.run([args.fbsample, "--out", "/dev/null", "--until", "%06x" % colour, "--timeout", "60", args.fb],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if wait.returncode != 0:
        log("  WARNING: the build never reached the screen (log: %s)" % viewer.log_file.name)
        viewer.stop()
        summary.append(("CPU, still image", "n/a", "<= 2 %"))
        return
    time.sleep(1.0)  # let loading settle; the build is on screen
    tick = os.sysconf("SC_CLK_TCK")
    x0, v0, t0 = cpu_ticks(args.xvfb_pid), cpu_ticks(viewer.pid), time.monotonic()
    time.sleep(seconds)
    x1, v1, t1 = cpu_ticks(args.xvfb_pid), cpu_ticks(viewer.pid), time.monotonic()
    alive = viewer.proc.poll() is None
    still = viewer.counter < 0
    viewer.stop()
    pct = (v1 - v0) / tick / (t1 - t0) * 100
    xpct = (x1 - x0) / tick / (t1 - t0) * 100
    log("  viewer: %.2f %% of one core over %.1f s (utime+stime, %d ticks at %d Hz); Xvfb: %.2f %%"
        % (pct, t1 - t0, v1 - v0, tick, xpct))
    if not alive or not still:
        log("  WARNING: the viewer %s during the measurement" % ("exited" if not alive else "changed build"))
    summary.append(("CPU, still image, %g s" % seconds, "%.2f %%" % pct, "<= 2 %"))
    summary.append(("  (Xvfb in the same time)", "%.2f %%" % xpct, "-"))


def bench_start(args, work, summary):
    runs = args.starts
    log("== start to first build on screen: %d runs (the first with empty caches)" % runs)
    times = []
    for i in range(runs):
        colour = PALETTE[i % len(PALETTE)]  # a new colour each run: a left-over screen cannot count
        content = os.path.join(work, "start-content-%d" % i)
        write_content(content, [("one", [colour])], 30, args.always)
        env = dict(os.environ, GLOG_logtostderr="1")
        if i == 0:
            env["XDG_CACHE_HOME"] = tempfile.mkdtemp(prefix="cold-cache.", dir=work)
        with open(os.path.join(work, "start-%d.log" % i), "w") as logf:
            subprocess.run([args.fbsample, "--out", os.path.join(work, "start-%d-samples.txt" % i),
                            *sampler_options(args), "--until", "%06x" % colour, "--timeout", "60",
                            args.fb, "--", args.viewer, content], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=logf, env=env)
        with open(os.path.join(work, "start-%d.log" % i)) as logf:
            m = re.search(r"fbsample: .* reached-ms ([\d.]+)", logf.read())
        ms = float(m.group(1)) if m else None
        times.append(ms)
        log("  run %d%s: %s" % (i + 1, " (empty XDG_CACHE_HOME: QML, Mesa and GStreamer caches)" if i == 0 else "",
                                fmt(ms, " ms")))
        time.sleep(0.5)
    warm = [t for t in times[1:] if t is not None]
    if times and times[0] is not None:
        summary.append(("start -> first build, cold caches", "%.0f ms" % times[0], "-"))
    summary.append(("start -> first build, warm min / median",
                    "%s / %s" % (fmt(min(warm) if warm else None, " ms", 0), fmt(median(warm), " ms", 0)), "<= 1.5 s"))


# Each version alternates two colours of one set; consecutive versions use different sets.
SWITCH_SETS = [(0xFF0000, 0x00FF00), (0x0000FF, 0xFFFF00), (0xFF00FF, 0x00FFFF)]
SWITCH_SECONDS = (1.0, 2.0)


def write_version(root, number, colours, always):
    """A content version as kestrova-sync leaves it: picture builds of 1 and 2 s of `colours`,
    and the .content_version line naming it."""
    os.makedirs(os.path.join(root, "slides"))
    for c in colours:
        write_png(os.path.join(root, "slides", "%06x.png" % c), c)
    write_slides(root, [("show", [("image", "%06x.png" % c, "%06x.png" % c, s)
                                  for c, s in zip(colours, SWITCH_SECONDS)])], always)
    with open(os.path.join(root, ".content_version"), "w") as f:
        f.write("%d %064x\n" % (number, number))


def switch_link(link, target):
    """Points `link` at `target` as kestrova-sync does: a new link renamed over the old one.
    Returns the monotonic time (ns) right before the rename: the viewer's reader thread may
    take its log line before this one is back from the rename."""
    fresh = link + ".new"
    if os.path.lexists(fresh):
        os.unlink(fresh)
    os.symlink(target, fresh)
    switched = time.monotonic_ns()
    os.rename(fresh, link)
    return switched


def bench_switch(args, work, summary):
    switches = args.switches
    log("== switch: %d content versions switched under the viewer by renaming a new link over the content path "
        "(as kestrova-sync does), each version builds of %g and %g s alternating two colours, a switch at a "
        "random moment 2.5-4.5 s after the previous version first showed" % ((switches,) + SWITCH_SECONDS))
    folder = os.path.join(work, "switch")
    versions = []
    for i in range(switches + 1):
        root = os.path.join(folder, "versions", "%d" % (i + 1))
        write_version(root, i + 1, SWITCH_SETS[i % len(SWITCH_SETS)], args.always)
        versions.append(root)
    content = os.path.join(folder, "content")
    switch_link(content, versions[0])
    sampler = Sampler(args, os.path.join(work, "switch-samples.txt"))
    time.sleep(0.2)
    viewer = Viewer(args, content, os.path.join(work, "switch-viewer.log"))
    rng = random.Random(switches)
    switched = []  # monotonic ns of each switch
    try:
        if not viewer.wait_counter(1, 120):
            log("  WARNING: the viewer did not get going (log: %s)" % viewer.log_file.name)
            return
        for i in range(1, switches + 1):
            time.sleep(rng.uniform(2.5, 4.5))
            switched.append(switch_link(content, versions[i]))
            # The next switch counts from the new version on screen: wait for its colours.
            new = SWITCH_SETS[i % len(SWITCH_SETS)]
            wait = subprocess.run([args.fbsample, "--out", "/dev/null", "--until", "%06x" % new[0], "--timeout", "15",
                                   args.fb], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait.returncode != 0:
                log("  WARNING: version %d never showed %s" % (i + 1, colour_name(new[0])))
        time.sleep(1.0)
    finally:
        viewer.stop()
        records, end, stats, _ = sampler.stop()
    log("  %s" % sampling_note(stats))

    # Each switch's window: from the switch to the new version's first full screen of its colours.
    latencies, gap_states, gap_ms, black_states, black_ms, tears = [], 0, 0.0, 0, 0.0, 0
    for i, t in enumerate(switched, 1):
        old, new = SWITCH_SETS[(i - 1) % len(SWITCH_SETS)], SWITCH_SETS[i % len(SWITCH_SETS)]
        first = None
        for k, (rt, _, colours) in enumerate(records):
            if rt < t and (k + 1 == len(records) or records[k + 1][0] <= t):
                continue  # states over before the switch
            t_next = records[k + 1][0] if k + 1 < len(records) else end[0]
            if all(c in new for c in colours) and len(set(colours)) == 1:
                first = max(rt, t)
                break
            if any(c not in old + new for c in colours):
                gap_states += 1
                gap_ms += (t_next - max(rt, t)) / 1e6
                if any(c == 0 for c in colours):
                    black_states += 1
                    black_ms += (t_next - max(rt, t)) / 1e6
            elif any(c in new for c in colours):
                tears += 1
        if first is None:
            log("  switch %d: version %d never filled the screen" % (i, i + 1))
        else:
            latencies.append((first - t) / 1e6)
    followed = [ns for ns, text in viewer.lines if "now leads to" in text]
    # Each switch's line comes before the next switch.
    windows = zip(switched, switched[1:] + [float("inf")])
    to_log = [(min(ns for ns in followed if t <= ns < t_next) - t) / 1e6 for t, t_next in windows
              if any(t <= ns < t_next for ns in followed)]
    dropped = sum(1 for _, text in viewer.lines if "Dropping build" in text)
    played_out = sum(1 for _, text in viewer.lines if "the build on screen plays its time out" in text)
    log("  switches: %d; the viewer logged %d 'now leads to' lines, %d play-outs of the build on screen, "
        "%d dropped builds prepared from an old version" % (len(switched), len(followed), played_out, dropped))
    log("  across the switches: gap frames (neither version's colours) %d, %.1f ms; black frames %d, %.1f ms; "
        "half-copied frames (old and new at once) %d" % (gap_states, gap_ms, black_states, black_ms, tears))
    log("  link switch -> new version's first frame: median %s, min %s, max %s (the build on screen plays "
        "its time out first: up to %g s)" % (fmt(median(latencies), " ms", 0),
                                            fmt(min(latencies) if latencies else None, " ms", 0),
                                            fmt(max(latencies) if latencies else None, " ms", 0), max(SWITCH_SECONDS)))
    log("  link switch -> 'now leads to' in the log (%d of %d switches): median %s, max %s"
        % (len(to_log), len(switched), fmt(median(to_log), " ms", 0), fmt(max(to_log) if to_log else None, " ms", 0)))
    summary.append(("switch: switches / new version shown", "%d / %d" % (len(switched), len(latencies)), "-"))
    summary.append(("switch: gap frames / black frames", "%d / %d" % (gap_states, black_states), "0 / 0"))
    summary.append(("switch: link switch -> new version's first frame, median / max",
                    "%s / %s" % (fmt(median(latencies), " ms", 0),
                                 fmt(max(latencies) if latencies else None, " ms", 0)), "<= 2 s build + 1 s"))
    summary.append(("switch: link switch -> viewer reads it again, median / max",
                    "%s / %s" % (fmt(median(to_log), " ms", 0), fmt(max(to_log) if to_log else None, " ms", 0)),
                    "<= 1 s"))


class SystemBus:
    """A dbus-daemon of our own standing in for the system bus: anyone may call, nobody owns a
    name but as the policy the package installs for the viewer's allows, its owner being root."""

    STOCK = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
  <include>%s</include>
</busconfig>
"""

    def __init__(self, work):
        policy_file = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "dbus",
                                   "com.kestrova.viewer.conf")
        with open(policy_file) as f:
            policy = f.read().replace('user="kestrova"', 'user="root"')
        policy_path = os.path.join(work, "viewer-policy.conf")
        with open(policy_path, "w") as f:
            f.write(policy)
        config = os.path.join(work, "system-bus.conf")
        with open(config, "w") as f:
            f.write(self.STOCK % (os.path.join(work, "system_bus_socket"), policy_path))
        self.proc = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def bench_screenshots(args, work, summary):
    seconds, rate, duration = args.screenshot_seconds, 2.0, args.gap_build_seconds
    log("== screenshots: takeScreenshot on the system bus %g times a second for %g s while %g s colour builds play"
        % (rate, seconds, duration))
    import dbus  # Debian's python3-dbus, for /usr/bin/python3
    content = os.path.join(work, "screenshot-content")
    write_content(content, cycle_slides(), duration, args.always)
    bus = SystemBus(work)
    latencies, failures = [], []

    def registered(viewer):
        if viewer.counter < 1:
            return False
        try:
            return bool(dbus.bus.BusConnection(bus.address).name_has_owner("com.kestrova.viewer"))
        except dbus.DBusException:
            return False

    def screenshots(viewer):
        viewer_object = dbus.bus.BusConnection(bus.address).get_object("com.kestrova.viewer", "/com/kestrova/viewer")
        take = viewer_object.get_dbus_method("takeScreenshot", "com.kestrova.viewer")
        # A hair under the rate: the viewer refuses a third capture within any second, and
        # calls on the exact grid would meet that limit whenever one arrives late.
        spacing, began = 1.0 / rate + 0.01, time.monotonic()
        for i in range(int(seconds * rate)):
            time.sleep(max(0.0, began + i * spacing - time.monotonic()))
            t0 = time.monotonic()
            try:
                answer = take(timeout=10)
                latencies.append((time.monotonic() - t0) * 1000)
                if not answer:
                    failures.append("empty answer")
            except dbus.DBusException as e:
                failures.append(e.get_dbus_name())

    try:
        _, figures = play_under_load(args, work, "screenshots", content, duration, screenshots,
                                     env={"DBUS_SYSTEM_BUS_ADDRESS": bus.address}, ready=registered)
    finally:
        bus.stop()
    log("  takeScreenshot: %d answers, latency median %s, max %s; %d failed%s"
        % (len(latencies), fmt(median(latencies), " ms"), fmt(max(latencies) if latencies else None, " ms"),
           len(failures), (" (" + ", ".join(sorted(set(failures))) + ")") if failures else ""))
    timing_summary(summary, "screenshots", figures)
    summary.append(("screenshots: takeScreenshot latency median / max", "%s / %s" % (
        fmt(median(latencies), " ms"), fmt(max(latencies) if latencies else None, " ms")), "-"))


# ---------------------------------------------------------------- running the parts


def main():
    p = argparse.ArgumentParser()
    add_common_arguments(p)
    p.add_argument("--only", default="gap,memory,cpu,start")
    p.add_argument("--transitions", type=int, default=100)
    p.add_argument("--gap-build-seconds", type=float, default=1.0)
    p.add_argument("--builds", type=int, default=1000)
    p.add_argument("--mem-build-seconds", type=float, default=0.4)
    p.add_argument("--cpu-seconds", type=float, default=60)
    p.add_argument("--starts", type=int, default=5)
    p.add_argument("--big-slides", type=int, default=10000)
    p.add_argument("--big-transitions", type=int, default=30)
    p.add_argument("--screenshot-seconds", type=float, default=30)
    p.add_argument("--switches", type=int, default=20)
    args = p.parse_args()
    compile_always(args)
    summary = run_parts(args, {"gap": bench_gap, "memory": bench_memory, "cpu": bench_cpu, "start": bench_start,
                               "big": bench_big, "screenshots": bench_screenshots, "switch": bench_switch})
    print_summary(summary)

if __name__ == "__main__":
    main()
