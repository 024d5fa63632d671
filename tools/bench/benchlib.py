"""What the benchmarks share: generated content, the viewer as a child process, the
screen sampler and the transition analysis, test clips, and how figures are printed.
Benchmarks import it; it prints no figures of its own.
"""
import os
import re
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time
import zlib

import procfs
from procfs import cmdline, cpu_ticks, descendants, pss_kb

WIDTH, HEIGHT = 1920, 1080


# No black: black is what the window shows while nothing plays.
PALETTE = [0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0xFFFFFF]


NAMES = {0xFF0000: "red", 0x00FF00: "green", 0x0000FF: "blue", 0xFFFF00: "yellow",
         0xFF00FF: "magenta", 0x00FFFF: "cyan", 0xFFFFFF: "white", 0x000000: "black"}


FRAME_MS = 1000.0 / 60


def colour_name(c):
    return NAMES.get(c, "#%06x" % c)


def log(*args):
    print(*args, flush=True)


def png_chunk(kind, data):
    """One chunk of a PNG file: length, type, data and CRC."""
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, rgb):
    raw = (b"\x00" + bytes(((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255)) * WIDTH) * HEIGHT
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))
                + png_chunk(b"IDAT", zlib.compress(raw, 6)) + png_chunk(b"IEND", b""))


def build_qml(i, kind, tag, source, seconds, extra=""):
    """One build of a slide document: a layer showing the asset for `seconds`. A build stays
    on screen while its layer animates, so a pause holds it; a video is started by its build.
    extra: more QML for the asset ("; settings: {...}")."""
    if kind == "video":
        animation = ("SequentialAnimation { ScriptAction { script: l%d.playMedia() } "
                     "PauseAnimation { duration: %d } }" % (i, round(seconds * 1000)))
    else:
        animation = "PauseAnimation { duration: %d }" % round(seconds * 1000)
    return ('        Build { duration: %g; layer: Layer { id: l%d; asset: Asset { tag: "%s"; kind: "%s"; '
            'name: "%s"; source: "%s"%s }\n            %s } }' % (seconds, i, tag, kind, tag, source, extra, animation))


def write_slides(root, slides, always):
    """slides: list of (slide name, [(kind, tag, source, seconds[, extra])]), the sources in root/slides;
    writes the slide documents and a playlist of them in that order, each under `always`."""
    os.makedirs(os.path.join(root, "slides"), exist_ok=True)
    for name, builds in slides:
        with open(os.path.join(root, "slides", name + ".qml"), "w") as f:
            f.write("import QtQuick 2.2\nimport Kestrova 1.0\nSlide {\n    builds: [\n"
                    + ",\n".join(build_qml(i, *b) for i, b in enumerate(builds)) + "\n    ]\n}\n")
    with open(os.path.join(root, "playlist.json"), "w") as f:
        f.write('{"predicates": ["%s"], "slides": [%s]}\n' % (
            always, ", ".join('{"name": "%s", "predicates": [0]}' % name for name, _ in slides)))


def write_content(root, slides, duration, always):
    """slides: list of (slide name, [palette colours]); every build shows its colour as a
    full-screen picture for `duration` seconds."""
    os.makedirs(os.path.join(root, "slides"), exist_ok=True)
    for _, colours in slides:
        for c in colours:
            image = os.path.join(root, "slides", "%06x.png" % c)
            if not os.path.exists(image):
                write_png(image, c)
    write_slides(root, [(name, [("image", "%06x.png" % c, "%06x.png" % c, duration) for c in colours])
                        for name, colours in slides], always)


