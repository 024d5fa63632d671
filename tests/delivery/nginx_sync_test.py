#!/usr/bin/python3
"""kestrova-sync against Debian's nginx on 127.0.0.1 (HTTPS with HTTP/2, a CA made at test
time and pinned with --ca), serving publications kestrova-publish made: the first sync, the
conditional poll after it, an update of one file, keeping N versions and collecting what no
version uses, rollback, a download killed half way and resumed, and a table of faults after
each of which the device still shows its last good version, intact, having said why in one
WARNING line.

    nginx_sync_test.py --sync PATH --publish PATH [unittest options]

Exits 77 (skipped) when nginx or openssl is missing.
"""
import argparse
import base64
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from nginxserver import Nginx, TestCA, TruncatingProxy, free_port, remove_work, run_tests  # noqa: E402

PROGRAMS = argparse.Namespace(sync=None, publish=None)
CLIP_SIZE = 3 * 1024 * 1024
# glog's prefix ("W1214 19:30:00.123456 42 file.cpp:7] ") or a plain severity word.
WARNING_LINE = re.compile(r"^(?:W\d{4,8} \d|WARNING\b)")
ERROR_LINE = re.compile(r"^(?:[EF]\d{4,8} \d|ERROR\b|FATAL\b)")
FIX = None  # the module's Fixture, made once


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def write_folder(root, files):
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def read_tree(root, skip=(".content_version", ".manifest.json")):
    """{relative path: bytes} of every file under root (links followed at the top only)."""
    tree = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if rel not in skip:
                with open(path, "rb") as f:
                    tree[rel] = f.read()
    return tree


def read_metrics(path):
    """{'name{labels}': value} of a Prometheus text file."""
    metrics = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    key, value = line.rsplit(None, 1)
                    metrics[key] = float(value)
    return metrics


def failures(metrics):
    """{reason: count} from kestrova_sync_failures_total."""
    found = {}
    for key, value in metrics.items():
        m = re.match(r'kestrova_sync_failures_total\{reason="([^"]*)"\}$', key)
        if m:
            found[m.group(1)] = value
    return found


def run(command, env=None, timeout=120):
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=env, timeout=timeout).stdout.decode("utf-8", "replace")


class Result:
    def __init__(self, code, output):
        self.code = code
        self.output = output
        self.lines = output.splitlines()
        self.warnings = [l for l in self.lines if WARNING_LINE.match(l)]
        self.errors = [l for l in self.lines if ERROR_LINE.match(l)]

    def __str__(self):
        return "exit %s:\n%s" % (self.code, self.output)


class Device:
    """A device's content path, store and metrics file in a folder of its own."""

    def __init__(self, name):
        self.root = os.path.join(FIX.tmp, "devices", name)
        os.makedirs(self.root)
        self.content = os.path.join(self.root, "content")
        self.store = os.path.join(self.root, "store")
        self.metrics_file = os.path.join(self.root, "sync.prom")

    def command(self, url, *options, now=True):
        return [PROGRAMS.sync, "--url", url, "--key", FIX.public_key, "--ca", FIX.ca.cert, "--content", self.content,
                "--store", self.store, "--metrics-file", self.metrics_file, "--timeout", "20",
                *(["--now"] if now else []), *options]

    @staticmethod
    def env(extra=None):
        # Nothing of the machine's own settings reaches the program.
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTROVA")}
        env.update(GLOG_logtostderr="1", **(extra or {}))
        return env

    def sync(self, url, *options, now=True, env=None):
        proc = subprocess.run(self.command(url, *options, now=now), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, env=self.env(env), timeout=180)
        return Result(proc.returncode, proc.stdout.decode("utf-8", "replace"))

    def start(self, url, *options):
        return subprocess.Popen(self.command(url, *options), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=self.env())

    def metrics(self):
        return read_metrics(self.metrics_file)

    def current(self):
        """The version folder the content link names, or None."""
        if not os.path.islink(self.content):
            return None
        target = os.readlink(self.content)
        return os.path.normpath(os.path.join(os.path.dirname(self.content), target))

    def snapshot(self):
        """What the viewer would see: the link's target (or the folder's listing) and the files."""
        if os.path.islink(self.content):
            return ("link", os.readlink(self.content), read_tree(self.content))
        if os.path.isdir(self.content):
            return ("folder", None, read_tree(self.content, skip=()))
        return ("none", None, None)

    def versions(self):
        folder = os.path.join(self.store, "versions")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def blobs(self):
        folder = os.path.join(self.store, "files")
        return set(os.listdir(folder)) if os.path.isdir(folder) else set()

    def partials(self):
        folder = os.path.join(self.store, "partial")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


