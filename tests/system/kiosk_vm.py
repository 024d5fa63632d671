#!/usr/bin/env python3
"""The Debian package on a whole Debian 12 system in a virtual machine.

Builds a disk image from Debian packages only (mmdebstrap, no loop mounts: mkfs.ext4 -d),
installs the given package into it with apt from the archive and deploys a test
presentation with the README's steps for a device without a desktop (the kiosk session),
then boots it under qemu-system-x86_64 (TCG, one vCPU, virtio-gpu, no network) and watches
the screen through QMP screendump and the journal through a virtio-serial port until each
build of the presentation has shown its frame.

    tests/system/kiosk_vm.py DEB [--work DIR] [--cache DIR] [--keep]

Prints the image build time, the time from power-on to each build's first frame, and
saves those frames as PNG files in the work folder with the serial console's and the
journal's text. Exits 0 when every build showed, 1 when one did not (its last screen and
the journal's errors are printed), 77 when the machine lacks root, mmdebstrap or qemu.

The cache folder (default /var/cache/kestrova-vm) keeps between runs the downloaded
packages (archives/) and a base root (root-KEY/): the base packages and everything apt
installs for the package, the package itself purged again; KEY covers the suite, the
sources and the package's Depends and Recommends. A run with the same KEY copies that root,
installs the package into the copy with apt and deploys; a new KEY builds it anew with
mmdebstrap from the cached downloads.
"""

import argparse
import hashlib
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib
import json

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = "bookworm"
# What the device's system has before the viewer's package: a kernel, systemd, udev, the
# system bus, fsck for its root file system.
BASE_PACKAGES = ["linux-image-amd64", "systemd-sysv", "udev", "dbus", "libpam-systemd", "e2fsprogs", "kmod"]
# The VM's output (virtio-gpu's first mode).
SCREEN = (1280, 800)
# Four colours no 16-bit (RGB565) surface holds: a red or blue level of 103 becomes 99 or
# 107 there, 39 becomes 33 or 41.
BANDS = [(103, 150, 40), (220, 39, 103), (39, 103, 220), (151, 215, 180)]
# The local web page's background (slides/web/page.html).
PAGE = (23, 117, 86)
IMAGE_SIZE = "6G"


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


def close_to(a, b, tolerance=1):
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


def points_of_page():
    width, height = SCREEN
    return [(x, y, PAGE) for x in (1, 40, width - 2) for y in (1, 40, height - 2)]


BUILDS = {"picture": points_of_bands(), "web page": points_of_page()}


def classify(frame):
    """The build a frame shows, or None; and the first point that differs per build."""
    if (frame.width, frame.height) != SCREEN:
        return None, {}
    misses = {}
    for name, points in BUILDS.items():
        miss = next(((x, y, c, frame.pixel(x, y)) for x, y, c in points if not close_to(frame.pixel(x, y), c)), None)
        if miss is None:
            return name, {}
        misses[name] = miss
    return None, misses


# --- the image ------------------------------------------------------------------------

# Bump when the base root's recipe below changes in a way its key does not see.
BASE_RECIPE = 1


def base_key(deb, sources):
    """What the base root depends on: the suite, its sources, the base packages and the
    package's Depends and Recommends (which packages apt brings for it)."""
    fields = subprocess.run(["dpkg-deb", "-f", deb, "Depends", "Recommends"], check=True,
                            stdout=subprocess.PIPE).stdout
    digest = hashlib.sha256(repr((BASE_RECIPE, SUITE, sources, BASE_PACKAGES)).encode() + fields)
    return digest.hexdigest()[:16]


def build_base(deb, cache, sources, base):
    """A Debian root with the base packages and everything apt installs for the package,
    the package itself purged again: mmdebstrap from the archive, downloads cached."""
    archives = os.path.join(cache, "archives")
    os.makedirs(archives, exist_ok=True)
    stage = tempfile.mkdtemp(prefix="stage-", dir=cache)
    shutil.copy(deb, stage)
    name = os.path.basename(deb)
    building = base + ".building"
    shutil.rmtree(building, ignore_errors=True)
    command = [
        "mmdebstrap", "--mode=root", "--variant=apt", "--quiet",
        "--include=" + ",".join(BASE_PACKAGES),
        # The downloaded packages stay in the cache; essential/unlink would delete the
        # essential ones before sync-out sees them.
        "--skip=essential/unlink",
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
    log_path = os.path.join(cache, "mmdebstrap.log")
    with open(log_path, "w") as out:
        result = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT)
    shutil.rmtree(stage)
    if result.returncode != 0:
        subprocess.run(["tail", "-40", log_path])
        raise SystemExit("kiosk_vm: the base root did not build (mmdebstrap status %d)" % result.returncode)
    os.rename(building, base)


def in_root(root, command):
    """Runs a command in the root as root, with /proc, /sys and /dev mounted in a mount
    namespace of its own (bind mounts only, gone when it ends)."""
    script = (f'set -e; R="{root}"; mount -t proc proc "$R/proc"; mount --rbind /sys "$R/sys"; '
              f'mount --rbind /dev "$R/dev"; exec chroot "$R" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root {command}')
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script])


