"""Memory of kestrova-viewer under content other tools make.

Run by tools/bench/bench-memory.sh on its own Xvfb. Each row plays generated content in a loop and
reads the viewer's VmRSS every 200 ms:

  still          one full-screen picture (the idle baseline)
  video          one 1080p30 H.264 High (B-frames) + AAC build repeated under one tag:
                 taken over, one pipeline
  pictures       a 3840x2160 SVG and a 4096x4096 JPEG alternating
  video-picture  the video (2 s) alternating with a picture (1 s): a new pipeline each cycle
  video-gif      the video (2 s) alternating with an animated GIF (1 s)
  mixed          pictures, an animated GIF, the video and a sound in 1-2 s builds, with
                 playlist.json rewritten every 10 s (in place and by rename)

For each row: RSS after warm-up, at steady state (median of the last quarter), the peak, and
the growth per 100 builds after warm-up (of the lowest RSS around each point, since one
reading jumps with the frames alive at that moment). Prints figures only.
"""
import argparse
import os
import statistics
import subprocess
import threading
import time

import benchlib
from benchlib import Viewer, log, write_slides
from procfs import rss_kb

MIB = 1024.0


def make_media(slides, rows):
    """The row's media in `slides`, made once per work folder with gst-launch and convert."""
    def run(*command):
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def once(name, *command):
        path = os.path.join(slides, name)
        if not os.path.exists(path):
            run(*[c.replace("{out}", path) for c in command])

    once("still.png", "convert", "-size", "1920x1080", "gradient:#203060-#a0c0e0", "{out}")
    once("other.png", "convert", "-size", "1920x1080", "gradient:#602030-#e0c0a0", "{out}")
    if any(r in rows for r in ("video", "video-picture", "video-gif", "mixed")):
        # x264's High profile with B-frames and AAC sound in MP4, as ffmpeg makes them by default.
        once("video1080.mp4", "gst-launch-1.0", "-q",
             "videotestsrc", "num-buffers=300", "pattern=ball", "!",
             "video/x-raw,width=1920,height=1080,framerate=30/1,format=I420", "!",
             "x264enc", "speed-preset=veryfast", "bframes=3", "key-int-max=60", "!",
             "video/x-h264,profile=high", "!", "queue", "!", "mux.",
             "audiotestsrc", "num-buffers=430", "!", "audioconvert", "!", "avenc_aac", "!", "queue", "!", "mux.",
             "mp4mux", "name=mux", "!", "filesink", "location={out}")
    if any(r in rows for r in ("video-gif", "mixed")):
        once("animation.gif", "convert", "-delay", "10", "-size", "800x600", "xc:red", "xc:lime", "xc:blue",
             "xc:yellow", "-loop", "0", "{out}")
    if any(r in rows for r in ("pictures", "mixed")):
        with open(os.path.join(slides, "big.svg"), "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" width="3840" height="2160">'
                    '<rect width="3840" height="2160" fill="#305080"/>'
                    '<circle cx="1920" cy="1080" r="900" fill="#e0a020"/></svg>\n')
        once("big.jpg", "convert", "-size", "4096x4096", "plasma:fractal", "-quality", "90", "{out}")
    if "mixed" in rows:
        once("tone.wav", "gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=200", "!", "audioconvert", "!",
             "wavenc", "!", "filesink", "location={out}")


def row_slides(row):
    """(slides for write_slides, builds per cycle)."""
    video = ("video", "clip", "video1080.mp4", 2)
    if row == "still":
        return [("s", [("image", "still", "still.png", 3600)])], 1
    if row == "video":
        # One tag: every build takes the playing surface over.
        return [("s", [video] * 4)], 4
    if row == "pictures":
        return [("s", [("image", "svg", "big.svg", 1), ("image", "jpg", "big.jpg", 1)])], 2
    if row == "video-picture":
        return [("s", [video, ("image", "still", "still.png", 1)])], 2
    if row == "video-gif":
        return [("s", [video, ("animated-image", "gif", "animation.gif", 1)])], 2
    if row == "mixed":
        return [("a", [("image", "still", "still.png", 1), ("animated-image", "gif", "animation.gif", 1.5),
                       ("video", "clip", "video1080.mp4", 2)]),
                ("b", [("audio", "tone", "tone.wav", 1), ("image", "svg", "big.svg", 1),
                       ("image", "jpg", "big.jpg", 1.5), ("image", "other", "other.png", 1)])], 7
    raise SystemExit("unknown row %r" % row)


def rewrite_playlist(content, stop, seconds):
    """Rewrites playlist.json every `seconds`, alternately in place and by renaming a new
    file over it, with the same slides in turned order."""
    path = os.path.join(content, "playlist.json")
    n = 0
    while not stop.wait(seconds):
        with open(path) as f:
            text = f.read()
        head, sep, rest = text.partition('"slides": [')
        parts = rest.rsplit("]", 1)[0].split("}, ")
        parts = [p if p.endswith("}") else p + "}" for p in parts]
        turned = head + sep + ", ".join(parts[1:] + parts[:1]) + "]}\n"
        if n % 2:
            with open(path, "r+") as f:
                f.truncate(0)
                f.write(turned)
        else:
            with open(path + ".new", "w") as f:
                f.write(turned)
            os.rename(path + ".new", path)
        n += 1