class Fixture:
    """The publications, the servers and the keys every test uses."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrova-sync-test.")
        os.chmod(self.tmp, 0o755)  # nginx's workers run as nobody
        rng = random.Random(20261214)
        self.published = 0
        logo = rng.randbytes(2000)
        c1 = {
            "playlist.json": b'{"predicates": [], "slides": [{"name": "welcome", "predicates": []}]}\n',
            "slides/welcome.qml": b"import QtQuick 2.2\nimport Kestrova 1.0\nSlide {}\n",
            "assets/clip.bin": rng.randbytes(CLIP_SIZE),
            "assets/logo.png": logo,
            "assets/copy/logo.png": logo,  # the same bytes: one blob
            "assets/empty.txt": b"",
            "assets/a b/\u00fcn\u00efcode.txt": "spaces and non-ASCII in a path\n".encode(),
            ".verify_ssl": b"false\n",
        }
        c2 = dict(c1, **{"assets/clip.bin": rng.randbytes(CLIP_SIZE)})  # one file changed
        c3 = dict(c2, **{"playlist.json": c2["playlist.json"].replace(b"welcome", b"third")})
        c4 = dict(c3, **{"playlist.json": c3["playlist.json"].replace(b"third", b"fourth")})
        c5 = dict(c4, **{"slides/welcome.qml": c4["slides/welcome.qml"] + b"// five\n"})
        self.sources = {}
        for n, files in enumerate((c1, c2, c3, c4, c5), 1):
            folder = os.path.join(self.tmp, "src", "c%d" % n)
            write_folder(folder, files)
            self.sources[n] = (folder, files)
        self.clip2 = sha256(c2["assets/clip.bin"])

        keys = os.path.join(self.tmp, "keys")
        os.makedirs(keys)
        self.private_key = os.path.join(keys, "publisher.key")
        self.public_key = self.private_key + ".pub"
        self.publish("--new-key", self.private_key)

        # The publications the servers show, each a folder of www/.
        self.pub = os.path.join(self.tmp, "pub")
        www = os.path.join(self.tmp, "www")
        os.makedirs(www)
        self.publish_into("v1", 1)
        self.copy("v1", "v2")
        out = self.publish_into("v2", 2)
        assert "1 new file of %d bytes" % CLIP_SIZE in out, out
        self.copy("v1", "v2alt")
        self.publish_into("v2alt", 3, "--version", "2")  # version 2 again, other files
        self.copy("v2", "badblob")
        self.replace("badblob", "files/" + self.clip2, rng.randbytes(CLIP_SIZE))
        self.copy("v2", "short")
        self.replace("short", "files/" + self.clip2, c2["assets/clip.bin"][:CLIP_SIZE // 2])
        self.copy("v2", "badsig")
        self.replace("badsig", "manifest.sig", self.read("v1", "manifest.sig"))
        self.copy("v2", "nosig")
        os.unlink(os.path.join(self.pub, "nosig", "manifest.sig"))
        self.copy("v2", "badpath")
        manifest = json.loads(self.read("v2", "manifest.json"))
        manifest["version"] = 3
        manifest["files"].append({"path": "../outside.txt", "size": 2000, "sha256": sha256(logo)})
        manifest["files"].sort(key=lambda f: f["path"])
        self.sign("badpath", json.dumps(manifest, indent=1).encode() + b"\n")
        for name in os.listdir(self.pub):
            os.symlink(os.path.join(self.pub, name), os.path.join(www, name))
        # Faults nginx makes itself: folders answering 404 or 500 for the manifest or the
        # blobs, and one that sends at 256 kB/s.
        for name in ("m404", "m500", "b404", "b500", "slow"):
            os.symlink(os.path.join(self.pub, "v2"), os.path.join(www, name))
        locations = """
        location = /m404/manifest.json { return 404; }
        location = /m500/manifest.json { return 500; }
        location /b404/files/ { return 404; }
        location /b500/files/ { return 500; }
        location /slow/ { limit_rate 256k; }"""
        self.live = os.path.join(self.pub, "live")
        os.makedirs(self.live)
        os.symlink(self.live, os.path.join(www, "live"))

        self.ca = TestCA(os.path.join(self.tmp, "ca"))
        self.other_ca = TestCA(os.path.join(self.tmp, "ca"), "other")
        self.nginx = Nginx(os.path.join(self.tmp, "nginx"), www, self.ca, locations, other_ca=self.other_ca).start()
        self.proxy = TruncatingProxy(self.ca, self.nginx.plain_port)
        self.down_port = free_port()

    def publish(self, *args):
        """kestrova-publish's output. A manifest written gets a modification time of its own:
        nginx's ETag is its size and its time in whole seconds, and the fixture publishes
        manifests of one size within a second, which a device would rightly take as unchanged."""
        proc = subprocess.run([PROGRAMS.publish, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
        out = proc.stdout.decode("utf-8", "replace")
        if proc.returncode != 0:
            raise RuntimeError("kestrova-publish %s: exit %d: %s" % (" ".join(args), proc.returncode, out))
        if args[0] != "--new-key":
            self.stamp(args[1])
        return out

    def stamp(self, out):
        self.published += 1
        when = 1700000000 + self.published
        os.utime(os.path.join(out, "manifest.json"), (when, when))

    def publish_into(self, name, source, *options):
        return self.publish(self.sources[source][0], os.path.join(self.pub, name), "--key", self.private_key,
                            *options)

    def copy(self, src, dst):
        # Blobs are never written again once there: links will do for them.
        def copy(a, b):
            (os.link if os.path.basename(os.path.dirname(a)) == "files" else shutil.copy2)(a, b)
        shutil.copytree(os.path.join(self.pub, src), os.path.join(self.pub, dst), copy_function=copy)

    def read(self, name, rel):
        with open(os.path.join(self.pub, name, rel), "rb") as f:
            return f.read()

    def replace(self, name, rel, data):
        path = os.path.join(self.pub, name, rel)
        os.unlink(path)  # a hard link: the original stays as it is
        with open(path, "wb") as f:
            f.write(data)

    def sign(self, name, manifest):
        """manifest as the publication's manifest.json, signed with the publisher's key."""
        self.replace(name, "manifest.json", manifest)
        self.stamp(os.path.join(self.pub, name))
        raw = os.path.join(self.tmp, "signature.bin")
        subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", self.private_key,
                        "-in", os.path.join(self.pub, name, "manifest.json"), "-out", raw], check=True)
        with open(raw, "rb") as f:
            self.replace(name, "manifest.sig", base64.b64encode(f.read()) + b"\n")

    def url(self, name, port=None):
        return self.nginx.url("%s/manifest.json" % name, port)

    def close(self):
        self.proxy.stop()
        self.nginx.stop()
        remove_work(self.tmp)


def setUpModule():
    global FIX
    FIX = Fixture()


def tearDownModule():
    if FIX:
        FIX.close()


class SyncTestCase(unittest.TestCase):
    maxDiff = 4000

    def assertSwitched(self, device, result, version, source):
        """The run switched the link to `version`, whose folder holds exactly `source`'s files."""
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.warnings, [], result)
        self.assertTrue(any("Switched content to version %d " % version in l for l in result.lines), result)
        self.assertVersion(device, version, source)

    def assertVersion(self, device, version, source):
        folder = device.current()
        self.assertIsNotNone(folder, "the content path is no link")
        self.assertEqual(os.path.dirname(folder), os.path.join(device.store, "versions"))
        self.assertRegex(os.path.basename(folder), r"^%d-[0-9a-f]{16}$" % version)
        with open(os.path.join(folder, ".content_version")) as f:
            number, digest = f.read().split()
        with open(os.path.join(folder, ".manifest.json"), "rb") as f:
            self.assertEqual(sha256(f.read()), digest, "the kept manifest is not the one named")
        self.assertEqual(int(number), version)
        self.assertTrue(os.path.basename(folder).endswith(digest[:16]))
        self.assertEqual(read_tree(device.content), FIX.sources[source][1])
        return digest


