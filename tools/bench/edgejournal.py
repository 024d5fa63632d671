"""Stands in for journald during tools/bench/bench-edge.sh: binds the journal socket of the
private /run/systemd the bench runs under, reads every datagram the viewer sends as
journald would, counts them and keeps the messages about the bench's edge app.

    edgejournal.py WORK_DIR

Writes WORK_DIR/journal-app (lines "edge app bench at PORT ID") and, on SIGTERM,
WORK_DIR/journal-count (datagrams received, and messages the viewer dropped because this
reader fell behind, as it reports them).
"""
import os
import signal
import socket
import sys

work = sys.argv[1]
os.makedirs("/run/systemd/journal", exist_ok=True)
path = "/run/systemd/journal/socket"
if os.path.exists(path):
    os.unlink(path)
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 * 1024 * 1024)
sock.bind(path)
count = 0
dropped = 0
BEHIND = b"MESSAGE=The journal fell behind: "


def finish(*_):
    with open(os.path.join(work, "journal-count"), "w") as f:
        f.write("%d %d\n" % (count, dropped))
    sys.exit(0)


signal.signal(signal.SIGTERM, finish)
with open(os.path.join(work, "journal-app"), "w") as app:
    while True:
        data = sock.recv(1 << 16)
        count += 1
        at = data.find(BEHIND)
        if at >= 0:
            dropped += int(data[at + len(BEHIND):].split(b" ", 1)[0])
        if b"edge app bench at" in data:
            for line in data.split(b"\n"):
                if line.startswith(b"MESSAGE="):
                    app.write(line[len(b"MESSAGE="):].decode("utf-8", "replace") + "\n")
                    app.flush()
