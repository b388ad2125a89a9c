#!/usr/bin/env python3
"""The data folder is the service's alone: a folder that an unprivileged user made first (under
a 1777 parent, as anyone may in ProgramData) gives the service nothing of theirs, and a start
under umask 000 leaves nothing in the folder that others may write. Nothing such a user can
plant stops or stalls the start: names where the service sets things aside, thousands of
entries, an ACL handed down, a kill while it sets them aside; and a data folder whose parent
another user may change is refused.

Usage: data_dir_e2e.py PATH_TO_KESP_SERVICE PATH_TO_KESP [unittest args]
"""

import glob
import json
import os
import re
import signal
import struct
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


# "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x", as `setfacl -m u:nobody:rwx` leaves it.
ACL_NOBODY_RWX = struct.pack("<I", 2) + b"".join(
    struct.pack("<HHI", tag, perm, uid) for tag, perm, uid in
    [(0x01, 7, 0xffffffff), (0x02, 7, 65534), (0x04, 5, 0xffffffff), (0x10, 7, 0xffffffff),
     (0x20, 5, 0xffffffff)])

# Run as uid 65534: makes the folder $1 and, in it, the files e00000 ... of the count $2 (and
# root-owned files are added by the test where it needs them).
PLANT_MANY = r"""
import os, sys
os.mkdir(sys.argv[1], 0o777)
os.chmod(sys.argv[1], 0o777)
for i in range(int(sys.argv[2])):
    os.close(os.open(os.path.join(sys.argv[1], "e%05d" % i), os.O_CREAT | os.O_WRONLY, 0o666))
"""


