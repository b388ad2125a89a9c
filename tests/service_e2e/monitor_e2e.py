#!/usr/bin/env python3
"""The network monitor of kesp-service driven by raw JSON-RPC lines: traffic fed through
dev.traffic is taken in at the next tick, survives a restart in the monitor's day files, and the
monitor is switched off and cleared.

Usage: monitor_e2e.py PATH_TO_KESP_SERVICE [unittest args]
"""

import json
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_e2e  # noqa: E402
from service_e2e import Service, error_code  # noqa: E402

WEB = "C:\\Apps\\web.exe"


def sample(program=WEB, remote="203.0.113.7", port=443, sent=1500, received=2000000):
    return {"time": "2025-03-01T10:00:00Z", "pid": 4242, "program": program, "protocol": "tcp",
            "local_port": 50000, "remote_address": remote, "remote_port": port, "sent": sent,
            "received": received, "opened": 1}


class MonitorTest(service_e2e.ServiceCase):
    prefix = "kesp-monitor-e2e-"

    def service(self, backend="memory"):
        s = Service(self.root, "monitor", self.data)
        s.backend = backend
        self.services.append(s)
        s.start()
        return s

    def ok(self, client, method, params=None):
        reply = client.call(method, params)
        self.assertIn("result", reply, reply)
        return reply["result"]

    def poll(self, client, method, params, done, limit=10.0):
        """The reply of `method` once `done` holds for it; the intake runs at the next tick."""
        t0 = time.monotonic()
        while True:
            result = self.ok(client, method, params)
            if done(result):
                return result
            if time.monotonic() - t0 > limit:
                self.fail("%s never settled: %r" % (method, result))
            time.sleep(0.05)

    def test_traffic_connections_off_restart_and_clear(self):
        svc = self.service()
        c = svc.client()
        c.hello()
        queued = self.ok(c, "dev.traffic", {
            "samples": [sample()],
            "dns": [{"name": "Example.org.", "addresses": ["203.0.113.7"]}]})
        self.assertEqual(queued, {"queued": True})

        stats = self.poll(c, "traffic.stats", {}, lambda r: r["received"] > 0)
        self.assertEqual(stats["monitor"], {"enabled": True, "available": True})
        self.assertEqual((stats["sent"], stats["received"]), (1500, 2000000))
        self.assertEqual(stats["programs"][0]["label"], "web.exe")
        conns = self.ok(c, "connections.list", {})
        self.assertEqual(conns["total"], 1)
        item = conns["items"][0]
        self.assertEqual((item["host"], item["remote_address"], item["port"], item["direction"]),
                         ("example.org", "203.0.113.7", 443, "out"))
        live = self.ok(c, "traffic.live", {"seconds": 10})
        self.assertEqual(sum(p["received"] for p in live["points"]), 2000000)

        # Switching off writes the day files; the queries still answer and say so.
        settings = self.ok(c, "settings.set_monitor", {"enabled": False, "reason": "e2e"})
        self.assertFalse(settings["monitor_enabled"])
        names = sorted(os.listdir(os.path.join(self.data, "monitor")))
        self.assertEqual([n.split("-")[0] for n in names], ["connections", "usage"], names)
        stats = self.ok(c, "traffic.stats")
        self.assertEqual(stats["monitor"], {"enabled": False, "available": False,
                                            "reason": "the network monitor is turned off"})
        self.assertEqual(stats["received"], 2000000)
        self.assertEqual(self.ok(c, "settings.set_monitor", {"enabled": True})["monitor_enabled"],
                         True)
        self.ok(c, "dev.traffic", {"samples": [sample(program="C:\\Apps\\mail.exe", sent=10,
                                                      received=0)]})
        self.poll(c, "traffic.stats", {}, lambda r: len(r["programs"]) == 2)
        c.close()
        self.assertEqual(svc.stop(signal.SIGINT), 0, svc.stderr())

        # The stop wrote what was pending; a new run reads it back.
        again = self.service()
        c = again.client()
        c.hello()
        stats = self.ok(c, "traffic.stats")
        self.assertEqual(sorted(p["label"] for p in stats["programs"]), ["mail.exe", "web.exe"])
        self.assertEqual(self.ok(c, "connections.list", {})["total"], 2)

        self.assertEqual(self.ok(c, "monitor.clear", {"reason": "e2e"}), {"queued": False})
        self.assertEqual(os.listdir(os.path.join(self.data, "monitor")), [])
        stats = self.ok(c, "traffic.stats")
        self.assertEqual((stats["received"], stats["programs"]), (0, []))
        audit = self.ok(c, "audit.list", {"action": "monitor.clear"})["items"]
        self.assertEqual(audit[0]["details"], {"programs": 2})
        c.close()

    def test_a_day_file_that_does_not_read_is_set_aside(self):
        folder = os.path.join(self.data, "monitor")
        os.makedirs(folder)
        today = time.strftime("%Y-%m-%d", time.gmtime())
        bad = os.path.join(folder, "usage-%s.json" % today)
        with open(bad, "w") as f:
            f.write("[1,2]")
        svc = self.service()
        c = svc.client()
        c.hello()
        aside = bad + ".bad"
        self.assertTrue(os.path.exists(aside))
        with open(os.path.join(self.data, "alerts.json")) as f:
            alerts = json.load(f)
        self.assertTrue(any(a["kind"] == "apply_failed" and
                            "set aside as usage-%s.json.bad" % today in a["message"]
                            for a in alerts), alerts)
        self.ok(c, "dev.traffic", {"samples": [sample()]})
        self.poll(c, "traffic.stats", {}, lambda r: r["received"] > 0)
        c.close()
        self.assertEqual(svc.stop(), 0)
        with open(aside) as f:
            self.assertEqual(f.read(), "[1,2]")
        with open(bad) as f:
            self.assertEqual(json.load(f)[0]["label"], "web.exe")

    def test_params_and_the_windows_backend(self):
        os.environ["KESP_SIM_FIREWALL"] = os.path.join(self.root, "firewall.json")
        self.addCleanup(os.environ.pop, "KESP_SIM_FIREWALL", None)
        svc = self.service(backend="windows")
        c = svc.client()
        c.hello()
        r = c.call("dev.traffic", {"samples": [sample()]})
        self.assertEqual(error_code(r), "E_UNSUPPORTED", r)
        self.assertEqual(r["error"]["message"],
                         "dev.traffic is only available with the memory backend")
        r = c.call("dev.traffic", {"samples": None})
        self.assertEqual(r["error"]["message"],
                         "invalid params: invalid type: null, expected a sequence")
        r = c.call("dev.traffic", {"samples": [["2025-03-01T10:00:00Z", 1, None, "tcp", "", 0]]})
        self.assertEqual(r["error"]["message"], "invalid params: invalid length 6, expected "
                                                "struct TrafficSample with 12 elements")
        self.assertEqual(error_code(c.call("traffic.stats", {"hours": -1})), "E_INVALID_ARGUMENT")
        c.close()
        self.assertEqual(svc.stop(), 0)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    service_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
