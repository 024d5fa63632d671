"""Debian's nginx on 127.0.0.1 for the content-delivery tests and benchmarks: a test CA and
server certificates made with openssl, nginx started in the foreground with its own
prefix, configuration, pid file and logs in a folder of the caller's, and its access log
read back as records; and an HTTPS proxy in front of it that cuts blobs short.

    ca = TestCA(folder)                      # CA + certificate for 127.0.0.1 and localhost
    server = Nginx(folder, www, ca, locations="location /slow/ { limit_rate 256k; }")
    server.start(); ...; server.access_log(); server.stop()
"""
import argparse
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest


def free_port():
    """A port nothing listens on right now (the kernel's pick for a socket closed again)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class TestCA:
    """A CA made for one run, and a server certificate it signs for 127.0.0.1 and localhost."""

    def __init__(self, folder, name="ca"):
        os.makedirs(folder, exist_ok=True)
        self.cert = os.path.join(folder, name + ".pem")
        self.key = os.path.join(folder, name + ".key")
        self.server_cert = os.path.join(folder, name + "-server.pem")
        self.server_key = os.path.join(folder, name + "-server.key")
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", self.key, "-out", self.cert, "-days", "2", "-subj", "/CN=Kestrova test CA " + name,
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        csr = os.path.join(folder, name + "-server.csr")
        ext = os.path.join(folder, name + "-server.ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", self.server_key, "-out", csr, "-subj", "/CN=localhost")
        openssl("x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", self.key, "-CAcreateserial",
                "-out", self.server_cert, "-days", "2", "-extfile", ext)


# One access-log record per request: what the delivery tests and benchmarks look at.
LOG_FORMAT = ('$msec $server_port "$request_method $uri" $status $body_bytes_sent "$http_range" '
              '"$http_if_none_match" $server_protocol "$http_user_agent"')
LOG_LINE = re.compile(r'(?P<time>[\d.]+) (?P<port>\d+) "(?P<method>\S+) (?P<uri>\S*)" (?P<status>\d+) '
                      r'(?P<bytes>\d+) "(?P<range>[^"]*)" "(?P<inm>[^"]*)" (?P<protocol>\S+) "(?P<agent>[^"]*)"$')


class Nginx:
    """nginx serving the folder www on 127.0.0.1: HTTPS with HTTP/2 on `port` with ca's
    certificate, and with `other_ca`'s on `other_port` when given; plain HTTP on
    `plain_port` (for a proxy in front). `locations`: more configuration inside each server.
    Started as root, its workers run as nobody: www and the folders above it must let them in."""

    def __init__(self, folder, www, ca, locations="", other_ca=None, worker_connections=1024):
        self.folder = folder
        self.www = www
        self.port = free_port()
        self.plain_port = free_port()
        self.other_port = free_port() if other_ca else None
        self.log_path = os.path.join(folder, "access.log")
        self.error_path = os.path.join(folder, "error.log")
        self.proc = None
        for sub in ("tmp", "logs"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        temp = "".join("    %s_temp_path %s/tmp/%s;\n" % (k, folder, k)
                       for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        servers = [self._server("listen 127.0.0.1:%d ssl http2;" % self.port, ca, locations),
                   self._server("listen 127.0.0.1:%d;" % self.plain_port, None, locations)]
        if other_ca:
            servers.append(self._server("listen 127.0.0.1:%d ssl http2;" % self.other_port, other_ca, locations))
        self.conf = os.path.join(folder, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write("""daemon off;
