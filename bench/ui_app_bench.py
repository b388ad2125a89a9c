#!/usr/bin/env python3
"""kesp-ui start-up and idle cost, offscreen with the software scene graph.

Starts kesp-service (memory backend) with a private data folder and pipe, then
  1. starts kesp-ui N times and measures from the start of the process to the first line of its
     frame log (the first painted frame of the main window); aim: at most 300 ms;
  2. starts kesp-ui once more on each page asked for, lets it settle, and measures the CPU time
     it uses while idle over the given span (its own polls of the service included); aim: under
     1 % of one core.

Usage: bench/ui_app_bench.py [--bin build/bench/bin]... [--cores 0,1] [--starts 10]
                             [--idle-seconds 60] [--page overview[,rules...]|all]
                             [--blocked 0] [--traffic 0]
--page names the pages kesp-ui idles on, one after the other ("all": every page); --blocked N
first blocks N programs (`kesp dev inject`), so that the blocked page and the overview idle with
rows whose ages move on; --traffic N feeds traffic of N programs (`kesp dev traffic`), so that
the network page idles with rows in both tables.
--bin given more than once compares builds (say, a landed one and a new one): each has its own
service and data, and the builds idle on each page at the same time, so that both see the same
load of the machine; --cores gives each build's processes one CPU of its own, in the order of
the --bin options.
Needs kesp-service, kesp and kesp-ui in each bin folder.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PIPE = "bench"
PAGES = ["overview", "wildcards", "rules", "blocked", "network", "lists", "alerts", "audit",
         "system", "settings"]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime


class Build:
    """One bin folder with its own service, data and, when given, its own CPU."""

    def __init__(self, bin_dir, cpu):
        self.bin = bin_dir
        self.cpu = cpu
        self.tools = {name: os.path.join(bin_dir, name) for name in ("kesp-service", "kesp-ui",
                                                                      "kesp")}
        for f in self.tools.values():
            if not os.path.exists(f):
                sys.exit("missing " + f)
        self.root = tempfile.mkdtemp(prefix="kesp-ui-bench-")
        for d in ("pipes", "data", "appdata", "runtime"):
            os.makedirs(os.path.join(self.root, d), mode=0o700)
        self.env = dict(os.environ, KESP_PIPE_DIR=os.path.join(self.root, "pipes"),
                        KESP_LOG="warn", APPDATA=os.path.join(self.root, "appdata"),
                        QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software",
                        XDG_RUNTIME_DIR=os.path.join(self.root, "runtime"))
        self.service = None

    def popen(self, args, **kw):
        pin = (lambda: os.sched_setaffinity(0, {self.cpu})) if self.cpu is not None else None
        return subprocess.Popen(args, env=kw.pop("env", self.env), preexec_fn=pin,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)

    def kesp(self, *args):
        subprocess.run([self.tools["kesp"], "--pipe", PIPE, *args], env=self.env, check=True,
                       capture_output=True)

    def start_service(self, blocked, traffic):
        self.service = self.popen(
            [self.tools["kesp-service"], "run", "--console", "--backend", "memory", "--data-dir",
             os.path.join(self.root, "data"), "--pipe", PIPE, "--no-downloads"])
        deadline = time.monotonic() + 10
        while subprocess.run([self.tools["kesp"], "--pipe", PIPE, "status"], env=self.env,
                             capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                sys.exit("kesp-service of %s did not answer" % self.bin)
            time.sleep(0.05)
        for i in range(blocked):
            self.kesp("dev", "inject", "C:\\Apps\\p%d.exe" % i, "203.0.113.%d" % (i % 250 + 1),
                      "443", "--ago", "%ds" % (i * 37 + 1))
        for i in range(traffic):
            self.kesp("dev", "traffic",
                      "C:\\Program Files\\Contoso Suite\\Background Agents\\helper-%d.exe" % i,
                      "198.51.100.%d" % (i % 250 + 1), "443", "--sent", str(1000 * (i + 1)),
                      "--received", str(150000 * (i + 1)), "--host",
                      "telemetry-%d.service.example.org" % i)

    def first_frames(self, starts):
        firsts = []
        for i in range(starts):
            frames = os.path.join(self.root, "frames-%d.log" % i)
            start = time.monotonic()
            ui = self.popen([self.tools["kesp-ui"], "--pipe", PIPE],
                            env=dict(self.env, KESP_UI_FRAME_LOG=frames))
            while not (os.path.exists(frames) and os.path.getsize(frames) > 0):
                if time.monotonic() - start > 10:
                    sys.exit("no frame within 10 s")
                time.sleep(0.001)
            firsts.append((time.monotonic() - start) * 1000)
            ui.kill()
            ui.wait()
        return sorted(firsts)

    def stop(self):
        if self.service is not None:
            self.service.send_signal(signal.SIGINT)
            try:
                self.service.wait(10)
            except subprocess.TimeoutExpired:
                self.service.kill()
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", action="append")
    ap.add_argument("--cores", default="")
    ap.add_argument("--starts", type=int, default=10)
    ap.add_argument("--idle-seconds", type=float, default=60)
    ap.add_argument("--page", default="overview")
    ap.add_argument("--blocked", type=int, default=0)
    ap.add_argument("--traffic", type=int, default=0)
    args = ap.parse_args()
    bins = args.bin or ["build/bench/bin"]
    cores = [int(c) for c in args.cores.split(",") if c]
    if cores and len(cores) != len(bins):
        sys.exit("--cores needs one CPU per --bin")
    pages = PAGES if args.page == "all" else args.page.split(",")
    for p in pages:
        if p not in PAGES:
            sys.exit("unknown page " + p)

    builds = [Build(b, cores[i] if cores else None) for i, b in enumerate(bins)]
    try:
        for b in builds:
            b.start_service(args.blocked, args.traffic)
        for b in builds:
            if args.starts <= 0:
                continue
            firsts = b.first_frames(args.starts)
            print("%s: start to first frame over %d starts: median %.1f ms, best %.1f ms,"
                  " worst %.1f ms (aim: at most 300 ms)"
                  % (b.bin, len(firsts), statistics.median(firsts), firsts[0], firsts[-1]),
                  flush=True)
        for page in pages:
            uis = [b.popen([b.tools["kesp-ui"], "--pipe", PIPE, "--page", page]) for b in builds]
            time.sleep(3)  # the first loads and polls
            before = [cpu_seconds(ui.pid) for ui in uis]
            time.sleep(args.idle_seconds)
            used = [cpu_seconds(ui.pid) - b for ui, b in zip(uis, before)]
            for ui in uis:
                ui.kill()
                ui.wait()
            for b, u in zip(builds, used):
                print("%s: idle CPU on page %s over %.0f s: %.3f s, %.2f %% of one core"
                      " (aim: under 1 %%)" % (b.bin, page, args.idle_seconds, u,
                                              100 * u / args.idle_seconds), flush=True)
    finally:
        for b in builds:
            b.stop()


if __name__ == "__main__":
    main()