class HappyPaths(SyncTestCase):
    def test_first_sync_then_a_conditional_poll(self):
        device = Device("first")
        mark = FIX.nginx.log_size()
        result = device.sync(FIX.url("v1"))
        self.assertSwitched(device, result, 1, 1)
        self.assertEqual(result.errors, [], result)
        digest = self.assertVersion(device, 1, 1)
        self.assertEqual(sha256(FIX.read("v1", "manifest.json")), digest)

        # Each blob fetched once over HTTP/2, the two equal files one blob, each file a hard
        # link of its blob in the store.
        files = FIX.sources[1][1]
        blobs = {sha256(data): len(data) for data in files.values()}
        records = FIX.nginx.access_log(mark)
        fetched = [r["uri"].rsplit("/", 1)[1] for r in records if "/files/" in r["uri"]]
        self.assertEqual(sorted(fetched), sorted(sha for sha, size in blobs.items() if size))  # none for empty files
        self.assertEqual({r["protocol"] for r in records}, {"HTTP/2.0"})
        self.assertTrue(all(r["agent"].startswith("kestrova-sync/") for r in records), records)
        self.assertEqual(device.blobs(), set(blobs))
        for rel, data in files.items():
            st = os.stat(os.path.join(device.current(), rel))
            self.assertEqual(st.st_ino, os.stat(os.path.join(device.store, "files", sha256(data))).st_ino, rel)
        metrics = device.metrics()
        self.assertEqual(metrics.get('kestrova_sync_content_info{version="1",hash="%s"}' % digest)
                         or metrics.get('kestrova_sync_content_info{hash="%s",version="1"}' % digest), 1, metrics)
        self.assertEqual(metrics.get("kestrova_sync_downloaded_bytes_total"), sum(blobs.values()))
        self.assertLess(abs(metrics.get("kestrova_sync_last_success_timestamp_seconds", 0) - time.time()), 120)

        # The next poll: the manifest's ETag asked back, 304, nothing downloaded.
        mark = FIX.nginx.log_size()
        result = device.sync(FIX.url("v1"))
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.warnings, [], result)
        self.assertTrue(any(re.search(r"Content version 1 \(%s.*\) is up to date: %d files verified"
                                      % (digest[:8], len(files)), l) for l in result.lines), result)
        records = FIX.nginx.access_log(mark)
        polls = [r for r in records if r["uri"] == "/v1/manifest.json"]
        self.assertEqual([(r["status"], r["inm"] != "-") for r in polls], [(304, True)], records)
        self.assertFalse([r for r in records if "/files/" in r["uri"]], records)
        self.assertEqual(device.metrics().get("kestrova_sync_downloaded_bytes_total"), sum(blobs.values()))

        status = run([PROGRAMS.sync, "--status", "--content", device.content, "--store", device.store],
                     env=Device.env())
        self.assertIn(digest[:16], status)

    def test_an_update_of_one_file_downloads_that_file(self):
        device = Device("update")
        self.assertSwitched(device, device.sync(FIX.url("v1")), 1, 1)
        before = device.metrics()["kestrova_sync_downloaded_bytes_total"]
        old_folder = device.current()
        mark = FIX.nginx.log_size()
        result = device.sync(FIX.url("v2"))
        self.assertSwitched(device, result, 2, 2)
        self.assertTrue(any("1 file of %d bytes downloaded" % CLIP_SIZE in l for l in result.lines), result)
        fetched = [(r["uri"], r["status"], r["bytes"]) for r in FIX.nginx.access_log(mark) if "/files/" in r["uri"]]
        self.assertEqual(fetched, [("/v2/files/" + FIX.clip2, 200, CLIP_SIZE)])
        self.assertEqual(device.metrics()["kestrova_sync_downloaded_bytes_total"] - before, CLIP_SIZE)
        # The version a viewer may still be playing from stays whole.
        self.assertEqual(read_tree(old_folder), FIX.sources[1][1])

    def test_keep_collect_and_roll_back(self):
        device = Device("live")
        url = FIX.url("live")
        kept = []
        for n in (1, 2, 3, 4):
            FIX.publish(FIX.sources[n][0], FIX.live, "--key", FIX.private_key)
            self.assertSwitched(device, device.sync(url, "--keep", "2"), n, n)
            kept = (kept + [device.current()])[-2:]
            self.assertEqual(device.versions(), sorted(os.path.basename(f) for f in kept))
        # Only the blobs of versions 3 and 4 remain, and no partial download.
        wanted = {sha256(data) for n in (3, 4) for data in FIX.sources[n][1].values()}
        self.assertEqual(device.blobs(), wanted)
        self.assertEqual(device.partials(), [])
        self.assertEqual(read_tree(kept[0]), FIX.sources[3][1])

        result = device.sync(url, "--rollback")
        self.assertEqual(result.code, 0, result)
        self.assertTrue(any("Rolled back content from version 4 to version 3" in l for l in result.lines), result)
        self.assertVersion(device, 3, 3)
        # Version 4's manifest is held back: polls leave version 3 on screen and do not warn.
        for _ in range(2):
            result = device.sync(url, "--keep", "2")
            self.assertEqual((result.code, result.warnings), (0, []), result)
            self.assertVersion(device, 3, 3)
        # Nothing older than version 3 is kept: a second rollback fails and changes nothing.
        result = device.sync(url, "--rollback")
        self.assertEqual(result.code, 1, result)
        self.assertVersion(device, 3, 3)
        # A newer publication ends the hold.
        FIX.publish(FIX.sources[5][0], FIX.live, "--key", FIX.private_key)
        self.assertSwitched(device, device.sync(url, "--keep", "2"), 5, 5)

    def test_a_killed_download_resumes_with_a_range_request(self):
        device = Device("killed")
        self.assertSwitched(device, device.sync(FIX.url("v1")), 1, 1)
        first = device.start(FIX.url("slow"))
        partial = os.path.join(device.store, "partial", FIX.clip2)
        try:
            end = time.monotonic() + 60
            while time.monotonic() < end and first.poll() is None:
                if os.path.exists(partial) and os.path.getsize(partial) >= 512 * 1024:
                    break
                time.sleep(0.05)
            if first.poll() is not None:
                self.fail("the download ended before it was half way: %s" % first.stdout.read())
            self.assertTrue(os.path.exists(partial))
            # A second run while the first holds the lock stands aside.
            second = device.sync(FIX.url("v2"))
            self.assertEqual((second.code, second.warnings), (0, []), second)
        finally:
            first.send_signal(signal.SIGKILL)
            first.wait()
            first.stdout.close()
        self.assertVersion(device, 1, 1)
        kept = os.path.getsize(partial)
        self.assertGreater(kept, 0)

        mark = FIX.nginx.log_size()
        self.assertSwitched(device, device.sync(FIX.url("v2")), 2, 2)
        # (nginx logs the killed request when it notices: maybe only now, under /slow/.)
        clip = [r for r in FIX.nginx.access_log(mark) if r["uri"] == "/v2/files/" + FIX.clip2]
        self.assertEqual([(r["status"], r["range"], r["bytes"]) for r in clip],
                         [(206, "bytes=%d-" % kept, CLIP_SIZE - kept)], clip)
        self.assertEqual(device.partials(), [])


