"""Content delivery through Debian's nginx on 127.0.0.1 (HTTPS, HTTP/2, a CA made here).

update: a large publication (FILES random files of SIZE bytes) made by kestrova-publish;
        a device's first sync, a poll with nothing new, then one file changed and
        republished and the device's next sync: bytes downloaded (nginx's access log and
        the sync's metrics) and the time from the sync's start to the content link's switch.
fleet:  DEVICES simulated devices polling manifest.json with If-None-Match over HTTPS, each
        once in every INTERVAL seconds at a uniformly random moment of it, for DURATION
        seconds, the manifest republished half way: requests per second at the server (its
        access log), the share answered 304, the most requests in one second, and the
        devices' answer times.
Prints figures only; never fails on them.
"""
import argparse
import asyncio
import os
import random
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import fmt, log, median, percentile, print_summary  # noqa: E402
from nginxserver import Nginx, TestCA  # noqa: E402

MB = 1024 * 1024


def publish(args, folder, out, key):
    began = time.monotonic()
    proc = subprocess.run([args.publish, folder, out, "--key", key], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, check=True)
    return time.monotonic() - began, proc.stdout.decode(errors="replace").strip().splitlines()[-1]


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            chunk = min(left, MB)
            f.write(os.urandom(chunk))
            left -= chunk


def metric(path, name):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(name + " "):
                    return float(line.split()[1])
    except OSError:
        pass
    return float("nan")


def files_bytes(records):
    """(requests, bytes sent) of the blob requests among access-log records."""
    blobs = [r for r in records if "/files/" in r["uri"]]
    return len(blobs), sum(r["bytes"] for r in blobs)


class Device:
    def __init__(self, args, work, ca, key):
        self.args, self.ca, self.key = args, ca, key
        self.content = os.path.join(work, "device", "content")
        self.store = os.path.join(work, "device", "store")
        self.metrics = os.path.join(work, "device", "sync.prom")
        os.makedirs(os.path.dirname(self.content))

    def sync(self, url, extra=()):
        """(exit status, seconds to the link's switch or None, seconds to the end, last line)."""
        before = os.readlink(self.content) if os.path.islink(self.content) else None
        switched = []
        stop = threading.Event()
        began = time.monotonic()

        def watch():
            while not stop.is_set():
                if os.path.islink(self.content) and os.readlink(self.content) != before:
                    switched.append(time.monotonic() - began)
                    return
                time.sleep(0.002)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        proc = subprocess.run([self.args.sync, "--url", url, "--key", self.key, "--ca", self.ca.cert,
                               "--content", self.content, "--store", self.store, "--metrics-file", self.metrics,
                               "--now"] + list(extra), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=dict({k: v for k, v in os.environ.items() if not k.startswith("KESTROVA")},
                                       GLOG_logtostderr="1"))
        ended = time.monotonic() - began
        time.sleep(0.05)
        stop.set()
        watcher.join()
        lines = proc.stdout.decode(errors="replace").strip().splitlines()
        return proc.returncode, (switched[0] if switched else None), ended, (lines[-1] if lines else "")


