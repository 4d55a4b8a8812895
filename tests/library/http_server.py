#!/usr/bin/env python3
"""A small web archive for the download tests, on 127.0.0.1 and a free port.

Usage: http_server.py FOLDER. Prints the port on the first line of its output.
Files of FOLDER are served under their path. Besides:
  /moved/<path>   302 to /<path>
  /error/<any>    status 200 with an HTML error page
  /cut/<any>      announces 4,000 bytes, sends 100 and closes
  /slow/<any>     3,000 bytes over about 1.6 seconds
  /held/<path>    <path>, answered once the file FOLDER/release exists
                  (given up after 20 seconds with a 503)
  /trickle/<path> <path> in 20 parts a tenth of a second apart
  /__count/<path> how many times <path> was asked for (not counted itself)
Anything else is a 404.
"""
import http.server
import os
import sys
import threading
import time

ROOT = os.path.abspath(sys.argv[1])
counts = {}
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_bytes(self, status, body, length=None, ctype="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path.startswith("/__count/"):
            with lock:
                n = counts.get(path[len("/__count"):], 0)
            self.send_bytes(200, str(n).encode(), ctype="text/plain")
            return
        with lock:
            counts[path] = counts.get(path, 0) + 1
        if path.startswith("/moved/"):
            self.send_response(302)
            self.send_header("Location", path[len("/moved"):])
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return
        if path.startswith("/error/"):
            self.send_bytes(200, b"<!DOCTYPE html><html><body>Not here</body></html>", ctype="text/html")
            return
        if path.startswith("/cut/"):
            self.send_bytes(200, b"x" * 100, length=4000)
            self.close_connection = True
            return
        if path.startswith("/slow/"):
            self.send_response(200)
            self.send_header("Content-Length", "3000")
            self.send_header("Connection", "close")
            self.end_headers()
            for _ in range(8):
                self.wfile.write(b"s" * 375)
                self.wfile.flush()
                time.sleep(0.2)
            return
        if path.startswith("/held/"):
            release = os.path.join(ROOT, "release")
            deadline = time.time() + 20
            while not os.path.exists(release) and time.time() < deadline:
                time.sleep(0.02)
            if not os.path.exists(release):
                self.send_bytes(503, b"held", ctype="text/plain")
                return
            path = path[len("/held"):]
        trickle = path.startswith("/trickle/")
        if trickle:
            path = path[len("/trickle"):]
        local = os.path.normpath(os.path.join(ROOT, path.lstrip("/")))
        if trickle and local.startswith(ROOT + os.sep) and os.path.isfile(local):
            with open(local, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            step = max(1, (len(body) + 19) // 20)
            for at in range(0, len(body), step):
                self.wfile.write(body[at:at + step])
                self.wfile.flush()
                time.sleep(0.1)
            return
        if local.startswith(ROOT + os.sep) and os.path.isfile(local):
            with open(local, "rb") as f:
                self.send_bytes(200, f.read())
            return
        self.send_bytes(404, b"missing", ctype="text/plain")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
