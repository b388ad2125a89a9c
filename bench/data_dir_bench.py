#!/usr/bin/env python3
"""The first answer of a service whose data folder another user made first and filled with
thousands of entries (uid 65534's files, under a 1777 parent as in ProgramData), which the start
sets aside: the time from the start to the first answered hello, and the alerts it raised about
them by then (counted in its log: the alert list keeps only the newest 1,000).

Each service binary given is timed with each count, one after the other in the same run, so a
build before a change and one after it are compared on the same machine and load. Needs root
and setpriv (the entries are another user's).

Usage: bench/data_dir_bench.py [--counts 3000,10000] [--limit 300] SERVICE [SERVICE ...]
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
PLANT = r"""
import os, sys
os.mkdir(sys.argv[1], 0o777)
os.chmod(sys.argv[1], 0o777)
for i in range(int(sys.argv[2])):
    os.close(os.open(os.path.join(sys.argv[1], "e%05d" % i), os.O_CREAT | os.O_WRONLY, 0o666))
"""
HELLO = {"jsonrpc": "2.0", "id": 1, "method": "hello",
         "params": {"protocol_version": 1, "client_kind": "cli", "client_name": "bench"}}


def call(path, requests):
    """The replies to `requests` on one connection, or None when nobody answers."""
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(30)
    try:
        s.connect(path)
        replies = []
        data = b""
        for request in requests:
            s.sendall((json.dumps(request) + "\n").encode())
            while b"\n" not in data:
                chunk = s.recv(65536)
                if not chunk:
                    return None
                data += chunk
            line, data = data.split(b"\n", 1)
            replies.append(json.loads(line))
        return replies
    except OSError:
        return None
    finally:
        s.close()


def one_start(service, count, limit):
    work = tempfile.mkdtemp(prefix="kesp-datadir-bench-")
    try:
        os.chmod(work, 0o755)
        program_data = os.path.join(work, "ProgramData")
        os.mkdir(program_data)
        os.chmod(program_data, 0o1777)
        data = os.path.join(program_data, "kesp")
        subprocess.run(NOBODY + [sys.executable, "-c", PLANT, data, str(count)], check=True)
        pipes = os.path.join(work, "pipes")
        os.mkdir(pipes)
        env = dict(os.environ, KESP_PIPE_DIR=pipes, NO_COLOR="1", KESP_LOG="warn")
        log = open(os.path.join(work, "service.log"), "wb")
        t0 = time.monotonic()
        proc = subprocess.Popen([service, "run", "--console", "--backend", "memory", "--pipe",
                                 "bench", "--data-dir", data], env=env,
                                stdout=subprocess.DEVNULL, stderr=log)
        answered = None
        try:
            while time.monotonic() - t0 < limit and proc.poll() is None:
                replies = call(os.path.join(pipes, "bench"), [HELLO])
                if replies and "result" in replies[0]:
                    answered = time.monotonic() - t0
                    break
                time.sleep(0.01)
        finally:
            proc.kill()
            proc.wait()
            log.close()
        with open(os.path.join(work, "service.log"), "rb") as f:
            alerts = sum(b"alert: moved " in line for line in f)
        return answered, alerts
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--counts", default="3000,10000")
    p.add_argument("--limit", type=float, default=300.0,
                   help="seconds to wait for the first answer")
    p.add_argument("services", nargs="+")
    a = p.parse_args()
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        print("skip: needs root and setpriv")
        return 2
    counts = [int(c) for c in a.counts.split(",")]
    print("%-50s %8s %14s %8s" % ("service", "entries", "first answer", "alerts"))
    for service in a.services:
        for count in counts:
            answered, alerts = one_start(os.path.abspath(service), count, a.limit)
            shown = ("%.3f s" % answered) if answered is not None else "> %.0f s" % a.limit
            print("%-50s %8d %14s %8d" % (service[-50:], count, shown, alerts), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
