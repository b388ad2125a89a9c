#!/usr/bin/env python3
"""The desktop's service bridge against kesp-service on the memory backend, through
ui-bridge-probe: reaching the service before, after and across a restart, and every launcher on a
service seeded through kesp and its dev methods, each record read compared with what kesp --json
prints (or with the raw JSON-RPC reply where kesp has no such command).

Usage: ui_bridge_e2e.py BIN_DIR
"""

import datetime
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1] if len(sys.argv) > 1 else "build/linux/bin"
KESP = os.path.join(BIN, "kesp")
SERVICE = os.path.join(BIN, "kesp-service")
PROBE = os.path.join(BIN, "ui-bridge-probe")
PIPE = "kt"
REASON = "via kesp-ui"

failures = []


def fail(what):
    print("FAIL: " + what)
    failures.append(what)


class Env:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kesp-ui-bridge-e2e-")
        self.pipes = os.path.join(self.root, "pipes")
        self.data = os.path.join(self.root, "data")
        self.drives = os.path.join(self.root, "drives")
        os.makedirs(self.pipes)
        os.makedirs(self.data)
        self.vars = dict(os.environ, KESP_PIPE_DIR=self.pipes, KESP_DRIVES=self.drives,
                         KESP_LOG="warn", NO_COLOR="1")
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


def kesp(*args, ok=True):
    """kesp --json ARGS: the document it prints (its error document too)."""
    r = subprocess.run([KESP, "--pipe", PIPE, "--json"] + list(args), env=ENV.vars,
                       capture_output=True, timeout=30)
    text = r.stdout.decode()
    if ok and r.returncode != 0:
        raise AssertionError("kesp %s: exit %d: %s %s" % (" ".join(args), r.returncode, text,
                                                          r.stderr.decode()))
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


def probe(launcher, params=None, method=None):
    """ui-bridge-probe LAUNCHER: (exit code, the one line it printed, parsed)."""
    args = [PROBE, "--pipe", PIPE]
    if method is not None:
        args += ["--method", method]
    args.append(launcher)
    if params is not None:
        args.append(json.dumps(params))
    r = subprocess.run(args, env=ENV.vars, capture_output=True, timeout=60)
    lines = r.stdout.decode().splitlines()
    if len(lines) != 1:
        raise AssertionError("%s printed %r (stderr %r)" % (launcher, lines, r.stderr.decode()))
    return r.returncode, json.loads(lines[0])


def rpc(method, params):
    """One raw exchange after hello, as the desktop would send it: the reply's result."""
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(10)
    s.connect(os.path.join(ENV.pipes, PIPE))
    f = s.makefile("rwb")

    def call(i, m, p):
        f.write((json.dumps({"jsonrpc": "2.0", "id": i, "method": m, "params": p}) + "\n")
                .encode())
        f.flush()
        return json.loads(f.readline())

    call(1, "hello", {"protocol_version": 1, "client_kind": "gui", "client_name": "e2e"})
    reply = call(2, method, params)
    s.close()
    if "result" not in reply:
        raise AssertionError("%s: %r" % (method, reply))
    return reply["result"]


def probe_ok(launcher, params=None, method=None):
    rc, out = probe(launcher, params, method)
    if rc != 0 or "error" in out and set(out) == {"error"}:
        raise AssertionError("%s %s: exit %d: %s" % (launcher, json.dumps(params), rc, out))
    return out


def wire_items(doc):
    # kesp --json adds the count of what the service holds; the wire answer has the items alone.
    return {k: v for k, v in doc.items() if k not in ("total", "total_at_least")}


def same(what, got, want):
    if got != want:
        fail("%s:\n  bridge: %s\n  kesp:   %s" % (what, json.dumps(got, sort_keys=True),
                                                 json.dumps(want, sort_keys=True)))
        return False
    return True


def parse_time(text):
    # Nanoseconds do not fit datetime: cut to microseconds, enough for an order.
    main, _, frac = text.rstrip("Z").partition(".")
    t = datetime.datetime.fromisoformat(main)
    return t + datetime.timedelta(microseconds=int((frac + "000000")[:6]))


def stable_read(what, launcher, params, reference, moving=()):
    """A read whose record may change while it is read (a reconcile, the clock): it must equal
    a reference taken just before or just after it. Keys in `moving` hold the time of the read
    itself: the bridge's value must lie between the two references', the rest equal."""
    for _ in range(10):
        before = reference()
        got = probe_ok(launcher, params)
        after = reference()
        if not moving:
            if got in (before, after):
                return got
            continue
        ok = all(parse_time(before[k]) <= parse_time(got[k]) <= parse_time(after[k])
                 for k in moving)
        strip = lambda r: {k: v for k, v in r.items() if k not in moving}
        if ok and strip(got) in (strip(before), strip(after)):
            return got
    same(what, got, before)
    return got


