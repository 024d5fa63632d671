#!/usr/bin/python3
"""The real viewer on a content link that kestrova-sync keeps, fed by Debian's nginx over
HTTPS (a CA made at test time, pinned with --ca), as an operator and a device meet: each
version a full-screen picture of its own colour, published with kestrova-publish.

Version 1 plays; version 2 is published and synced and the screen turns to it with the
proof-of-play lines naming it; then a table of faults, each with a version 3 of a third
colour: the sync fails with one WARNING, the link stays, the viewer takes nothing up and
the screen shows version 2's colour all along (every change of five points read from the
screen file of an Xvfb of ours by fbsample); last the good version 3 shows.

    viewer_sync_test.py --viewer PATH --sync PATH --publish PATH --predicate PATH --fbsample PATH

Exits 77 (skipped) when nginx or openssl is missing.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "bench"))
from nginxserver import Nginx, TestCA, TruncatingProxy, free_port, remove_work, run_tests  # noqa: E402
from benchlib import PrivateScreen, Sampler, Viewer, colour_name, compile_always, write_content  # noqa: E402

ARGS = argparse.Namespace()
RED, GREEN, BLUE = 0xFF0000, 0x00FF00, 0x0000FF
BUILD_SECONDS = 2
WARNING_LINE = re.compile(r"^(?:W\d{4,8} \d|WARNING\b)")
ERROR_LINE = re.compile(r"^(?:[EF]\d{4,8} \d|ERROR\b|FATAL\b)")
FOLLOWED = "now leads to "


class Device:
    """kestrova-sync's content link, store and viewer, in a folder of the test's."""

    def __init__(self, root, public_key, ca):
        self.content = os.path.join(root, "content")
        self.store = os.path.join(root, "store")
        self.played = os.path.join(root, "played.jsonl")
        self.public_key, self.ca = public_key, ca
        os.makedirs(root)

    def sync(self, url):
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTROVA")}
        proc = subprocess.run([ARGS.sync, "--url", url, "--key", self.public_key, "--ca", self.ca.cert,
                               "--content", self.content, "--store", self.store, "--timeout", "20", "--now"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=dict(env, GLOG_logtostderr="1"), timeout=180)
        return proc.returncode, proc.stdout.decode("utf-8", "replace")

    def link(self):
        return os.readlink(self.content) if os.path.islink(self.content) else None

    def proof_of_play(self):
        lines = []
        if os.path.exists(self.played):
            with open(self.played) as f:
                lines = [json.loads(line) for line in f if line.strip()]
        return lines


class ViewerSyncTest(unittest.TestCase):
    maxDiff = 4000

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kestrova-viewer-sync-test.")
        os.chmod(cls.tmp, 0o755)  # nginx's workers run as nobody
        cls.pub = os.path.join(cls.tmp, "pub")
        os.makedirs(cls.pub)
        cls.key = os.path.join(cls.tmp, "publisher.key")
        cls.publish("--new-key", cls.key)
        cls.ca = TestCA(os.path.join(cls.tmp, "ca"))
        cls.nginx = Nginx(os.path.join(cls.tmp, "nginx"), cls.pub, cls.ca).start()
        cls.proxy = TruncatingProxy(cls.ca, cls.nginx.plain_port)
        cls.screen = PrivateScreen(os.path.join(cls.tmp, "screen"))
        ARGS.fb, ARGS.interval_us, ARGS.sampler_priority = cls.screen.fb, 500, 0
        compile_always(ARGS)
        cls.viewer = None

    @classmethod
    def tearDownClass(cls):
        if cls.viewer:
            cls.viewer.stop()
        cls.screen.stop()
        cls.proxy.stop()
        cls.nginx.stop()
        remove_work(cls.tmp)

    @staticmethod
    def publish(*args):
        proc = subprocess.run([ARGS.publish, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
        out = proc.stdout.decode("utf-8", "replace")
        if proc.returncode != 0:
            raise RuntimeError("kestrova-publish %s: exit %d: %s" % (" ".join(args), proc.returncode, out))
        return out

    def publish_colour(self, name, colour):
        """A version showing `colour` alone, published into pub/name as an operator does."""
        source = os.path.join(self.tmp, "src", "%s-%06x" % (name, colour))
        write_content(source, [("show", [colour])], BUILD_SECONDS, ARGS.always)
        self.publish(source, os.path.join(self.pub, name), "--key", self.key)

    def copy(self, src, dst):
        shutil.copytree(os.path.join(self.pub, src), os.path.join(self.pub, dst))

    def url(self, name, port=None):
        return self.nginx.url(name + "/manifest.json", port)

    def wait_colour(self, colour, seconds):
        """Whether the centre of the screen showed `colour` within `seconds`."""
        return subprocess.run([ARGS.fbsample, "--out", "/dev/null", "--until", "%06x" % colour, "--timeout",
                               str(seconds), self.screen.fb], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def watched(self, name, action, seconds):
        """Runs action() while fbsample reads the screen, and `seconds` more; returns action's
        result and the set of screen states seen (tuples of the five points' colours)."""
        sampler = Sampler(ARGS, os.path.join(self.tmp, name + "-samples.txt"))
        time.sleep(0.2)
        try:
            result = action()
            time.sleep(seconds)
        finally:
            records = sampler.stop()[0]
        return result, {tuple(colours) for _, _, colours in records}

    def log_text(self):
        return "\n".join(text for _, text in self.viewer.lines)

    def assertSyncFailed(self, code, output, *named):
        lines = output.splitlines()
        warnings = [l for l in lines if WARNING_LINE.match(l)]
        self.assertEqual(code, 1, output)
        self.assertEqual(len(warnings), 1, output)
        self.assertEqual([l for l in lines if ERROR_LINE.match(l)], [], output)
        for part in named:
            self.assertIn(part, warnings[0])

    def test_versions_switch_on_screen_and_faults_leave_the_last_good_one(self):
        device = Device(os.path.join(self.tmp, "device"), self.key + ".pub", self.ca)
        self.publish_colour("live", RED)
        self.copy("live", "v1")  # kept for the replay later
        code, output = device.sync(self.url("live"))
        self.assertEqual(code, 0, output)
        self.assertIn("Switched content to version 1 ", output)
        cls = type(self)
        cls.viewer = Viewer(ARGS, device.content, os.path.join(self.tmp, "viewer.log"),
                            env={"DISPLAY": self.screen.display}, options=["--proof-of-play", device.played])
        self.assertTrue(self.wait_colour(RED, 60), self.log_text())

        # Version 2: the build on screen plays its time out, then green, with nothing between.
        self.publish_colour("live", GREEN)

        def sync_v2():
            result = device.sync(self.url("live"))
            self.assertTrue(self.wait_colour(GREEN, 20), self.log_text())
            return result

        (code, output), states = self.watched("v2", sync_v2, 0.5)
        self.assertEqual(code, 0, output)
        self.assertIn("Switched content to version 2 ", output)
        v2_link = device.link()
        self.assertRegex(os.path.basename(v2_link), r"^2-[0-9a-f]{16}$")
        self.assertEqual({c for state in states for c in state} - {RED, GREEN}, set(),
                         "the switch showed " + ", ".join(sorted({colour_name(c) for s in states for c in s})))
        folder = os.path.realpath(device.content)
        self.assertIn("Content folder %s %s%s" % (device.content, FOLLOWED, folder), self.log_text())
        with open(os.path.join(folder, ".content_version")) as f:
            version, digest = f.read().split()
        end = time.monotonic() + 3 * BUILD_SECONDS + 5
        while time.monotonic() < end and not any(p.get("content_version") == "2" for p in device.proof_of_play()):
            time.sleep(0.2)
        green = [p for p in device.proof_of_play() if p.get("name") == "%06x.png" % GREEN]
        self.assertTrue(green, device.proof_of_play())
        self.assertEqual({(p.get("content_version"), p.get("content_hash")) for p in green}, {("2", digest)})
        self.assertEqual(version, "2")

        # Version 3 in blue, published beside the live one, and the faults made of it.
        self.copy("live", "v3")
        self.publish_colour("v3", BLUE)
        with open(os.path.join(self.pub, "v3", "manifest.json")) as f:
            blue_blob = next(e["sha256"] for e in json.load(f)["files"] if e["path"].endswith("%06x.png" % BLUE))
        self.copy("v3", "wrongblob")
        with open(os.path.join(self.pub, "wrongblob", "files", blue_blob), "r+b") as f:
            f.seek(100)
            f.write(b"not the picture that was signed")
        self.copy("v3", "badsig")
        shutil.copy(os.path.join(self.pub, "v1", "manifest.sig"), os.path.join(self.pub, "badsig", "manifest.sig"))
        down = "https://127.0.0.1:%d/v3/manifest.json" % free_port()
        faults = [
            # name, URL, what the WARNING names
            ("a blob cut short by a proxy", self.url("v3", self.proxy.port), ["truncated", "/v3/files/"]),
            ("a blob of other bytes", self.url("wrongblob"), ["hash", blue_blob]),
            ("a signature of another manifest", self.url("badsig"), ["signature"]),
            ("version 1's manifest replayed", self.url("v1"), ["replay", self.url("v1")]),
            ("the server down", down, ["network", down]),
        ]
        for name, url, named in faults:
            with self.subTest(name):
                lines_before = len(self.viewer.lines)
                (code, output), states = self.watched(name.replace(" ", "-"), lambda: device.sync(url),
                                                      2 * BUILD_SECONDS)
                self.assertSyncFailed(code, output, *named)
                self.assertEqual(device.link(), v2_link)
                self.assertEqual(states, {(GREEN,) * 5},
                                 "the screen showed " + ", ".join(sorted({colour_name(c) for s in states for c in s})))
                later = [text for _, text in self.viewer.lines[lines_before:]]
                self.assertEqual([l for l in later if FOLLOWED in l], [])

        code, output = device.sync(self.url("v3"))
        self.assertEqual(code, 0, output)
        self.assertIn("Switched content to version 3 ", output)
        self.assertTrue(self.wait_colour(BLUE, 20), self.log_text())
        self.assertIsNone(self.viewer.proc.poll(), self.log_text())
        self.assertEqual([t for _, t in self.viewer.lines if ERROR_LINE.match(t)], [])


def main():
    run_tests("viewer_sync_test", ARGS, ("--viewer", "--sync", "--publish", "--predicate", "--fbsample"))


if __name__ == "__main__":
    main()
