#!/usr/bin/env python3
"""kesp-service.exe on the windows backend under wine, driven by kesp.exe under wine.

    wine_e2e.py KESP_SERVICE_EXE KESP_EXE RUNNER     (RUNNER = scripts/wine-run)

The service runs in console mode with a private data directory and pipe name; SIGINT reaches a
wine console program as Ctrl+C, which is how it is stopped. Works with a persistent wineserver
(scripts/test starts one) and without: then it waits for the one wine started to end.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from winecheck import check, failures, windows_path

START_LIMIT = 30.0
STOP_LIMIT = 15.0
CALL_LIMIT = 30.0


def wineserver_running(prefix):
    """Whether a wineserver serves `prefix`: its working folder is named after the prefix's
    device and inode."""
    st = os.stat(prefix)
    folder = "server-%x-%x" % (st.st_dev, st.st_ino)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid) as f:
                if not f.read().startswith("wineserver"):
                    continue
            if os.path.basename(os.readlink("/proc/%s/cwd" % pid)) == folder:
                return True
        except OSError:
            pass
    return False


class Service:
    def __init__(self, runner, exe, work, pipe, env):
        self.log_path = os.path.join(work, "service.log")
        self.log = open(self.log_path, "wb")
        args = [runner, exe, "run", "--console", "--backend", "windows", "--data-dir",
                windows_path(os.path.join(work, "data")), "--pipe", pipe]
        # A session of its own, so that a kill on failure reaches every process it started.
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.log,
                                     start_new_session=True)

    def text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_for(self, needle, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if needle in self.text():
                return True
            if self.proc.poll() is not None:
                return needle in self.text()
            time.sleep(0.1)
        return False

    def stop(self):
        """Ctrl+C, as a console user would; the exit status, or None when it had to be killed."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(STOP_LIMIT)
            except subprocess.TimeoutExpired:
                self.kill()
                return None
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        self.log.close()


def run(cmd, env, work, limit=CALL_LIMIT):
    # Files, not pipes: the wine helper processes that a first wine program starts inherit its
    # output handles and, beside a persistent wineserver, keep a pipe open for good.
    with tempfile.TemporaryFile(dir=work) as out, tempfile.TemporaryFile(dir=work) as err:
        proc = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=limit)
        out.seek(0)
        err.seek(0)
        # The C runtime's text mode ends lines with "\r\n".
        return (proc.returncode, out.read().decode(errors="replace").replace("\r\n", "\n"),
                err.read().decode(errors="replace").replace("\r\n", "\n"))


