"""Peak memory of kestrova-viewer around pictures and videos that declare far more pixels
than their files hold, and around the largest it accepts.

Run by tools/bench/bench-bombs.sh on its own Xvfb. For each row, a new viewer plays one
slide of three builds: a 1920x1080 picture, the row's file, the picture again. The row is
over once the second picture has played (or after --timeout seconds). Prints, per row, the
viewer's peak RSS (VmHWM, read while it still runs), whether the file was refused (the
line that skips its build) and whether the picture after it played.

Files, made here (the pictures in Python: ImageMagick refuses these sizes):
  png-46000     a 46000x46000 grey PNG of one level (about 2 MB)
  png-20000     a 20000x20000 one (about 400 KB)
  jpeg-30000    a 30000x30000 baseline JPEG of one colour (about 10 MB)
  h264-8192     two 8192x8192 frames of H.264 in MP4 (about 200 KB)
  gif-8192      a GIF whose screen is 8192x8192, of one 16x16 frame
and what must still play: a 4000x3000 camera-sized JPEG, an 8192x8192 PNG of 8 and one of
16 bits a channel (the largest picture, decoded whole before it is scaled), a 4096x2304
H.264 video (the largest video) and a 4096x4096 GIF (the largest animation).
"""
import argparse
import os
import re
import struct
import subprocess
import time
import zlib

import benchlib
from benchlib import Viewer, log, png_chunk, write_png, write_slides
from procfs import peak_rss_kb

MIB = 1024.0


def write_grey_png(path, width, height):
    """A PNG of one grey level, compressed a few rows at a time."""
    z = zlib.compressobj(9)
    row = b"\x00" * (width + 1)
    per_piece = max(1, (16 << 20) // len(row))
    body, left = [], height
    while left:
        n = min(left, per_piece)
        body.append(z.compress(row * n))
        left -= n
    body.append(z.flush())
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
                + png_chunk(b"IDAT", b"".join(body)) + png_chunk(b"IEND", b""))


