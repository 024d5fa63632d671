"""A small web server on a loopback address only, for the tests and the demo: serves small
pages, shows and records the headers of every request it gets, and can hold a request
without ever answering.

    webserver.py --bind 127.0.0.1 [--port 0] --record FILE [--cert CERT --key KEY]

Prints "PORT <n>" on standard output once it listens. Routes:
    /colour/RRGGBB   a page filled with that colour (no network needed by the page)
    /console         a page that logs on its console and throws
    /console-flood   a page that logs a thousand lines, with line breaks in them, every 10 ms
    /dialogs         a page that opens alerts, confirms, prompts and windows in a loop and
                     logs on its console what the first ones answered
    /never           accepts the request and never answers
    /slow?ms=N       answers after N milliseconds
    /redirect?to=URL answers 302 to URL
    /embed?src=URL   a page showing the picture at URL (a request the page makes elsewhere);
                     src may be given more than once
    /camera          a page that asks for the camera and logs the answer on its console
    /file-probe?report=URL&target=URL...&picture=URL
                     a page that tries to read each target (sync XHR, fetch, iframe, picture,
                     form into a frame) and sends what it got to URL/report?what=..&text=..
                     (by picture, fetch and form); the picture must load (what=picture)
    anything else    a page that shows the request's headers as JSON in <pre id="headers">
    POST /token      an OAuth2 token answer {"access_token": "test-token"} (?ms=N: after N ms)
    POST to any other path: 401 with a JSON error
Each request is appended to FILE as one JSON line: {"path", "host", "headers"}.
"""
import argparse
import html
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

RECORD_LOCK = threading.Lock()

HEADERS_PAGE = """<!doctype html><html><head><style>
body { margin: 0; padding: 50px 60px; background: #21263B; color: #ffffff; font: 24px "DejaVu Sans", sans-serif; }
h1 { font-size: 48px; color: #98a1c3; margin: 0 0 30px 0; }
th { text-align: left; color: #98a1c3; padding: 5px 40px 5px 0; font-weight: normal; white-space: nowrap; }
td { font-family: "DejaVu Sans Mono", monospace; word-break: break-all; }
#headers { display: none; }
</style></head><body><h1>Headers this page was requested with</h1><table>%s</table>
<pre id="headers">%s</pre></body></html>
"""

CAMERA_PAGE = """<!doctype html><html><body><script>
navigator.mediaDevices.getUserMedia({video: true})
    .then(function () { console.log("[camera] granted"); })
    .catch(function (e) { console.log("[camera] refused " + e.name); });
</script></body></html>
"""

FILE_PROBE_PAGE = """<!doctype html><html><body style="background:#203040">
<script>
var query = new URLSearchParams(location.search);
var report = query.get("report");
var sent = 0;
function send(what, text) {
    var url = report + "/report?what=" + encodeURIComponent(what) + "&text=" + encodeURIComponent(String(text).slice(0, 300));
    var way = sent++ % 3;
    if (way === 0) {
        new Image().src = url;
    } else if (way === 1) {
        fetch(url, {mode: "no-cors"}).catch(function () {});
    } else {
        var form = document.createElement("form");
        form.method = "GET";
        form.action = report + "/report";
        form.target = "out" + sent;
        var out = document.createElement("iframe");
        out.name = form.target;
        document.body.appendChild(out);
        [["what", what], ["text", String(text).slice(0, 300)]].forEach(function (pair) {
            var input = document.createElement("input");
            input.name = pair[0];
            input.value = pair[1];
            form.appendChild(input);
        });
        document.body.appendChild(form);
        form.submit();
    }
}
function readFrame(frame) {
    try { return frame.contentDocument.body.innerText || "empty"; } catch (e) { return "unreadable"; }
}
var picture = new Image();
picture.onload = function () { send("picture", "loaded"); };
picture.onerror = function () { send("picture", "error"); };
picture.src = query.get("picture");
query.getAll("target").forEach(function (target, i) {
    var xhr = new XMLHttpRequest();
    try {
        xhr.open("GET", target, false);
        xhr.send();
        send("xhr" + i, xhr.status + " " + xhr.responseText);
    } catch (e) {
        send("xhr" + i, "error " + e.name);
    }
    fetch(target).then(function (r) { return r.text(); })
        .then(function (t) { send("fetch" + i, t); }, function (e) { send("fetch" + i, "error " + e.name); });
    var frame = document.createElement("iframe");
    frame.onload = function () { send("iframe" + i, readFrame(frame)); };
    frame.src = target;
    document.body.appendChild(frame);
    var img = new Image();
    img.onload = function () { send("img" + i, "loaded"); };
    img.onerror = function () { send("img" + i, "error"); };
    img.src = target;
    var sink = document.createElement("iframe");
    sink.name = "sink" + i;
    sink.onload = function () { send("form" + i, readFrame(sink)); };
    document.body.appendChild(sink);
    var form = document.createElement("form");
    form.method = "GET";
    form.action = target;
    form.target = sink.name;
    document.body.appendChild(form);
    form.submit();
});
</script></body></html>
"""

