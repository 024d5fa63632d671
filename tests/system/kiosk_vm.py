#!/usr/bin/env python3
"""The Debian package on a whole Debian 12 system in a virtual machine.

Builds a disk image from Debian packages only (mmdebstrap, no loop mounts: mkfs.ext4 -d),
installs the given package into it with apt from the archive and deploys a test
presentation with the README's steps for a device without a desktop (the kiosk session),
then boots it under qemu (TCG, one vCPU, virtio-gpu, no network) and watches the screen
through QMP screendump, the journal through a virtio-serial port and runs commands in the
guest through another one, until each build of the presentation has shown its frame. Then,
as asked: the web engine's sandbox and the units' exposure, the watchdog's faults (the
viewer stopped, the viewer crashed) and hard power cuts while it plays.

    tests/system/kiosk_vm.py DEB [--arch amd64|arm64] [--work DIR] [--cache DIR]
                             [--faults] [--cuts N] [--seed S]

Prints the image build time, the time from power-on to each build's first frame, and
saves those frames as PNG files in the work folder with the serial console's and the
journal's text. Exits 0 when everything asked for held, 1 when something did not (what,
its last screen and the journal's errors are printed), 77 when the machine lacks root,
mmdebstrap or qemu.

The cache folder (default /var/cache/kestrova-vm) keeps between runs the downloaded
packages (archives-ARCH/) and a base root per architecture (root-ARCH-KEY/): the base
packages and everything apt installs for the package, the package itself purged again; KEY
covers the suite, the sources and the package's Depends and Recommends. A run with the same
KEY copies that root, installs the package into the copy with apt and deploys; a new KEY
builds it anew with mmdebstrap from the cached downloads.
"""

import argparse
import base64
import hashlib
import json
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = "bookworm"
# What the device's system has before the viewer's package: a kernel, systemd, udev, the
# system bus, fsck for its root file system.
BASE_PACKAGES = ["systemd-sysv", "udev", "dbus", "libpam-systemd", "e2fsprogs", "kmod"]


class Arch:
    def __init__(self, name, kernel, qemu, machine, console):
        self.name, self.kernel, self.qemu, self.machine, self.console = name, kernel, qemu, machine, console


ARCHES = {
    "amd64": Arch("amd64", "linux-image-amd64", "qemu-system-x86_64", ["-M", "q35", "-cpu", "max"], "ttyS0"),
    "arm64": Arch("arm64", "linux-image-arm64", "qemu-system-aarch64", ["-M", "virt", "-cpu", "cortex-a72"],
                  "ttyAMA0"),
}

# The VM's output (virtio-gpu's first mode).
SCREEN = (1280, 800)
# Four colours no 16-bit (RGB565) surface holds: a red or blue level of 103 becomes 99 or
# 107 there, 39 becomes 33 or 41.
BANDS = [(103, 150, 40), (220, 39, 103), (39, 103, 220), (151, 215, 180)]
# The video's one colour (H.264 in 4:2:0 YUV: a few levels off when it comes back).
VIDEO = (200, 80, 30)
# The local web page's background (slides/web/page.html) and the edge app's
# (assets/vm-app/index.html).
PAGE = (23, 117, 86)
APP = (90, 40, 160)
IMAGE_SIZE = "6G"
# Where the test machine's viewer writes its proof of play and its metrics (KESTROVA_OPTIONS
# in guest-setup.sh).
PROOF_OF_PLAY = "/var/lib/kestrova-viewer/played.jsonl"
METRICS = "/var/lib/kestrova-viewer/kestrova.prom"
UNITS = ["kestrova-viewer.service", "kestrova-viewer-kiosk.service"]


def log(text):
    print("kiosk_vm: " + text, flush=True)


# --- pictures -------------------------------------------------------------------------

def png_bytes(width, height, rows):
    """A PNG (8-bit RGB) of the given rows, each `width` RGB bytes."""
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bands_png():
    width, height = SCREEN
    band = width // len(BANDS)
    row = b"".join(bytes(colour) * band for colour in BANDS)
    return png_bytes(width, height, [row] * height)


def make_video(path):
    """Ten seconds of H.264 with B-frames in MP4, one flat colour, 16:10 like the screen."""
    colour = 0xFF000000 | (VIDEO[0] << 16) | (VIDEO[1] << 8) | VIDEO[2]
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=250", "pattern=solid-color",
                    f"foreground-color={colour}", "!", "video/x-raw,width=320,height=200,framerate=25/1", "!",
                    "videoconvert", "!", "x264enc", "bframes=2", "key-int-max=50", "!", "h264parse", "!", "mp4mux",
                    "!", "filesink", f"location={path}"], check=True)