def write_flat_jpeg(path, width, height):
    """A baseline colour JPEG of one colour: with Huffman tables of one symbol each, every
    8x8 block of each of its three components is two zero bits (DC difference 0, end of
    block)."""
    def segment(marker, data):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(data) + 2) + data
    one_code = b"\x01" + b"\x00" * 15 + b"\x00"
    blocks = ((width + 7) // 8) * ((height + 7) // 8) * 3
    with open(path, "wb") as f:
        f.write(b"\xff\xd8" + segment(0xDB, b"\x00" + b"\x01" * 64)
                + segment(0xC0, struct.pack(">BHHB", 8, height, width, 3) + b"\x01\x11\x00\x02\x11\x00\x03\x11\x00")
                + segment(0xC4, b"\x00" + one_code + b"\x10" + one_code)
                + segment(0xDA, b"\x03\x01\x00\x02\x00\x03\x00\x00\x3f\x00"))
        left = (blocks * 2 + 7) // 8
        piece = b"\x00" * (1 << 20)
        while left:
            f.write(piece[:min(left, len(piece))])
            left -= min(left, len(piece))
        f.write(b"\xff\xd9")


def write_gif(path, screen):
    """A GIF whose logical screen is screen x screen, holding one 16x16 frame: ImageMagick's
    16x16 GIF with the screen's size written over."""
    convert(path, "-size", "16x16", "xc:red")
    with open(path, "r+b") as f:
        f.seek(6)
        f.write(struct.pack("<HH", screen, screen))


def h264(path, width, height, frames):
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=%d" % frames, "pattern=ball", "!",
                    "video/x-raw,width=%d,height=%d,format=I420,framerate=30/1" % (width, height), "!",
                    "x264enc", "speed-preset=ultrafast", "!", "mp4mux", "!", "filesink", "location=" + path],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def convert(path, *arguments):
    subprocess.run(["convert", *arguments, path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# name: (kind, file, maker, refused)
ROWS = {
    "png-46000": ("image", "png46000.png", lambda p: write_grey_png(p, 46000, 46000), True),
    "png-20000": ("image", "png20000.png", lambda p: write_grey_png(p, 20000, 20000), True),
    "jpeg-30000": ("image", "jpeg30000.jpg", lambda p: write_flat_jpeg(p, 30000, 30000), True),
    "h264-8192": ("video", "h264-8192.mp4", lambda p: h264(p, 8192, 8192, 2), True),
    "gif-8192": ("animated-image", "gif8192.gif", lambda p: write_gif(p, 8192), True),
    "camera-jpeg": ("image", "camera.jpg", lambda p: convert(p, "-size", "4000x3000", "gradient:#304050-#e0d0a0",
                                                              "-quality", "92"), False),
    "png-8192": ("image", "png8192.png", lambda p: convert(p, "-size", "8192x8192", "gradient:#203060-#a0c0e0",
                                                           "-depth", "8"), False),
    "png-8192-16bit": ("image", "png8192-16.png", lambda p: convert(p, "-size", "8192x8192",
                                                                     "gradient:#203060-#a0c0e0", "-depth", "16"), False),
    "h264-4096x2304": ("video", "h264-4096.mp4", lambda p: h264(p, 4096, 2304, 60), False),
    "gif-4096": ("animated-image", "gif4096.gif", lambda p: convert(p, "-size", "4096x4096", "xc:red", "xc:blue",
                                                                     "-delay", "50", "-loop", "0"), False),
}


def run_row(args, name, media, summary):
    kind, filename, make, refused = ROWS[name]
    path = os.path.join(media, filename)
    if not os.path.exists(path):
        make(path)
    content = os.path.join(args.work, "bombs-" + name)
    os.makedirs(os.path.join(content, "slides"), exist_ok=True)
    for f in (filename, "picture.png"):
        link = os.path.join(content, "slides", f)
        if not os.path.exists(link):
            os.symlink(os.path.join(media, f), link)
    write_slides(content, [("s", [("image", "before", "picture.png", 2), (kind, "file", filename, 3),
                                  ("image", "after", "picture.png", 2)])], args.always)
    viewer = Viewer(args, content, os.path.join(args.work, "bombs-%s.log" % name))
    peak = 0
    end = time.monotonic() + args.timeout
    # Play counter 0 is the first picture, 1 the file or (refused) the second picture.
    wanted = 1 if refused else 2
    while time.monotonic() < end and viewer.proc.poll() is None and viewer.counter < wanted:
        peak = max(peak, peak_rss_kb(viewer.pid) or 0)
        if peak > args.stop_above_gib * MIB * MIB:
            log("  stopped above %g GiB" % args.stop_above_gib)
            break
        time.sleep(0.2)
    time.sleep(1)
    peak = max(peak, peak_rss_kb(viewer.pid) or 0)
    viewer.stop()
    texts = [t for _, t in viewer.lines]
    skipped = [t for t in texts if "Skipping build 1 " in t]
    warnings = [t for t in texts if re.match(r"[WE]\d{8} ", t) and filename in t]
    played_after = viewer.counter >= wanted
    log("%-15s %-15s %8.0f MiB peak RSS   %s, the picture after it %s" % (
        name, filename, peak / MIB, "refused" if skipped else "played", "played" if played_after else "did NOT play"))
    for line in warnings:
        log("    " + line[:300])
    summary.append(("%s: peak RSS" % name, "%.0f MiB" % (peak / MIB), "< 700 MiB"))


def main():
    p = argparse.ArgumentParser()
    benchlib.add_common_arguments(p)
    p.add_argument("--rows", default=",".join(ROWS))
    p.add_argument("--timeout", type=float, default=90, help="seconds a row may take at most")
    p.add_argument("--stop-above-gib", type=float, default=14, help="a viewer is stopped once its RSS passes this")
    args = p.parse_args()
    benchlib.compile_always(args)
    media = os.path.join(args.work, "media")
    os.makedirs(media, exist_ok=True)
    write_png(os.path.join(media, "picture.png"), 0x2060A0)
    summary = []
    for name in args.rows.split(","):
        if name.strip():
            run_row(args, name.strip(), media, summary)
    benchlib.print_summary(summary)


if __name__ == "__main__":
    main()
