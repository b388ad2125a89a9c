#!/usr/bin/env python3
"""Wall time of `kesp rules list` against a service holding 5,000 rules, and of `kesp --help`.

Usage: bench/cli_bench.py [--bin build/bench/bin] [--rules 5000] [--runs 20]
"""
import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def timed(cmd, env, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
    return statistics.median(times), min(times)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", default="build/bench/bin")
    p.add_argument("--rules", type=int, default=5000)
    p.add_argument("--runs", type=int, default=20)
    a = p.parse_args()
    for prog in ("kesp", "kesp-service"):
        if not os.path.exists(os.path.join(a.bin, prog)):
            print(f"skip: {a.bin}/{prog} does not exist")
            return 2

    work = tempfile.mkdtemp(prefix="kesp-cli-bench-")
    pipe = f"cli-bench-{os.getpid()}"
    env = dict(os.environ, KESP_PIPE_DIR=os.path.join(work, "pipes"), NO_COLOR="1")
    sock_path = os.path.join(env["KESP_PIPE_DIR"], pipe)
    service = subprocess.Popen(
        [os.path.join(a.bin, "kesp-service"), "run", "--console", "--backend", "memory",
         "--data-dir", os.path.join(work, "data"), "--pipe", pipe],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.exists(sock_path):
                break
            time.sleep(0.05)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(sock_path)
        w = s.makefile("wb", buffering=0)
        r = s.makefile("rb")
        w.write(b'{"jsonrpc":"2.0","id":0,"method":"hello","params":{"protocol_version":1,'
                b'"client_kind":"cli","client_name":"bench"}}\n')
        r.readline()
        for i in range(a.rules):
            req = {"jsonrpc": "2.0", "id": i + 1, "method": "rules.create",
                   "params": {"spec": {"name": f"bench {i}", "direction": "out",
                                       "action": "block", "protocol": "tcp",
                                       "remote_ports": str(1000 + i % 60000)}}}
            w.write(json.dumps(req).encode() + b"\n")
            if "result" not in json.loads(r.readline()):
                raise RuntimeError("rules.create failed")
        s.close()

        kesp = os.path.join(a.bin, "kesp")
        med, best = timed([kesp, "--pipe", pipe, "rules", "list"], env, a.runs)
        print(f"kesp rules list ({a.rules} rules): median {med * 1e3:.1f} ms, best {best * 1e3:.1f} ms")
        med, best = timed([kesp, "--pipe", pipe, "--json", "rules", "list"], env, a.runs)
        print(f"kesp --json rules list            : median {med * 1e3:.1f} ms, best {best * 1e3:.1f} ms")
        med, best = timed([kesp, "--help"], env, a.runs)
        print(f"kesp --help                       : median {med * 1e3:.1f} ms, best {best * 1e3:.1f} ms")
        med, best = timed(["/bin/true"], env, a.runs)
        print(f"/bin/true (process start)         : median {med * 1e3:.1f} ms, best {best * 1e3:.1f} ms")
        return 0
    finally:
        service.terminate()
        try:
            service.wait(timeout=10)
        except subprocess.TimeoutExpired:
            service.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
