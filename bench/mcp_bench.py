#!/usr/bin/env python3
"""kesp-mcp throughput: 1,000 tools/call of list_rules over one MCP session.

Starts kesp-service (memory backend) with a private data folder and pipe, then
  1. sends N rules.list requests straight to the service over one pipe connection (baseline),
  2. sends N tools/call list_rules through kesp-mcp over one session,
and reports calls per second for both, kesp-mcp's share of the wall time (the time the second
run takes beyond the first) and the CPU time each process used.

Usage: bench/mcp_bench.py [--bin build/bench/bin] [--calls 1000] [--rules 50]
Needs kesp-service, kesp and kesp-mcp in the bin folder.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime


class Lines:
    def __init__(self, reader):
        self.reader = reader

    def next(self):
        line = self.reader.readline()
        if not line:
            raise RuntimeError("stream ended")
        return json.loads(line)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/bench/bin")
    ap.add_argument("--calls", type=int, default=1000)
    ap.add_argument("--rules", type=int, default=50, help="rules created before measuring")
    a = ap.parse_args()
    for prog in ("kesp-service", "kesp", "kesp-mcp"):
        if not os.access(os.path.join(a.bin, prog), os.X_OK):
            print(f"skip: {a.bin}/{prog} does not exist; the benchmark needs the service")
            return 2

    work = tempfile.mkdtemp(prefix="kesp-mcp-bench-")
    pipe = f"mcp-bench-{os.getpid()}"
    env = dict(os.environ, KESP_PIPE_DIR=os.path.join(work, "pipes"), NO_COLOR="1")
    cmd = [os.path.join(a.bin, "kesp-service"), "run", "--console", "--backend", "memory",
           "--data-dir", os.path.join(work, "data"), "--pipe", pipe]
    sock_path = os.path.join(env["KESP_PIPE_DIR"], pipe)

    def start():
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(sock_path):
                break
            time.sleep(0.05)
        return proc

    # MCP write access lives in the stored settings: a first run writes them, then they are set.
    service = start()
    service.send_signal(signal.SIGINT)
    service.wait(timeout=10)
    state_path = os.path.join(work, "data", "state.json")
    with open(state_path, encoding="utf-8") as f:
        state = json.load(f)
    state["settings"]["mcp_enabled"] = True
    state["settings"]["mcp_write_enabled"] = True
    with open(state_path, "w", encoding="utf-8") as f:
        json.dump(state, f, indent=2)
    service = start()
    mcp = None
    try:
        mcp = subprocess.Popen([os.path.join(a.bin, "kesp-mcp"), "--pipe", pipe], env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        out = Lines(mcp.stdout)

        def send(msg):
            mcp.stdin.write(json.dumps(msg) + "\n")
            mcp.stdin.flush()
            return out.next()

        send({"jsonrpc": "2.0", "id": 0, "method": "initialize",
              "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                         "clientInfo": {"name": "mcp-bench", "version": "1"}}})
        mcp.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
        for i in range(a.rules):
            r = send({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {
                "name": "create_rule", "arguments": {
                    "spec": {"name": f"bench {i}", "direction": "out", "action": "block",
                             "remote_ports": str(1000 + i), "protocol": "tcp"},
                    "reason": "benchmark setup"}}})
            if r["result"]["isError"]:
                raise RuntimeError(r["result"]["content"][0]["text"])

        # Baseline: the same requests straight to the service.
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(sock_path)
        sf = s.makefile("rwb", buffering=0)
        reader = Lines(s.makefile("rb"))
        sf.write(b'{"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol_version":1,'
                 b'"client_kind":"mcp","client_name":"bench"}}\n')
        reader.next()
        svc_cpu0 = cpu_seconds(service.pid)
        t0 = time.perf_counter()
        for i in range(a.calls):
            sf.write(b'{"jsonrpc":"2.0","id":%d,"method":"rules.list","params":{}}\n' % (i + 2))
            if "result" not in reader.next():
                raise RuntimeError("rules.list failed")
        direct = time.perf_counter() - t0
        direct_svc_cpu = cpu_seconds(service.pid) - svc_cpu0
        s.close()

        svc_cpu0 = cpu_seconds(service.pid)
        mcp_cpu0 = cpu_seconds(mcp.pid)
        t0 = time.perf_counter()
        for i in range(a.calls):
            r = send({"jsonrpc": "2.0", "id": i + 10, "method": "tools/call",
                      "params": {"name": "list_rules", "arguments": {}}})
            if r["result"]["isError"]:
                raise RuntimeError(r["result"]["content"][0]["text"])
        through = time.perf_counter() - t0
        svc_cpu = cpu_seconds(service.pid) - svc_cpu0
        mcp_cpu = cpu_seconds(mcp.pid) - mcp_cpu0

        share = max(0.0, through - direct) / through
        print(f"list_rules with {a.rules} rules, {a.calls} calls over one session")
        print(f"  direct to the service : {a.calls / direct:9.0f} calls/s  "
              f"({direct * 1e6 / a.calls:.0f} us/call, service CPU {direct_svc_cpu:.3f} s)")
        print(f"  through kesp-mcp      : {a.calls / through:9.0f} calls/s  "
              f"({through * 1e6 / a.calls:.0f} us/call)")
        print(f"  kesp-mcp's share of the wall time: {share * 100:.1f}%")
        print(f"  CPU: kesp-mcp {mcp_cpu:.3f} s, service {svc_cpu:.3f} s "
              f"(kesp-mcp {mcp_cpu / max(mcp_cpu + svc_cpu, 1e-9) * 100:.1f}% of both)")
        return 0
    finally:
        if mcp:
            mcp.stdin.close()
            mcp.wait(timeout=10)
        service.terminate()
        try:
            service.wait(timeout=10)
        except subprocess.TimeoutExpired:
            service.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
