#!/usr/bin/env python3
"""The desktop's state headless against kesp-service on the memory backend, through
ui-state-probe: a profile write from the window and what the service and the tray make of it; the
window's status across a stop and a restart of the service; 2,500 rules read page by page; the
popup list following a blocked program and the notifications switch.

Usage: ui_state_e2e.py BIN_DIR
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BIN = sys.argv[1] if len(sys.argv) > 1 else "build/linux/bin"
KESP = os.path.join(BIN, "kesp")
SERVICE = os.path.join(BIN, "kesp-service")
PROBE = os.path.join(BIN, "ui-state-probe")
PIPE = "kt"
REASON = "via kesp-ui"

failures = []


def fail(what):
    print("FAIL: " + what)
    failures.append(what)


def check(ok, what):
    if not ok:
        fail(what)
    return ok


class Env:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kesp-ui-state-e2e-")
        self.pipes = os.path.join(self.root, "pipes")
        self.data = os.path.join(self.root, "data")
        self.appdata = os.path.join(self.root, "appdata")
        for d in (self.pipes, self.data, self.appdata):
            os.makedirs(d)
        self.vars = dict(os.environ, KESP_PIPE_DIR=self.pipes, KESP_LOG="warn", NO_COLOR="1",
                         APPDATA=self.appdata)
        self.proc = None
        self.log = None

    def start(self):
        self.log = open(os.path.join(self.root, "service.log"), "ab")
        self.proc = subprocess.Popen(
            [SERVICE, "run", "--console", "--backend", "memory", "--data-dir", self.data,
             "--pipe", PIPE, "--no-downloads"],
            env=self.vars, stdout=subprocess.DEVNULL, stderr=self.log)
        path = os.path.join(self.pipes, PIPE)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise SystemExit("kesp-service ended at start:\n" + self.service_log())
            if os.path.exists(path):
                try:
                    s = socket.socket(socket.AF_UNIX)
                    s.connect(path)
                    s.close()
                    return
                except OSError:
                    pass
            time.sleep(0.02)
        raise SystemExit("kesp-service did not open its pipe:\n" + self.service_log())

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        if self.log:
            self.log.close()
            self.log = None

    def service_log(self):
        try:
            with open(os.path.join(self.root, "service.log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)


ENV = None


def kesp(*args):
    r = subprocess.run([KESP, "--pipe", PIPE, "--json"] + list(args), env=ENV.vars,
                       capture_output=True, timeout=30)
    if r.returncode != 0:
        raise AssertionError("kesp %s: exit %d: %s %s" % (" ".join(args), r.returncode,
                                                          r.stdout.decode(), r.stderr.decode()))
    text = r.stdout.decode()
    try:
        return json.loads(text)
    except ValueError:
        return text.strip()


def kesp_text(*args):
    r = subprocess.run([KESP, "--pipe", PIPE] + list(args), env=ENV.vars, capture_output=True,
                       timeout=30)
    if r.returncode != 0:
        raise AssertionError("kesp %s: %s" % (" ".join(args), r.stderr.decode()))
    return r.stdout.decode()


def rpc_many(calls):
    """Raw exchanges after one hello on one connection; the results."""
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(30)
    s.connect(os.path.join(ENV.pipes, PIPE))
    f = s.makefile("rwb")
    f.write((json.dumps({"jsonrpc": "2.0", "id": 0, "method": "hello",
                         "params": {"protocol_version": 1, "client_kind": "test",
                                    "client_name": "e2e"}}) + "\n").encode())
    f.flush()
    f.readline()
    results = []
    for i, (method, params) in enumerate(calls, start=1):
        f.write((json.dumps({"jsonrpc": "2.0", "id": i, "method": method, "params": params})
                 + "\n").encode())
        f.flush()
        reply = json.loads(f.readline())
        if "result" not in reply:
            raise AssertionError("%r" % reply)
        results.append(reply["result"])
    s.close()
    return results


class Probe:
    """ui-state-probe running, its lines collected with the time each arrived."""

    def __init__(self, args, pipe=PIPE):
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([PROBE, "--pipe", pipe] + args, env=ENV.vars,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            try:
                line = json.loads(raw.decode())
            except ValueError:
                line = {"unreadable": raw.decode()}
            with self.cond:
                self.lines.append((time.monotonic(), line))
                self.cond.notify_all()

    def send(self, op):
        self.proc.stdin.write((op + "\n").encode())
        self.proc.stdin.flush()

    def wait_for(self, what, test, limit, start=0):
        """The index and arrival time of the first line from `start` on that passes `test`."""
        deadline = time.monotonic() + limit
        with self.cond:
            i = start
            while True:
                while i < len(self.lines):
                    t, line = self.lines[i]
                    if test(line):
                        return i, t
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no %s within %.1f s; lines: %s" % (
                        what, limit, [l for _, l in self.lines[start:]][-12:]))
                self.cond.wait(left)

    def finish(self, timeout=30):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        rc = self.proc.wait(timeout)
        self.reader.join(5)
        err = self.proc.stderr.read().decode()
        return rc, [l for _, l in self.lines], err


def app_line(test):
    return lambda line: "app" in line and test(line["app"])


class Proxy:
    """A socket beside the service's that passes every connection on and records the request
    lines."""

    def __init__(self, name):
        self.path = os.path.join(ENV.pipes, name)
        self.requests = []
        self.lock = threading.Lock()
        self.server = socket.socket(socket.AF_UNIX)
        self.server.bind(self.path)
        self.server.listen(8)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            upstream = socket.socket(socket.AF_UNIX)
            try:
                upstream.connect(os.path.join(ENV.pipes, PIPE))
            except OSError:
                client.close()
                continue
            threading.Thread(target=self._pass, args=(client, upstream, True), daemon=True).start()
            threading.Thread(target=self._pass, args=(upstream, client, False),
                             daemon=True).start()

    def _pass(self, src, dst, record):
        buffer = b""
        while True:
            try:
                chunk = src.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                for s in (src, dst):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                return
            if record:
                buffer += chunk
                while b"\n" in buffer:
                    line, buffer = buffer.split(b"\n", 1)
                    with self.lock:
                        self.requests.append(json.loads(line))
            try:
                dst.sendall(chunk)
            except OSError:
                return

    def close(self):
        self.server.close()


def profile_from_the_window():
    kesp("profile", "set", "medium")
    probe = Probe(["--page", "overview", "--do", "until:Loaded", "--do", "set_profile:high",
                   "--do", "wait:1500"])
    rc, lines, err = probe.finish()
    check(rc == 0, "set_profile:high: exit %d, %s" % (rc, err))
    check(kesp("status")["profile"] == "high", "set_profile:high: the service's profile")
    last = kesp("audit", "--limit", "1")["items"][0]
    check((last["action"], last["client"]["kind"], last["client"]["name"], last.get("reason"))
          == ("profile.set", "gui", "kesp-ui", REASON), "set_profile:high: the audit entry %r" % last)
    final = lines[-1] if lines else {}
    check(final.get("message") == "Profile High: all traffic blocked, even programs with an "
          "allow rule." and final.get("error") is False, "set_profile:high: message %r" % final)
    tips = [l["tray"]["tooltip"] for l in lines if "tray" in l]
    check(len(tips) >= 2 and tips[0] == "kesp \u2013 Medium" and tips[-1] == "kesp \u2013 High",
          "set_profile:high: tooltips %r" % tips)


def stop_and_restart():
    probe = Probe(["--page", "rules", "--stdin", "--do", "until:Loaded"])
    try:
        probe.wait_for("Loaded", lambda l: l.get("until") == "Loaded", 10)
        mark = len(probe.lines)
        stopped = time.monotonic()
        ENV.stop()
        # Usually the Controller's 1 s poll notices first: the cached connection breaks there,
        # and the window's next status finds no service. A call that was already on the cached
        # connection when the service went sees it closed instead.
        probe.send("refresh_notifications")
        i, t = probe.wait_for("Failed", app_line(lambda a: a["status"] == "Failed"), 8, mark)
        sentence = probe.lines[i][1]["app"].get("sentence", "")
        print("stopped: Failed after %.2f s: %s" % (t - stopped, sentence))
        check(t - stopped <= 4.0, "stopped: Failed after %.2f s" % (t - stopped))
        check((sentence.startswith("Service not reachable: kesp service is not reachable on "
                                   "pipe 'kt': ") and len(sentence) > 63)
              or sentence == "Service not reachable: kesp service closed the connection",
              "stopped: sentence %r" % sentence)
        ENV.start()
        started = time.monotonic()
        i, t = probe.wait_for("Loaded again", app_line(lambda a: a["status"] == "Loaded"), 8, i)
        print("restarted: Loaded after %.2f s" % (t - started))
        check(t - started <= 4.0, "restarted: Loaded after %.2f s" % (t - started))
        # The whole page again: the rules are read anew.
        j, _ = probe.wait_for("a rules reload",
                              app_line(lambda a: a["status"] == "Loaded" and a["rules_loading"]),
                              5, i)
        probe.wait_for("the reload's end", app_line(lambda a: not a["rules_loading"]), 5, j)
    except AssertionError as e:
        fail("stop and restart: %s" % e)
    rc, lines, err = probe.finish()
    check(rc == 0, "stop and restart: exit %d, %s" % (rc, err))


def rules_in_pages():
    rpc_many([("dev.foreign_rule",
               {"add": {"name": "Agent %04d" % i, "description": "", "grouping": "",
                        "application": "C:\\Agents\\a%04d.exe" % i, "service": None,
                        "direction": "out", "action": "allow", "protocol": 256,
                        "local_ports": "", "remote_ports": "", "remote_addresses": "",
                        "enabled": True, "profiles": 2147483647}})
              for i in range(2500)])
    listed = kesp("rules", "list", "--owner", "all", "--limit", "5000")["items"]
    ids = [r["id"] for r in listed]
    check(len(ids) >= 2500, "2,500 rules: kesp lists %d" % len(ids))
    proxy = Proxy("ktp")
    probe = Probe(["--page", "rules", "--do", "until:Loaded",
                   "--do", "until_rules:%d:30000" % len(ids), "--do", "print_rules"],
                  pipe="ktp")
    rc, lines, err = probe.finish(60)
    proxy.close()
    check(rc == 0, "2,500 rules: exit %d, %s" % (rc, err))
    offsets = [r["params"] for r in proxy.requests if r.get("method") == "rules.list"]
    check(offsets == [{"owner": "all", "limit": 1000, "offset": o} for o in (0, 1000, 2000)],
          "2,500 rules: pages %r" % offsets)
    print("rules: %d listed, pages at %s" % (len(ids), [o["offset"] for o in offsets]))
    printed = [l["rules"] for l in lines if "rules" in l]
    check(printed and printed[0] == ids, "2,500 rules: ids in the service's order")


def popup_follows_notifications():
    kesp("profile", "set", "medium")
    kesp("notifications", "on")
    probe = Probe(["--page", "blocked", "--stdin", "--do", "until:Loaded"])
    try:
        probe.wait_for("Loaded", lambda l: l.get("until") == "Loaded", 10)
        mark = len(probe.lines)
        injected = time.monotonic()
        kesp_text("dev", "inject", "C:\\Apps\\fresh.exe", "203.0.113.9", "443")
        nid = None
        deadline = time.monotonic() + 5
        while nid is None and time.monotonic() < deadline:
            items = [n for n in kesp("notifications")["items"]
                     if n["program"] == "C:\\Apps\\fresh.exe"]
            nid = items[0]["id"] if items else None
            time.sleep(0.05)
        check(nid is not None, "popup: the service has no notification")
        _, t = probe.wait_for("a popup with %s" % nid,
                              lambda l: "popup" in l and nid in l["popup"], 5, mark)
        print("popup: shown after %.2f s" % (t - injected))
        check(t - injected <= 2.0, "popup: shown after %.2f s" % (t - injected))
        mark = len(probe.lines)
        kesp("notifications", "off")
        probe.wait_for("an empty popup", lambda l: l.get("popup") == [], 5, mark)
    except AssertionError as e:
        fail("popup: %s" % e)
    rc, _, err = probe.finish()
    check(rc == 0, "popup: exit %d, %s" % (rc, err))
    kesp("notifications", "on")


def main():
    global ENV
    for f in (KESP, SERVICE, PROBE):
        if not os.path.exists(f):
            raise SystemExit("missing " + f)
    ENV = Env()
    try:
        ENV.start()
        for scenario in (profile_from_the_window, stop_and_restart, rules_in_pages,
                         popup_follows_notifications):
            try:
                scenario()
            except AssertionError as e:
                fail("%s: %s" % (scenario.__name__, e))
    finally:
        log = ENV.service_log()
        ENV.cleanup()
    if failures:
        print("service log:\n" + log[-3000:])
        print("%d failure(s)" % len(failures))
        return 1
    print("ui_state_e2e: all scenarios passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