def measure(args, row, builds, seconds):
    content = os.path.join(args.work, "memory-" + row)
    slides, per_cycle = row_slides(row)
    os.makedirs(os.path.join(args.work, "media"), exist_ok=True)
    make_media(os.path.join(args.work, "media"), [row])
    os.makedirs(os.path.join(content, "slides"), exist_ok=True)
    for name in os.listdir(os.path.join(args.work, "media")):
        link = os.path.join(content, "slides", name)
        if not os.path.exists(link):
            os.symlink(os.path.join(args.work, "media", name), link)
    write_slides(content, slides, args.always)

    trace = []  # (seconds since start, builds played, VmRSS kB)
    env = {}
    if args.env:
        env.update(dict(e.split("=", 1) for e in args.env))
    viewer = Viewer(args, content, os.path.join(args.work, "memory-%s.log" % row), env=env)
    stop = threading.Event()
    started = time.monotonic()

    def watch():
        while not stop.wait(0.2):
            kb = rss_kb(viewer.pid)
            if kb:
                trace.append((time.monotonic() - started, viewer.counter + 1, kb))

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    rewriter = None
    if row == "mixed":
        rewriter = threading.Thread(target=rewrite_playlist, args=(content, stop, 10), daemon=True)
        rewriter.start()
    if seconds:
        time.sleep(seconds)
    else:
        viewer.wait_counter(builds - 1, 120 + builds * 10)
    stop.set()
    watcher.join()
    viewer.stop()
    if rewriter:
        rewriter.join()
    return trace, viewer.counter + 1


def report(row, trace, played, warm_builds, summary):
    if not trace:
        log("  no readings")
        return
    kbs = [kb for _, _, kb in trace]
    peak = max(kbs)
    tail = kbs[len(kbs) * 3 // 4:]
    steady = statistics.median(tail)
    warm = [kb for _, n, kb in trace if n <= warm_builds]
    warm_at = statistics.median(warm[-25:]) if warm else None

    def floor_at(n, span):
        values = [kb for _, played_, kb in trace if n - span < played_ <= n]
        return min(values) if values else None

    growth = total = None
    span = max(4, (played - warm_builds) // 10)
    if played > warm_builds + 2 * span:
        a, b = floor_at(warm_builds + span, span), floor_at(played, span)
        if a and b:
            total = (b - a) / MIB
            growth = total * 100.0 / max(1, played - warm_builds - span)
    log("  %d builds in %.0f s" % (played, trace[-1][0]))
    log("  VmRSS: after warm-up (%d builds) %s MiB, steady %.0f MiB, peak %.0f MiB"
        % (warm_builds, "%.0f" % (warm_at / MIB) if warm_at else "-", steady / MIB, peak / MIB))
    marks = sorted(set([1, warm_builds] + list(range(100, played + 1, 100)) + [played]))
    log("  lowest VmRSS around each point: " + ", ".join(
        "%d: %.0f" % (n, floor_at(n, 10) / MIB) for n in marks if floor_at(n, 10)))
    if growth is not None:
        log("  growth after warm-up: %.1f MiB from build %d to build %d, %.1f MiB per 100 builds"
            % (total, warm_builds + span, played, growth))
    summary.append(("%s: steady / peak RSS" % row, "%.0f / %.0f MiB" % (steady / MIB, peak / MIB), ""))
    if growth is not None:
        summary.append(("%s: growth after warm-up (per 100 builds)" % row, "%.1f MiB (%.1f)" % (total, growth), ""))


def main():
    p = argparse.ArgumentParser()
    benchlib.add_common_arguments(p)
    p.add_argument("--rows", default="still,video,pictures,video-picture,video-gif,mixed")
    p.add_argument("--video-builds", type=int, default=500, help="video builds in the video-picture row")
    p.add_argument("--seconds", type=float, default=60, help="length of the still, video and pictures rows")
    p.add_argument("--mixed-seconds", type=float, default=900)
    p.add_argument("--env", action="append", help="NAME=value for the viewer's environment")
    args = p.parse_args()
    benchlib.compile_always(args)
    summary = []
    for row in [r.strip() for r in args.rows.split(",") if r.strip()]:
        if row in ("still", "video", "pictures"):
            log("== %s: %g s" % (row, args.seconds))
            trace, played = measure(args, row, 0, args.seconds)
            report(row, trace, played, min(10, played), summary)
        elif row in ("video-picture", "video-gif"):
            builds = 2 * args.video_builds
            log("== %s: %d video builds" % (row, args.video_builds))
            trace, played = measure(args, row, builds, 0)
            report(row, trace, played, 100, summary)
        elif row == "mixed":
            log("== mixed: %g s, playlist rewritten every 10 s" % args.mixed_seconds)
            trace, played = measure(args, row, 0, args.mixed_seconds)
            report(row, trace, played, 100, summary)
        else:
            raise SystemExit("unknown row %r" % row)
    benchlib.print_summary(summary)


if __name__ == "__main__":
    main()