def build_image(deb, work, cache, mirror):
    """Makes work/disk.img, work/vmlinuz and work/initrd.img; returns the seconds it took
    and whether the base root came from the cache."""
    start = time.monotonic()
    sources = [
        f"deb {mirror} {SUITE} main",
        f"deb {mirror} {SUITE}-updates main",
        f"deb {mirror}-security {SUITE}-security main",
    ]
    key = base_key(deb, sources)
    base = os.path.join(cache, "root-" + key)
    cached = os.path.isdir(base)
    if not cached:
        # One base root at a time: an older one is for other Depends.
        for old in os.listdir(cache) if os.path.isdir(cache) else []:
            if old.startswith("root-"):
                shutil.rmtree(os.path.join(cache, old))
        build_base(deb, cache, sources, base)

    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    subprocess.run(["cp", "-a", base, root], check=True)
    stage = os.path.join(root, "tmp")
    shutil.copy(deb, stage)
    shutil.copytree(os.path.join(HERE, "presentation"), os.path.join(stage, "presentation"))
    with open(os.path.join(stage, "presentation", "slides", "bands.png"), "wb") as f:
        f.write(bands_png())
    for name in ("guest-setup.sh", "kestrova-vm-journal.service", "kestrova-vm-probe.service", "kestrova-vm-probe"):
        shutil.copy(os.path.join(HERE, name), stage)
    with open(os.path.join(work, "guest-setup.log"), "w") as out:
        sys.stdout.flush()
        saved = os.dup(1), os.dup(2)
        os.dup2(out.fileno(), 1)
        os.dup2(out.fileno(), 2)
        try:
            result = in_root(root, "sh /tmp/guest-setup.sh")
        finally:
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
    if result.returncode != 0:
        subprocess.run(["tail", "-40", os.path.join(work, "guest-setup.log")])
        raise SystemExit("kiosk_vm: the deployment steps failed in the image (status %d)" % result.returncode)
    for entry in os.listdir(stage):
        path = os.path.join(stage, entry)
        shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.unlink(path)

    boot = os.path.join(root, "boot")
    kernel = sorted(n for n in os.listdir(boot) if n.startswith("vmlinuz-"))[-1]
    initrd = sorted(n for n in os.listdir(boot) if n.startswith("initrd.img-"))[-1]
    shutil.copy(os.path.join(boot, kernel), os.path.join(work, "vmlinuz"))
    shutil.copy(os.path.join(boot, initrd), os.path.join(work, "initrd.img"))
    disk = os.path.join(work, "disk.img")
    if os.path.exists(disk):
        os.unlink(disk)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-L", "kestrova-root", "-d", root, disk, IMAGE_SIZE], check=True,
                   stdout=subprocess.DEVNULL)
    shutil.rmtree(root)
    return time.monotonic() - start, cached


# --- the machine ----------------------------------------------------------------------

class Qmp:
    def __init__(self, path, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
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


class Machine:
    """One boot of the image: a qcow2 overlay over it, so the image stays as built."""

    def __init__(self, work):
        self.work = work
        self.qmp_path = os.path.join(work, "qmp.sock")
        self.serial = os.path.join(work, "serial.log")
        self.journal = os.path.join(work, "journal.log")
        self.overlay = os.path.join(work, "overlay.qcow2")

    def start(self):
        for path in (self.qmp_path, self.serial, self.journal, self.overlay):
            if os.path.exists(path):
                os.unlink(path)
        subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-b", os.path.join(self.work, "disk.img"),
                        "-F", "raw", self.overlay], check=True)
        command = [
            "qemu-system-x86_64", "-accel", "tcg", "-cpu", "max", "-M", "q35", "-smp", "1", "-m", "2048",
            "-vga", "none", "-device", "virtio-gpu-pci", "-display", "none", "-nic", "none",
            "-device", "virtio-rng-pci",
            "-kernel", os.path.join(self.work, "vmlinuz"), "-initrd", os.path.join(self.work, "initrd.img"),
            "-append", "root=/dev/vda rw console=ttyS0",
            "-drive", f"file={self.overlay},if=virtio,format=qcow2",
            "-serial", f"file:{self.serial}",
            "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
            "-device", "virtio-serial-pci",
            "-chardev", f"file,id=journal,path={self.journal}",
            "-device", "virtserialport,chardev=journal,name=journal",
        ]
        self.powered_on = time.monotonic()
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                         stderr=open(os.path.join(self.work, "qemu.log"), "w"))
        self.qmp = Qmp(self.qmp_path)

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


