#!/usr/bin/env python3
"""kesp-ui start-up and idle cost, offscreen with the software scene graph.

Starts kesp-service (memory backend) with a private data folder and pipe, then
  1. starts kesp-ui N times and measures from the start of the process to the first line of its
     frame log (the first painted frame of the main window); aim: at most 300 ms;
  2. starts kesp-ui once more on each page asked for, lets it settle, and measures the CPU time
     it uses while idle over the given span (its own polls of the service included); aim: under
     0.5 % of one core, and under 1.5 % with --trickle.

Usage: bench/ui_app_bench.py [--bin build/bench/bin]... [--cores 0,1] [--starts 10]
                             [--idle-seconds 60] [--page overview[,rules...]|all]
                             [--blocked 0] [--traffic 0] [--rules 0] [--trickle]
                             [--platform offscreen]
--page names the pages kesp-ui idles on, one after the other ("all": every page); --blocked N
first blocks N programs (`kesp dev inject`), so that the blocked page and the overview idle with
rows whose ages move on; --traffic N feeds traffic of N programs (`kesp dev traffic`), so that
the network page idles with rows in both tables; --rules N adds N rules of other programs
(`kesp dev foreign-rule`), which the blocked page reads with every status. --trickle keeps feeding while kesp-ui idles: one
traffic sample every 5 s and one blocked connection every 10 s, a program of its own each (the
feeding processes are not counted). --platform xcb draws on the X display of DISPLAY (say, under
xvfb-run) with the scene graph it gets there, instead of offscreen with the software one.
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
import threading
import time

PIPE = "bench"
PAGES = ["overview", "wildcards", "rules", "blocked", "network", "lists", "alerts", "audit",
         "system", "settings"]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime


def frame_count(log):
    """The frames kesp-ui painted so far, one line each in its frame log."""
    try:
        with open(log, "rb") as f:
            return f.read().count(b"\n")
    except FileNotFoundError:
        return 0


class Build:
    """One bin folder with its own service, data and, when given, its own CPU."""

    def __init__(self, bin_dir, cpu, platform):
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
                        QT_QPA_PLATFORM=platform, QT_QUICK_BACKEND="software",
                        XDG_RUNTIME_DIR=os.path.join(self.root, "runtime"))
        if platform != "offscreen":
            self.env.pop("QT_QUICK_BACKEND")  # the scene graph a user's display gets
        self.service = None

    def popen(self, args, **kw):
        pin = (lambda: os.sched_setaffinity(0, {self.cpu})) if self.cpu is not None else None
        return subprocess.Popen(args, env=kw.pop("env", self.env), preexec_fn=pin,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)

    def kesp(self, *args):
        subprocess.run([self.tools["kesp"], "--pipe", PIPE, *args], env=self.env, check=True,
                       capture_output=True)

    def start_service(self, blocked, traffic, rules):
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
        for i in range(rules):
            self.kesp("dev", "foreign-rule", "Vendor rule %d" % i, "--program",
                      "C:\\Program Files\\Vendor %d\\tool-%d.exe" % (i % 40, i), "--outbound",
                      *(["--block"] if i % 3 == 0 else []))

    def trickle(self, stop):
        """Until `stop` is set: a traffic sample every 5 s, a blocked connection every 10 s."""
        tick = 0
        while not stop.wait(5):
            tick += 1
            self.kesp("dev", "traffic", "C:\\Tools\\trickle-%d.exe" % tick, "192.0.2.%d" %
                      (tick % 250 + 1), "443", "--sent", "2000", "--received", "90000")
            if tick % 2 == 0:
                self.kesp("dev", "inject", "C:\\Tools\\blocked-%d.exe" % tick,
                          "198.51.100.%d" % (tick % 250 + 1), "443")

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
    ap.add_argument("--rules", type=int, default=0)
    ap.add_argument("--trickle", action="store_true")
    ap.add_argument("--platform", default="offscreen")
    args = ap.parse_args()
    bins = args.bin or ["build/bench/bin"]
    cores = [int(c) for c in args.cores.split(",") if c]
    if cores and len(cores) != len(bins):
        sys.exit("--cores needs one CPU per --bin")
    pages = PAGES if args.page == "all" else args.page.split(",")
    for p in pages:
        if p not in PAGES:
            sys.exit("unknown page " + p)

    builds = [Build(b, cores[i] if cores else None, args.platform) for i, b in enumerate(bins)]
    try:
        for b in builds:
            b.start_service(args.blocked, args.traffic, args.rules)
        for b in builds:
            if args.starts <= 0:
                continue
            firsts = b.first_frames(args.starts)
            print("%s: start to first frame over %d starts: median %.1f ms, best %.1f ms,"
                  " worst %.1f ms (aim: at most 300 ms)"
                  % (b.bin, len(firsts), statistics.median(firsts), firsts[0], firsts[-1]),
                  flush=True)
        for page in pages:
            logs = [os.path.join(b.root, "idle-%s.log" % page) for b in builds]
            uis = [b.popen([b.tools["kesp-ui"], "--pipe", PIPE, "--page", page],
                           env=dict(b.env, KESP_UI_FRAME_LOG=log)) for b, log in zip(builds, logs)]
            time.sleep(3)  # the first loads and polls
            stop = threading.Event()
            feeders = [threading.Thread(target=b.trickle, args=(stop,)) for b in builds
                       if args.trickle]
            for f in feeders:
                f.start()
            before = [cpu_seconds(ui.pid) for ui in uis]
            frames_before = [frame_count(log) for log in logs]
            time.sleep(args.idle_seconds)
            used = [cpu_seconds(ui.pid) - b for ui, b in zip(uis, before)]
            frames = [frame_count(log) - f for log, f in zip(logs, frames_before)]
            stop.set()
            for f in feeders:
                f.join()
            for ui in uis:
                ui.kill()
                ui.wait()
            for b, u, n in zip(builds, used, frames):
                print("%s: %s CPU on page %s over %.0f s: %.3f s, %.2f %% of one core"
                      " (aim: under %s %%), %d frames" % (b.bin, "trickle" if args.trickle else "idle",
                                                        page, args.idle_seconds, u,
                                                        100 * u / args.idle_seconds,
                                                        "1.5" if args.trickle else "0.5", n),
                      flush=True)
    finally:
        for b in builds:
            b.stop()


if __name__ == "__main__":
    main()
