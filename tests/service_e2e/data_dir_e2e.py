#!/usr/bin/env python3
"""The data folder is the service's alone: a folder that an unprivileged user made first (under
a 1777 parent, as anyone may in ProgramData) gives the service nothing of theirs, and a start
under umask 000 leaves nothing in the folder that others may write.

Usage: data_dir_e2e.py PATH_TO_KESP_SERVICE PATH_TO_KESP [unittest args]
"""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import service_e2e
from service_e2e import Service, rule_spec

KESP = None
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
ROOTS_TEXT = "root's own file\n"

# What the user puts in the folder before the service's first start.
PLANT = r"""
set -e
mkdir -m 0777 "$1"
cd "$1"
echo '{"schema_version":1,"settings":{"mcp_enabled":true,"mcp_write_enabled":true}}' >state.json
chmod 0666 state.json
ln -s "$2" firewall-intent.jsonl
mkdir -m 0777 reset-request.json
echo x >reset-request.json/keep
mkdir -m 0777 audit
printf '{"time":"2020-01-01T00:00:00Z"}\n' >audit/2020-01-01.jsonl
chmod 0666 audit/2020-01-01.jsonl
"""


def writable_by_others(root):
    """Every entry below `root` (itself included) that a user other than root may change."""
    found = []
    for folder, dirs, files in os.walk(root):
        for p in [folder] * (folder == root) + [os.path.join(folder, n) for n in dirs + files]:
            st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode) or st.st_uid != 0 or st.st_mode & 0o022:
                found.append("%s %o uid %d" % (os.path.relpath(p, root), st.st_mode, st.st_uid))
    return found


class DataDirTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kesp-datadir-e2e-")
        os.chmod(self.root, 0o755)
        self.program_data = os.path.join(self.root, "ProgramData")
        os.mkdir(self.program_data)
        os.chmod(self.program_data, 0o1777)
        self.data = os.path.join(self.program_data, "kesp")
        self.firewall = os.path.join(self.root, "firewall.json")
        os.environ["KESP_SIM_FIREWALL"] = self.firewall
        self.services = []

    def tearDown(self):
        for s in self.services:
            s.kill()
        shutil.rmtree(self.root, ignore_errors=True)
        os.environ.pop("KESP_SIM_FIREWALL", None)

    def start(self, backend="windows", umask=None):
        svc = Service(self.root, "datadir", self.data)
        svc.backend = backend
        if umask is not None:
            svc.prefix = ["sh", "-c", 'umask %s && exec "$0" "$@"' % umask]
        self.services.append(svc)
        svc.start()
        self.svc = svc
        return svc

    def ok(self, method, params=None):
        c = self.svc.client()
        try:
            self.assertIn("result", c.hello())
            reply = c.call(method, params)
        finally:
            c.close()
        self.assertIn("result", reply, "%s: %s" % (method, reply))
        return reply["result"]

    def kesp(self, *args):
        env = dict(os.environ, KESP_PIPE_DIR=self.svc.pipe_dir, NO_COLOR="1")
        out = subprocess.run([KESP, "--pipe", "datadir", *args], env=env, capture_output=True,
                             text=True, timeout=20)
        if out.returncode != 0 or args[0] != "--json":
            print("$ kesp %s -> %d\n%s%s" % (" ".join(args), out.returncode, out.stdout,
                                              out.stderr))
        return out

    def test_folder_another_user_made_first_gives_the_service_nothing_of_theirs(self):
        roots_file = os.path.join(self.root, "roots-file.txt")
        with open(roots_file, "w") as f:
            f.write(ROOTS_TEXT)
        os.chmod(roots_file, 0o644)
        planted = subprocess.run(NOBODY + ["sh", "-c", PLANT, "plant", self.data, roots_file],
                                 capture_output=True, text=True)
        self.assertEqual(planted.returncode, 0, planted.stderr)

        self.start()
        status = self.ok("status")
        added = self.kesp("rules", "add", "--name", "one", "--program", "C:\\Tools\\app.exe",
                          "--direction", "out", "--action", "allow")
        enabled = self.kesp("enable")
        time.sleep(2.5)
        after = json.loads(self.kesp("--json", "status").stdout)
        with open(roots_file) as f:
            roots_now = f.read()
        # Nothing the user can reach in the folder is theirs to change.
        reach = subprocess.run(NOBODY + ["find", self.data, "-writable"], capture_output=True,
                               text=True).stdout
        print("at the start: enabled %s, mcp_write_enabled %s; 2.5 s after kesp enable: enabled "
              "%s\nroot's file now %r\nwritable by uid 65534:\n%s"
              % (status["enabled"], status["mcp_write_enabled"], after["enabled"], roots_now,
                 reach))
        self.assertFalse(status["mcp_write_enabled"])
        self.assertEqual((added.returncode, enabled.returncode), (0, 0))
        self.assertTrue(after["enabled"])
        self.assertEqual(roots_now, ROOTS_TEXT)
        self.assertEqual(reach, "")
        # What was moved aside stays the user's, out of their reach.
        self.assertEqual([p for p in writable_by_others(self.data)
                          if not p.startswith("untrusted/")], [])

        # Each planted entry is named once, in the log and as an alert, and kept for a look.
        log = self.svc.stderr()
        alerts = [a["message"] for a in self.ok("alerts.list")["items"]]
        for entry, reason in [("audit", "owned by another account"),
                              ("firewall-intent.jsonl", "a link"),
                              ("reset-request.json", "owned by another account"),
                              ("state.json", "owned by another account")]:
            line = "moved %s out of the data folder, unused: %s; it is kept as untrusted/" % (
                entry, reason)
            self.assertEqual(log.count(line), 1, log)
            self.assertEqual(sum(line in a for a in alerts), 1, alerts)
        untrusted = os.path.join(self.data, "untrusted")
        stamps = [n for n in os.listdir(untrusted) if os.path.isdir(os.path.join(untrusted, n))]
        self.assertEqual(len(stamps), 1, stamps)
        # Beside it, the list of what went in and why, once the alerts told.
        self.assertEqual(sorted(os.listdir(untrusted)), [stamps[0], stamps[0] + ".list"])
        self.assertTrue(os.path.islink(
            os.path.join(self.data, "untrusted", stamps[0], "firewall-intent.jsonl")))

    def test_start_under_umask_000_leaves_nothing_writable_by_others(self):
        os.chmod(self.program_data, 0o755)
        self.start(backend="memory", umask="000")
        self.ok("rules.create", {"spec": rule_spec("kept")})
        now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        self.ok("dev.inject_blocked", {"event": {
            "time": now, "count": 1, "program": "C:\\Tools\\app.exe", "direction": "out",
            "protocol": "tcp", "local_address": "192.168.1.2", "local_port": 50000,
            "remote_address": "203.0.113.5", "remote_port": 443}})
        self.ok("dev.traffic", {"samples": [{
            "time": now, "pid": 4242, "program": "C:\\Apps\\web.exe", "protocol": "tcp",
            "local_port": 50000, "remote_address": "203.0.113.7", "remote_port": 443,
            "sent": 1500, "received": 2000, "opened": 1}]})
        self.ok("lists.add", {"name": "mine", "url": "https://127.0.0.1:9/l.txt", "kind": "ip",
                              "enabled": True})
        self.ok("lists.update", {"id": "mine", "content": "203.0.113.0/24"})
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.ok("traffic.stats")["received"] == 0:
            time.sleep(0.05)
        self.ok("settings.set_monitor", {"enabled": False, "reason": "e2e"})
        while time.monotonic() < deadline and not all(
                os.listdir(os.path.join(self.data, sub))
                for sub in ["audit", "blocked", "monitor", "lists", "logs"]):
            time.sleep(0.1)
        self.assertEqual(self.svc.stop(), 0, self.svc.stderr())
        for sub in ["audit", "blocked", "monitor", "lists", "logs"]:
            self.assertTrue(os.listdir(os.path.join(self.data, sub)), sub)
        self.assertEqual(writable_by_others(self.data), [])

        # A folder the service made and kept starts as before: nothing is set aside.
        self.start(backend="memory", umask="000")
        self.assertIn("kept", [r["name"] for r in self.ok("rules.list")["items"]])
        self.assertNotIn("out of the data folder", self.svc.stderr())
        self.assertFalse(os.path.exists(os.path.join(self.data, "untrusted")))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    service_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    KESP = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
