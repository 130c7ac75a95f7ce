"""A small HTTPS file server for tests: serves a folder on 127.0.0.1 with a given certificate.

Per-path rules come from a JSON file re-read at every request:
  {"/path": {"status": 500}}                 answer with that status
  {"/path": {"cut_after": 1000}}             announce the full length, send 1000 bytes, drop the link
  {"/path": {"redirect": "/other"}}          answer 302 to another path (or a whole URL)
  {"/path": {"range_from": 10}}              answer a range request with 206 from byte 10, whatever was asked
  {"/path": {"drip": 2}}                     send the body at that many bytes a second
  {"/path": {"drip": 2, "announce": 10**9}}  the same, announcing that length instead of the body's
  {"/path": {"answers": [{"status": 200, "body": "..."}, ...]}}
                                             answer requests for the path in turn (the last again for
                                             every later one), whatever file lies there
  {"/path": {"hold": true, "hold_after": 2}} keep requests for the path waiting while the rule holds
                                             (at most a minute), all but the first "hold_after" ones
The same files are also served over plain HTTP on a second port (written after the first).
Every request is appended to the log file as one JSON line: method, path, headers (and a POST's body
as text).
Ranges ("bytes=N-") are honoured with 206.
"""
import argparse
import http.server
import json
import os
import ssl
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--port-file", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--rules", required=True)
args = parser.parse_args()
root = os.path.realpath(args.root)
log_lock = threading.Lock()
answered = {}  # path -> requests answered from its "answers" rule
arrived = {}  # path -> requests that came for it


def rules():
    try:
        with open(args.rules) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def record(self, body=None):
        entry = {"method": self.command, "path": self.path, "headers": dict(self.headers.items())}
        if body is not None:
            entry["body"] = body.decode("utf-8", "replace")
        with log_lock, open(args.log, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        self.record(body)
        self.answer(self.path, extra=body)

    def do_GET(self):
        self.record()
        self.answer(self.path)

    def answer(self, path, extra=None):
        key = path.split("?")[0]
        with log_lock:
            arrival = arrived.get(key, 0)
            arrived[key] = arrival + 1

        def held():
            rule = rules().get(key, {})
            return rule.get("hold") and arrival >= rule.get("hold_after", 0)

        deadline = time.monotonic() + 60
        while held() and time.monotonic() < deadline:
            time.sleep(0.02)
        rule = rules().get(key, {})
        if "answers" in rule:
            with log_lock:
                turn = answered.get(key, 0)
                answered[key] = turn + 1
            scripted = rule["answers"][min(turn, len(rule["answers"]) - 1)]
            body = scripted.get("body", "").encode("utf-8")
            self.send_response(scripted.get("status", 200))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if "status" in rule:
            body = b"error"
            self.send_response(rule["status"])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if "redirect" in rule:
            self.send_response(302)
            self.send_header("Location", rule["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        target = os.path.realpath(os.path.join(root, path.split("?")[0].lstrip("/")))
        if not target.startswith(root + os.sep) or not os.path.isfile(target):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(target, "rb") as f:
            data = f.read()
        start = 0
        status = 200
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes=") and rng.endswith("-"):
            start = int(rule.get("range_from", rng[6:-1]))
            status = 206
        if start and start >= len(data):
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % len(data))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = data[start:]
        self.send_response(status)
        self.send_header("Content-Length", str(rule.get("announce", len(body))))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.end_headers()
        if "cut_after" in rule:
            self.wfile.write(body[: rule["cut_after"]])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if "drip" in rule:
            step = max(1, int(rule["drip"]))
            for i in range(0, len(body), step):
                self.wfile.write(body[i : i + step])
                self.wfile.flush()
                time.sleep(1)
            return
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that hang up early are what the tests are about


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server.socket = context.wrap_socket(server.socket, server_side=True)
plain = Server(("127.0.0.1", 0), Handler)
threading.Thread(target=plain.serve_forever, daemon=True).start()
with open(args.port_file + ".tmp", "w") as f:
    f.write("%d %d" % (server.server_address[1], plain.server_address[1]))
os.rename(args.port_file + ".tmp", args.port_file)
server.serve_forever()
