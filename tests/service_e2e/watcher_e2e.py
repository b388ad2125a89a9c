#!/usr/bin/env python3
"""The file watcher of kesp-service as a process: a wildcard's folder under a temporary
KESP_DRIVES is watched and shown in `status`; a program copied into a new subfolder gets its
derived rule long before the periodic rescan would run, and once deleted its rule shows the
program missing; a wildcard over a folder that does not exist makes the watcher unhealthy.

Usage: watcher_e2e.py PATH_TO_KESP_SERVICE [unittest args]
"""

import json
import os
import shutil
import sys
import time
import unittest

import service_e2e
from service_e2e import Service

WAIT_SECS = 10.0  # only the limit of a wait for a state
WATCHED = "C:\\Tools\\Watched"


class WatcherTest(service_e2e.ServiceCase):
    prefix = "kesp-watcher-e2e-"

    def setUp(self):
        super().setUp()
        self.drives = os.path.join(self.root, "drives")
        self.watched = os.path.join(self.drives, "C", "Tools", "Watched")
        os.makedirs(self.watched)
        os.environ["KESP_DRIVES"] = self.drives
        os.makedirs(self.data)
        # The periodic rescan is a day away: only the watcher can find a new program in time.
        with open(os.path.join(self.data, "state.json"), "w") as f:
            json.dump({"schema_version": 1, "settings": {"rescan_interval_secs": 86400}}, f)
        self.svc = Service(self.root, "watcher", self.data)
        self.services.append(self.svc)
        self.svc.start()
        self.c = self.svc.client()
        self.assertIn("result", self.c.hello())

    def tearDown(self):
        self.c.close()
        os.environ.pop("KESP_DRIVES", None)
        super().tearDown()

    def ok(self, method, params=None):
        reply = self.c.call(method, params)
        self.assertIn("result", reply, reply)
        return reply["result"]

    def wildcard(self, name, base):
        return self.ok("wildcards.create", {"spec": {
            "name": name, "pattern": base + "\\**\\*.exe", "direction": "out",
            "action": "block"}})

    def wait_for(self, what, probe):
        deadline = time.monotonic() + WAIT_SECS
        while True:
            value = probe()
            if value is not None:
                return value
            if time.monotonic() > deadline:
                self.fail("no %s within %.0f s; log:\n%s" % (what, WAIT_SECS, self.svc.stderr()))
            time.sleep(0.05)

    def watcher_status(self, roots, healthy):
        def probe():
            w = self.ok("status")["watcher"]
            return w if w["roots"] == roots and w["healthy"] == healthy else None
        return self.wait_for("watcher status %s %s" % (roots, healthy), probe)

    def derived_rule(self, program, exists=None):
        def probe():
            items = self.ok("rules.list", {"owner": "kesp", "origin": "wildcard"})["items"]
            for r in items:
                if r.get("program") == program and (exists is None
                                                     or r.get("program_exists") == exists):
                    return r
            return None
        return self.wait_for("derived rule for %s" % program, probe)

    def test_a_program_copied_into_a_new_subfolder_gets_its_rule_and_loses_its_file(self):
        self.assertEqual(self.ok("status")["watcher"], {"roots": [], "healthy": True})
        self.wildcard("watched", WATCHED)
        self.watcher_status([WATCHED], True)

        # A folder made and filled at once: the file may come before the folder's own watch.
        source = os.path.join(self.root, "tool.exe")
        with open(source, "wb") as f:
            f.write(b"MZ tool")
        sub = os.path.join(self.watched, "new", "sub")
        os.makedirs(sub)
        shutil.copy(source, os.path.join(sub, "tool.exe"))
        program = WATCHED + "\\new\\sub\\tool.exe"
        rule = self.derived_rule(program)
        self.assertEqual(rule["action"], "block")
        self.assertTrue(rule["program_exists"], rule)
        self.assertIn("derived 1 rule(s) for " + program, self.svc.stderr())

        os.remove(os.path.join(sub, "tool.exe"))
        self.derived_rule(program, exists=False)

    def test_a_wildcard_over_a_missing_folder_makes_the_watcher_unhealthy(self):
        self.wildcard("watched", WATCHED)
        self.wildcard("missing", "C:\\Tools\\Missing")
        status = self.watcher_status([WATCHED], False)
        self.assertEqual(status, {"roots": [WATCHED], "healthy": False})
        self.assertIn("cannot watch C:\\Tools\\Missing: ", self.svc.stderr())


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    service_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