def watch_builds(machine, work, timeout):
    """Screendumps until every build has shown; returns {build: seconds from power-on}."""
    seen = {}
    last = None
    timeline = open(os.path.join(work, "screens.txt"), "w")
    while machine.since_power_on() < timeout and len(seen) < len(BUILDS):
        if machine.process.poll() is not None:
            log("qemu ended with status %d" % machine.process.returncode)
            break
        frame = machine.screen()
        last = frame
        name, _ = classify(frame)
        # What each screendump showed: the build, or the colours of two corners.
        timeline.write("%7.1f s  %s\n" % (machine.since_power_on(), name or "%s %s" % (
            frame.pixel(1, 1), frame.pixel(frame.width - 2, frame.height - 2))))
        timeline.flush()
        if name and name not in seen:
            seen[name] = machine.since_power_on()
            frame.save_png(os.path.join(work, name.replace(" ", "-") + ".png"))
            log(f"power-on -> first frame of the {name}: {seen[name]:.1f} s")
        time.sleep(1)
    if len(seen) < len(BUILDS) and last is not None:
        last.save_png(os.path.join(work, "last-screen.png"))
        name, misses = classify(last)
        for build, (x, y, want, got) in misses.items():
            log(f"last screen ({last.width}x{last.height}) is not the {build}: pixel {x},{y} is {got}, not {want}")
    return seen


def web_processes(text):
    """The probe's lines about the web engine's processes: {pid: fields}."""
    found = {}
    for line in text.splitlines():
        match = re.search(r"web engine process (\d+): parent (\S+) type (\S+) user (\S+) seccomp (\S+) "
                          r"userns (\S+) pidns (\S+)", line)
        if match:
            pid, parent, kind, user, seccomp, userns, pidns = match.groups()
            found[pid] = {"parent": parent, "type": kind, "user": user, "seccomp": seccomp, "userns": userns,
                          "pidns": pidns}
    return found


def report_sandbox(machine, wait=30):
    """Prints how the web engine's processes run: their user, seccomp mode and namespaces.
    Its renderers (forked by a zygote, whose command line they keep) run under a seccomp
    filter when the sandbox is on; the zygotes do not."""
    deadline = time.monotonic() + wait
    while True:
        found = web_processes(machine.journal_text())
        if any(f["seccomp"] == "2" for f in found.values()) or time.monotonic() > deadline:
            break
        time.sleep(2)
    for pid, f in sorted(found.items(), key=lambda item: int(item[0])):
        kind = "renderer (forked by a zygote)" if f["seccomp"] == "2" and f["type"] == "zygote" else f["type"]
        log(f"web engine process {pid}: {kind}, user {f['user']}, Seccomp: {f['seccomp']}, "
            f"{f['userns']} user namespace, {f['pidns']} pid namespace")
    filtered = [pid for pid, f in found.items() if f["seccomp"] == "2"]
    log(f"web engine processes under a seccomp filter (Seccomp: 2): {len(filtered)} of {len(found)}")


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
    parser.add_argument("deb", help="the amd64 package (tools/package.sh amd64 OUTDIR)")
    parser.add_argument("--work", help="folder for the image, the screens and the logs (default: a new one in /tmp)")
    parser.add_argument("--cache", default=os.environ.get("KESTROVA_VM_CACHE", "/var/cache/kestrova-vm"),
                        help="downloaded packages kept between runs (default /var/cache/kestrova-vm)")
    parser.add_argument("--mirror", default=os.environ.get("KESTROVA_DEBIAN_MIRROR", "http://deb.debian.org/debian"))
    parser.add_argument("--reuse-image", action="store_true", help="boot the image already in --work")
    parser.add_argument("--timeout", type=float, default=300, help="seconds from power-on to the last build's frame")
    args = parser.parse_args()

    missing = [t for t in ("mmdebstrap", "qemu-system-x86_64", "qemu-img", "mkfs.ext4") if not shutil.which(t)]
    if os.geteuid() != 0 or missing:
        log("needs root and " + ", ".join(missing or ["nothing else"]) + "; skipped")
        return 77
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="kestrova-vm-")
    os.makedirs(work, exist_ok=True)
    log("work folder " + work)

    if not args.reuse_image:
        archives = os.path.join(args.cache, "archives")
        def downloads():
            return len([n for n in os.listdir(archives) if n.endswith(".deb")]) if os.path.isdir(archives) else 0

        before = downloads()
        seconds, cached = build_image(os.path.abspath(args.deb), work, args.cache, args.mirror)
        after = downloads()
        if cached:
            how = "warm: the base root was cached, the package and the deployment steps applied to a copy"
        else:
            how = f"cold: a new base root by mmdebstrap, {after - before} of {after} packages downloaded"
        log(f"image built in {seconds:.0f} s ({how})")

    machine = Machine(work)
    machine.start()
    try:
        seen = watch_builds(machine, work, args.timeout)
        if "web page" in seen:
            report_sandbox(machine)
    finally:
        lines, bad = journal_report(machine.journal_text())
        machine.stop()
    with open(os.path.join(work, "journal-kiosk.log"), "w") as f:
        f.write("\n".join(lines) + "\n")
    for line in bad[:40]:
        log("journal: " + line)
    if len(seen) < len(BUILDS):
        log("FAILED: not every build showed within %.0f s of power-on (screens and logs in %s)" % (args.timeout, work))
        return 1
    log("every build showed full screen; screens and logs in " + work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
