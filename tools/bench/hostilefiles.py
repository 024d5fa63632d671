"""Keep-alives of the viewer while it meets files a local user or a content author planted:
a FIFO or a link where it writes its metrics and proof of play, FIFOs and a link to
/dev/zero where it reads its playlist and settings, and a playlist with thousands of
secrets it cannot decrypt. Prints, for each case, when the first WATCHDOG=1 came, the
longest gap between two of them within the window, and how long a SIGTERM took; never
fails on a figure. Run by bench-files.sh.
"""
import argparse
import base64
import json
import os
import shutil
import subprocess
import time

import benchlib
from benchlib import Pings, Viewer, log


def plant_fifo(path):
    os.mkfifo(path, 0o600)


def victim(work):
    """A file of root's that a planted link points at; its content and mode must stay."""
    path = os.path.join(work, "victim")
    with open(path, "w") as f:
        f.write("root's own\n")
    os.chmod(path, 0o600)
    return path


def victim_intact(path):
    with open(path) as f:
        text = f.read()
    return text == "root's own\n" and (os.stat(path).st_mode & 0o777) == 0o600


def plant(work, option, name, kind, also=()):
    """The viewer's option for a file `name` in work, with a FIFO or a link to a victim planted
    at it (and at the names in `also`); with the check that the victim is intact."""
    path = os.path.join(work, name)
    if kind == "fifo":
        plant_fifo(path)
        return [option, path], None
    target = victim(work)
    for at in (name, *also):
        os.symlink(target, os.path.join(work, at))
    return [option, path], lambda: victim_intact(target)


def setup_metrics_tmp_fifo(args, work, content):
    plant_fifo(os.path.join(work, ".kestrova.prom.tmp"))
    return ["--metrics-file", os.path.join(work, "kestrova.prom")], None


def setup_metrics_link(args, work, content):
    return plant(work, "--metrics-file", "kestrova.prom", "link", also=(".kestrova.prom.tmp",))


def setup_proof_fifo(args, work, content):
    return plant(work, "--proof-of-play", "played.jsonl", "fifo")


def setup_proof_link(args, work, content):
    return plant(work, "--proof-of-play", "played.jsonl", "link")


def setup_rotation_fifo(args, work, content):
    plant_fifo(os.path.join(content, ".rotation"))
    return [], None


def setup_playlist_fifo(args, work, content):
    os.remove(os.path.join(content, "playlist.json"))
    plant_fifo(os.path.join(content, "playlist.json"))
    return [], None


def setup_playlist_zero(args, work, content):
    os.remove(os.path.join(content, "playlist.json"))
    os.symlink("/dev/zero", os.path.join(content, "playlist.json"))
    return [], None


def setup_secrets(args, work, content):
    key = os.path.join(work, "key.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key],
                   check=True, capture_output=True)
    path = os.path.join(content, "playlist.json")
    with open(path) as f:
        playlist = json.load(f)
    # Ciphertexts of the key's size that decrypt to nothing valid.
    secrets = {}
    for app in range(12):
        secrets["app%d" % app] = {"secret%d" % i: base64.b64encode(os.urandom(256)).decode()
                                  for i in range(args.secrets // 12)}
    playlist["metadata"] = {"hostname": "bench"}
    playlist["cipher_data"] = {"secrets": secrets}
    with open(path, "w") as f:
        json.dump(playlist, f)
    return ["-k", key], None


CASES = [
    ("FIFO at the metrics file's old temporary name", setup_metrics_tmp_fifo),
    ("links at the metrics file and its old temporary name", setup_metrics_link),
    ("FIFO at the proof-of-play file", setup_proof_fifo),
    ("link at the proof-of-play file", setup_proof_link),
    ("FIFO .rotation", setup_rotation_fifo),
    ("FIFO playlist.json", setup_playlist_fifo),
    ("playlist.json -> /dev/zero", setup_playlist_zero),
    ("12,000 undecryptable secrets", setup_secrets),
]


def run_case(args, name, setup, number):
    work = os.path.join(args.work, "case%d" % number)
    content = os.path.join(work, "content")
    os.makedirs(content)
    benchlib.write_content(content, [("colours", [0xFF0000, 0x0000FF])], 2, args.always)
    options, check = setup(args, work, content)
    pings = Pings(os.path.join(work, "notify"))
    began = time.time()
    began_ns = time.monotonic_ns()
    viewer = Viewer(args, content, os.path.join(work, "viewer.log"), env={"NOTIFY_SOCKET": pings.path},
                    options=["-w", *options])
    time.sleep(args.window)
    ended = time.time()
    stop_began = time.monotonic()
    viewer.stop()
    stop_seconds = time.monotonic() - stop_began
    pings.stop()
    times = [t for t in pings.times if t <= ended]
    if times:
        first = "%.1f s" % (times[0] - began)
        longest = max([b - a for a, b in zip(times, times[1:])] + [ended - times[-1]])
        gap = "%.2f s" % longest
    else:
        first = "none"
        gap = "none in %.0f s" % args.window
    played = [at for at, text in viewer.lines if text == "Play counter: 0"]
    first_build = "%.1f s" % ((played[0] - began_ns) / 1e9) if played else "none"
    intact = "" if check is None else ("; the link's target intact" if check() else "; THE LINK'S TARGET CHANGED")
    log("  %-53s first keep-alive %-8s longest gap %-14s first build %-8s SIGTERM to exit %.1f s%s"
        % (name, first, gap, first_build, stop_seconds, intact))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--viewer", required=True)
    p.add_argument("--predicate", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--window", type=float, default=40.0, help="seconds each case runs")
    p.add_argument("--secrets", type=int, default=12000)
    p.add_argument("--only", default="", help="case numbers, comma-separated (1-based)")
    p.add_argument("--keep", action="store_true")
    args = p.parse_args()
    benchlib.compile_always(args)
    chosen = {int(n) for n in args.only.split(",") if n}
    log("hostile files: %s, %.0f s per case (keep-alives as the service manager sees them)"
        % (args.viewer, args.window))
    for number, (name, setup) in enumerate(CASES, 1):
        if not chosen or number in chosen:
            run_case(args, name, setup, number)


if __name__ == "__main__":
    main()