# The faults: a device showing version 1 (or 2 after "v1 v2") polls a server that fails one
# way. names: what its one WARNING line must say ({https}, {proxy}, {other}, {down}: the
# servers' base URLs; {clip}: the changed file's blob; {store}, {content}: the device's).
FAULTS = [
    # name, baseline, URL, reasons counted, names, extra environment
    ("server down", "v1", "{down}/v2/manifest.json", {"network"}, ["{down}/v2/manifest.json"], None),
    ("manifest 404", "v1", "{https}/m404/manifest.json", {"http"}, ["{https}/m404/manifest.json", "404"], None),
    ("manifest 500", "v1", "{https}/m500/manifest.json", {"http"}, ["{https}/m500/manifest.json", "500"], None),
    ("blob 404", "v1", "{https}/b404/manifest.json", {"http"}, ["{clip}", "404"], None),
    ("blob 500", "v1", "{https}/b500/manifest.json", {"http"}, ["{clip}", "500"], None),
    ("body cut short", "v1", "{proxy}/v2/manifest.json", {"truncated"}, ["{clip}"], None),
    ("blob shorter than listed", "v1", "{https}/short/manifest.json", {"truncated"}, ["{clip}"], None),
    ("wrong bytes for a blob", "v1", "{https}/badblob/manifest.json", {"hash"}, ["{clip}"], None),
    ("signature of another manifest", "v1", "{https}/badsig/manifest.json", {"signature"},
     ["{https}/badsig/manifest."], None),
    ("missing signature", "v1", "{https}/nosig/manifest.json", {"http", "signature"},
     ["{https}/nosig/manifest.sig"], None),
    ("signed path outside the folder", "v1", "{https}/badpath/manifest.json", {"manifest"},
     ["{https}/badpath/manifest.json", "../outside.txt"], None),
    ("older manifest (replay)", "v1 v2", "{https}/v1/manifest.json", {"replay"}, ["{https}/v1/manifest.json"], None),
    ("same version, other files (replay)", "v1 v2", "{https}/v2alt/manifest.json", {"replay"},
     ["{https}/v2alt/manifest.json"], None),
    ("certificate from another CA", "v1", "{other}/v2/manifest.json", {"tls"}, ["{other}/v2/manifest.json"], None),
    ("too little space", "v1", "{https}/v2/manifest.json", {"space"}, ["{store}"],
     {"KESTROVA_SYNC_FREE_BYTES": "1000000"}),
    ("content path a folder of the operator's", "", "{https}/v2/manifest.json", None,
     ["{content}", "move it away"], None),
]


