#!/usr/bin/env python3
"""kesp-ui start-up and idle cost, offscreen with the software scene graph.

Starts kesp-service (memory backend) with a private data folder and pipe, then
  1. starts kesp-ui N times and measures from the start of the process to the first line of its
     frame log (the first painted frame of the main window); aim: at most 300 ms;
  2. starts kesp-ui once more, lets it settle, and measures the CPU time it uses while idle over
     the given span (its own polls of the service included); aim: under 1 % of one core.

Usage: bench/ui_app_bench.py [--bin build/linux/bin] [--starts 10] [--idle-seconds 60]
                             [--page overview] [--blocked 0]
--page is the page kesp-ui idles on; --blocked N first blocks N programs (`kesp dev inject`), so
that the blocked page and the overview idle with rows whose ages move on.
Needs kesp-service, kesp and kesp-ui in the bin folder.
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


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/linux/bin")
    ap.add_argument("--starts", type=int, default=10)
    ap.add_argument("--idle-seconds", type=float, default=60)
    ap.add_argument("--page", default="overview")
    ap.add_argument("--blocked", type=int, default=0)
    args = ap.parse_args()
    service_bin = os.path.join(args.bin, "kesp-service")
    ui_bin = os.path.join(args.bin, "kesp-ui")
    kesp_bin = os.path.join(args.bin, "kesp")
    for f in (service_bin, ui_bin, kesp_bin):
        if not os.path.exists(f):
            sys.exit("missing " + f)

    root = tempfile.mkdtemp(prefix="kesp-ui-bench-")
    for d in ("pipes", "data", "appdata", "runtime"):
        os.makedirs(os.path.join(root, d), mode=0o700)
    env = dict(os.environ, KESP_PIPE_DIR=os.path.join(root, "pipes"), KESP_LOG="warn",
               APPDATA=os.path.join(root, "appdata"), QT_QPA_PLATFORM="offscreen",
               QT_QUICK_BACKEND="software", XDG_RUNTIME_DIR=os.path.join(root, "runtime"))
    service = subprocess.Popen(
        [service_bin, "run", "--console", "--backend", "memory", "--data-dir",
         os.path.join(root, "data"), "--pipe", PIPE, "--no-downloads"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while subprocess.run([kesp_bin, "--pipe", PIPE, "status"], env=env,
                             capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                sys.exit("kesp-service did not answer")
            time.sleep(0.05)

        for i in range(args.blocked):
            subprocess.run([kesp_bin, "--pipe", PIPE, "dev", "inject", "C:\\Apps\\p%d.exe" % i,
                            "203.0.113.%d" % (i % 250 + 1), "443", "--ago", "%ds" % (i * 37 + 1)],
                           env=env, check=True,
                           capture_output=True)

        firsts = []
        for i in range(args.starts):
            frames = os.path.join(root, "frames-%d.log" % i)
            start = time.monotonic()
            ui = subprocess.Popen([ui_bin, "--pipe", PIPE], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL,
                                  env=dict(env, KESP_UI_FRAME_LOG=frames))
            while not (os.path.exists(frames) and os.path.getsize(frames) > 0):
                if time.monotonic() - start > 10:
                    sys.exit("no frame within 10 s")
                time.sleep(0.001)
            firsts.append((time.monotonic() - start) * 1000)
            ui.kill()
            ui.wait()
        firsts.sort()
        print("start to first frame over %d starts: median %.1f ms, best %.1f ms, worst %.1f ms"
              " (aim: at most 300 ms)" % (len(firsts), statistics.median(firsts), firsts[0],
                                         firsts[-1]))

        ui = subprocess.Popen([ui_bin, "--pipe", PIPE, "--page", args.page],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        time.sleep(3)  # the first loads and polls
        before = cpu_seconds(ui.pid)
        time.sleep(args.idle_seconds)
        used = cpu_seconds(ui.pid) - before
        ui.kill()
        ui.wait()
        print("idle CPU on page %s over %.0f s: %.3f s, %.2f %% of one core (aim: under 1 %%)"
              % (args.page, args.idle_seconds, used, 100 * used / args.idle_seconds))
    finally:
        service.send_signal(signal.SIGINT)
        try:
            service.wait(10)
        except subprocess.TimeoutExpired:
            service.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
