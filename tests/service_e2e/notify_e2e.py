#!/usr/bin/env python3
"""Notifications and learning mode through kesp-service: under the profile medium an outbound
attempt fed by dev.inject_blocked raises a notification at the next tick, decisions with the four
durations answer their rules, the host's development table names the services of process 4711,
and learning mode allows the signed C:\\Tools\\curl.exe by itself while an unsigned program still
asks.

Usage: notify_e2e.py PATH_TO_KESP_SERVICE [unittest args]
"""

import datetime
import os
import sys
import time
import unittest

import service_e2e
from service_e2e import Service, error_code


def now_text():
    t = datetime.datetime.now(datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def attempt(program, pid=None):
    e = {"time": now_text(), "count": 1, "program": program, "direction": "out",
         "protocol": "tcp", "local_address": "192.168.1.2", "local_port": 50000,
         "remote_address": "203.0.113.5", "remote_port": 443}
    if pid is not None:
        e["pid"] = pid
    return {"event": e}


def parse_time(text):
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))


class NotifyTest(service_e2e.ServiceCase):
    prefix = "kesp-notify-e2e-"

    def setUp(self):
        super().setUp()
        self.svc = Service(self.root, "notify", self.data)
        self.services.append(self.svc)
        self.svc.start()
        self.c = self.svc.client()
        self.assertIn("result", self.c.hello())
        profile = self.c.call("profile.set", {"profile": "medium"})
        self.assertEqual(profile["result"]["profile"], "medium", profile)

    def tearDown(self):
        self.c.close()
        super().tearDown()

    def ok(self, method, params=None):
        reply = self.c.call(method, params)
        self.assertIn("result", reply, reply)
        return reply["result"]

    def wait_for(self, what, check, limit_secs=10.0):
        """Asks until `check` gives something (the intake runs at a tick, every 200 ms)."""
        deadline = time.monotonic() + limit_secs
        while True:
            got = check()
            if got:
                return got
            if time.monotonic() > deadline:
                self.fail("never: " + what)
            time.sleep(0.05)

    def notification_of(self, program, pid=None):
        self.assertEqual(self.ok("dev.inject_blocked", attempt(program, pid)), {"queued": True})

        def find():
            items = self.ok("notifications.list")["items"]
            return [n for n in items if n["program"] == program]
        found = self.wait_for("a notification of " + program, find)
        self.assertEqual(len(found), 1, found)
        return found[0]

    def recorded(self, program):
        """The ring record of the program, once the intake has taken it."""
        def find():
            items = self.ok("blocked.list", {"program": program})["items"]
            return items[0] if items else None
        return self.wait_for("the blocked record of " + program, find)

    def test_decisions_with_each_duration(self):
        first = self.notification_of("C:\\Apps\\a.exe")
        listed = self.ok("notifications.list")
        self.assertEqual(len(listed["items"]), 1, listed)
        self.assertEqual(list(listed), ["enabled", "available", "items", "exceptions"])
        self.assertTrue(listed["enabled"])
        self.assertEqual(first["program_name"], "a.exe")
        self.assertEqual(first["attempts"], 1)

        cases = [
            ("C:\\Apps\\a.exe", "allow", "permanent", "allow from a notification (permanent)",
             None, False),
            ("C:\\Apps\\b.exe", "block", "5m", "block from a notification (5 min)", 300, False),
            ("C:\\Apps\\c.exe", "allow", "1h", "allow from a notification (1 hour)", 3600, False),
            ("C:\\Apps\\d.exe", "allow", "until_restart",
             "allow from a notification (until restart)", None, True),
        ]
        for program, decision, duration, description, expires_in, until_restart in cases:
            n = first if program == first["program"] else self.notification_of(program)
            before = datetime.datetime.now(datetime.timezone.utc)
            reply = self.ok("notifications.decide",
                            {"id": n["id"], "decision": decision, "duration": duration})
            rule = reply["rule"]
            self.assertEqual(rule["origin"], "notification", rule)
            self.assertEqual(rule["program"], program)
            self.assertEqual(rule["action"], decision)
            self.assertEqual(rule["direction"], "out")
            self.assertEqual(rule["description"], description)
            if expires_in is None:
                self.assertNotIn("expires_at", rule)
            else:
                expires = parse_time(rule["expires_at"])
                after = datetime.datetime.now(datetime.timezone.utc)
                self.assertGreaterEqual(expires, before + datetime.timedelta(seconds=expires_in)
                                        - datetime.timedelta(seconds=1))
                self.assertLessEqual(expires, after + datetime.timedelta(seconds=expires_in))
            self.assertEqual(rule.get("until_restart", False), until_restart, rule)
            again = self.c.call("notifications.decide",
                                {"id": n["id"], "decision": decision, "duration": duration})
            self.assertEqual(error_code(again), "E_NOT_FOUND", again)
        self.assertEqual(self.ok("notifications.list")["items"], [])

        ignored = self.notification_of("C:\\Apps\\e.exe")
        self.assertEqual(self.ok("notifications.decide",
                                 {"id": ignored["id"], "decision": "ignore"}), {"rule": None})

    def test_the_services_of_the_process(self):
        n = self.notification_of("C:\\Windows\\System32\\svchost.exe", pid=4711)
        self.assertEqual(n["services"], ["Dnscache"])
        self.assertEqual(n["pid"], 4711)
        rule = self.ok("notifications.decide",
                       {"id": n["id"], "decision": "allow", "service": "dnscache"})["rule"]
        self.assertEqual(rule["name"], "svchost.exe (dnscache)")
        self.assertEqual(rule["service"], "dnscache")

    def test_learning_allows_the_signed_program(self):
        settings = self.ok("settings.set_learning", {"enabled": True, "hours": 1})
        self.assertTrue(settings["learning"])
        self.assertIn("learning_until", settings)

        self.assertEqual(self.ok("dev.inject_blocked", attempt("C:\\Tools\\curl.exe")),
                         {"queued": True})
        record = self.recorded("curl.exe")
        self.assertEqual(record["learned"], "Example Signer (development)", record)

        rules = self.ok("rules.list", {"program": "curl"})["items"]
        learned = [r for r in rules if r.get("origin") == "learning"]
        self.assertEqual(len(learned), 1, rules)
        self.assertEqual(learned[0]["name"], "curl.exe")
        self.assertEqual(learned[0]["action"], "allow")
        self.assertEqual(learned[0]["description"],
                         "allowed automatically: signed by Example Signer (development)")

        unsigned = self.notification_of("C:\\Apps\\unsigned.exe")
        self.assertNotIn("publisher", unsigned)
        programs = [n["program"] for n in self.ok("notifications.list")["items"]]
        self.assertEqual(programs, ["C:\\Apps\\unsigned.exe"])

        refused = self.c.call("settings.set_learning", {"hours": 1})
        self.assertEqual(error_code(refused), "E_INVALID_ARGUMENT", refused)
        self.assertEqual(refused["error"]["message"], "only together with enabled: true")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    service_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
