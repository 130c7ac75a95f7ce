#!/usr/bin/python3
"""Measures which flood of silent connections keeps a phone and the user's page out of the real
program: for each number of flooding addresses and renewal interval, one silent connection from
each address stays open on both of the program's ports and is replaced by a fresh one every
interval (and at once when the program closes it), while a phone (its own address, the pairing
code) and the user's page (127.0.0.1, its cookie) each open a new connection and ask once, every
half second. Prints how many of their requests were answered. Loopback addresses only; every
flood runs a bounded number of tries.

usage: measure_flood.py PROGRAM [--addresses 64,256,512] [--renewals 1.0,2.05,5.0] [--tries 24]
                        [--nofile N]

PROGRAM is build/bin/rirazozadez; it runs with a data folder of its own, no browser and no models.
--nofile starts it under that descriptor limit (prlimit), as a low system limit would.
"""
import argparse
import os
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

CODE = "abcdefghijklmnopqrstuv"
PHONE_ADDRESS = "127.0.9.1"  # the phone, apart from every flooding address
PAGE_ADDRESS = "127.0.0.1"   # the user's browser
PROBE_GAP = 0.5              # between two tries of the phone and the page
ANSWER_TIME = 3.0            # a try not answered in this time is kept out


def flood_address(i):
    """The i-th flooding address: 127.0.0.2 upward, never the page's or the phone's."""
    n = i + 2
    return f"127.0.{n // 250}.{n % 250 + (0 if n // 250 == 0 else 1)}"


def connect(port, source, timeout=2.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.setblocking(False)
    return s


def ask(port, source, target, headers=""):
    """True when a new connection's GET is answered 200 within ANSWER_TIME."""
    try:
        s = connect(port, source, ANSWER_TIME)
    except OSError:
        return False
    try:
        s.setblocking(True)
        s.settimeout(ANSWER_TIME)
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{headers}Connection: close\r\n\r\n".encode())
        got = b""
        deadline = time.monotonic() + ANSWER_TIME
        while b"\r\n" not in got and time.monotonic() < deadline:
            piece = s.recv(4096)
            if not piece:
                break
            got += piece
        return got.startswith(b"HTTP/1.1 200")
    except OSError:
        return False
    finally:
        s.close()


class Flood:
    """One silent connection per address on each port, each replaced every `renewal` seconds
    (their replacements spread evenly over the interval) and at once when the program closes it."""

    def __init__(self, ports, addresses, renewal):
        self.slots = [(port, flood_address(i)) for port in ports for i in range(addresses)]
        self.renewal = renewal
        self.sockets = [None] * len(self.slots)
        self.due = [0.0] * len(self.slots)
        self.selector = selectors.DefaultSelector()
        self.stop = threading.Event()
        now = time.monotonic()
        for k in range(len(self.slots)):
            self.due[k] = now + renewal * k / len(self.slots)
            self.open(k)

    def open(self, k):
        old = self.sockets[k]
        try:
            self.sockets[k] = connect(*self.slots[k])
            self.selector.register(self.sockets[k], selectors.EVENT_READ, k)
        except OSError:
            self.sockets[k] = None
        if old is not None:  # the new one first, as a flood that keeps its place does
            self.selector.unregister(old)
            old.close()

    def run(self):
        while not self.stop.is_set():
            now = time.monotonic()
            for k in range(len(self.slots)):
                if self.sockets[k] is None or now >= self.due[k]:
                    self.open(k)
                    self.due[k] = max(self.due[k] + self.renewal, now)
            for key, _ in self.selector.select(timeout=0.01):  # closed by the program: open again
                try:
                    closed = key.fileobj.recv(4096) == b""
                except (BlockingIOError, InterruptedError):
                    closed = False
                except OSError:
                    closed = True
                if closed:
                    self.open(key.data)
        for s in self.sockets:
            if s is not None:
                s.close()


def wait_for(path, text, limit=120):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if os.path.exists(path) and text in open(path, errors="replace").read():
            return True
        time.sleep(0.1)
    return False


def free_port_pair():
    for port in range(23000, 30000, 2):
        ok = True
        for p in (port, port + 1):
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", p))
                except OSError:
                    ok = False
        if ok:
            return port
    sys.exit("no free port pair")


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("program")
    parser.add_argument("--addresses", default="64,256,512")
    parser.add_argument("--renewals", default="1.0,2.05,5.0")
    parser.add_argument("--tries", type=int, default=24)
    parser.add_argument("--nofile", type=int, default=0)
    args = parser.parse_args()
    data = tempfile.mkdtemp(prefix="flood-")
    os.chmod(data, 0o700)
    with open(os.path.join(data, "phone.json"), "w") as f:
        f.write('{"on": true, "token": "%s"}' % CODE)
    port = free_port_pair()
    command = [args.program, "--port", str(port), "--no-browser", "--stay"]
    if args.nofile:
        command = ["prlimit", f"--nofile={args.nofile}:{args.nofile}"] + command
    env = {"DIZAVERUDIZ_OVOD": data, "HOME": data, "PATH": "/usr/bin:/bin", "RIRAZOZADEZ_PHONE_HOST": "127.0.0.1",
           "RIRAZOZADEZ_PREFETCH": "0"}
    out = open(os.path.join(data, "stdout.txt"), "w")
    program = subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        log = os.path.join(data, "rirazozadez.log")
        if not wait_for(log, "phone view on") or not wait_for(log, "live on"):
            sys.exit("the program did not start; its log is in " + data)
        token = open(os.path.join(data, "page-token")).read().split()[0]
        cookie = f"Cookie: rirazozadez-{port}={token}\r\n"
        print(f"limit {args.nofile or 'as the system gives'}; {args.tries} tries each, {PROBE_GAP} s apart")
        print("addresses  renewal_s  phone_answered  page_answered")
        for addresses in [int(a) for a in args.addresses.split(",")]:
            for renewal in [float(r) for r in args.renewals.split(",")]:
                flood = Flood([port, port + 1], addresses, renewal)
                runner = threading.Thread(target=flood.run)
                runner.start()
                time.sleep(renewal + 2.5)  # every connection renewed once, past the grace
                phone = page = 0
                for _ in range(args.tries):
                    phone += ask(port + 1, PHONE_ADDRESS, f"/p/{CODE}")
                    page += ask(port, PAGE_ADDRESS, "/", cookie)
                    time.sleep(PROBE_GAP)
                flood.stop.set()
                runner.join()  # its connections close with it
                print(f"{addresses:9d}  {renewal:9.2f}  {phone:8d}/{args.tries}  {page:8d}/{args.tries}", flush=True)
                time.sleep(6)  # what the flood left ends before the next
    finally:
        program.terminate()
        program.wait(60)
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