worker_processes 1;
pid %(folder)s/nginx.pid;
error_log %(error)s info;
events { worker_connections %(conns)d; }
http {
    types { application/json json; }
    default_type application/octet-stream;
    sendfile on;
    etag on;
    keepalive_requests 100000;
    log_format delivery '%(format)s';
    access_log %(log)s delivery;
%(temp)s%(servers)s
}
""" % {"folder": folder, "error": self.error_path, "log": self.log_path, "format": LOG_FORMAT, "temp": temp,
       "servers": "\n".join(servers), "conns": worker_connections})

    def _server(self, listen, ca, locations):
        tls = ("        ssl_certificate %s;\n        ssl_certificate_key %s;\n" % (ca.server_cert, ca.server_key)
               if ca else "")
        return "    server {\n        %s\n%s        root %s;\n        %s\n    }" % (listen, tls, self.www, locations)

    def start(self):
        self.proc = subprocess.Popen(["nginx", "-p", self.folder, "-e", self.error_path, "-c", self.conf],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        ports = [p for p in (self.port, self.plain_port, self.other_port) if p]
        end = time.monotonic() + 20
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise RuntimeError("nginx did not start: " + self.proc.stderr.read().decode(errors="replace"))
            try:
                for p in ports:
                    socket.create_connection(("127.0.0.1", p), timeout=1).close()
                return self
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("nginx did not listen on %s within 20 s" % ports)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGQUIT)  # graceful: workers finish their requests
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.proc.stderr.close()
        self.proc = None

    def url(self, path, port=None):
        return "https://127.0.0.1:%d/%s" % (port or self.port, path.lstrip("/"))

    def log_size(self):
        return os.path.getsize(self.log_path) if os.path.exists(self.log_path) else 0

    def access_log(self, since=0):
        """The records written after byte offset `since`, as dicts of LOG_LINE's groups."""
        records = []
        with open(self.log_path, "rb") as f:
            f.seek(since)
            for raw in f:
                m = LOG_LINE.match(raw.decode("utf-8", "replace").rstrip("\n"))
                if m:
                    r = m.groupdict()
                    r["status"], r["bytes"], r["time"] = int(r["status"]), int(r["bytes"]), float(r["time"])
                    records.append(r)
        return records


class TruncatingProxy:
    """HTTPS (HTTP/1.1) in front of nginx's plain port: passes requests on and answers with
    nginx's answer, except that a blob's body ends half way and the connection closes."""

    def __init__(self, ca, upstream_port):
        self.port = free_port()
        self.upstream_port = upstream_port
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(ca.server_cert, ca.server_key)
        self.context.set_alpn_protocols(["http/1.1"])
        self.listener = socket.create_server(("127.0.0.1", self.port))
        self.listener.settimeout(0.5)
        self.stopping = False
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    @staticmethod
    def _head(reader):
        lines = []
        while True:
            line = reader.readline(65536)
            if not line:
                return None
            lines.append(line)
            if line in (b"\r\n", b"\n"):
                return b"".join(lines)

    def _serve(self, conn):
        try:
            with self.context.wrap_socket(conn, server_side=True) as tls:
                reader = tls.makefile("rb")
                while True:
                    request = self._head(reader)
                    if not request:
                        return
                    path = request.split(b" ", 2)[1]
                    with socket.create_connection(("127.0.0.1", self.upstream_port)) as up:
                        up.sendall(request)
                        upreader = up.makefile("rb")
                        head = self._head(upreader)
                        m = re.search(rb"(?im)^content-length:\s*(\d+)", head)
                        body = upreader.read(int(m.group(1))) if m else b""
                    if b"/files/" in path and body:
                        tls.sendall(head + body[:len(body) // 2])
                        return
                    tls.sendall(head + body)
        except (OSError, ssl.SSLError):
            pass

    def stop(self):
        self.stopping = True
        self.thread.join(2)
        self.listener.close()


def nginx_missing():
    """Why nginx cannot be used here, or None."""
    if not shutil.which("nginx"):
        return "nginx is not installed (tools/setup-debian.sh installs nginx-light)"
    if not shutil.which("openssl"):
        return "openssl is not installed"
    return None


def remove_work(folder):
    """Removes a test's work folder, or keeps it and says where with KEEP=1."""
    if os.environ.get("KEEP", "0") not in ("", "0"):
        print("work folder kept: " + folder)
    else:
        shutil.rmtree(folder, ignore_errors=True)


def run_tests(name, programs, options):
    """The main of a unittest module that needs nginx: the program paths given as `options`
    ("--sync", ...) set as attributes of `programs`, the rest left to unittest; exits 77
    (skipped) when nginx cannot be used here."""
    parser = argparse.ArgumentParser(add_help=False)
    for option in options:
        parser.add_argument(option, required=True)
    args, rest = parser.parse_known_args()
    vars(programs).update(vars(args))
    missing = nginx_missing()
    if missing:
        print("%s: %s; skipped" % (name, missing))
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
