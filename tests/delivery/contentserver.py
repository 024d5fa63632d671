#!/usr/bin/env python3
"""Serves a published content folder over HTTP on 127.0.0.1 for the sync's tests, and
misbehaves on request.

    contentserver.py --root DIR --record FILE [--faults FILE] [--cert CERT --key KEY]

Prints "PORT <n>" once it listens (HTTPS with --cert and --key). GET answers with ETag (the SHA-256 of the bytes),
If-None-Match (304) and Range "bytes=N-" (206, or 416 from the end on). Each request is
appended to FILE as one JSON line: {"path", "range", "ifNoneMatch", "userAgent", "status"}.

FILE of --faults is read at every request: a JSON object from a path ("/files/<sha>",
"/manifest.json", ...) to what goes wrong there:
    {"status": 500}        that status, no body
    {"truncate": N}        the full Content-Length, then only N bytes and the connection closed
    {"corrupt": true}      the right length, the first byte changed
    {"extra": N}           N bytes more than the file has
    {"stall": S}           the headers, then S seconds of silence, then the body
    {"ignoreRange": true}  a Range is ignored: 200 with the whole file
    {"refuseRange": true}  416 to any Range
    {"rangeFrom": N}       a Range is answered from byte N on, whatever it asked for
    {"redirect": PATH}     302 to PATH
"""
import argparse
import hashlib
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--record', required=True)
    parser.add_argument('--faults')
    parser.add_argument('--cert')
    parser.add_argument('--key')
    args = parser.parse_args()

    def faults_for(path):
        if not args.faults or not os.path.exists(args.faults):
            return {}
        with open(args.faults) as f:
            return json.load(f).get(path, {})

    class Handler(BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.1'

        def log_message(self, *_):
            pass

        def record(self, status):
            line = {'path': self.path, 'range': self.headers.get('Range'),
                    'ifNoneMatch': self.headers.get('If-None-Match'),
                    'userAgent': self.headers.get('User-Agent'), 'status': status}
            with LOCK, open(args.record, 'a') as f:
                f.write(json.dumps(line) + '\n')

        def answer(self, status, headers=(), body=b'', length=None):
            self.record(status)
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header('Content-Length', str(len(body) if length is None else length))
            self.end_headers()
            return body

        def do_GET(self):
            fault = faults_for(self.path)
            if 'redirect' in fault:
                self.answer(302, [('Location', fault['redirect'])])
                return
            if 'status' in fault:
                self.answer(fault['status'])
                return
            path = os.path.join(args.root, self.path.lstrip('/'))
            if '..' in self.path.split('/') or not os.path.isfile(path):
                self.answer(404)
                return
            with open(path, 'rb') as f:
                data = f.read()
            if fault.get('corrupt') and data:
                data = bytes([data[0] ^ 0xff]) + data[1:]
            data += b'x' * fault.get('extra', 0)
            etag = '"%s"' % hashlib.sha256(data).hexdigest()
            if self.headers.get('If-None-Match') == etag:
                self.answer(304, [('ETag', etag)])
                return
            status, start, headers = 200, 0, [('ETag', etag)]
            wanted = self.headers.get('Range')
            if wanted and fault.get('refuseRange'):
                self.answer(416, [('Content-Range', 'bytes */%d' % len(data))])
                return
            if wanted and not fault.get('ignoreRange') and wanted.startswith('bytes=') and wanted.endswith('-'):
                start = fault.get('rangeFrom', int(wanted[len('bytes='):-1]))
                if start >= len(data):
                    self.answer(416, [('Content-Range', 'bytes */%d' % len(data))])
                    return
                status = 206
                headers.append(('Content-Range', 'bytes %d-%d/%d' % (start, len(data) - 1, len(data))))
            body = self.answer(status, headers, data[start:])
            if 'truncate' in fault:
                self.wfile.write(body[:fault['truncate']])
                self.wfile.flush()
                self.close_connection = True
                return
            if 'stall' in fault:
                self.wfile.flush()
                time.sleep(fault['stall'])
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True

    server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print('PORT %d' % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    sys.exit(main())
