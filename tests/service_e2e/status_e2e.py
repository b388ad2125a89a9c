#!/usr/bin/env python3
"""The status report, alerts and the service-wide switches of kesp-service as a process:
switching kesp off and on again (on the simulated system firewall, rules removed meanwhile come
back), `kesp status`, MCP access and notifications switched by elevated and plain callers, and
an alert raised at start that is listed and acknowledged.

Usage: status_e2e.py PATH_TO_KESP_SERVICE PATH_TO_KESP PATH_TO_KESP_SIMFW [unittest args]
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import service_e2e
from service_e2e import Service, error_code

KESP = None
SIMFW = None
PIPE = "status"
WAIT_SECS = 10.0  # only the limit of a wait; a drift pass runs every second here
DISABLED = "kesp is disabled (after a reset); run 'kesp enable' in an elevated shell"
BAD_EXCEPTION = "C:\\[x]\\*"

STATUS_KEYS = [
    "enabled", "backend", "rule_group", "mcp_write_enabled", "mcp_enabled", "counts",
    "open_alerts", "last_reconcile", "watcher", "block_events", "profile", "profile_applied",
    "profile_conflict", "notifications_enabled", "open_notifications", "learning",
    "guard_enabled", "guard_pending", "monitor"]
SHARED_WITH_HELLO = ["enabled", "mcp_enabled", "mcp_write_enabled", "rule_group", "backend"]


def rule_spec(name, program):
    return {"name": name, "program": program, "direction": "out", "action": "allow",
            "protocol": "tcp", "remote_ports": "443"}


class StatusTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kesp-status-e2e-")
        os.chmod(self.root, 0o755)  # a client running as another user must reach the socket
        self.data = os.path.join(self.root, "data")
        os.makedirs(self.data)
        self.write_state({"schema_version": 1, "settings": {"reconcile_interval_secs": 1}})
        self.firewall = os.path.join(self.root, "firewall.json")
        os.environ["KESP_SIM_FIREWALL"] = self.firewall
        self.services = []
        self.svc = None

    def tearDown(self):
        for s in self.services:
            s.kill()
        shutil.rmtree(self.root, ignore_errors=True)
        os.environ.pop("KESP_SIM_FIREWALL", None)

    # ---- helpers

    def write_state(self, state):
        with open(os.path.join(self.data, "state.json"), "w") as f:
            json.dump(state, f)

    def read_json(self, name):
        with open(os.path.join(self.data, name)) as f:
            return json.load(f)

    def start(self, backend="memory"):
        svc = Service(self.root, PIPE, self.data)
        svc.backend = backend
        self.services.append(svc)
        svc.start()
        self.svc = svc
        return svc

    def call(self, method, params=None):
        c = self.svc.client()
        try:
            self.assertIn("result", c.hello())
            return c.call(method, params)
        finally:
            c.close()

    def ok(self, method, params=None):
        reply = self.call(method, params)
        self.assertIn("result", reply, "%s: %s" % (method, reply))
        return reply["result"]

    def kesp(self, *args):
        env = dict(os.environ, KESP_PIPE_DIR=self.svc.pipe_dir, NO_COLOR="1")
        return subprocess.run([KESP, "--pipe", PIPE, *args], env=env, capture_output=True,
                              text=True, timeout=20)

    def kesp_ok(self, *args):
        out = self.kesp(*args)
        self.assertEqual(out.returncode, 0, "kesp %s: %s%s" % (args, out.stdout, out.stderr))
        return out.stdout

    def simfw(self, *args):
        out = subprocess.run([SIMFW, *args], capture_output=True, text=True, timeout=20)
        self.assertEqual(out.returncode, 0, "kesp-simfw %s: %s" % (args, out.stderr))
        return out.stdout

    def fw_names(self):
        return {json.loads(line)["name"] for line in self.simfw("list").splitlines()}

    def audit(self, action):
        items = self.ok("audit.list", {"action": action, "limit": 1000})["items"]
        return list(reversed([e for e in items if e["action"] == action]))  # oldest first

    def wait_for(self, what, check):
        deadline = time.monotonic() + WAIT_SECS
        while True:
            value = check()
            if value:
                return value
            if self.svc.proc.poll() is not None:
                self.fail("service ended while waiting for %s:\n%s" % (what, self.svc.stderr()))
            if time.monotonic() > deadline:
                self.fail("no %s within %.0f s; service log:\n%s" %
                          (what, WAIT_SECS, self.svc.stderr()[-3000:]))
            time.sleep(0.05)

    def as_nobody(self, method, params):
        hello, reply = service_e2e.call_as_nobody(self.svc.path, method, params)
        self.assertIn("result", hello, hello)
        return reply

    # ---- kesp switched off and on

    def test_switched_off_kesp_refuses_writes_and_answers_reads(self):
        self.start()
        self.assertEqual(self.ok("service.set_enabled", {"enabled": False, "reason": "e2e"}),
                         {"enabled": False})
        refused = self.call("rules.create", {"spec": rule_spec("web", "C:\\Apps\\web.exe")})
        self.assertEqual(error_code(refused), "E_DISABLED", refused)
        self.assertEqual(refused["error"]["message"], DISABLED)
        self.assertIn("items", self.ok("rules.list", {}))
        self.assertFalse(self.ok("status")["enabled"])
        self.assertFalse(json.loads(self.kesp_ok("--json", "status"))["enabled"])
        # The elevated switches are not refused while kesp is off.
        self.assertTrue(self.ok("settings.set_mcp_write", {"enabled": True})["mcp_write_enabled"])
        self.assertEqual(self.ok("service.set_enabled", {"enabled": True}), {"enabled": True})
        self.assertIn("id", self.ok("rules.create", {"spec": rule_spec("web", "C:\\Apps\\web.exe")}))
        self.assertEqual([e["details"] for e in self.audit("service.disable")], [{"previous": True}])
        self.assertEqual([e["reason"] for e in self.audit("service.disable")], ["e2e"])
        self.assertEqual([e["details"] for e in self.audit("service.enable")],
                         [{"previous": False}])

    def test_switching_on_puts_back_what_was_removed_while_off(self):
        self.start(backend="windows")
        rule = self.ok("rules.create", {"spec": rule_spec("web", "C:\\Apps\\web.exe")})
        self.ok("wildcards.create", {"spec": {
            "name": "tools", "pattern": "C:\\Tools\\**\\*.exe", "direction": "out",
            "action": "block"}, "confirm_broad": True})
        # A managed rule for a program under the wildcard derives the wildcard's rule for it.
        self.ok("rules.create", {"spec": dict(rule_spec("app", "C:\\Tools\\app.exe"),
                                              direction="in")})
        derived = [n for n in self.fw_names() if n.startswith("kesp: app.exe (tools)")]
        self.assertEqual(len(derived), 1, self.fw_names())
        self.ok("profile.set", {"profile": "low"})
        enforced = self.simfw("policies")

        self.ok("service.set_enabled", {"enabled": False})
        self.simfw("delete", rule["firewall_name"])
        self.simfw("delete", derived[0])
        self.simfw("policy", "public", '{"default_outbound_action":"block"}')
        self.assertNotIn(rule["firewall_name"], self.fw_names())

        self.assertEqual(self.ok("service.set_enabled", {"enabled": True}), {"enabled": True})
        names = self.fw_names()
        self.assertIn(rule["firewall_name"], names)
        self.assertIn(derived[0], names)
        self.assertEqual(self.simfw("policies"), enforced)
        self.assertTrue(self.ok("status")["profile_applied"])

    # ---- status

    def test_status_holds_its_keys_in_order_and_agrees_with_hello(self):
        self.start()
        status = self.wait_for("first drift pass", lambda: (
            lambda s: "last_reconcile" in s and s)(json.loads(self.kesp_ok("--json", "status"))))
        self.assertEqual(list(status), STATUS_KEYS)
        self.assertEqual(status["counts"],
                         {"managed": 0, "wildcards": 0, "derived": 0, "derived_conflict": 0})
        self.assertIsNone(status["profile"])
        self.assertEqual(status["monitor"], {"enabled": True, "available": True})
        c = self.svc.client()
        try:
            hello = c.hello()["result"]
        finally:
            c.close()
        self.assertEqual({k: hello[k] for k in SHARED_WITH_HELLO},
                         {k: status[k] for k in SHARED_WITH_HELLO})

        self.ok("settings.set_monitor", {"enabled": False})
        status = json.loads(self.kesp_ok("--json", "status"))
        self.assertEqual(status["monitor"], {"enabled": False, "available": False,
                                             "reason": "the network monitor is turned off"})
        text = self.kesp_ok("status")
        self.assertIn("the network monitor is turned off", text)
        self.assertRegex(text, r"(?m)^enabled\s+yes$")

    # ---- MCP access and notifications

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_a_plain_caller_may_not_switch_mcp_writes(self):
        self.start()
        refused = self.as_nobody("settings.set_mcp_write", {"enabled": True})
        self.assertEqual(error_code(refused), "E_ADMIN_REQUIRED", refused)
        self.assertEqual(refused["error"]["message"],
                         "'settings.set_mcp_write' requires an elevated (administrator) caller")
        self.assertFalse(self.ok("settings.get")["mcp_write_enabled"])
        denied = self.audit("write.denied")
        self.assertEqual([e["details"] for e in denied],
                         [{"method": "settings.set_mcp_write", "code": "E_ADMIN_REQUIRED"}])

    def test_switches_change_the_settings_and_are_audited(self):
        self.start()
        steps = [
            ("settings.set_mcp_write", True, "settings.mcp_write",
             {"mcp_enabled": True, "mcp_write_enabled": True, "notifications_enabled": True}),
            ("settings.set_mcp_enabled", False, "settings.mcp_enabled",
             {"mcp_enabled": False, "mcp_write_enabled": False, "notifications_enabled": True}),
            ("settings.set_mcp_enabled", True, "settings.mcp_enabled",
             {"mcp_enabled": True, "mcp_write_enabled": False, "notifications_enabled": True}),
            ("settings.set_notifications", False, "settings.notifications",
             {"mcp_enabled": True, "mcp_write_enabled": False, "notifications_enabled": False}),
        ]
        for method, enabled, action, expected in steps:
            with self.subTest(method=method, enabled=enabled):
                reply = self.ok(method, {"enabled": enabled, "reason": "because"})
                got = self.ok("settings.get")
                self.assertEqual(reply, got)
                self.assertEqual({k: got[k] for k in expected}, expected)
                last = self.audit(action)[-1]
                self.assertEqual((last["details"], last["reason"], last["object"]),
                                 ({"enabled": enabled}, "because", {"type": "system"}))
        stored = self.read_json("state.json")["settings"]
        self.assertEqual((stored["mcp_enabled"], stored["mcp_write_enabled"],
                          stored["notifications_enabled"]), (True, False, False))

    # ---- alerts

    def test_an_alert_raised_at_start_is_listed_and_acknowledged(self):
        self.start()
        self.assertEqual(self.ok("alerts.list"), {"items": []})
        self.assertEqual(self.svc.stop(signal.SIGINT), 0, self.svc.stderr())
        state = self.read_json("state.json")
        state["settings"]["notify_exceptions"] = [BAD_EXCEPTION]
        self.write_state(state)

        self.start()
        items = self.ok("alerts.list")["items"]
        self.assertEqual(len(items), 1, items)
        alert = items[0]
        self.assertEqual((alert["kind"], alert["state"], alert["object"]),
                         ("apply_failed", "open", {"type": "system"}))
        self.assertTrue(alert["message"].startswith(
            "notification exception '%s' cannot be compiled: " % BAD_EXCEPTION), alert)
        self.assertEqual(self.ok("status")["open_alerts"], 1)

        missing = self.call("alerts.ack", {})
        self.assertEqual(missing["error"]["message"], "either id or all=true is required")
        self.assertEqual(self.ok("alerts.ack", {"id": alert["id"]}), {"acknowledged": 1})
        self.assertEqual(self.ok("alerts.ack", {"id": alert["id"]}), {"acknowledged": 0})
        self.assertEqual(self.ok("alerts.list"), {"items": []})
        self.assertEqual([a["state"] for a in self.ok("alerts.list", {"state": "all"})["items"]],
                         ["acknowledged"])
        self.assertEqual([a["state"] for a in self.read_json("alerts.json")], ["acknowledged"])
        self.assertEqual(self.ok("status")["open_alerts"], 0)
        self.assertEqual([(e["details"]["count"], e["details"]["ids"])
                          for e in self.audit("alerts.ack")],
                         [(1, [alert["id"]]), (0, [])])
        unknown = self.call("alerts.ack", {"id": "0b4e7a0e-5b5b-4c3e-9f2a-1d2c3b4a5f60"})
        self.assertEqual(error_code(unknown), "E_NOT_FOUND", unknown)
        self.assertEqual(unknown["error"]["message"],
                         "alert '0b4e7a0e-5b5b-4c3e-9f2a-1d2c3b4a5f60' not found")


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    service_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    KESP = os.path.abspath(sys.argv.pop(1))
    SIMFW = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