def kesp_json(runner, kesp, pipe, env, work, *args):
    rc, out, err = run([runner, kesp, "--pipe", pipe, "--json", *args], env, work)
    try:
        return rc, json.loads(out), err
    except json.JSONDecodeError:
        return rc, None, out + err


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    service_exe, kesp_exe, runner = sys.argv[1:]
    # ctest keeps what was printed before a time-out only when it was written at once.
    sys.stdout.reconfigure(line_buffering=True)
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env["KESP_LOG"] = "info"
    if "WINEPREFIX" not in env:  # as scripts/wine-run derives it
        exe_dir = os.path.dirname(os.path.abspath(service_exe))
        base = os.path.dirname(exe_dir) if os.path.basename(exe_dir) == "bin" else exe_dir
        env["WINEPREFIX"] = os.path.join(base, "wineprefix")
    prefix = env["WINEPREFIX"]
    work = tempfile.mkdtemp(prefix="kesp-wine-e2e-")
    pipe = "kesp-wine-e2e-%d-%d" % (os.getpid(), time.monotonic_ns())
    own_server = not os.path.isdir(prefix) or not wineserver_running(prefix)
    print("     wineserver: " + ("started by this test" if own_server else "already running"))
    # The first run of the prefix creates it (up to a minute): not part of the time below.
    run([runner, service_exe, "--version"], env, work, limit=300)
    service = None
    try:
        started = time.monotonic()
        service = Service(runner, service_exe, work, pipe, env)
        ready = service.wait_for("listening pipe=\\\\.\\pipe\\" + pipe, START_LIMIT)
        check(ready, "the service listens on its pipe", service.text())
        if not ready:
            return 1

        rc, status, err = kesp_json(runner, kesp_exe, pipe, env, work, "status")
        check(rc == 0 and isinstance(status, dict), "kesp.exe status answers",
              f"{rc} {status} {err}")

        rc, traffic, err = kesp_json(runner, kesp_exe, pipe, env, work, "traffic")
        check(rc == 0 and isinstance(traffic, dict) and "monitor" in traffic,
              "kesp.exe --json traffic answers", f"{rc} {traffic} {err}")
        monitor = traffic.get("monitor") if isinstance(traffic, dict) else None
        print("     traffic monitor: " + json.dumps(monitor))

        rc, blocked, err = kesp_json(runner, kesp_exe, pipe, env, work, "blocked")
        check(rc == 0 and isinstance(blocked, dict) and "available" in blocked,
              "kesp.exe --json blocked answers", f"{rc} {blocked} {err}")
        print("     blocked available: " + json.dumps(
            blocked.get("available") if isinstance(blocked, dict) else None))

        code = service.stop()
        log = service.text()
        check(code == 0, "Ctrl+C stops the service with status 0", f"status {code}")
        check("shutting down" in log, "the service logs its shutdown", log[-2000:])
        alerts = [line for line in log.splitlines() if "blocked-connection events" in line]
        print("     block-events alert: " + (alerts[0] if alerts else "(none)"))

        rc, probe_out, probe_err = run(
            [runner, service_exe, "traffic-probe", "--seconds", "0"], env, work)
        print(f"     traffic-probe --seconds 0: status {rc}")
        for line in (probe_out + probe_err).splitlines():
            print("       | " + line)

        # ---- the system's sources ------------------------------------------------------------
        check(isinstance(monitor, dict) and monitor.get("enabled") is True
              and monitor.get("available") is False
              and monitor.get("reason") == "cannot read the network trace (OpenTraceW failed)",
              "the monitor is on, but wine's trace cannot be read", json.dumps(monitor))
        check(isinstance(blocked, dict) and blocked.get("available") is False,
              "blocked connections are unavailable", json.dumps(blocked))
        check("alert: blocked-connection events are unavailable (cannot subscribe to the "
              "Security log: Call failed.); new programs are only detected through the "
              "file watcher" in log, "the log names the failed Security-log subscription",
              "\n".join(alerts))
        lines = probe_out.splitlines()
        # Wine's trace cannot be read: the probe says so on standard error and still prints
        # its (empty) table.
        check(rc == 0 and probe_err.replace("\r", "") ==
              "warning: network monitor: OpenTraceW failed\n",
              "traffic-probe ends with status 0 and names the unreadable trace",
              f"{rc} {probe_err!r}")
        check(len(lines) == 3 and lines[0] ==
              "listening for 0 s (session 'kesp-traffic-probe')\u2026",
              "traffic-probe names its own session", probe_out)
        header = "{:>10} {:>10} {:>4} {:>4} {:<5} {:<24} {:<40} {}".format(
            "SENT", "RECEIVED", "OPEN", "ACC", "PROTO", "LOCAL", "REMOTE (NAME)", "PROGRAM")
        check(len(lines) == 3 and lines[1] == header, "traffic-probe prints the header",
              probe_out)
        check(len(lines) == 3 and lines[2] == "0 endpoint pairs, 0 resolved addresses",
              "traffic-probe sees nothing under wine", probe_out)

        # ---- kesp reset of the test group: no service call and no state step, so the
        # audit-policy setter (which aborts the process under wine) is never reached. Wine's
        # firewall opens but cannot enumerate rules: the listing's error ends the reset before
        # anything is removed, printed or written.
        rc, reset_out, reset_err = run(
            [runner, kesp_exe, "--pipe", pipe, "reset", "--test", "--yes", "--data-dir",
             windows_path(os.path.join(work, "data"))], env, work)
        check(rc == 1 and reset_out == "" and reset_err ==
              "error: INetFwRules::_NewEnum: Not implemented. (E_BACKEND)\n"
              "details: {\"hresult\":\"0x80004001\"}\n",
              "kesp.exe reset --test ends with the listing's error", f"{rc} {reset_out!r} "
              f"{reset_err!r}")
        audit_dir = os.path.join(work, "data", "audit")
        resets = [line for name in (os.listdir(audit_dir) if os.path.isdir(audit_dir) else [])
                  for line in open(os.path.join(audit_dir, name), encoding="utf-8")
                  if '"action":"reset"' in line]
        check(not resets, "a reset that listed nothing writes no audit entry", "; ".join(resets))

        elapsed = time.monotonic() - started
        print(f"     {elapsed:.1f} s from start to probe")
    finally:
        if service is not None:
            service.kill()
        if own_server:
            # The wineserver this test started leaves on its own once its last client is gone.
            try:
                subprocess.run(["wineserver", "-w"], env=env, timeout=60, check=False)
            except subprocess.TimeoutExpired:
                check(False, "the wineserver this test started ends")
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print("%d check(s) failed: %s" % (len(failures), "; ".join(failures)))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