class Viewer:
    """The viewer with its log read line by line; `Play counter: N` lines are noted as they come."""

    def __init__(self, args, content, log_path, on_counter=None, env=None, options=()):
        """env: more environment for the viewer, over this process's; options: more of its
        command line, before the content folder."""
        env = dict(os.environ, GLOG_logtostderr="1", **(env or {}))
        self.log_file = open(log_path, "w")
        self.lines = []  # (monotonic ns on arrival, text)
        self.counter = -1
        self.counter_event = threading.Condition()
        self.on_counter = on_counter
        self.proc = subprocess.Popen([args.viewer, *options, content], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=env)
        self.pid = self.proc.pid
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            now = time.monotonic_ns()
            text = raw.decode("utf-8", "replace").rstrip("\n")
            self.log_file.write(text + "\n")
            self.lines.append((now, text))
            m = re.match(r"Play counter: (\d+)$", text)
            if m:
                n = int(m.group(1))
                if self.on_counter:
                    self.on_counter(n, now)
                with self.counter_event:
                    self.counter = n
                    self.counter_event.notify_all()
        with self.counter_event:
            self.counter_event.notify_all()

    def wait_counter(self, n, timeout):
        end = time.monotonic() + timeout
        with self.counter_event:
            while self.counter < n and self.proc.poll() is None:
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self.counter_event.wait(min(left, 1.0))
            return self.counter >= n

    def stop(self):
        began = time.monotonic()
        # Memory as it stood before the stop: RSS now and at its peak.
        self.rss_kb, self.peak_rss_kb = procfs.rss_kb(self.pid), procfs.peak_rss_kb(self.pid)
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                try:
                    self.proc.wait(60)
                except subprocess.TimeoutExpired:
                    log("  WARNING: viewer %d does not end even after SIGKILL" % self.pid)
        self.reader.join(10)
        self.log_file.close()
        if time.monotonic() - began > 5:
            log("  note: stopping the viewer took %.0f s" % (time.monotonic() - began))


class Pings:
    """The service manager's notification socket, with the arrival time of every datagram.

    Arrival times are the kernel's receive stamps, not the time this reader got round to the
    datagram: on a loaded machine a Python thread can be held off for seconds, which would
    read as a stalled viewer."""

    SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, self.SO_TIMESTAMPNS, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.sock.bind(path)
        self.sock.settimeout(0.5)
        self.times = []
        self.late_reads = 0.0
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping:
            try:
                data, ancillary, _, _ = self.sock.recvmsg(4096, socket.CMSG_SPACE(16))
            except socket.timeout:
                continue
            if not data.startswith(b"WATCHDOG=1"):
                continue
            now = time.time()
            stamp = now
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == self.SO_TIMESTAMPNS and len(payload) >= 16:
                    seconds, nanoseconds = struct.unpack("qq", payload[:16])
                    stamp = seconds + nanoseconds / 1e9
            self.late_reads = max(self.late_reads, now - stamp)
            self.times.append(stamp)

    def last(self):
        return self.times[-1] if self.times else None

    def stop(self):
        self.stopping = True
        self.thread.join(2)
        self.sock.close()

    def gaps(self):
        return [b - a for a, b in zip(self.times, self.times[1:])]