class Frame:
    """A screendump (binary PPM, P6)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        fields = []
        pos = 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("not an 8-bit P6 picture: " + path)
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos + 1:pos + 1 + self.width * self.height * 3]

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def save_png(self, path):
        stride = self.width * 3
        rows = [self.pixels[y * stride:(y + 1) * stride] for y in range(self.height)]
        with open(path, "wb") as f:
            f.write(png_bytes(self.width, self.height, rows))


def close_to(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def points_of_bands():
    """(x, y, colour) in every band: the edges of the screen (a panel or title bar would
    cover them) and the middle."""
    width, height = SCREEN
    band = width // len(BANDS)
    points = []
    for i, colour in enumerate(BANDS):
        for x in (i * band + 2, i * band + band // 2, (i + 1) * band - 3):
            for y in (1, height // 2, height - 2):
                points.append((x, y, colour))
    return points


def points_of(colour):
    width, height = SCREEN
    return [(x, y, colour) for x in (1, 40, width - 2) for y in (1, 40, height - 2)]


# Each build: the points that show it and how many levels a colour may be off. The
# picture is exact (8 bits per channel); the video comes back from YUV.
BUILDS = {
    "picture": (points_of_bands(), 1),
    "video": (points_of(VIDEO), 8),
    "web page": (points_of(PAGE), 1),
    "edge app": (points_of(APP), 1),
}
WEB_BUILDS = ("web page", "edge app")


def classify(frame):
    """The build a frame shows, or None; and the first point that differs per build."""
    if (frame.width, frame.height) != SCREEN:
        return None, {}
    misses = {}
    for name, (points, tolerance) in BUILDS.items():
        miss = next(((x, y, c, frame.pixel(x, y)) for x, y, c in points
                     if not close_to(frame.pixel(x, y), c, tolerance)), None)
        if miss is None:
            return name, {}
        misses[name] = miss
    return None, misses


# --- the image ------------------------------------------------------------------------

# Bump when the base root's recipe below changes in a way its key does not see.
BASE_RECIPE = 2


def base_key(arch, deb, sources):
    """What the base root depends on: the suite, its sources, the base packages and the
    package's Depends and Recommends (which packages apt brings for it)."""
    fields = subprocess.run(["dpkg-deb", "-f", deb, "Depends", "Recommends"], check=True,
                            stdout=subprocess.PIPE).stdout
    digest = hashlib.sha256(repr((BASE_RECIPE, arch.name, SUITE, sources, BASE_PACKAGES, arch.kernel)).encode()
                            + fields)
    return digest.hexdigest()[:16]


def enable_foreign(arch):
    """A foreign root's programs run through qemu-user: its binfmt_misc handler, registered
    here from qemu-user-static's own entry when the machine has none (a container)."""
    if arch.name == subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE, text=True).stdout.strip():
        return
    folder = "/proc/sys/fs/binfmt_misc"
    if not os.path.exists(os.path.join(folder, "register")):
        subprocess.run(["mount", "-t", "binfmt_misc", "binfmt_misc", folder], check=True)
    name = {"arm64": "qemu-aarch64"}[arch.name]
    if not os.path.exists(os.path.join(folder, name)):
        with open(f"/usr/lib/binfmt.d/{name}.conf") as entry, open(os.path.join(folder, "register"), "w") as register:
            register.write(entry.read().strip())
        log(f"registered {name} with binfmt_misc for the {arch.name} root")


def build_base(arch, deb, cache, sources, base):
    """A Debian root with the base packages and everything apt installs for the package,
    the package itself purged again: mmdebstrap from the archive, downloads cached."""
    archives = os.path.join(cache, "archives-" + arch.name)
    os.makedirs(archives, exist_ok=True)
    enable_foreign(arch)
    stage = tempfile.mkdtemp(prefix="stage-", dir=cache)
    shutil.copy(deb, stage)
    name = os.path.basename(deb)
    building = base + ".building"
    shutil.rmtree(building, ignore_errors=True)
    command = [
        "mmdebstrap", "--mode=root", "--variant=apt", "--quiet", "--architectures=" + arch.name,
        "--include=" + ",".join(BASE_PACKAGES + [arch.kernel]),
        # The downloaded packages stay in the cache; essential/unlink would delete the
        # essential ones before sync-out sees them.
        "--skip=essential/unlink",
        # A foreign root runs through qemu-user's binfmt handler (qemu-user-static), which
        # the first program in it proves; arch-test, which would check it first, is not in
        # Debian 12.
        "--skip=check/qemu",
        '--setup-hook=mkdir -p "$1"/var/cache/apt/archives/',
        f"--setup-hook=sync-in {archives} /var/cache/apt/archives/",
        f"--customize-hook=copy-in {stage}/{name} /tmp",
        '--customize-hook=chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q '
        f'-o APT::Install-Recommends=true /tmp/{name}',
        '--customize-hook=chroot "$1" dpkg --purge kestrova-viewer',
        f"--customize-hook=sync-out /var/cache/apt/archives {archives}",
        '--customize-hook=rm -rf "$1"/tmp/* "$1"/var/cache/apt/archives/*.deb',
        SUITE, building,
    ] + sources
    log_path = os.path.join(cache, f"mmdebstrap-{arch.name}.log")
    with open(log_path, "w") as out:
        result = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT)
    shutil.rmtree(stage)
    if result.returncode != 0:
        subprocess.run(["tail", "-40", log_path])
        raise SystemExit("kiosk_vm: the base root did not build (mmdebstrap status %d)" % result.returncode)
    os.rename(building, base)


