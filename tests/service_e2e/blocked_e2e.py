#!/usr/bin/env python3
"""Blocked connections through kesp-service: dev.inject_blocked feeds the memory backend, the
next intake merges repeats into one ring record, blocked.list and blocked.stats answer from the
ring, and the record is in the blocked/ day files after a stop and back after a restart. Other
backends refuse the injection.

Usage: blocked_e2e.py PATH_TO_KESP_SERVICE [unittest args]
"""

import datetime
import json
import os
import signal
import sys
import time
import unittest

import service_e2e
from service_e2e import Service, error_code

PROGRAM = "C:\\Apps\\x.exe"


def now_text(offset_secs=0):
    t = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=offset_secs)
    return t.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def event(count, offset_secs=0):
    return {"time": now_text(offset_secs), "count": count, "program": PROGRAM,
            "direction": "out", "protocol": "tcp", "local_address": "192.168.1.2",
            "local_port": 50000, "remote_address": "203.0.113.5", "remote_port": 443}


class BlockedTest(service_e2e.ServiceCase):
    prefix = "kesp-blocked-e2e-"

    def tearDown(self):
        super().tearDown()
        os.environ.pop("KESP_SIM_FIREWALL", None)

    def service(self, backend="memory"):
        s = Service(self.root, "blocked", self.data)
        s.backend = backend
        self.services.append(s)
        s.start()
        c = s.client()
        self.assertIn("result", c.hello())
        return s, c

    def poll_items(self, c, want_count, limit_secs=10.0):
        """blocked.list until its first record counts `want_count` (the intake runs at a tick)."""
        deadline = time.monotonic() + limit_secs
        while True:
            items = c.call("blocked.list")["result"]["items"]
            if items and items[0]["count"] == want_count:
                return items
            if time.monotonic() > deadline:
                self.fail("blocked.list never counted %d: %r" % (want_count, items))
            time.sleep(0.05)

    def test_injected_repeats_merge_persist_and_come_back(self):
        svc, c = self.service()
        self.assertEqual(c.call("dev.inject_blocked", {"event": event(3, -2)})["result"],
                         {"queued": True})
        self.poll_items(c, 3)
        self.assertEqual(c.call("dev.inject_blocked", {"event": event(1, -1)})["result"],
                         {"queued": True})
        items = self.poll_items(c, 4)
        self.assertEqual(len(items), 1, items)
        record = items[0]
        self.assertEqual(record["program"], PROGRAM)
        self.assertEqual(list(record)[:3], ["time", "first_time", "count"])
        self.assertNotIn("lists", record)

        stats = c.call("blocked.stats", {"hours": 24})["result"]
        self.assertEqual(stats["total_attempts"], 4)
        self.assertEqual(stats["entries"], 1)
        self.assertEqual(stats["programs"], 1)
        self.assertEqual(len(stats["hourly"]), 24)
        self.assertEqual(stats["top_remotes"], [{"address": "203.0.113.5", "attempts": 4,
                                                 "programs": 1}])
        self.assertTrue(stats["available"])

        unread = c.call("dev.inject_blocked", {})
        self.assertEqual(error_code(unread), "E_INVALID_ARGUMENT")
        self.assertEqual(unread["error"]["message"], "invalid params: missing field `event`")
        c.close()

        self.assertEqual(svc.stop(signal.SIGINT), 0, svc.stderr())
        folder = os.path.join(self.data, "blocked")
        days = [n for n in os.listdir(folder) if n.endswith(".jsonl")]
        self.assertEqual(len(days), 1, days)
        with open(os.path.join(folder, days[0])) as f:
            lines = [json.loads(line) for line in f]
        self.assertEqual(lines, [record])

        _, c = self.service()
        self.assertEqual(c.call("blocked.list")["result"]["items"], [record])
        c.close()

    def test_other_backends_refuse_the_injection(self):
        os.environ["KESP_SIM_FIREWALL"] = os.path.join(self.root, "firewall.json")
        _, c = self.service("windows")
        refused = c.call("dev.inject_blocked", {"event": event(1)})
        self.assertEqual(error_code(refused), "E_UNSUPPORTED", refused)
        self.assertEqual(refused["error"]["message"],
                         "dev.inject_blocked is only available with the memory backend")
        unread = c.call("dev.inject_blocked", {})
        self.assertEqual(error_code(unread), "E_INVALID_ARGUMENT", unread)
        self.assertIn("items", c.call("blocked.list")["result"])
        c.close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    service_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
