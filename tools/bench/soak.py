"""Soak: kestrova-viewer under a long, fast and messy load, watched from outside.

Run by tools/bench/soak.sh, which starts an Xvfb with -fbdir, builds fbsample and passes their
paths. Two runs:
  fast   many short builds (0.2 s) across pictures, animated pictures, video and web pages
         (and the demo's edge app when the viewer serves edge apps), with the schedule
         flipping and playlist.json rewritten every few seconds, in place and by rename;
         now and then every slide is scheduled off on purpose
  demo   the bundled demo presentation in real time
Both count crashes (the viewer ending other than by --stop-after or our stop), stalls
(keep-alive pings more than 3 s apart, read from a notification socket of ours), black
on screen outside the deliberately empty schedules (fast run only), and RSS, open file
descriptors and threads every 10 s. Prints figures; fails on nothing.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
import procfs  # noqa: E402
from benchlib import Pings, Sampler, log, median  # noqa: E402

COLOURS = [0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00]
STALL_S = 3.0
# Black this long is a gap a person would see; shorter is a copy of the screen caught
# half way (the sampler reads five points one after another).
BLACK_MIN_MS = 20.0


class Monitor:
    """RSS, open file descriptors and threads of a process every `interval` seconds."""

    def __init__(self, pid, interval=10.0):
        self.pid, self.interval, self.rows, self.stopping = pid, interval, [], threading.Event()
        self.start = time.monotonic()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.wait(self.interval):
            try:
                fds, threads = procfs.counts(self.pid)
            except OSError:
                return
            rss = procfs.rss_kb(self.pid)
            if rss is not None:
                self.rows.append((time.monotonic() - self.start, rss, fds, threads))

    def stop(self):
        self.stopping.set()
        self.thread.join(2)

    def report(self, label, summary, warmup):
        rows = [r for r in self.rows if r[0] >= warmup] or self.rows
        if not rows:
            log("  no RSS readings")
            return
        first, last = rows[0], rows[-1]
        peak = max(r[1] for r in rows)
        log("  after %.0f s warm-up: RSS %.0f -> %.0f MiB (peak %.0f), fds %d -> %d (most %d), threads %d -> %d (most %d)"
            % (first[0], first[1] / 1024, last[1] / 1024, peak / 1024, first[2], last[2], max(r[2] for r in rows),
               first[3], last[3], max(r[3] for r in rows)))
        for t, rss, fds, threads in self.rows[:: max(1, len(self.rows) // 12)]:
            log("    %6.0f s  RSS %6.0f MiB  fds %4d  threads %3d" % (t, rss / 1024, fds, threads))
        summary.append(("  %s RSS after warm-up, first / last / peak" % label,
                        "%.0f / %.0f / %.0f MiB" % (first[1] / 1024, last[1] / 1024, peak / 1024), "flat"))
        summary.append(("  %s open fds, first / last / most" % label,
                        "%d / %d / %d" % (first[2], last[2], max(r[2] for r in rows)), "flat"))


class StallStacks:
    """What the viewer and its helper processes are doing while a keep-alive is late: their
    threads' states and CPUs, and the viewer's stacks from gdb (what holds the GUI thread is
    on its stack). At most `limit` stalls are looked at, each once."""

    def __init__(self, pid, pings, work, name, limit):
        self.pid, self.pings, self.work, self.name, self.limit = pid, pings, work, name, limit
        self.taken, self.stopping = [], threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        if limit > 0:
            self.thread.start()

    def _run(self):
        seen = None
        while not self.stopping.wait(0.5) and len(self.taken) < self.limit:
            last = self.pings.last()
            if last is None or last == seen or time.time() - last < STALL_S:
                continue
            seen = last
            path = os.path.join(self.work, "%s-stall-%d.txt" % (self.name, len(self.taken) + 1))
            with open(path, "w") as out:
                out.write("no keep-alive since %s\n" % time.strftime("%H:%M:%S", time.localtime(last)))
                out.flush()
                # Every thread of the viewer and of its helper processes with its state, CPUs
                # and where the kernel holds it, then the viewer's stacks. The helpers are only
                # looked at: a debugger on a web engine process that is ending keeps its parent
                # from reaping it, and the viewer may be waiting for exactly that.
                tree = [self.pid] + procfs.descendants(self.pid)
                subprocess.run(["ps", "-L", "-o", "pid,lwp,ppid,stat,cls,rtprio,psr,wchan:32,etime,time,comm", "-p",
                                ",".join(str(p) for p in tree)], stdout=out, stderr=subprocess.STDOUT)
                for pid in tree:
                    subprocess.run(["taskset", "-acp", str(pid)], stdout=out, stderr=subprocess.STDOUT)
                out.write("\n")
                out.flush()
                if not shutil.which("gdb"):
                    out.write("gdb is not installed: no stacks\n")
                else:
                    subprocess.run(["gdb", "-p", str(self.pid), "-batch", "-nx", "-ex", "set pagination off",
                                    "-ex", "thread apply all bt 40"], stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, timeout=120)
            self.taken.append(path)

    def stop(self):
        self.stopping.set()
        if self.thread.is_alive():
            self.thread.join(130)
        for path in self.taken:
            log("  stacks during a stall: %s" % path)


def run_viewer(args, work, name, content, options, seconds_limit, on_started=None):
    """Runs the viewer with -w and our notification socket until it ends by itself or the
    limit passes; returns (exit status or None, Pings, Monitor, log path, seconds)."""
    sock_path = os.path.join(work, "%s-notify" % name)
    pings = Pings(sock_path)
    log_path = os.path.join(work, "%s-viewer.log" % name)
    env = dict(os.environ, GLOG_logtostderr="1", NOTIFY_SOCKET=sock_path)
    with open(log_path, "w") as out:
        began = time.monotonic()
        proc = subprocess.Popen([args.viewer, "-w", *options, content], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=out, env=env)
        monitor = Monitor(proc.pid)
        stacks = StallStacks(proc.pid, pings, work, name, args.stall_stacks)
        if on_started:
            on_started(proc)
        try:
            status = proc.wait(seconds_limit)
        except subprocess.TimeoutExpired:
            status = None
            proc.terminate()
            try:
                proc.wait(15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    elapsed = time.monotonic() - began
    monitor.stop()
    stacks.stop()
    pings.stop()
    return status, pings, monitor, log_path, elapsed


def report_common(label, status, expected_end, pings, log_path, summary):
    with open(log_path, errors="replace") as f:
        text = f.read()
    played = text.count("Played build:")
    crashed = status is not None and (status < 0 or (status != 0 and expected_end))
    if status is None:
        log("  viewer still running at the limit; stopped")
    gaps = pings.gaps()
    stalls = [(a, b) for a, b in zip(pings.times, pings.times[1:]) if b - a > STALL_S]
    log("  builds played: %d; exit status %s; keep-alives %d, longest apart %.2f s, %d over %.0f s"
        " (by kernel arrival; this reader was up to %.2f s behind)"
        % (played, status, len(pings.times), max(gaps) if gaps else 0.0, len(stalls), STALL_S, pings.late_reads))
    for a, b in stalls:
        log("    keep-alive %.2f s late: none between %s and %s" % (
            b - a, time.strftime("%H:%M:%S", time.localtime(a)), time.strftime("%H:%M:%S", time.localtime(b))))
    log("  log: %d errors, %d warnings, %d stack traces" % (
        sum(1 for l in text.splitlines() if l.startswith("E")),
        sum(1 for l in text.splitlines() if l.startswith("W")), text.count("*** ")))
    summary.append(("%s builds played" % label, str(played), "-"))
    summary.append(("  %s crashes" % label, "1" if crashed or "*** " in text else "0", "0"))
    summary.append(("  %s stalls (keep-alive > %.0f s late), longest apart" % (label, STALL_S),
                    "%d, %.2f s" % (len(stalls), max(gaps) if gaps else 0.0), "0"))
    return text


# ---------------------------------------------------------------- fast run

def make_fast_content(root, seconds, only_kinds):
    slides = os.path.join(root, "slides")
    os.makedirs(slides)
    for c in COLOURS:
        benchlib.write_png(os.path.join(slides, "%06x.png" % c), c)
    subprocess.run(["convert", "-size", "960x540", "-delay", "10", "xc:#FF00FF", "xc:#00FFFF", "-loop", "0",
                    os.path.join(slides, "anim.gif")], check=True)
    benchlib.make_solid_clip(os.path.join(slides, "clip.mp4"), 0xFF8000, 2)
    with open(os.path.join(slides, "page.html"), "w") as f:
        f.write("<!doctype html><html><body style='margin:0;background:#8000FF'></body></html>\n")
    page = "file://" + os.path.join(slides, "page.html")
    kinds = [("image", "%06x.png" % c, "%06x.png" % c) for c in COLOURS]
    kinds += [("animated-image", "anim", "anim.gif"), ("video", "clip", "clip.mp4"), ("web", "page", page)]
    if only_kinds:
        kinds = [k for k in kinds if k[0] in only_kinds]
    # Untagged takeovers are not what this is about: each build its own tag.
    slide_list = []
    for i, (kind, tag, source) in enumerate(kinds):
        slide_list.append(("s%d" % i, [(kind, "%s-%d" % (tag, j), source, seconds) for j in range(2)]))
    benchlib.write_slides(root, slide_list, "PLACEHOLDER")
    return [name for name, _ in slide_list]


def playlist_text(names, registry, pattern):
    """pattern: a predicate index per slide (0 always, 1 never)."""
    return json.dumps({"predicates": registry,
                       "slides": [{"name": n, "predicates": [p]} for n, p in zip(names, pattern)]}) + "\n"


def bench_fast(args, work, summary):
    log("== fast: %d builds of %g s across pictures, animated pictures, video and web pages; playlist rewritten "
        "every %g s" % (args.builds, args.build_seconds, args.rewrite_seconds))
    content = os.path.join(work, "fast")
    names = make_fast_content(content, args.build_seconds, [k for k in args.kinds.split(",") if k])
    never = subprocess.run([args.predicate, "compile", "never"], check=True, capture_output=True,
                           text=True).stdout.split()[0]
    registry = [args.always, never]
    n = len(names)
    patterns = [[0] * n, [i % 2 for i in range(n)], [(i + 1) % 2 for i in range(n)], [0] * n, [1] * n]
    playlist = os.path.join(content, "playlist.json")
    with open(playlist, "w") as f:
        f.write(playlist_text(names, registry, patterns[0]))
    empty_periods = []  # (from, to) monotonic ns when nothing may play, with slack
    stop = threading.Event()

    def rewrite(proc):
        k = 0
        while not stop.wait(args.rewrite_seconds) and proc.poll() is None:
            k += 1
            pattern = patterns[k % len(patterns)]
            text = playlist_text(names, registry, pattern).encode()
            now = time.monotonic_ns()
            if all(p == 1 for p in pattern):
                empty_periods.append((now, now + int((args.rewrite_seconds + 2) * 1e9)))
            if k % 2:
                # In place, in two writes with a pause between: the watcher sees half a file.
                with open(playlist, "r+b") as f:
                    f.truncate(0)
                    f.write(text[: len(text) // 2])
                    f.flush()
                    time.sleep(0.05)
                    f.write(text[len(text) // 2:])
            else:
                with open(playlist + ".new", "wb") as f:
                    f.write(text)
                os.rename(playlist + ".new", playlist)

    sampler = Sampler(args, os.path.join(work, "fast-samples.txt"))
    started = {}

    def on_started(proc):
        started["at"] = time.monotonic_ns()
        started["thread"] = threading.Thread(target=rewrite, args=(proc,), daemon=True)
        started["thread"].start()

    limit = args.builds * args.build_seconds * 4 + 300
    status, pings, monitor, log_path, elapsed = run_viewer(
        args, work, "fast", content, ["--stop-after", str(args.builds)], limit, on_started)
    stop.set()
    started["thread"].join(10)
    records, end, stats, _ = sampler.stop()
    log("  %s; %.0f s" % (benchlib.sampling_note(stats), elapsed))
    report_common("fast", status, True, pings, log_path, summary)

    # Black outside the empty schedules, from the first non-black sample on.
    first_colour = next((t for t, _, colours in records if any(colours)), None)
    runs = []
    # The last record runs on after the viewer has ended and its window is gone: left out.
    for (t, _, colours), nxt in zip(records, records[1:]):
        if first_colour is None or t < first_colour or any(colours):
            continue
        a, b = t, nxt[0]
        if any(a < to and b > fr for fr, to in empty_periods):
            continue
        if (b - a) / 1e6 >= BLACK_MIN_MS:
            runs.append((b - a) / 1e6)
    log("  black on screen outside the %d empty schedules: %d runs of %.0f ms or more%s"
        % (len(empty_periods), len(runs), BLACK_MIN_MS,
           " (longest %.0f ms, median %.0f ms)" % (max(runs), median(runs)) if runs else ""))
    summary.append(("  fast black frames outside empty schedules", str(len(runs)), "0"))
    monitor.report("fast", summary, warmup=min(120.0, elapsed / 4))


# ---------------------------------------------------------------- demo run

def bench_demo(args, work, summary):
    log("== demo: the bundled demo for %.0f s in real time" % args.demo_seconds)
    content = os.path.join(work, "demo")
    shutil.copytree(args.demo, content)
    server = None
    if os.path.exists(args.webserver):
        server = subprocess.Popen(["/usr/bin/python3", args.webserver, "--bind", "127.0.0.1", "--port", "8765",
                                   "--record", os.path.join(work, "demo-requests.jsonl")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        status, pings, monitor, log_path, elapsed = run_viewer(args, work, "demo", content, [], args.demo_seconds)
    finally:
        if server:
            server.terminate()
            server.wait()
    report_common("demo", status, False, pings, log_path, summary)
    monitor.report("demo", summary, warmup=min(300.0, elapsed / 4))


def main():
    p = argparse.ArgumentParser()
    benchlib.add_common_arguments(p)
    p.add_argument("--only", default="fast,demo")
    p.add_argument("--builds", type=int, default=10000)
    p.add_argument("--build-seconds", type=float, default=0.2)
    p.add_argument("--rewrite-seconds", type=float, default=5.0)
    p.add_argument("--demo-seconds", type=float, default=3600.0)
    p.add_argument("--demo", required=True)
    p.add_argument("--webserver", required=True)
    p.add_argument("--stall-stacks", type=int, default=0)
    p.add_argument("--kinds", default="", help="fast run: only slides of these asset kinds (comma-separated)")
    args = p.parse_args()
    benchlib.compile_always(args)
    benchlib.print_summary(benchlib.run_parts(args, {"fast": bench_fast, "demo": bench_demo}))


if __name__ == "__main__":
    main()