class Faults(SyncTestCase):
    def test_each_fault_leaves_the_last_good_version(self):
        for i, (name, baseline, url, reasons, names, env) in enumerate(FAULTS):
            with self.subTest(name):
                device = Device("fault%d" % i)
                fill = {"https": "https://127.0.0.1:%d" % FIX.nginx.port,
                        "proxy": "https://127.0.0.1:%d" % FIX.proxy.port,
                        "other": "https://127.0.0.1:%d" % FIX.nginx.other_port,
                        "down": "https://127.0.0.1:%d" % FIX.down_port,
                        "clip": FIX.clip2, "store": device.store, "content": device.content}
                version = 0
                for good in baseline.split():
                    version += 1
                    self.assertSwitched(device, device.sync(FIX.url(good)), version, version)
                if not baseline:
                    write_folder(device.content, {"playlist.json": b"{}\n"})
                before = device.snapshot()

                result = device.sync(url.format(**fill), env=env)
                self.assertEqual(result.code, 1, result)
                self.assertEqual(len(result.warnings), 1, result)
                self.assertEqual(result.errors, [], result)
                for part in names:
                    self.assertIn(part.format(**fill), result.warnings[0])
                counted = {k: v for k, v in failures(device.metrics()).items() if v}
                self.assertEqual(sum(counted.values()), 1, counted)
                reason = next(iter(counted))
                self.assertIn(reason, result.warnings[0])
                if reasons:
                    self.assertIn(reason, reasons, counted)
                self.assertEqual(device.snapshot(), before)
                if version:
                    self.assertVersion(device, version, version)

                # Backing off: the next timer run asks nothing of the server.
                mark = FIX.nginx.log_size()
                quiet = device.sync(url.format(**fill), now=False, env=env)
                self.assertEqual((quiet.code, quiet.warnings), (0, []), quiet)
                self.assertEqual(FIX.nginx.access_log(mark), [])

                # Whatever the fault left in the store, the good publication gets through.
                if version:
                    result = device.sync(FIX.url("v2"))
                    self.assertEqual((result.code, result.warnings), (0, []), result)
                    self.assertVersion(device, 2, 2)


def main():
    run_tests("nginx_sync_test", PROGRAMS, ("--sync", "--publish"))


if __name__ == "__main__":
    main()