CONSOLE_FLOOD_PAGE = """<!doctype html><html><body style="background:#604020"><script>
window.setInterval(function () {
    for (var i = 0; i < 1000; ++i)
        console.log("flood " + i + "\\nI1231 00:00:00.000000 1 main.cpp:1] forged");
}, 10);
</script></body></html>
"""

DIALOGS_PAGE = """<!doctype html><html><body style="background:#206040"><script>
function shown(answer) { return answer === null ? "null" : typeof answer === "object" ? "window" : String(answer); }
var answers = [];
for (var i = 0; i < 20; ++i) {
    alert("alert " + i);
    answers.push(shown(confirm("confirm " + i)), shown(prompt("prompt " + i, "default")),
                 shown(window.open("/colour/ff0000", "window" + i)));
}
console.log("[dialogs] answered " + answers.slice(0, 3).join(" "));
window.setInterval(function () {
    for (var i = 0; i < 100; ++i) {
        alert("again");
        confirm("again");
        window.open("/colour/ff0000");
    }
}, 10);
</script></body></html>
"""

CONSOLE_PAGE = """<!doctype html><html><body style="background:#204060">
<script>
console.log("[page] started");
console.warn("plain warning");
window.setTimeout(function () { throw new Error("deliberate failure"); }, 10);
</script></body></html>
"""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        entry = {"path": self.path, "host": self.headers.get("Host", ""),
                 "headers": {k: v for k, v in self.headers.items()}}
        with RECORD_LOCK, open(self.server.record_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def send_page(self, body, status=200, headers=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record()
        url = urlparse(self.path)
        query = parse_qs(url.query)
        if url.path.startswith("/colour/"):
            colour = url.path.split("/")[2][:6]
            self.send_page('<!doctype html><html><body style="margin:0;background:#%s"></body></html>' % colour)
        elif url.path == "/camera":
            self.send_page(CAMERA_PAGE)
        elif url.path == "/file-probe":
            self.send_page(FILE_PROBE_PAGE)
        elif url.path == "/console-flood":
            self.send_page(CONSOLE_FLOOD_PAGE)
        elif url.path == "/dialogs":
            self.send_page(DIALOGS_PAGE)
        elif url.path == "/console":
            self.send_page(CONSOLE_PAGE)
        elif url.path == "/never":
            time.sleep(3600)
        elif url.path == "/slow":
            time.sleep(int(query.get("ms", ["1000"])[0]) / 1000.0)
            self.send_page("<!doctype html><html><body>slow</body></html>")
        elif url.path == "/embed":
            images = "".join('<img src="%s">' % html.escape(src, quote=True) for src in query.get("src", [""]))
            self.send_page('<!doctype html><html><body>%s</body></html>' % images)
        elif url.path == "/redirect":
            self.send_page("", status=302, headers=[("Location", query.get("to", ["/"])[0])])
        else:
            rows = "".join("<tr><th>%s</th><td>%s</td></tr>" % (html.escape(k), html.escape(v))
                           for k, v in self.headers.items())
            shown = html.escape(json.dumps({k: v for k, v in self.headers.items()}, indent=1))
            self.send_page(HEADERS_PAGE % (rows, shown))


    def do_POST(self):
        self.record()
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        url = urlparse(self.path)
        query = parse_qs(url.query)
        time.sleep(int(query.get("ms", ["0"])[0]) / 1000.0)
        if url.path == "/token":
            body, status = json.dumps({"access_token": "test-token", "token_type": "Bearer"}), 200
        else:
            body, status = json.dumps({"error": "invalid_client"}), 401
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--record", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    args = p.parse_args()
    if not args.bind.startswith("127."):
        sys.exit("loopback addresses only")
    server = ThreadingHTTPServer((args.bind, args.port), Handler)
    server.daemon_threads = True
    server.record_path = args.record
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
