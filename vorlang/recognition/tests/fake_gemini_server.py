"""A scripted HTTPS server on 127.0.0.1 standing in for the cloud recogniser's service in tests.

The answers come from a JSON file re-read at every request: a list of
  {"status": 200, "body": "...", "delay": 0.0, "cut_after": null}
used in order, the last one again for every later request. Every request is appended to the log
file as one JSON line: method, path, headers, body (text).
"""
import argparse
import http.server
import json
import os
import ssl
import threading
import time

parser = argparse.ArgumentParser()
for name in ("--cert", "--key", "--port-file", "--log", "--answers"):
    parser.add_argument(name, required=True)
args = parser.parse_args()
lock = threading.Lock()
served = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        with lock:
            with open(args.log, "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                                    "headers": dict(self.headers.items()), "body": body}) + "\n")
            with open(args.answers) as f:
                answers = json.load(f)
            answer = answers[min(served[0], len(answers) - 1)]
            served[0] += 1
        time.sleep(answer.get("delay", 0.0))
        data = answer.get("body", "").encode("utf-8")
        self.send_response(answer.get("status", 200))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        cut = answer.get("cut_after")
        if cut is not None:
            self.wfile.write(data[:cut])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(data)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(args.port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(args.port_file + ".tmp", args.port_file)
server.serve_forever()