def in_overlay(base, work, script, **kwargs):
    """Runs a shell script in a mount namespace of its own in which $R (work/root) is the
    cached base root with work/upper laid over it: whatever the script changes lands in
    work/upper, the base stays as it was and is never copied (a copy would need another
    two gigabytes of disk). The mounts end with the namespace."""
    root, upper, scratch = (os.path.join(work, n) for n in ("root", "upper", "overlay-work"))
    for folder in (root, upper, scratch):
        os.makedirs(folder, exist_ok=True)
    mount = (f'set -e; R="{root}"; mount -t overlay overlay '
             f'-o lowerdir="{base}",upperdir="{upper}",workdir="{scratch}" "$R"; ')
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", mount + script], **kwargs)


GUEST_FILES = ("guest-setup.sh", "kestrova-vm-journal.service", "kestrova-vm-command.service", "kestrova-vm-command",
               "kestrova-vm-webprocesses")


def free_bytes(path):
    stats = os.statvfs(path)
    return stats.f_bavail * stats.f_frsize


def build_image(arch, deb, work, cache, mirror):
    """Makes work/disk.img, work/vmlinuz and work/initrd.img; returns the seconds it took
    and whether the base root came from the cache."""
    start = time.monotonic()
    sources = [
        f"deb {mirror} {SUITE} main",
        f"deb {mirror} {SUITE}-updates main",
        f"deb {mirror}-security {SUITE}-security main",
    ]
    key = base_key(arch, deb, sources)
    base = os.path.join(cache, f"root-{arch.name}-{key}")
    cached = os.path.isdir(base)
    os.makedirs(cache, exist_ok=True)
    log(f"free disk: {free_bytes(cache) >> 20} MiB at {cache}, {free_bytes(work) >> 20} MiB at {work}")
    if not cached:
        # One base root per architecture: an older one is for other Depends.
        for old in os.listdir(cache):
            if old.startswith(f"root-{arch.name}-"):
                shutil.rmtree(os.path.join(cache, old))
        build_base(arch, deb, cache, sources, base)

    enable_foreign(arch)
    for name in ("root", "upper", "overlay-work", "disk.img"):
        path = os.path.join(work, name)
        shutil.rmtree(path) if os.path.isdir(path) else os.path.exists(path) and os.unlink(path)
    # What the deployment steps need goes straight into the upper layer's /tmp.
    stage = os.path.join(work, "upper", "tmp")
    os.makedirs(stage)
    os.chmod(stage, 0o1777)
    shutil.copy(deb, stage)
    presentation = os.path.join(stage, "presentation")
    shutil.copytree(os.path.join(HERE, "presentation"), presentation)
    with open(os.path.join(presentation, "slides", "bands.png"), "wb") as f:
        f.write(bands_png())
    make_video(os.path.join(presentation, "slides", "colour.mp4"))
    for name in GUEST_FILES:
        shutil.copy(os.path.join(HERE, name), stage)
    with open(os.path.join(work, "guest-setup.log"), "w") as out:
        result = in_overlay(base, work, 'mount -t proc proc "$R/proc"; mount --rbind /sys "$R/sys"; '
                            'mount --rbind /dev "$R/dev"; '
                            'chroot "$R" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root sh /tmp/guest-setup.sh',
                            stdout=out, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        subprocess.run(["tail", "-40", os.path.join(work, "guest-setup.log")])
        raise SystemExit("kiosk_vm: the deployment steps failed in the image (status %d)" % result.returncode)
    for entry in os.listdir(stage):
        path = os.path.join(stage, entry)
        shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.unlink(path)

    disk = os.path.join(work, "disk.img")
    result = in_overlay(base, work, f'cp "$(ls "$R"/boot/vmlinuz-* | sort | tail -1)" "{work}/vmlinuz"; '
                        f'cp "$(ls "$R"/boot/initrd.img-* | sort | tail -1)" "{work}/initrd.img"; '
                        f'mkfs.ext4 -q -F -L kestrova-root -d "$R" "{disk}" {IMAGE_SIZE}',
                        stdout=subprocess.DEVNULL)
    if result.returncode != 0:
        raise SystemExit(f"kiosk_vm: the disk image was not made (status {result.returncode}); "
                         f"{free_bytes(work) >> 20} MiB free at {work}")
    for name in ("root", "upper", "overlay-work"):
        shutil.rmtree(os.path.join(work, name))
    return time.monotonic() - start, cached


# --- the machine ----------------------------------------------------------------------

def connect_unix(path, timeout):
    """A stream socket connected to qemu's listening socket at path, once qemu has made it."""
    deadline = time.monotonic() + timeout
    while True:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


class Qmp:
    def __init__(self, path, timeout=30):
        self.sock = connect_unix(path, timeout)
        self.file = self.sock.makefile("rwb")
        self._read()
        self.execute("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        if not line:
            raise EOFError("QMP closed")
        return json.loads(line)

    def execute(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.file.write(json.dumps(request).encode() + b"\n")
        self.file.flush()
        while True:
            reply = self._read()
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise RuntimeError(f"QMP {command}: {reply['error']}")

    def close(self):
        self.sock.close()


class Guest:
    """Commands run as root in the guest (tests/system/kestrova-vm-command) over a
    virtio-serial port: "ID BASE64(command)" out, "ID STATUS BASE64(output)" back."""

    def __init__(self, path, timeout=30):
        self.sock = connect_unix(path, timeout)
        self.buffer = b""
        self.next_id = 1

    def run(self, command, timeout=30):
        """(status, output) of a shell command, or None when the guest did not answer in time
        (not up yet, or rebooting)."""
        ident = "c%d" % self.next_id
        self.next_id += 1
        self.sock.sendall(ident.encode() + b" " + base64.b64encode(command.encode()) + b"\n")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                fields = line.split(b" ")
                # Answers to earlier commands that timed out, and noise from a reboot, are skipped.
                if len(fields) == 3 and fields[0] == ident.encode():
                    try:
                        return int(fields[1]), base64.b64decode(fields[2]).decode(errors="replace")
                    except ValueError:
                        pass
            self.sock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                break
            if not data:
                raise EOFError("the guest's command port closed")
            self.buffer += data
        return None

    def wait_until_up(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.run("true", timeout=3) is not None:
                return True
        return False


class Machine:
    """One boot of the image: a qcow2 overlay over it, so the image stays as built; hard
    resets (power cuts) keep the overlay."""

    def __init__(self, work, arch):
        self.work = work
        self.arch = arch
        self.qmp_path = os.path.join(work, "qmp.sock")
        self.command_path = os.path.join(work, "command.sock")
        self.serial = os.path.join(work, "serial.log")
        self.journal = os.path.join(work, "journal.log")
        self.overlay = os.path.join(work, "overlay.qcow2")
        # (monotonic time, build) of each screendump that showed a build.
        self.screens = []

    def start(self):
        for path in (self.qmp_path, self.command_path, self.serial, self.journal, self.overlay):
            if os.path.exists(path):
                os.unlink(path)
        subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-b", os.path.join(self.work, "disk.img"),
                        "-F", "raw", self.overlay], check=True)
        command = [
            self.arch.qemu, "-accel", "tcg"] + self.arch.machine + ["-smp", "1", "-m", "2048",
            "-vga", "none", "-device", "virtio-gpu-pci", "-display", "none", "-nic", "none",
            "-device", "virtio-rng-pci",
            "-kernel", os.path.join(self.work, "vmlinuz"), "-initrd", os.path.join(self.work, "initrd.img"),
            "-append", f"root=/dev/vda rw console={self.arch.console}",
            "-drive", f"file={self.overlay},if=virtio,format=qcow2",
            "-serial", f"file:{self.serial}",
            "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
            "-device", "virtio-serial-pci",
            "-chardev", f"file,id=journal,path={self.journal}",
            "-device", "virtserialport,chardev=journal,name=journal",
            "-chardev", f"socket,id=command,path={self.command_path},server=on,wait=off",
            "-device", "virtserialport,chardev=command,name=command",
        ]
        self.powered_on = time.monotonic()
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                         stderr=open(os.path.join(self.work, "qemu.log"), "w"))
        self.qmp = Qmp(self.qmp_path)
        self.guest = Guest(self.command_path)

    def saw(self, build):
        if build:
            self.screens.append((time.monotonic(), build))

    def cut_power(self):
        """A hard reset: no shutdown, the guest's caches lost, the disk as it was written."""
        self.qmp.execute("system_reset")
        self.powered_on = time.monotonic()

    def since_power_on(self):
        return time.monotonic() - self.powered_on

    def screen(self):
        path = os.path.join(self.work, "screen.ppm")
        self.qmp.execute("screendump", filename=path)
        return Frame(path)

    def journal_text(self):
        try:
            with open(self.journal, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.process.poll() is None:
            try:
                self.qmp.execute("quit")
            except (OSError, EOFError, RuntimeError):
                pass
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Failures(list):
    def add(self, text):
        log("FAILED: " + text)
        self.append(text)


def watch_builds(machine, work, timeout, wanted, on_first=None, tag=""):
    """Screendumps until every wanted build has shown; returns {build: seconds from
    power-on}. on_first(build) runs once when a build first shows."""
    seen = {}
    last = None
    with open(os.path.join(work, "screens.txt"), "a") as timeline:
        while machine.since_power_on() < timeout and not set(wanted) <= set(seen):
            if machine.process.poll() is not None:
                log("qemu ended with status %d" % machine.process.returncode)
                break
            frame = machine.screen()
            last = frame
            name, _ = classify(frame)
            machine.saw(name)
            # What each screendump showed: the build, or the colours of two corners.
            timeline.write("%s%7.1f s  %s\n" % (tag, machine.since_power_on(), name or "%s %s" % (
                frame.pixel(1, 1), frame.pixel(frame.width - 2, frame.height - 2))))
            timeline.flush()
            if name and name not in seen:
                seen[name] = machine.since_power_on()
                frame.save_png(os.path.join(work, tag + name.replace(" ", "-") + ".png"))
                if on_first:
                    on_first(name)
            time.sleep(1)
    if not set(wanted) <= set(seen) and last is not None:
        last.save_png(os.path.join(work, tag + "last-screen.png"))
        name, misses = classify(last)
        for build, (x, y, want, got) in misses.items():
            if build in wanted and build not in seen:
                log(f"last screen ({last.width}x{last.height}) is not the {build}: pixel {x},{y} is {got}, not {want}")
    return seen


def wait_for_content(machine, work, timeout, tag):
    """Screendumps until any build fills the screen; returns (build, seconds from power-on)
    or None, with the last screen saved."""
    deadline = time.monotonic() + timeout
    frame = None
    with open(os.path.join(work, "screens.txt"), "a") as timeline:
        while time.monotonic() < deadline and machine.process.poll() is None:
            frame = machine.screen()
            name, _ = classify(frame)
            timeline.write("%s%7.1f s  %s\n" % (tag, machine.since_power_on(), name or "%s %s" % (
                frame.pixel(1, 1), frame.pixel(frame.width - 2, frame.height - 2))))
            if name:
                frame.save_png(os.path.join(work, tag + name.replace(" ", "-") + ".png"))
                return name, machine.since_power_on()
            time.sleep(1)
    if frame is not None:
        frame.save_png(os.path.join(work, tag + "last-screen.png"))
    return None


def web_processes(guest):
    """The web engine's processes in the guest: [{pid, ppid, user, seccomp, userns, pidns}]."""
    answer = guest.run("/usr/local/sbin/kestrova-vm-webprocesses")
    if answer is None:
        return None
    found = []
    for line in answer[1].splitlines():
        fields = dict(field.split("=", 1) for field in line.split() if "=" in field)
        if "pid" in fields:
            found.append(fields)
    return found


def renderers(processes):
    """Chromium's renderers: the sandbox's zygote starts as the first process of its own user
    and pid namespaces and forks the zygote proper, which forks the renderers (they keep its
    command line). So a renderer is a web engine process whose parent and grandparent are
    web engine processes in a user namespace of their own."""
    by_pid = {p["pid"]: p for p in processes}

    def sandboxed(pid):
        return pid in by_pid and by_pid[pid]["userns"] == "own"

    return [p for p in processes if sandboxed(p["ppid"]) and sandboxed(by_pid[p["ppid"]]["ppid"])]


def engine_filtered(renderer, processes):
    """Whether a renderer runs under the web engine's own seccomp filter: Seccomp: 2 and more
    filters than its parent, the zygote, has (the service's filter is on both)."""
    parent = next((p for p in processes if p["pid"] == renderer["ppid"]), None)
    try:
        more = parent is not None and int(renderer.get("filters", 0)) > int(parent.get("filters", 0))
    except ValueError:
        more = False
    return renderer["seccomp"] == "2" and more


class SandboxWatch:
    """Looks at the web engine's processes every two seconds on a thread of its own while
    the screen is watched (a busy guest can take many seconds to answer, longer than a
    build shows), each look labelled with the build on screen when it was asked and when
    it was answered."""

    def __init__(self, machine):
        self.machine = machine
        self.looks = []
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopped.is_set():
            asked = time.monotonic()
            processes = web_processes(self.machine.guest)
            if processes is not None:
                self.looks.append((asked, time.monotonic(), processes))
            self.stopped.wait(1)

    def shown_around(self, asked, answered):
        """The builds on screen from a little before a look was asked (a page's renderer
        loads it before it shows) until it was answered."""
        return {name for at, name in self.machine.screens if asked - 10 <= at <= answered + 1}

    def stop(self):
        self.stopped.set()
        self.thread.join()

    def good_looks(self, build):
        """The looks taken around the build's time on screen (the guest took its look between
        asking and answering, a busy one seconds later; a page's renderer loads it before
        it shows and a page may paint late in its build) that found a renderer under the
        web engine's filter."""
        return [(processes, [p for p in renderers(processes) if engine_filtered(p, processes)])
                for asked, answered, processes in self.looks
                if build in self.shown_around(asked, answered)
                and any(engine_filtered(p, processes) for p in renderers(processes))]

    def looked_at(self, build):
        return bool(self.good_looks(build))

    def save(self, path):
        with open(path, "w") as f:
            for asked, answered, processes in self.looks:
                f.write(f"look asked at {asked - self.machine.powered_on:.1f} s, answered at "
                        f"{answered - self.machine.powered_on:.1f} s, around: "
                        f"{', '.join(sorted(self.shown_around(asked, answered))) or 'no build'}\n")
                for p in processes:
                    f.write("  " + " ".join(f"{k}={v}" for k, v in p.items()) + "\n")

    def check(self, builds, failures):
        """Every renderer seen must run under the web engine's seccomp filter once it has
        settled (a renderer just forked applies it a moment later: one seen only once,
        unfiltered, is not judged); each web build must have been on screen around a look
        that found a filtered renderer. The service's own system call filter puts every
        process of the unit at Seccomp: 2, so a renderer must also have more filters than
        the zygote that forked it."""
        modes = {}
        for _, _, processes in self.looks:
            for p in renderers(processes):
                modes.setdefault(p["pid"], []).append(engine_filtered(p, processes))
        unfiltered = [pid for pid, seen in modes.items() if not seen[-1] and len(seen) > 1]
        shown = {build: self.good_looks(build)[-1] for build in builds if self.looked_at(build)}
        for build in builds:
            if build not in shown:
                failures.add(f"{build}: no look around its time on screen found a renderer under the web engine's "
                             "seccomp filter")
                continue
            processes, filtered = shown[build]
            log(f"{build}: web engine processes around its time on screen:")
            found = renderers(processes)
            for p in sorted(processes, key=lambda p: int(p["pid"])):
                kind = "renderer" if p in found else "zygote or helper"
                log(f"  web engine process {p['pid']} ({kind}): parent {p['ppid']}, uid {p.get('uid', '?')}, "
                    f"Seccomp: {p['seccomp']}, Seccomp_filters: {p.get('filters', '?')}, {p['userns']} user namespace, "
                    f"{p['pidns']} pid namespace")
        log(f"renderers seen in {len(self.looks)} looks: {len(modes)}, under the web engine's seccomp filter: "
            f"{len(modes) - len(unfiltered)}")
        if unfiltered:
            failures.add("renderers without a seccomp filter: " + ", ".join(unfiltered))


def report_exposure(machine, failures):
    """systemd-analyze security's overall exposure of both units, as the device rates them."""
    for unit in UNITS:
        answer = machine.guest.run(f"systemd-analyze security --no-pager {unit} | tail -n 1", timeout=120)
        text = answer[1].strip() if answer else ""
        match = re.search(r"exposure level for \S+: ([0-9.]+) (\S+)", text)
        if not match:
            failures.add(f"no exposure figure for {unit}: {text or 'no answer'}")
            continue
        log(f"exposure of {unit}: {match.group(1)} {match.group(2)}")
        if float(match.group(1)) > 3.0:
            failures.add(f"{unit} is exposed at {match.group(1)} (above 3.0)")


def viewer_starts(machine):
    return machine.journal_text().count("Viewer started. Playing content")


def wait_for_restart(machine, starts_before, timeout):
    """Whether the journal shows the viewer started again (a new "Viewer started" line)
    within timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if viewer_starts(machine) > starts_before:
            return True
        time.sleep(1)
    return False


def journal_since(machine, offset):
    return machine.journal_text()[offset:]


def fault(machine, work, name, signal, causes, failures, timeout=240):
    """Sends the viewer a signal; the unit must restart it and content must be back. Prints
    the seconds from the fault to the first frame of content again and the journal's lines
    that name the cause."""
    offset = len(machine.journal_text())
    starts = viewer_starts(machine)
    answer = machine.guest.run(f"kill -{signal} $(pidof kestrova-viewer) && echo sent")
    if not answer or "sent" not in answer[1]:
        failures.add(f"{name}: the viewer was not there to signal ({answer})")
        return
    sent = time.monotonic()
    if not wait_for_restart(machine, starts, timeout):
        failures.add(f"{name}: the viewer did not start again within {timeout} s")
        return
    restarted = time.monotonic() - sent
    if not wait_for_content(machine, work, 120, f"{signal.lower()}-"):
        failures.add(f"{name}: no content on screen within 120 s of the viewer's new start")
        return
    back = time.monotonic() - sent
    log(f"{name}: viewer started again {restarted:.1f} s after the fault; content on screen again after {back:.1f} s")
    text = journal_since(machine, offset)
    for cause in causes:
        lines = [line for line in text.splitlines() if re.search(cause, line)]
        if lines:
            log("  journal: " + lines[0].strip())
        else:
            failures.add(f"{name}: the journal does not say /{cause}/")


def sandbox_refused(machine, work, failures, timeout=400):
    """With unprivileged user namespaces off (Debian's kernel.unprivileged_userns_clone=0),
    the web engine's sandbox cannot start: the viewer must say so and still play its pages,
    not abort at the first one for ever. Set back afterwards."""
    offset = len(machine.journal_text())
    starts = viewer_starts(machine)
    answer = machine.guest.run("sysctl -q -w kernel.unprivileged_userns_clone=0 && "
                               "systemctl restart kestrova-viewer-kiosk && echo done", timeout=60)
    if not answer or "done" not in answer[1]:
        failures.add(f"sandbox refused: could not turn user namespaces off ({answer})")
        return
    sent = time.monotonic()
    if not wait_for_restart(machine, starts, 120):
        failures.add("sandbox refused: the viewer did not start again")
    else:
        seen = watch_builds(machine, work, machine.since_power_on() + timeout, ["web page"], tag="nouserns-")
        lines = [line for line in journal_since(machine, offset).splitlines()
                 if "sandbox cannot start" in line]
        if "web page" not in seen:
            failures.add("sandbox refused: the web page did not show")
        else:
            log(f"sandbox refused: the web page shows {time.monotonic() - sent:.1f} s after the restart")
        if lines:
            log("  journal: " + lines[0].strip())
        else:
            failures.add("sandbox refused: the journal does not say the sandbox cannot start")
    machine.guest.run("sysctl -q -w kernel.unprivileged_userns_clone=1 && systemctl restart kestrova-viewer-kiosk",
                      timeout=60)


def planned_stop(machine, failures):
    """systemctl stop ends the session without an ERROR (cage may abort as its client goes)."""
    offset = len(machine.journal_text())
    answer = machine.guest.run("systemctl stop kestrova-viewer-kiosk; systemctl show -p Result --value "
                               "kestrova-viewer-kiosk", timeout=60)
    time.sleep(3)
    errors = [line for line in journal_since(machine, offset).splitlines() if "ERROR kiosk session" in line]
    log(f"planned stop: result {answer[1].strip() if answer else '?'}, {len(errors)} ERROR lines")
    if errors:
        failures.add("planned stop: " + errors[0].strip())


# --- power cuts -----------------------------------------------------------------------

def proof_of_play_lines(machine):
    """The complete lines of the proof-of-play file (each must parse) and the file's tail
    after its last newline; None when the guest does not answer."""
    answer = machine.guest.run(f"cat {PROOF_OF_PLAY} 2>/dev/null; true")
    if answer is None:
        return None
    text = answer[1]
    complete, _, tail = text.rpartition("\n")
    return (complete.split("\n") if complete else []), tail


def check_after_cut(machine, number, before, failures):
    """After a cut and the boot that follows: every proof-of-play line parses, none is two
    joined, every line read well before the cut (written and synced then) is still there,
    and the metrics file is whole or absent."""
    got = proof_of_play_lines(machine)
    if got is None:
        failures.add(f"cut {number}: no answer from the guest after the boot")
        return
    lines, tail = got
    bad = []
    for line in lines:
        try:
            record = json.loads(line)
            if not isinstance(record, dict):
                bad.append(line)
        except ValueError:
            bad.append(line)
    if bad:
        failures.add(f"cut {number}: proof-of-play lines that do not parse: {bad[:3]}")
    if tail:
        failures.add(f"cut {number}: the proof-of-play file ends in a line without its end: {tail[:120]!r}")
    missing = [line for line in before if line not in lines]
    if missing:
        failures.add(f"cut {number}: {len(missing)} proof-of-play lines written before the cut are gone: {missing[:2]}")
    torn = machine.guest.run(f"if [ -e {PROOF_OF_PLAY}.torn ]; then wc -l <{PROOF_OF_PLAY}.torn; else echo 0; fi")
    answer = machine.guest.run(f"cat {METRICS} 2>/dev/null || echo ABSENT")
    metrics = answer[1] if answer else ""
    if metrics.strip() == "ABSENT":
        state = "absent"
    elif metrics_whole(metrics):
        state = "whole"
    else:
        state = "broken"
        failures.add(f"cut {number}: the metrics file is not whole: {metrics[-200:]!r}")
    # The journal keeps the boots before: files a cut left unclean are set aside by
    # journald, never lost whole.
    boots = machine.guest.run("journalctl --list-boots --no-pager -q | wc -l")
    log(f"cut {number}: proof of play {len(lines)} lines, all parse: {not bad}; "
        f"{len(before)} read before the cut all there: {not missing}; "
        f"torn lines set aside so far: {torn[1].strip() if torn else '?'}; metrics file {state}; "
        f"boots in the journal: {boots[1].strip() if boots else '?'}")


def metrics_whole(text):
    """Prometheus' text format, every line complete, the last family written (the file is
    replaced whole, so a cut leaves the old or the new one)."""
    if not text.endswith("\n") or "kestrova_" not in text:
        return False
    sample = re.compile(r'^[a-zA-Z_:][a-zA-Z0-9_:]*(\{.*\})? [-+0-9.eEInfa]+$')
    return all(line.startswith("#") or sample.match(line) for line in text.splitlines() if line)


def power_cuts(machine, work, count, rng, failures):
    """Hard resets at random moments while builds play and the files are written; each boot
    must come back to content and leave the files sound."""
    kept = 0
    for number in range(1, count + 1):
        # A random moment while the builds play: the proof-of-play line of a build ends
        # every ten seconds, the metrics file is replaced every 15 s.
        wait = rng.uniform(2, 25)
        time.sleep(wait)
        got = proof_of_play_lines(machine)
        before = got[0] if got else []
        # What was read at least this long before the cut has been synced: the viewer
        # syncs each batch of lines as it writes it.
        time.sleep(rng.uniform(1.5, 4))
        machine.cut_power()
        log(f"cut {number} of {count}: power cut {wait:.1f} s into the builds")
        # Back to content: the first build's frame after the boot.
        shown = wait_for_content(machine, work, 400, f"cut{number}-")
        if not shown:
            failures.add(f"cut {number}: no content within 400 s of the power cut")
            return kept
        log(f"cut {number}: content again {shown[1]:.1f} s after power-on ({shown[0]})")
        if not machine.guest.wait_until_up(60):
            failures.add(f"cut {number}: the guest's command port did not come back")
            return kept
        check_after_cut(machine, number, before, failures)
        kept += 1
    return kept


def journal_report(text):
    """The lines that matter to an operator: the kiosk unit's, the viewer's and cage's
    errors, and watchdog or start-limit actions."""
    keys = ("kestrova", "cage", "seatd", "Watchdog", "Start request repeated")
    lines = [line for line in text.splitlines() if any(k in line for k in keys)]
    bad = [line for line in lines if "ERROR" in line or "Watchdog timeout" in line or "repeated too quickly" in line
           or "Failed" in line or "failed" in line]
    return lines, bad


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("deb", help="the package (tools/package.sh amd64|arm64 OUTDIR)")
    parser.add_argument("--arch", choices=sorted(ARCHES), default="amd64")
    parser.add_argument("--work", help="folder for the image, the screens and the logs (default: a new one in /tmp)")
    parser.add_argument("--cache", default=os.environ.get("KESTROVA_VM_CACHE", "/var/cache/kestrova-vm"),
                        help="downloaded packages kept between runs (default /var/cache/kestrova-vm)")
    parser.add_argument("--mirror", default=os.environ.get("KESTROVA_DEBIAN_MIRROR", "http://deb.debian.org/debian"))
    parser.add_argument("--reuse-image", action="store_true", help="boot the image already in --work")
    parser.add_argument("--timeout", type=float, default=600, help="seconds from power-on to the last build's frame")
    parser.add_argument("--faults", action="store_true",
                        help="then stop the viewer (SIGSTOP) and crash it (SIGSEGV): the watchdog and the unit "
                             "must bring content back")
    parser.add_argument("--cuts", type=int, default=0, help="then cut the power this many times at random moments")
    parser.add_argument("--seed", type=int, default=None, help="seed of the cuts' moments (default: random, printed)")
    args = parser.parse_args()
    arch = ARCHES[args.arch]

    tools = [arch.qemu, "qemu-img", "mkfs.ext4", "gst-launch-1.0"] + ([] if args.reuse_image else ["mmdebstrap"])
    missing = [t for t in tools if not shutil.which(t)]
    if os.geteuid() != 0 or missing:
        log("needs root and " + ", ".join(missing or ["nothing else"]) + "; skipped")
        return 77
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="kestrova-vm-")
    os.makedirs(work, exist_ok=True)
    log("work folder " + work)
    for name in os.listdir(work):
        if name.endswith(".png") or name == "screens.txt":
            os.unlink(os.path.join(work, name))

    if not args.reuse_image:
        archives = os.path.join(args.cache, "archives-" + arch.name)

        def downloads():
            return len([n for n in os.listdir(archives) if n.endswith(".deb")]) if os.path.isdir(archives) else 0

        before = downloads()
        seconds, cached = build_image(arch, os.path.abspath(args.deb), work, args.cache, args.mirror)
        after = downloads()
        if cached:
            how = "warm: the base root was cached, the package and the deployment steps laid over it"
        else:
            how = f"cold: a new base root by mmdebstrap, {after - before} of {after} packages downloaded"
        log(f"image built in {seconds:.0f} s ({how})")

    failures = Failures()
    machine = Machine(work, arch)
    machine.start()
    try:
        def first_frame(build):
            log(f"power-on -> first frame of the {build}: {machine.since_power_on():.1f} s")

        sandbox = SandboxWatch(machine)
        seen = watch_builds(machine, work, args.timeout, list(BUILDS), on_first=first_frame)
        # Each web build must have been looked at while on screen: the screen is watched
        # on, for further turns, until it has been (or four minutes have passed).
        web = [b for b in WEB_BUILDS if b in seen]
        deadline = time.monotonic() + 240
        while time.monotonic() < deadline and not all(sandbox.looked_at(b) for b in web):
            machine.saw(classify(machine.screen())[0])
            time.sleep(1)
        sandbox.stop()
        sandbox.save(os.path.join(work, "web-processes.txt"))
        sandbox.check(web, failures)
        missed = [b for b in BUILDS if b not in seen]
        if missed:
            failures.add("not every build showed within %.0f s of power-on: %s" % (args.timeout, ", ".join(missed)))
        else:
            report_exposure(machine, failures)
            if args.faults:
                fault(machine, work, "viewer stopped (SIGSTOP)", "STOP",
                      [r"kestrova-viewer-kiosk.service: Watchdog timeout", r"ERROR kiosk session: no keep-alive"],
                      failures)
                fault(machine, work, "viewer crashed (SIGSEGV)", "SEGV",
                      [r"SIGSEGV", r"ERROR kiosk session: .*(signal|status)"], failures)
            if args.faults:
                sandbox_refused(machine, work, failures)
            if args.cuts:
                seed = args.seed if args.seed is not None else random.randrange(1 << 30)
                log(f"{args.cuts} power cuts, seed {seed}")
                kept = power_cuts(machine, work, args.cuts, random.Random(seed), failures)
                log(f"power cuts: {kept} of {args.cuts} came back to content with sound files")
            planned_stop(machine, failures)
    finally:
        lines, bad = journal_report(machine.journal_text())
        machine.stop()
    with open(os.path.join(work, "journal-kiosk.log"), "w") as f:
        f.write("\n".join(lines) + "\n")
    if failures:
        for line in bad[:40]:
            log("journal: " + line)
        log(f"FAILED ({len(failures)}): screens and logs in {work}")
        return 1
    log("every build showed full screen and every check held; screens and logs in " + work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