def wait_for(what, check, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        v = check()
        if v:
            return v
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def program_file(windows_path):
    """A file at the drive path X:\\a\\b under KESP_DRIVES."""
    drive, rest = windows_path.split(":\\", 1)
    path = os.path.join(ENV.drives, drive.upper(), *rest.split("\\"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"MZ" + os.urandom(64))


# ---- reaching the service -------------------------------------------------------------------


class Session:
    """One probe process and so one Bridge for several calls."""

    def __init__(self):
        self.proc = subprocess.Popen([PROBE, "--pipe", PIPE, "--limit-ms", "5000", "--stdin"],
                                     env=ENV.vars, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def ask(self, launcher, **extra):
        line = dict(extra, launcher=launcher)
        self.proc.stdin.write((json.dumps(line) + "\n").encode())
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        if self.proc.wait(10) != 0:
            fail("probe session ended with %d" % self.proc.returncode)


def reachability():
    version = kesp_text("--version").split()[-1]
    s = Session()
    try:
        same("server_version before any connect", s.ask("server_version"),
             {"server_version": None})
        same("call before the service starts", s.ask("call_status"),
             {"error": {"code": "E_UNAVAILABLE",
                        "message": "kesp service is not reachable on pipe 'kt': No such file or "
                                   "directory (os error 2)",
                        "unavailable": True}})
        ENV.start()
        first = s.ask("call_status")
        if "error" in first:
            fail("first call after the start: %s" % first)
        same("server_version after the first connect", s.ask("server_version"),
             {"server_version": version})
        ENV.stop()
        ENV.start()
        broken = s.ask("call_status")
        message = broken.get("error", {}).get("message", "")
        if not (broken.get("error", {}).get("code") == "E_UNAVAILABLE" and
                broken["error"].get("unavailable") is True and
                (message == "kesp service closed the connection" or
                 message.startswith("connection to kesp service failed: "))):
            fail("first call after a restart: %s" % broken)
        again = s.ask("call_status")
        if "error" in again:
            fail("second call after a restart: %s" % again)
        same("server_version after the reconnect", s.ask("server_version"),
             {"server_version": version})
    finally:
        s.close()
    rc, out = probe("call_status")
    if rc != 0 or "enabled" not in out:
        fail("call_status exit %d: %s" % (rc, out))


# ---- every launcher -------------------------------------------------------------------------


def seed():
    kesp("profile", "set", "medium")
    kesp("rules", "add", "--name", "web", "--program", "C:\\Tools\\web.exe", "--direction", "out",
         "--action", "block", "--protocol", "tcp", "--remote-ports", "443")
    kesp("rules", "add", "--name", "dns", "--direction", "out", "--action", "allow",
         "--protocol", "udp", "--remote-ports", "53")
    for p in ("D:\\Work\\kesp-ui\\one\\bin\\app.exe", "D:\\Work\\kesp-ui\\two\\bin\\tool.exe"):
        program_file(p)
    kesp("wildcards", "add", "--name", "build", "D:\\Work\\kesp-ui\\**\\bin\\*.exe",
         "--direction", "out", "--action", "allow")
    wait_for("the derived rules",
             lambda: kesp("status")["counts"]["derived"] == 2)
    kesp("lists", "add", "--name", "mine", "https://127.0.0.1:9/l.txt", "--disabled")
    kesp("hashes", "allow", "ab" * 32)
    for program in ("C:\\Apps\\first.exe", "C:\\Apps\\second.exe"):
        kesp_text("dev", "inject", program, "203.0.113.5", "443")
    wait_for("two notifications", lambda: len(kesp("notifications")["items"]) == 2)
    kesp_text("dev", "traffic", "C:\\Apps\\web.exe", "203.0.113.7", "443", "--received", "2000",
              "--sent", "1500", "--host", "example.org")
    kesp("guard", "on")
    for name in ("Other Agent", "Third Agent"):
        kesp_text("dev", "foreign-rule", name, "--program", "C:\\Other\\agent.exe")
    # The guard pass at the end of a guard.set finds them.
    kesp("guard", "trust", "Nobody Vendor")
    wait_for("two pending reviews", lambda: len(kesp("guard")["pending"]) == 2)


def reads():
    stable_read("call_status", "call_status", None, lambda: kesp("status"))
    got = stable_read("call_wildcards_list", "call_wildcards_list", None,
                      lambda: kesp("wildcards", "list"))
    if [w["name"] for w in got["items"]] != ["build"] or got["items"][0]["derived_count"] != 2:
        fail("call_wildcards_list read no seeded wildcard: %s" % got)
    got = stable_read("call_hashes_list", "call_hashes_list", None, lambda: kesp("hashes"))
    if len(got["exceptions"]) != 1:
        fail("call_hashes_list: %s" % got)
    got = stable_read("call_notifications_list", "call_notifications_list", None,
                      lambda: kesp("notifications"))
    if len(got["items"]) != 2:
        fail("call_notifications_list: %s" % got)
    got = stable_read("call_lists_list", "call_lists_list", None, lambda: kesp("lists"))
    if "mine" not in [entry["name"] for entry in got["items"]]:
        fail("call_lists_list: no own list: %s" % got)
    got = stable_read("call_rules_list", "call_rules_list", {}, lambda: kesp("rules", "list"))
    if got["total"] < 6:
        fail("call_rules_list: %s" % got)
    stable_read("call_rules_list of kesp's, 2 at most", "call_rules_list",
                {"owner": "kesp", "limit": 2},
                lambda: kesp("rules", "list", "--owner", "kesp", "--limit", "2"))
    got = stable_read("call_alerts_list", "call_alerts_list", {"state": "all"},
                      lambda: kesp("alerts", "--all"))
    if not got["items"]:
        fail("call_alerts_list: no alert of the reviews: %s" % got)
    got = stable_read("call_blocked_list", "call_blocked_list", {},
                      lambda: wire_items(kesp("blocked")))
    if len(got["items"]) != 2:
        fail("call_blocked_list: %s" % got)
    stable_read("call_blocked_stats", "call_blocked_stats", {},
                lambda: kesp("blocked", "--stats"), moving=("until",))
    got = stable_read("call_traffic_stats", "call_traffic_stats", {"hours": 24, "top": 20},
                      lambda: kesp("traffic"), moving=("since",))
    if got["sent"] != 1500:
        fail("call_traffic_stats: %s" % got)
    stable_read("call_traffic_live", "call_traffic_live", {},
                lambda: rpc("traffic.live", {}))
    got = stable_read("call_connections_list", "call_connections_list",
                      {"internet_only": False, "limit": 50}, lambda: kesp("connections"))
    if got["total"] != 1:
        fail("call_connections_list: %s" % got)
    pattern = "D:\\Work\\kesp-ui\\**\\bin\\*.exe"
    got = stable_read("call_wildcards_preview", "call_wildcards_preview", {"pattern": pattern},
                      lambda: kesp("wildcards", "preview", pattern))
    if got["total"] != 2:
        fail("call_wildcards_preview: %s" % got)
    got = stable_read("call_audit_list", "call_audit_list", {},
                      lambda: wire_items(kesp("audit")))
    if not got["items"]:
        fail("call_audit_list: %s" % got)


def rule_spec(name):
    return {"name": name, "program": "C:\\Tools\\%s.exe" % name, "direction": "out",
            "action": "block"}


def writes():
    # Rules: the editors' saves read the returned rule, the row actions only the reply.
    made = probe_ok("call_rules_create", {"spec": rule_spec("saved"), "reason": REASON})
    same("call_rules_create", made, kesp("rules", "show", made["id"]))
    quick = probe_ok("call_rules_create_quick", {"spec": rule_spec("quick"), "reason": REASON})
    same("call_rules_create_quick", quick, kesp("rules", "show", quick["id"]))
    changed = probe_ok("call_rules_update", {"id": made["id"], "patch": {"description": "edited"},
                                             "reason": REASON})
    if changed.get("description") != "edited":
        fail("call_rules_update did not change the rule: %s" % changed)
    same("call_rules_update", changed, kesp("rules", "show", made["id"]))
    changed = probe_ok("call_rules_update_quick", {"id": quick["id"],
                                                   "patch": {"enabled": False},
                                                   "reason": REASON})
    same("call_rules_update_quick", changed, kesp("rules", "show", quick["id"]))
    twin = kesp("rules", "add", "--name", "twin", "--direction", "out", "--action", "allow")
    same("call_delete of a rule",
         probe_ok("call_delete", {"id": quick["id"], "reason": REASON}, method="rules.delete"),
         kesp("rules", "rm", twin["id"]))

    # Wildcards.
    spec = {"name": "tools", "pattern": "D:\\Work\\kesp-ui\\**\\bin\\tool.exe",
            "direction": "out", "action": "block"}
    wc = probe_ok("call_wildcards_create", {"spec": spec, "reason": REASON})
    same("call_wildcards_create", wc, kesp("wildcards", "show", wc["id"]))
    wc2 = probe_ok("call_wildcards_update", {"id": wc["id"], "patch": {"description": "edited"},
                                             "expected_revision": wc["revision"],
                                             "reason": REASON})
    same("call_wildcards_update", wc2, kesp("wildcards", "show", wc["id"]))
    quick_wc = probe_ok("call_wildcards_update_quick", {"id": wc["id"],
                                                        "patch": {"enabled": False},
                                                        "reason": REASON})
    same("call_wildcards_update_quick", quick_wc, kesp("wildcards", "show", wc["id"]))
    rc, stale = probe("call_wildcards_update", {"id": wc["id"], "patch": {"description": "x"},
                                                "expected_revision": wc["revision"]})
    if rc != 1 or stale["error"]["code"] != "E_CONFLICT" or stale["error"]["unavailable"]:
        fail("a stale wildcard revision: exit %d: %s" % (rc, stale))
    kesp("wildcards", "add", "--name", "twin", "D:\\Work\\kesp-ui\\**\\bin\\none.exe")
    same("call_delete of a wildcard",
         probe_ok("call_delete", {"id": wc["id"], "reason": REASON}, method="wildcards.delete"),
         kesp("wildcards", "rm", "twin"))

    # Notifications: the popup reads the rule made, the list's action only the reply.
    items = kesp("notifications")["items"]
    popup = probe_ok("call_decide_popup", {"id": items[0]["id"], "decision": "allow",
                                           "duration": "permanent", "reason": REASON})
    same("call_decide_popup", popup, {"rule": kesp("rules", "show", popup["rule"]["id"])})
    plain = probe_ok("call_decide", {"id": items[1]["id"], "decision": "block",
                                     "duration": "permanent", "reason": REASON})
    same("call_decide", plain, {"rule": kesp("rules", "show", plain["rule"]["id"])})
    same("call_set_notifications",
         probe_ok("call_set_notifications", {"enabled": False, "reason": REASON}),
         kesp("notifications", "off"))
    kesp("notifications", "on")

    # Alerts, the profile and the guard.
    open_alerts = len(kesp("alerts")["items"])
    if open_alerts == 0:
        fail("no open alert to acknowledge")
    same("call_alerts_ack", probe_ok("call_alerts_ack", {"all": True, "reason": REASON}),
         dict(kesp("alerts", "ack", "--all"), acknowledged=open_alerts))
    same("call_profile_set",
         probe_ok("call_profile_set", {"profile": "high", "reason": REASON}),
         kesp("profile", "set", "high"))
    pending = [p["id"] for p in kesp("guard")["pending"]]
    decided = probe_ok("call_guard_decide", {"ids": [pending[0]], "decision": "accept"})
    by_kesp = kesp("guard", "accept", pending[1])
    same("call_guard_decide", decided, dict(by_kesp, decided=[pending[0]]))
    if by_kesp.get("decided") != [pending[1]]:
        fail("kesp guard accept: %s" % by_kesp)

    # Plain values built by the caller, sent as they are.
    for method, params in (("settings.set_learning", {"enabled": False, "reason": REASON}),
                           ("notifications.set_exceptions",
                            {"exceptions": ["C:\\Games\\**"], "reason": REASON}),
                           ("lists.set_exceptions", {"exceptions": ["198.51.100.0/24"],
                                                     "reason": REASON})):
        same("call_value %s" % method, probe_ok("call_value", params, method=method),
             rpc(method, params))

    # Every write went out as the desktop: client kind gui, name kesp-ui.
    actions = [e["action"] for e in kesp("audit", "--client", "gui")["items"]
               if e["client"]["name"] == "kesp-ui"]
    for action in ("rule.create", "rule.update", "rule.delete", "wildcard.create",
                   "wildcard.update", "wildcard.delete", "notification.decide",
                   "settings.notifications", "alerts.ack", "profile.set", "guard.accept",
                   "settings.learning", "settings.notify_exceptions", "lists.exceptions"):
        if action not in actions:
            fail("no %s by kesp-ui in the audit log: %s" % (action, actions))


def wrong_use():
    rc, out = probe("call_rules_create", {"spec": {"name": "", "direction": "out",
                                                   "action": "block"}, "reason": REASON})
    if rc != 1 or out["error"]["code"] != "E_INVALID_ARGUMENT" or out["error"]["unavailable"]:
        fail("an invalid rule: exit %d: %s" % (rc, out))
    r = subprocess.run([PROBE, "--pipe", PIPE, "call_nothing"], env=ENV.vars,
                       capture_output=True, timeout=30)
    if r.returncode != 2:
        fail("an unknown launcher: exit %d" % r.returncode)


def main():
    global ENV
    for program in (KESP, SERVICE, PROBE):
        if not os.access(program, os.X_OK):
            print("FAIL: %s is not built" % program)
            return 1
    ENV = Env()
    try:
        reachability()
        seed()
        reads()
        writes()
        wrong_use()
    except AssertionError as e:
        fail(str(e))
    finally:
        if failures:
            print("service log:\n" + ENV.service_log())
        ENV.cleanup()
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