class PrivateScreen:
    """An Xvfb of our own whose screen is a file fbsample maps (-fbdir folder), with a black
    root window (-br), for Python callers; the shell scripts have bench_screen_start."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.fb = os.path.join(folder, "Xvfb_screen0")
        n = 150
        while os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
            n += 1
        self.display = ":%d" % n
        self.log = open(os.path.join(folder, "xvfb.log"), "w")
        self.proc = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT), "-nolisten",
                                      "tcp", "-noreset", "-br", "-fbdir", folder], stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % n) and os.path.exists(self.fb) and os.path.getsize(self.fb):
                # Xvfb draws its cursor at the centre once a client has gone: into the corner
                # with it, away from the sample points.
                subprocess.run(["xdotool", "mousemove", str(WIDTH - 1), str(HEIGHT - 1)],
                               env=dict(os.environ, DISPLAY=self.display), stderr=subprocess.DEVNULL)
                return
            time.sleep(0.1)
        self.stop()
        raise RuntimeError("Xvfb %s did not start (log: %s)" % (self.display, self.log.name))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Sampler:
    """fbsample writing change records to a file until stopped."""

    def __init__(self, args, out_path, extra=()):
        self.out_path = out_path
        self.stats_path = out_path + ".stats"
        self.stats_file = open(self.stats_path, "w")
        self.proc = subprocess.Popen([args.fbsample, "--out", out_path, *sampler_options(args), *extra, args.fb],
                                     stdout=subprocess.DEVNULL, stderr=self.stats_file)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()
        self.stats_file.close()
        return read_samples(self.out_path, self.stats_path)


def sampler_options(args):
    return ["--interval-us", str(args.interval_us), "--realtime", str(args.sampler_priority)]


def read_samples(out_path, stats_path):
    """Returns (records, end, stats, clock) from fbsample's output: records are
    (t_ns, sample number, [colours]); end is (t_ns, samples) of the last sample."""
    records, end, clock = [], None, None
    with open(out_path) as f:
        for line in f:
            parts = line.split()
            if parts[0] == "#":
                if parts[1] == "clock":
                    clock = (int(parts[2]), int(parts[3]))  # realtime ns, monotonic ns
                elif parts[1] == "end":
                    end = (int(parts[2]), int(parts[3]))
                continue
            records.append((int(parts[0]), int(parts[1]), [int(p, 16) for p in parts[2:]]))
    stats = {}
    with open(stats_path) as f:
        m = re.search(r"samples (\d+) seconds ([\d.]+) rate (\d+) max-interval-us (\d+) long-pauses (\d+)"
                      r"(?: reached-ms ([\d.]+))?",
                      f.read())
        if m:
            stats = {"samples": int(m.group(1)), "seconds": float(m.group(2)), "rate": int(m.group(3)),
                     "max_interval_ms": int(m.group(4)) / 1000.0, "long_pauses": int(m.group(5)),
                     "reached_ms": float(m.group(6)) if m.group(6) else None}
    return records, end, stats, clock


class OtherViewers:
    """Watches kestrova-viewer processes that are not ours: on a shared machine they run
    real-time threads on the same CPU as ours and disturb every figure."""

    def __init__(self):
        self.lock = threading.Lock()
        self.stop_event = threading.Event()
        self.reset()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def reset(self):
        with self.lock:
            self.ticks, self.most, self.seen, self.start = 0, 0, {}, time.monotonic()
            self.last = {}

    @staticmethod
    def find():
        found = {}
        for pid in procfs.pids():
            if procfs.comm(pid) == "kestrova-viewer":
                try:
                    found[pid] = cpu_ticks(pid)
                except (OSError, IndexError, ValueError):
                    pass
        return found

    def _watch(self):
        while not self.stop_event.wait(0.5):
            found = {pid: t for pid, t in self.find().items() if not procfs.descends_from(pid, os.getpid())}
            with self.lock:
                for pid, t in found.items():
                    self.ticks += t - self.last.get(pid, t)
                self.last = found
                self.most = max(self.most, len(found))
                for pid in found:
                    if pid not in self.seen:
                        line = procfs.cmdline(pid)
                        self.seen[pid] = "?" if line is None else line.replace(b"\0", b" ").decode(
                            "utf-8", "replace").strip()

    def wait_for_quiet(self, seconds):
        end = time.monotonic() + seconds
        others = [pid for pid in self.find() if not procfs.descends_from(pid, os.getpid())]
        if others and seconds > 0:
            log("  waiting up to %.0f s for other kestrova-viewer processes to end: %s"
                % (seconds, " ".join(map(str, others))))
        while others and time.monotonic() < end:
            time.sleep(2)
            others = [pid for pid in self.find() if not procfs.descends_from(pid, os.getpid())]
        return others

    def report(self):
        """(processes seen, most at once, % of a core they used) since the last reset."""
        with self.lock:
            pct = self.ticks / os.sysconf("SC_CLK_TCK") / max(0.001, time.monotonic() - self.start) * 100
            return dict(self.seen), self.most, pct


def sampling_note(stats):
    return ("sampling: %d samples at %d Hz, longest pause between samples %.1f ms, %d pauses over 8 ms"
            % (stats.get("samples", 0), stats.get("rate", 0), stats.get("max_interval_ms", -1),
               stats.get("long_pauses", -1)))


def screen_runs(records, end):
    """Splits the samples into runs of a whole screen of one palette colour and the states
    between them. Returns (runs, between): runs are dicts with colour, t, n (first time and
    sample number), t_end, n_end and inner (states inside the run that broke it for a while,
    such as a black flash); between[j] lists the states between run j and run j+1. A state is
    (t, n, t_next, n_next, colours)."""
    runs, between, pending = [], [], []
    for i, (t, n, colours) in enumerate(records):
        t_next, n_next = (records[i + 1][0], records[i + 1][1]) if i + 1 < len(records) else end
        clean = len(set(colours)) == 1 and colours[0] in PALETTE
        if clean and runs and runs[-1]["colour"] == colours[0]:
            runs[-1]["inner"].extend(pending)
            pending = []
            runs[-1]["t_end"], runs[-1]["n_end"] = t_next, n_next
        elif clean:
            if runs:
                between.append(pending)
            pending = []
            runs.append({"colour": colours[0], "t": t, "n": n, "t_end": t_next, "n_end": n_next, "inner": []})
        else:
            pending.append((t, n, t_next, n_next, colours))
    return runs, between


def analyse_transitions(records, end, transitions, palette_cycle):
    """Gap figures over the first `transitions` transitions after the first build appeared,
    and the builds' runs for on-screen durations.

    A sample is a gap when one of its points shows neither the outgoing nor the incoming
    build's colour (black, anything else); a sample with both colours (a frame copied half
    way) is not. Within a build, any sample not of its colour is a gap."""
    runs, between = screen_runs(records, end)
    result = {"runs": runs, "transitions": 0, "gap_samples": 0, "gap_transitions": 0, "gap_ms": 0.0,
              "gap_longest_ms": 0.0, "tear_samples": 0, "tear_transitions": 0, "order_errors": [], "gaps": []}

    def add_gap(kind, j, a, b, states):
        gap_n, gap_ms, tear_n, seen = 0, 0.0, 0, set()
        for (t, n, t_next, n_next, colours) in states:
            if a != b and all(c in (a, b) for c in colours):
                tear_n += n_next - n
            else:
                gap_n += n_next - n
                gap_ms += (t_next - t) / 1e6
                seen |= {c for c in colours if c not in (a, b)}
        if gap_n:
            result["gap_samples"] += gap_n
            result["gap_ms"] += gap_ms
            result["gap_longest_ms"] = max(result["gap_longest_ms"], gap_ms)
            result["gaps"].append({"kind": kind, "transition": j, "from": a, "to": b, "samples": gap_n, "ms": gap_ms,
                                   "showed": sorted(seen)})
        return gap_n, tear_n

    for j in range(min(transitions, len(runs) - 1)):
        a, b = runs[j]["colour"], runs[j + 1]["colour"]
        result["transitions"] += 1
        expected = palette_cycle[(palette_cycle.index(a) + 1) % len(palette_cycle)]
        if b != expected:
            result["order_errors"].append((j, a, b))
        # A build flashing something else while it plays counts with its outgoing transition.
        inner_gap, _ = add_gap("inside", j, a, a, runs[j]["inner"])
        gap_n, tear_n = add_gap("between", j, a, b, between[j])
        if gap_n or inner_gap:
            result["gap_transitions"] += 1
        if tear_n:
            result["tear_transitions"] += 1
            result["tear_samples"] += tear_n
    return result


def played_builds(lines):
    """'Played build' entries of the log: dicts with counter, name, started, finished (timeline ms)
    and swap_wall (wall-clock seconds of the playNextBuild() line that made the swap)."""
    entries, last_swap = [], None
    stamp = re.compile(r"^[IWEF](\d{4})(\d{2})(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{6}) ")
    i = 0
    while i < len(lines):
        text = lines[i][1]
        if "StartPlayingNextBuildWhenReadyState::playNextBuild()" in text:
            m = stamp.match(text)
            if m:
                y, mo, d, h, mi, s, us = (int(g) for g in m.groups())
                last_swap = time.mktime((y, mo, d, h, mi, s, 0, 0, -1)) + us / 1e6
        if text.endswith("Played build:") and i + 6 < len(lines):
            block = dict(l[1].split(": ", 1) for l in lines[i + 1:i + 7] if ": " in l[1])
            try:
                entries.append({"counter": int(block["Play counter"]), "name": block.get("Asset name", ""),
                                "started": int(block["Started playing at"].split()[0]),
                                "finished": int(block["Finished playing at"].split()[0]),
                                "swap_wall": last_swap})
            except (KeyError, ValueError):
                pass
            i += 7
            continue
        i += 1
    return entries


def median(values):
    return statistics.median(values) if values else float("nan")


def fmt(value, unit="", digits=1):
    if value is None or value != value:
        return "n/a"
    return ("%%.%df%%s" % digits) % (value, unit)


def watch_transitions(args, work, name, content, transitions, duration, options=(), env=None):
    """Plays `content` (builds of `duration` seconds) while fbsample reads the screen, until the
    viewer has logged `transitions` builds and half a second more; prints the time it ran and
    the sampling note. Samples and log go to work/<name>-samples.txt and work/<name>-viewer.log.
    options and env: more arguments and environment for the viewer.
    Returns (viewer, records, end, clock) as read_samples gives them."""
    sampler = Sampler(args, os.path.join(work, "%s-samples.txt" % name))
    time.sleep(0.2)
    viewer = Viewer(args, content, os.path.join(work, "%s-viewer.log" % name), env=env, options=options)
    started = time.monotonic()
    # Play counter N is logged when build N ends; build N+1 must then reach the screen.
    finished = viewer.wait_counter(transitions, 60 + transitions * duration * 3)
    time.sleep(0.5)
    viewer.stop()
    records, end, stats, clock = sampler.stop()
    log("  ran %.0f s; %s" % (time.monotonic() - started, sampling_note(stats)))
    if not finished:
        log("  WARNING: the viewer logged only %d builds (log: %s)" % (viewer.counter + 1, viewer.log_file.name))
    return viewer, records, end, clock


def report_transitions(r, label, summary, clock):
    log("  transitions seen: %d; with a gap: %d; gap samples: %d; gap time: total %.1f ms, longest %.1f ms "
        "(%.1f frames at 60 Hz)" % (r["transitions"], r["gap_transitions"], r["gap_samples"], r["gap_ms"],
                                    r["gap_longest_ms"], r["gap_longest_ms"] / FRAME_MS))
    log("  half-copied frames (old colour and new colour at once, not a gap): %d samples in %d transitions"
        % (r["tear_samples"], r["tear_transitions"]))
    for g in r["gaps"][:10]:
        where = ("at transition %d, %s -> %s" % (g["transition"], colour_name(g["from"]), colour_name(g["to"]))
                 if g["kind"] == "between" else "inside build %d (%s)" % (g["transition"], colour_name(g["from"])))
        log("    gap %s: %d samples, %.1f ms, showing %s"
            % (where, g["samples"], g["ms"], ", ".join(colour_name(c) for c in g["showed"])))
    if len(r["gaps"]) > 10:
        log("    ... %d more" % (len(r["gaps"]) - 10))
    for j, a, b in r["order_errors"][:10]:
        log("    unexpected order at transition %d: %s -> %s" % (j, colour_name(a), colour_name(b)))
    summary.append(("gap samples (%s)" % label, "%d in %d of %d transitions" % (r["gap_samples"], r["gap_transitions"],
                                                                               r["transitions"]), "0"))
    if r["gap_samples"]:
        summary.append(("  longest gap (%s)" % label, "%.1f ms" % r["gap_longest_ms"], "0"))
    if r["order_errors"]:
        summary.append(("builds out of order (%s)" % label, str(len(r["order_errors"])), "0"))


def add_common_arguments(p):
    """The arguments every benchmark takes from its shell script: the programs, the screen
    and the work folder, and how the screen is sampled."""
    p.add_argument("--viewer", required=True)
    p.add_argument("--predicate", required=True)
    p.add_argument("--fbsample", required=True)
    p.add_argument("--fb", required=True, help="the Xvfb_screen0 file")
    p.add_argument("--xvfb-pid", type=int, required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--interval-us", type=int, default=250)
    p.add_argument("--quiet-wait", type=float, default=0,
                   help="seconds to wait before each part for other kestrova-viewer processes to end")
    p.add_argument("--sampler-priority", type=int, default=50, help="SCHED_FIFO priority of fbsample, 0: none")


def compile_always(args):
    """args.always: the predicate that always holds, compiled by the predicate tool."""
    args.always = subprocess.run([args.predicate, "compile", "always"], check=True, capture_output=True,
                                 text=True).stdout.split()[0]


def run_parts(args, parts):
    """Runs the parts named in args.only (comma-separated) in the order of `parts`, a dict of
    name -> function(args, work, summary); returns the summary rows (figure, measured, goal)."""
    chosen = [n.strip() for n in args.only.split(",") if n.strip()]
    for name in chosen:
        if name not in parts:
            sys.exit("unknown part %r; known: %s" % (name, ", ".join(parts)))
    summary = []
    others = OtherViewers()
    for name in [n for n in parts if n in chosen]:
        others.wait_for_quiet(args.quiet_wait)
        others.reset()
        parts[name](args, args.work, summary)
        report_other_viewers(others, name, summary)
    return summary


def report_other_viewers(others, name, summary):
    """Warns of other kestrova-viewer processes that ran during part `name`."""
    seen, most, pct = others.report()
    if seen:
        log("  WARNING: %d other kestrova-viewer process(es) ran meanwhile (up to %d at once), using %.0f %% "
            "of a core on average; their real-time threads share our CPU, so these figures are disturbed"
            % (len(seen), most, pct))
        for pid, cmdline in list(seen.items())[:4]:
            log("    %d: %s" % (pid, cmdline[:150]))
        summary.append(("  (%s: other viewers ran, CPU)" % name, "%.0f %%" % pct, "-"))


def print_summary(summary):
    log("")
    log("== summary")
    widths = [max([len(row[i]) for row in summary] + [len(h)]) for i, h in enumerate(("figure", "measured"))]
    for row in [("figure", "measured", "goal")] + summary:
        log("  %-*s  %-*s  %s" % (widths[0], row[0], widths[1], row[1], row[2]))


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


def write_two_pages(root, seconds, always):
    """Two alternating local pages of `seconds` each; returns root."""
    write_web_content(root, [("web", PALETTE[0], seconds), ("web", PALETTE[2], seconds)], always)
    return root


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
        content = write_two_pages(os.path.join(args.work, "web-memory"), args.build_seconds, args.always)
    else:
        log("== memory: %d %s builds, %g s each" % (builds, label, args.build_seconds))
    trace = []  # (builds played, PSS kB of the tree, render processes)
    viewer = Viewer(args, content, os.path.join(args.work, label + "-memory.log"), env=READY_LOG)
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


# What the viewer logs beyond INFO for ready_waits: playback's preparation and status lines,
# and the QML console (a web view's "WebView <url> ready").
READY_LOG = {"GLOG_vmodule": "playbackcontrolstate=1,logging=1"}


def ready_waits(viewer, name_of=None):
    """From a run's log (the viewer started with READY_LOG): [(name, ms, prepared)] for every
    build, from its preparation ("prepare") to its surface being ready ("03 Ready"); prepared
    is the preparation's time of day as logged. name_of(line) names the build from a log line
    between the two (None: not such a line)."""
    prepared, at, name, waits = None, None, None, []
    stamp = re.compile(r"^[IWE]\d{8} ((\d\d):(\d\d):(\d\d\.\d+)) ")
    for _, text in viewer.lines:
        m = stamp.match(text)
        if not m:
            continue
        t = int(m.group(2)) * 3600 + int(m.group(3)) * 60 + float(m.group(4))
        if "void LoadNextBuildState::startLoadingNextBuild()" in text:
            prepared, at, name = t, m.group(1), None
        elif "Status: 03 Ready" in text and prepared is not None:
            waits.append((name, (t - prepared) * 1000, at))
            prepared = None
        elif prepared is not None and name_of is not None and name is None:
            name = name_of(text)
    return waits


def percentile(values, fraction):
    """The value below which `fraction` of the sorted values lie (nearest rank)."""
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(round(fraction * len(ordered))) - 1))]


def report_ready(summary, label, waits, slowest=0):
    """waits: [(name, ms, prepared)] as ready_waits gives them; names the `slowest` builds."""
    ms = [w for _, w, _ in waits]
    over = sum(1 for w in ms if w > 1000)
    log("== ready: %s, preparation -> ready over %d builds: p50 %.0f ms, p90 %.0f ms, p99 %.0f ms, "
        "max %.0f ms; over 1 s: %d" % (label, len(ms), statistics.median(ms), percentile(ms, 0.9),
                                       percentile(ms, 0.99), max(ms), over))
    for name, w, prepared in sorted(waits, key=lambda wait: -wait[1])[:slowest]:
        log("    %.0f ms: %s, prepared at %s" % (w, name or "a build", prepared))
    summary.append(("%s: preparation -> ready, p50 (max)" % label, "%.0f ms (%.0f ms)"
                    % (statistics.median(ms), max(ms)), "<= 1 s"))
    if slowest:
        summary.append(("%s: preparation -> ready, p99; over 1 s" % label, "%.0f ms; %d of %d"
                        % (percentile(ms, 0.99), over, len(ms)), "<= 1 s; 0"))


FPS = 30


VIDEO_SIZE = (1280, 720)  # the solid-colour clips of the switch run


def gst_launch(description, path, stdin=None):
    """gst-launch-1.0 making `path`, its messages in path.log."""
    with open(path + ".log", "w") as messages:
        return subprocess.Popen(["gst-launch-1.0", "-q", *description.split()], stdin=stdin,
                                stdout=subprocess.DEVNULL, stderr=messages)


def finish(proc, path):
    if proc.wait() != 0:
        with open(path + ".log") as f:
            sys.exit("bench-video: making %s failed:\n%s" % (path, f.read()))


def encoder(width, height, path):
    # x264 would pick Y444 from raw RGB, which the viewer cannot show.
    return ("video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 ! x264enc speed-preset=ultrafast "
            "tune=zerolatency ! mp4mux ! filesink location=%s" % (width, height, FPS, path))


def make_solid_clip(path, rgb, seconds):
    finish(gst_launch("videotestsrc pattern=solid-color foreground-color=0xff%06x num-buffers=%d ! %s"
                      % (rgb, round(seconds * FPS), encoder(*VIDEO_SIZE, path)), path), path)


def play_under_load(args, work, name, content, duration, load, env=None, ready=None):
    """Plays `content` (full-screen colour builds of `duration` seconds, PALETTE order) with the
    keep-alive watchdog on (-w) and a notification socket of ours, while fbsample reads the
    screen. Once `ready(viewer)` holds (default: two builds played), calls `load(viewer)`, which
    returns when its load is over; then prints, and adds to `summary` rows, what the screen
    and the keep-alives showed during the load. Returns (viewer, figures) with figures a dict
    of median_ms, max_ms, gap_samples, keepalive_s."""
    sock_path = os.path.join(work, "%s-notify" % name)
    pings = Pings(sock_path)
    sampler = Sampler(args, os.path.join(work, "%s-samples.txt" % name))
    time.sleep(0.2)
    viewer = Viewer(args, content, os.path.join(work, "%s-viewer.log" % name),
                    env=dict(env or {}, NOTIFY_SOCKET=sock_path), options=["-w"])
    figures = {}
    try:
        if ready is None:
            ok = viewer.wait_counter(1, 120)
        else:
            end = time.monotonic() + 120
            while not ready(viewer) and viewer.proc.poll() is None and time.monotonic() < end:
                time.sleep(0.1)
            ok = ready(viewer)
        if not ok:
            log("  WARNING: the viewer did not get going (log: %s)" % viewer.log_file.name)
            return viewer, figures
        began, began_wall = time.monotonic_ns(), time.time()
        load(viewer)
        ended, ended_wall = time.monotonic_ns(), time.time()
        time.sleep(0.5)
    finally:
        viewer.stop()
        records, end, stats, clock = sampler.stop()
        pings.stop()
    log("  %s: %.1f s of load; %s" % (name, (ended - began) / 1e9, sampling_note(stats)))

    # The screen during the load alone: the first build seen there began before it.
    inside = [r for r in records if began <= r[0] <= ended]
    after = [r for r in records if r[0] > ended]
    window_end = (ended, after[0][1] if after else end[1])
    runs = screen_runs(inside, window_end)[0]
    r = analyse_transitions(inside, window_end, max(0, len(runs) - 1), PALETTE)
    onscreen = [(runs[j + 1]["t"] - runs[j]["t"]) / 1e6 for j in range(1, len(runs) - 1)]
    errors = [abs(ms - duration * 1000) for ms in onscreen]
    figures["median_ms"] = median(errors)
    figures["max_ms"] = max(errors) if errors else float("nan")
    figures["gap_samples"] = r["gap_samples"]
    log("  on-screen time of the %d builds wholly inside the load: |error| median %s, max %s"
        % (len(onscreen), fmt(figures["median_ms"], " ms"), fmt(figures["max_ms"], " ms")))
    report_transitions(r, name, [], clock)

    # Keep-alives: the longest spacing of those around and inside the load.
    times = pings.times
    around = [t for t in times if began_wall <= t <= ended_wall]
    before = [t for t in times if t < began_wall][-1:]
    later = [t for t in times if t > ended_wall][:1]
    spaced = before + around + later
    gaps = [b - a for a, b in zip(spaced, spaced[1:])]
    figures["keepalive_s"] = max(gaps) if gaps else float("nan")
    log("  keep-alives during the load: %d, longest apart %s" % (len(around), fmt(figures["keepalive_s"], " s", 2)))
    return viewer, figures


def timing_summary(summary, label, figures):
    """The summary rows of play_under_load's figures, with their goals."""
    summary.append(("%s: on-screen duration |error| median" % label, fmt(figures.get("median_ms"), " ms"), "<= 10 ms"))
    summary.append(("%s: on-screen duration |error| max" % label, fmt(figures.get("max_ms"), " ms"), "<= 34 ms"))
    summary.append(("%s: gap samples" % label, str(figures.get("gap_samples", "n/a")), "0"))
    summary.append(("%s: keep-alives, longest apart" % label, fmt(figures.get("keepalive_s"), " s", 2), "<= 1.5 s"))