def as_nobody(*args):
    out = subprocess.run(NOBODY + list(args), capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    return out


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

    def start(self, backend="windows", umask=None, wait=True):
        svc = Service(self.root, "datadir", self.data)
        svc.backend = backend
        if umask is not None:
            svc.prefix = ["sh", "-c", 'umask %s && exec "$0" "$@"' % umask]
        self.services.append(svc)
        svc.start(wait=wait)
        self.svc = svc
        return svc

    def moved_in_log(self, svc):
        """How often the service log names each entry as moved out of the data folder."""
        found = {}
        for entry in re.findall(r"moved (\S+) out of the data folder, unused: ", svc.stderr()):
            found[entry] = found.get(entry, 0) + 1
        return found

    def alerts(self):
        return [a["message"] for a in self.ok("alerts.list")["items"]]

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

    # ---- nothing planted stops or stalls the start

    def test_names_planted_where_things_are_set_aside_do_not_stop_the_start(self):
        # The other user's "untrusted", and every name it would step aside to for the next two
        # minutes, as folders and as files.
        now = int(time.time())
        stamps = [time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(now + i)) for i in range(120)]
        plant = ['mkdir -m 0777 "$1"', 'echo planted >"$1/untrusted"']
        for i, stamp in enumerate(stamps):
            for name in ["untrusted." + stamp, "untrusted.%s-2" % stamp]:
                plant.append(('mkdir "$1/%s"' if i % 2 else 'touch "$1/%s"') % name)
        as_nobody("sh", "-c", "set -e; " + "; ".join(plant), "plant", self.data)

        self.start()
        self.assertIn("enabled", self.ok("status"))
        self.assertEqual(sorted(os.listdir(self.data)).count("untrusted"), 1)
        self.assertEqual([n for n in os.listdir(self.data) if n.startswith("untrusted.")], [])
        st = os.lstat(os.path.join(self.data, "untrusted"))
        self.assertEqual((st.st_uid, stat.S_ISDIR(st.st_mode), st.st_mode & 0o777), (0, True, 0o700))
        kept = glob.glob(os.path.join(self.data, "untrusted", "*", "untrusted"))
        self.assertEqual(len(kept), 1, kept)
        with open(kept[0]) as f:
            self.assertEqual(f.read(), "planted\n")
        self.assertEqual(self.moved_in_log(self.svc).get("untrusted"), 1)
        alerts = [a for a in self.alerts() if "out of the data folder" in a]
        self.assertEqual(len(alerts), 1, alerts[:3])
        self.assertIn("moved %d entries out of the data folder" % (1 + 2 * len(stamps)), alerts[0])

    def test_thousands_of_planted_entries_give_one_alert_and_a_log_line_each(self):
        as_nobody(sys.executable, "-c", PLANT_MANY, self.data, "2000")
        # Files of root's that others may write, where the service keeps its list caches.
        lists = os.path.join(self.data, "lists")
        os.mkdir(lists)
        for i in range(500):
            path = os.path.join(lists, "l%03d.txt" % i)
            with open(path, "w") as f:
                f.write("203.0.113.1\n")
            os.chmod(path, 0o666)

        self.start()
        log = self.moved_in_log(self.svc)
        want = ["e%05d" % i for i in range(2000)] + ["lists/l%03d.txt" % i for i in range(500)]
        self.assertEqual(sorted(log), sorted(want))
        self.assertEqual(set(log.values()), {1})
        alerts = [a for a in self.alerts() if "out of the data folder" in a]
        self.assertEqual(len(alerts), 1, alerts[:3])
        self.assertRegex(alerts[0], r"^moved 2500 entries out of the data folder, unused: .*"
                                    r"kept in untrusted/\d{8}T\d{6}Z for an administrator")
        self.assertEqual(os.listdir(self.data).count("e00000"), 0)
        self.assertEqual(os.listdir(lists), [])

    def test_a_start_killed_while_it_sets_entries_aside_leaves_the_next_start_to_tell(self):
        count = 20000
        as_nobody(sys.executable, "-c", PLANT_MANY, self.data, str(count))
        killed = self.start(wait=False)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and killed.proc.poll() is None:
            if glob.glob(os.path.join(self.data, "untrusted", "*", "e00100")):
                break
            time.sleep(0.0005)
        killed.proc.kill()
        killed.proc.wait()
        left = sum(1 for n in os.listdir(self.data) if n.startswith("e"))
        print("killed with %d of %d entries moved" % (count - left, count))
        self.assertGreater(left, 0, "the kill came after the whole set-aside")
        self.assertLess(left, count)

        self.start()
        log = self.moved_in_log(self.svc)
        self.assertEqual(sorted(log), ["e%05d" % i for i in range(count)])
        self.assertEqual(set(log.values()), {1})
        alerts = [a for a in self.alerts() if "out of the data folder" in a]
        told = sum(int(re.match(r"moved (\d+) entries", a).group(1)) for a in alerts)
        self.assertEqual(told, count, alerts[:3])
        # Told once: the next start tells nothing again.
        self.assertEqual(self.svc.stop(), 0)
        self.start()
        self.assertEqual(self.moved_in_log(self.svc), {})

    def test_acls_that_let_others_write_are_removed_or_set_aside(self):
        # The other user's folder hands u:nobody:rwx down to whatever is made in it; root made
        # an audit folder in it while that held (as a service before this one did).
        as_nobody(sys.executable, "-c",
                  "import os, sys; os.mkdir(sys.argv[1], 0o755); "
                  "os.setxattr(sys.argv[1], 'system.posix_acl_default', bytes.fromhex(sys.argv[2]))",
                  self.data, ACL_NOBODY_RWX.hex())
        os.mkdir(os.path.join(self.data, "audit"))
        self.assertEqual(os.getxattr(os.path.join(self.data, "audit"), "system.posix_acl_access"),
                         ACL_NOBODY_RWX)

        self.start()
        self.assertEqual(self.kesp("rules", "add", "--name", "one", "--program",
                                   "C:\\Tools\\app.exe", "--direction", "out", "--action",
                                   "allow").returncode, 0)
        self.assertEqual(self.svc.stop(), 0, self.svc.stderr())
        self.assertIn("moved audit out of the data folder, unused: writable by other accounts",
                      self.svc.stderr())
        with_acl = []
        for folder, dirs, files in os.walk(self.data):
            for p in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                if p.startswith(os.path.join(self.data, "untrusted", "")):
                    continue
                if set(os.listxattr(p, follow_symlinks=False)) & {
                        "system.posix_acl_access", "system.posix_acl_default"}:
                    with_acl.append(os.path.relpath(p, self.data))
        self.assertEqual(with_acl, [])
        for sub in ["audit", "logs", "lists"]:
            self.assertEqual(os.stat(os.path.join(self.data, sub)).st_mode & 0o777, 0o755, sub)
        reach = subprocess.run(NOBODY + ["find", self.data, "-writable"], capture_output=True,
                               text=True).stdout
        self.assertEqual(reach, "")

    def test_a_data_folder_whose_parent_another_user_may_change_is_refused(self):
        cases = [
            ("writable by all, not sticky", 0o777, 0,
             "'%s' above it is writable by other users and not sticky; make it writable by "
             "root alone (chmod go-w) or sticky (chmod +t)"),
            ("another user's", 0o755, 65534,
             "'%s' above it is owned by uid 65534 (nobody), not by root; give it to root "
             "(chown root) or use another data folder"),
        ]
        for what, mode, owner, reason in cases:
            with self.subTest(what):
                os.chmod(self.program_data, mode)
                os.chown(self.program_data, owner, owner)
                svc = self.start(wait=False)
                self.assertEqual(svc.proc.wait(10), 1, svc.stderr())
                self.assertIn("error: unsafe data folder '%s': " % self.data, svc.stderr())
                self.assertIn(reason % self.program_data, svc.stderr())
                self.assertFalse(os.path.exists(self.data))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    service_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    KESP = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