def bench_update(args, work, summary):
    log("== update: %d files of %d MB, one of them changed and republished" % (args.files, args.size // MB))
    src, pub, www = (os.path.join(work, n) for n in ("src", "pub", "www"))
    os.makedirs(os.path.join(src, "assets"))
    began = time.monotonic()
    for i in range(args.files):
        write_random(os.path.join(src, "assets", "file%04d.bin" % i), args.size)
    with open(os.path.join(src, "playlist.json"), "w") as f:
        f.write('{"predicates": [], "slides": []}\n')
    log("  generated %.1f GB in %.1f s" % (args.files * args.size / 1e9, time.monotonic() - began))
    key = os.path.join(work, "publisher.key")
    subprocess.run([args.publish, "--new-key", key], check=True, stdout=subprocess.DEVNULL)
    seconds, line = publish(args, src, pub, key)
    log("  publish: %.1f s: %s" % (seconds, line))
    summary.append(("update: first publish", fmt(seconds, " s"), ""))
    os.makedirs(www)
    os.symlink(pub, os.path.join(www, "pub"))
    ca = TestCA(os.path.join(work, "ca"))
    nginx = Nginx(os.path.join(work, "nginx"), www, ca).start()
    device = Device(args, work, ca, key + ".pub")
    url = nginx.url("pub/manifest.json")
    try:
        def one(label, extra=()):
            mark = nginx.log_size()
            status, switch, ended, last = device.sync(url, extra)
            time.sleep(0.1)
            requests, sent = files_bytes(nginx.access_log(mark))
            log("  %s: exit %d, switched after %s, ended after %.2f s; %d blob requests, %d bytes sent by nginx, "
                "downloaded_bytes_total %d" % (label, status, fmt(switch, " s", 2), ended, requests, sent,
                                               metric(device.metrics, "kestrova_sync_downloaded_bytes_total")))
            log("    %s" % last)
            return status, switch, ended, sent

        _, switch, ended, sent = one("first sync")
        summary.append(("update: first sync, start to switch", fmt(switch, " s", 2), ""))
        summary.append(("update: first sync, bytes sent by nginx", "%d" % sent, ""))
        # The first poll after a switch may re-hash every file (at most once a day); the next does not.
        _, _, ended, sent = one("poll, nothing new")
        summary.append(("update: first poll with nothing new (304), whole run", fmt(ended, " s", 2), ""))
        _, _, ended, sent = one("poll again, nothing new")
        summary.append(("update: next poll with nothing new (304), whole run", fmt(ended, " s", 2), ""))
        total_before = metric(device.metrics, "kestrova_sync_downloaded_bytes_total")
        write_random(os.path.join(src, "assets", "file0007.bin"), args.size)
        seconds, line = publish(args, src, pub, key)
        log("  republish after one change: %.1f s: %s" % (seconds, line))
        summary.append(("update: republish after one change", fmt(seconds, " s"), ""))
        _, switch, ended, sent = one("sync after one change")
        delta = metric(device.metrics, "kestrova_sync_downloaded_bytes_total") - total_before
        summary.append(("update: one change, start to switch", fmt(switch, " s", 2), ""))
        summary.append(("update: one change, whole run", fmt(ended, " s", 2), ""))
        summary.append(("update: one change, bytes sent by nginx / counted by the sync",
                        "%d / %d" % (sent, delta), "%d (one file)" % args.size))
        # The bandwidth cap on a shop's link: another file changes, fetched at 1 MiB/s.
        write_random(os.path.join(src, "assets", "file0011.bin"), args.size)
        publish(args, src, pub, key)
        _, switch, ended, sent = one("sync capped at 1M", ("--rate", "1M"))
        if switch:
            summary.append(("update: one change at --rate 1M (1048576 B/s), bytes / start to switch",
                            "%.0f B/s" % (sent / switch), "at most 1048576"))
    finally:
        nginx.stop()


async def poll(host, port, path, context, etag):
    """One conditional GET on a new connection, as a device's run makes it: (status, ETag)."""
    reader, writer = await asyncio.open_connection(host, port, ssl=context)
    try:
        headers = "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUser-Agent: syncbench\r\nConnection: close\r\n" % (
            path, host, port)
        if etag:
            headers += "If-None-Match: %s\r\n" % etag
        writer.write((headers + "\r\n").encode())
        await writer.drain()
        head = (await reader.readuntil(b"\r\n\r\n")).decode("latin-1")
        status = int(head.split(" ", 2)[1])
        m = re.search(r"(?im)^content-length:\s*(\d+)", head)
        if m:
            await reader.readexactly(int(m.group(1)))
        m = re.search(r"(?im)^etag:\s*(\S+)", head)
        return status, (m.group(1) if m else etag)
    finally:
        writer.close()


async def fleet(args, nginx, context, republish):
    path = "/pub/manifest.json"
    _, etag = await poll("127.0.0.1", nginx.port, path, context, None)
    times, failures, answers = [], Counter(), Counter()
    began = time.monotonic()

    async def device():
        tag = etag  # every device already shows the current version
        for k in range(int(args.duration / args.interval)):
            await asyncio.sleep(max(0.0, began + k * args.interval + random.uniform(0, args.interval) - time.monotonic()))
            sent = time.monotonic()
            try:
                status, tag = await asyncio.wait_for(poll("127.0.0.1", nginx.port, path, context, tag), 30)
                answers[status] += 1
                times.append(time.monotonic() - sent)
            except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ssl.SSLError) as e:
                failures[type(e).__name__] += 1

    async def publisher():
        await asyncio.sleep(args.duration / 2)
        await asyncio.get_running_loop().run_in_executor(None, republish)

    await asyncio.gather(publisher(), *(device() for _ in range(args.devices)))
    return times, failures, answers


def bench_fleet(args, work, summary):
    log("== fleet: %d devices, each polling once every %g s at a random moment of it, for %g s, "
        "republished after %g s" % (args.devices, args.interval, args.duration, args.duration / 2))
    src, pub, www = (os.path.join(work, n) for n in ("fleet-src", "fleet-pub", "fleet-www"))
    os.makedirs(os.path.join(src, "assets"))
    for i in range(20):
        write_random(os.path.join(src, "assets", "file%02d.bin" % i), 64 * 1024)
    key = os.path.join(work, "fleet.key")
    subprocess.run([args.publish, "--new-key", key], check=True, stdout=subprocess.DEVNULL)
    publish(args, src, pub, key)
    os.makedirs(www)
    os.symlink(pub, os.path.join(www, "pub"))
    ca = TestCA(os.path.join(work, "fleet-ca"))
    nginx = Nginx(os.path.join(work, "fleet-nginx"), www, ca, worker_connections=8192).start()
    context = ssl.create_default_context(cafile=ca.cert)

    def republish():
        write_random(os.path.join(src, "assets", "file03.bin"), 64 * 1024)
        publish(args, src, pub, key)

    try:
        mark = nginx.log_size()
        times, failures, answers = asyncio.run(fleet(args, nginx, context, republish))
        time.sleep(0.2)
        records = [r for r in nginx.access_log(mark) if r["uri"] == "/pub/manifest.json"]
    finally:
        nginx.stop()
    if not records:
        log("  no requests reached nginx")
        return
    span = max(r["time"] for r in records) - min(r["time"] for r in records)
    per_second = Counter(int(r["time"]) for r in records)
    statuses = Counter(r["status"] for r in records)
    share_304 = statuses[304] / len(records) * 100
    log("  nginx: %d requests in %.1f s: %.0f requests/s, most in one second %d; answers %s"
        % (len(records), span, len(records) / span, max(per_second.values()),
           ", ".join("%d: %d" % kv for kv in sorted(statuses.items()))))
    log("  devices: answer time median %s, p99 %s, max %s (a new TLS connection each); failures: %s"
        % (fmt(median(times) * 1000, " ms"), fmt(percentile(times, 0.99) * 1000, " ms"),
           fmt(max(times) * 1000, " ms"), dict(failures) or "none"))
    summary.append(("fleet: requests/s at nginx", "%.0f" % (len(records) / span), ""))
    summary.append(("fleet: share answered 304", "%.1f %%" % share_304, ""))
    summary.append(("fleet: most requests in one second", "%d" % max(per_second.values()), ""))
    summary.append(("fleet: answer time p99", fmt(percentile(times, 0.99) * 1000, " ms"), ""))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--sync", required=True)
    p.add_argument("--publish", required=True)
    p.add_argument("--only", default="update,fleet")
    p.add_argument("--files", type=int, default=400)
    p.add_argument("--size", type=int, default=5 * MB)
    p.add_argument("--devices", type=int, default=1000)
    p.add_argument("--interval", type=float, default=10)
    p.add_argument("--duration", type=float, default=60)
    p.add_argument("--keep", action="store_true")
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="kestrova-bench-sync.")
    os.chmod(work, 0o755)  # nginx's workers run as nobody
    summary = []
    try:
        if "update" in args.only.split(","):
            bench_update(args, work, summary)
        if "fleet" in args.only.split(","):
            bench_fleet(args, work, summary)
    finally:
        if args.keep:
            log("work folder kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print_summary(summary)


if __name__ == "__main__":
    main()
