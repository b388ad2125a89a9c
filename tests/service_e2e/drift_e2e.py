#!/usr/bin/env python3
"""Drift repair of kesp-service on the simulated system firewall: kesp-simfw, standing in for
another program, deletes and changes rules and network policies behind the service's back, and
the service's passes (one a second here) settle every difference. It also keeps rules under the
names of kesp's rules, which kesp leaves as they are through its writes, its starts (also after a
kill) and a reset. Results are read through kesp, the audit log and alerts.json.

Usage: drift_e2e.py PATH_TO_KESP_SERVICE PATH_TO_KESP PATH_TO_KESP_SIMFW [unittest args]
"""

import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

import service_e2e
from durable_e2e import kill_while_writing
from service_e2e import Service

KESP = None
SIMFW = None
PIPE = "drift"
SETTINGS = {"schema_version": 1, "settings": {"reconcile_interval_secs": 1}}
WAIT_SECS = 10.0  # a pass runs every second; this is only the limit of a wait

APP = "C:\\Tools\\e2e\\app.exe"
DERIVED_NAME = re.compile(r"kesp: app\.exe \(e2e\) \[([0-9a-f]{8})\]")
HIGH_BLOCK_ALL = "kesp: profile high - block all outbound [00000000]"
CONFLICT_LINE = "profile: low (conflict: another program changes the settings; enforcement stopped)"


def fw_rule(name, grouping, description="", program="C:\\Other\\tool.exe"):
    return {"name": name, "description": description, "grouping": grouping,
            "application": program, "service": None, "direction": "out", "action": "allow",
            "protocol": 6, "local_ports": "", "remote_ports": "443", "remote_addresses": "",
            "enabled": True, "profiles": 2147483647}


def manual_description(rule_id):
    return "Managed by kesp. kesp-id=%s; source=manual" % rule_id


def shown(text):
    """`kesp rules show` text as a key -> value map (first column, rest of the line)."""
    fields = {}
    for line in text.splitlines():
        m = re.match(r"^(\S+)\s+(.*)$", line)
        if m:
            fields.setdefault(m.group(1), m.group(2))
    return fields


class DriftTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kesp-drift-e2e-")
        self.data = os.path.join(self.root, "data")
        os.makedirs(self.data)
        with open(os.path.join(self.data, "state.json"), "w") as f:
            json.dump(SETTINGS, f)
        self.firewall = os.path.join(self.root, "firewall.json")
        os.environ["KESP_SIM_FIREWALL"] = self.firewall
        self.services = []
        self.svc = None
        self.canary_id = None
        self.canary_ports = 1

    def tearDown(self):
        for s in self.services:
            s.kill()
        shutil.rmtree(self.root, ignore_errors=True)
        os.environ.pop("KESP_SIM_FIREWALL", None)

    # ---- the service and the programs around it

    def start(self):
        svc = Service(self.root, PIPE, self.data)
        svc.backend = "windows"
        self.services.append(svc)
        svc.start()
        self.svc = svc
        return svc

    def kesp(self, *args):
        env = dict(os.environ, KESP_PIPE_DIR=self.svc.pipe_dir, NO_COLOR="1")
        return subprocess.run([KESP, "--pipe", PIPE, *args], env=env, capture_output=True,
                              text=True, timeout=20)

    def kesp_ok(self, *args):
        out = self.kesp(*args)
        self.assertEqual(out.returncode, 0, "kesp %s: %s%s" % (args, out.stdout, out.stderr))
        return out.stdout

    def kesp_json(self, *args):
        return json.loads(self.kesp_ok("--json", *args))

    def simfw(self, *args):
        out = subprocess.run([SIMFW, *args], capture_output=True, text=True, timeout=20)
        self.assertEqual(out.returncode, 0, "kesp-simfw %s: %s" % (args, out.stderr))
        return out.stdout

    def listed(self):
        return [json.loads(line) for line in self.simfw("list").splitlines()]

    def listed_by_name(self):
        return {r["name"]: r for r in self.listed()}

    def policies(self):
        return [json.loads(line) for line in self.simfw("policies").splitlines()]

    def audit(self, action, object_id=None):
        c = self.svc.client()
        try:
            c.hello()
            reply = c.call("audit.list", {"action": action, "limit": 10000})
        finally:
            c.close()
        self.assertIn("result", reply, reply)
        items = reply["result"]["items"]
        items = [e for e in items if e["action"] == action]
        if object_id is not None:
            items = [e for e in items if e["object"].get("id") == object_id]
        return list(reversed(items))  # oldest first

    def alerts(self, kind):
        path = os.path.join(self.data, "alerts.json")
        for _ in range(50):
            try:
                with open(path) as f:
                    return [a for a in json.load(f) if a["kind"] == kind]
            except FileNotFoundError:
                return []
            except json.JSONDecodeError:  # caught between two writes
                time.sleep(0.02)
        self.fail("alerts.json does not parse")

    def wait_for(self, what, check, timeout=WAIT_SECS):
        deadline = time.monotonic() + timeout
        while True:
            value = check()
            if value:
                return value
            if self.svc.proc.poll() is not None:
                self.fail("service ended while waiting for %s:\n%s" % (what, self.svc.stderr()))
            if time.monotonic() > deadline:
                self.fail("no %s within %.0f s; service log:\n%s" %
                          (what, timeout, self.svc.stderr()[-3000:]))
            time.sleep(0.05)

    def add_rule(self, *args):
        return self.kesp_json("rules", "add", *args)

    def one_pass(self):
        """Waits for a whole pass that starts after this call: another program changes a canary
        rule, and its change is adopted."""
        if self.canary_id is None:
            rule = self.add_rule("--name", "canary", "--direction", "out", "--action", "allow",
                                 "--program", "C:\\Tools\\canary\\canary.exe", "--protocol",
                                 "tcp", "--remote-ports", "1")
            self.canary_id, self.canary_name = rule["id"], rule["firewall_name"]
        self.canary_ports += 1
        self.simfw("change", self.canary_name, json.dumps({"remote_ports": str(self.canary_ports)}))
        # The view shows the firewall's ports at once; the revision is the state's, which only
        # the pass changes.
        revision = self.canary_ports
        self.wait_for("pass (canary revision %d)" % revision, lambda: self.kesp_json(
            "rules", "show", self.canary_id)["revision"] == revision)

    def wildcard_and_rule(self):
        """A block wildcard over C:\\Tools\\e2e and a managed inbound rule for a program under
        it; the rule's re-derivation gives the wildcard's rule for that program."""
        wildcard = self.kesp_json("wildcards", "add", "C:\\Tools\\e2e\\**\\*.exe", "--name",
                                  "e2e", "--direction", "out", "--action", "block")
        self.add_rule("--name", "app", "--direction", "in", "--action", "allow", "--program", APP)
        derived = [r for r in self.listed() if DERIVED_NAME.fullmatch(r["name"])]
        self.assertEqual(len(derived), 1, self.listed())
        rule = derived[0]
        m = re.search(r"kesp-id=([0-9a-f-]{36}); source=wildcard:(\S+)$", rule["description"])
        self.assertIsNotNone(m, rule)
        self.assertEqual(m.group(2), wildcard["id"])
        self.assertEqual(DERIVED_NAME.fullmatch(rule["name"]).group(1), m.group(1)[:8])
        self.assertEqual((rule["application"], rule["direction"], rule["action"]),
                         (APP, "out", "block"))
        return rule, m.group(1)

    # ---- derived rules: restored under the limit, then left to the other program

    def test_deleted_derived_rule_is_restored_twice_then_left_as_a_conflict(self):
        self.start()
        rule, derived_id = self.wildcard_and_rule()
        name = rule["name"]

        for attempt in (1, 2):
            self.simfw("delete", name)
            restores = self.wait_for("restore %d" % attempt, lambda: len(
                self.audit("derived.restore", derived_id)) == attempt and
                name in self.listed_by_name() and self.audit("derived.restore", derived_id))
            self.assertEqual(restores[-1]["details"], {"program": APP, "was": "deleted"})
            self.assertEqual(self.listed_by_name()[name], rule)

        self.simfw("delete", name)
        conflict = self.wait_for("conflict", lambda: self.audit("derived.conflict", derived_id))
        self.assertEqual(len(conflict), 1, conflict)
        self.assertEqual(conflict[0]["details"]["attempts"], 3, conflict)
        alerts = [a for a in self.alerts("conflict") if a["object"].get("id") == derived_id]
        self.assertEqual(len(alerts), 1, self.alerts("conflict"))
        self.assertEqual(alerts[0]["object"]["type"], "derived")

        for _ in range(2):
            self.one_pass()
            self.assertNotIn(name, self.listed_by_name())
        self.assertEqual(len(self.audit("derived.restore", derived_id)), 2)
        self.assertEqual(len(self.audit("derived.conflict", derived_id)), 1)

    def test_disabled_derived_rule_is_replaced_enabled(self):
        self.start()
        rule, derived_id = self.wildcard_and_rule()
        self.assertEqual(self.simfw("change", rule["name"], '{"enabled":false}').strip(), "1")
        self.assertFalse(self.listed_by_name()[rule["name"]]["enabled"])

        restores = self.wait_for("restore", lambda: self.audit("derived.restore", derived_id))
        self.assertEqual(restores[0]["details"], {"program": APP, "was": "modified"})
        same_name = [r for r in self.listed() if r["name"] == rule["name"]]
        self.assertEqual(same_name, [rule])  # replaced, not added beside the disabled one

    # ---- managed rules: what another program changes is adopted

    def test_managed_rule_changed_then_deleted_outside_is_adopted(self):
        self.start()
        rule = self.add_rule("--name", "web", "--direction", "out", "--action", "allow",
                             "--program", "C:\\Tools\\web\\web.exe", "--protocol", "tcp",
                             "--remote-ports", "443")
        rid, name = rule["id"], rule["firewall_name"]

        self.simfw("change", name, '{"remote_ports":"443,8443"}')
        # A rule's view comes from the firewall, its revision from the state: the revision shows
        # the adoption.
        fields = self.wait_for("adopted ports", lambda: (
            lambda f: f.get("revision") == "2" and f)(shown(self.kesp_ok("rules", "show", rid))))
        self.assertEqual(fields["remote_ports"], "443,8443", fields)
        adopted = self.audit("drift.adopt", rid)
        self.assertEqual(len(adopted), 1, adopted)
        details = adopted[0]["details"]
        self.assertEqual(details["change"], "modified outside kesp")
        self.assertEqual(details["before"]["remote_ports"], "443")
        self.assertEqual(details["after"]["remote_ports"], "443,8443")
        with open(os.path.join(self.data, "state.json")) as f:
            stored = [r for r in json.load(f)["rules"] if r["id"] == rid]
        self.assertEqual(stored[0]["remote_ports"], "443,8443", stored)

        self.simfw("delete", name)
        # Not found in the firewall at once; the pass adopts the deletion into the state.
        adopted = self.wait_for("adopted deletion", lambda: (
            lambda e: len(e) == 2 and e)(self.audit("drift.adopt", rid)))
        details = adopted[1]["details"]
        self.assertEqual(details["change"], "deleted outside kesp")
        self.assertEqual((details["rule"]["name"], details["rule"]["remote_ports"]),
                         ("web", "443,8443"))
        gone = self.kesp("rules", "show", rid)
        self.assertEqual(gone.returncode, 1, gone)
        self.assertIn("(E_NOT_FOUND)", gone.stderr)
        with open(os.path.join(self.data, "state.json")) as f:
            self.assertNotIn(rid, f.read())

    def test_unknown_kesp_rule_becomes_a_manual_rule_of_its_id(self):
        self.start()
        rid = str(uuid.uuid4())
        name = "kesp: Old tool [1a2b3c4d]"
        self.simfw("add", json.dumps(fw_rule(name, "kesp", manual_description(rid))))

        # Found by its id in the firewall before too; the alert tells the adoption.
        self.wait_for("adoption alert", lambda: [
            a for a in self.alerts("foreign_rule_adopted") if a["object"].get("id") == rid])
        shown_rule = self.kesp_json("rules", "show", rid)
        self.assertEqual((shown_rule["name"], shown_rule["origin"], shown_rule["owner"],
                          shown_rule["firewall_name"], shown_rule["remote_ports"]),
                         ("Old tool [1a2b3c4d]", "manual", "kesp", name, "443"))
        self.assertIn("Old tool [1a2b3c4d]", self.kesp_ok("rules", "show", rid))
        alerts = [a for a in self.alerts("foreign_rule_adopted") if a["object"].get("id") == rid]
        self.assertEqual(len(alerts), 1, self.alerts("foreign_rule_adopted"))

        # Adopted as it is: later passes find nothing to change on it, and kesp now deletes it.
        self.one_pass()
        changes = [e["details"]["change"] for e in self.audit("drift.adopt", rid)]
        self.assertEqual(changes, ["unknown rule in kesp group adopted"])
        self.assertEqual(self.kesp_json("rules", "show", rid)["revision"], 1)
        self.kesp_ok("rules", "rm", rid)
        self.assertNotIn(name, self.listed_by_name())

    # ---- the profile: settings and rules put back, then left to the other program

    def test_profile_settings_restored_then_conflict_then_set_again(self):
        self.start()
        self.kesp_ok("profile", "set", "low")
        enforced = self.policies()
        public_block = '{"default_outbound_action":"block"}'

        def restored(count):
            self.simfw("policy", "public", public_block)
            entries = self.wait_for("profile restore %d" % count, lambda: (
                lambda e: len(e) == count and self.policies() == enforced and e)(
                    self.audit("profile.restore")))
            public = [p for p in entries[-1]["details"]["policies"] if p["network"] == "public"]
            self.assertEqual(len(public), 1, entries[-1])
            self.assertEqual(public[0]["default_outbound_action"], "allow", entries[-1])

        restored(1)
        restored(2)
        self.simfw("policy", "public", public_block)
        self.wait_for("profile conflict", lambda: self.audit("profile.conflict"))
        self.assertEqual(self.kesp_ok("profile").splitlines()[0], CONFLICT_LINE)
        self.assertTrue(any(a["object"]["type"] == "system" and "profile 'low'" in a["message"]
                            for a in self.alerts("conflict")), self.alerts("conflict"))
        self.one_pass()
        public = [p for p in self.policies() if p["network"] == "public"]
        self.assertEqual(public[0]["default_outbound_action"], "block")
        self.assertEqual(len(self.audit("profile.restore")), 2)

        # Setting the profile again ends the conflict: the next change is put back again.
        self.kesp_ok("profile", "set", "low")
        self.assertNotEqual(self.kesp_ok("profile").splitlines()[0], CONFLICT_LINE)
        self.assertEqual(self.policies(), enforced)
        restored(3)

    def test_deleted_block_all_rule_of_profile_high_is_made_again(self):
        self.start()
        self.kesp_ok("profile", "set", "high")
        rule = self.listed_by_name()[HIGH_BLOCK_ALL]
        self.simfw("delete", HIGH_BLOCK_ALL)
        entries = self.wait_for("profile restore", lambda: (
            lambda e: HIGH_BLOCK_ALL in self.listed_by_name() and e)(
                self.audit("profile.restore")))
        self.assertEqual(entries[0]["details"]["missing_rules"], [HIGH_BLOCK_ALL])
        self.assertEqual(self.listed_by_name()[HIGH_BLOCK_ALL], rule)

    # ---- the guard sees what the pass lists

    def test_guard_lists_a_rule_added_outside_after_the_next_pass(self):
        self.start()
        self.kesp_ok("guard", "on")
        self.simfw("add", json.dumps(fw_rule("Tools Listener", "Tools")))
        out = self.wait_for("guard review", lambda: (
            lambda o: "Tools Listener" in o and o)(self.kesp_ok("guard")))
        row = [line for line in out.splitlines() if "Tools Listener" in line]
        self.assertEqual(len(row), 1, out)
        self.assertRegex(row[0], r"^review:[0-9a-f]{16} ")
        self.assertIn("Tools", row[0])

    # ---- a restart loses nothing

    def test_restart_on_the_same_firewall_adopts_no_managed_rule_as_deleted(self):
        self.start()
        _, derived_id = self.wildcard_and_rule()
        web = self.add_rule("--name", "web", "--direction", "out", "--action", "allow",
                            "--program", "C:\\Tools\\web\\web.exe", "--protocol", "tcp",
                            "--remote-ports", "443")
        self.kesp_ok("profile", "set", "low")
        before = self.kesp_json("rules", "list", "--owner", "kesp")
        listed = self.listed()
        self.assertEqual(self.svc.stop(signal.SIGINT), 0, self.svc.stderr())

        self.start()  # its start pass runs before the pipe opens
        self.one_pass()
        after = self.kesp_json("rules", "list", "--owner", "kesp")["items"]
        self.assertEqual([r for r in after if r["id"] != self.canary_id], before["items"])
        self.assertEqual(self.kesp_json("rules", "show", web["id"])["revision"], 1)
        adopted = [e for e in self.audit("drift.adopt") if e["object"].get("id") != self.canary_id]
        self.assertEqual(adopted, [])
        self.assertEqual(self.audit("derived.restore", derived_id), [])
        self.assertEqual(self.audit("profile.restore"), [])
        canary = self.canary_name
        self.assertEqual([r for r in self.listed() if r["name"] != canary], listed)

    # ---- another program's rules under the name of kesp's rule

    def namesakes(self, name):
        """Rules of another program named as kesp's rule is, and in upper case."""
        rules = [fw_rule(name, "Other Vendor"), fw_rule(name.upper(), "Other Vendor")]
        for r in rules:
            self.simfw("add", json.dumps(r))
        return rules

    def same_name(self, name):
        return [r for r in self.listed() if r["name"].lower() == name.lower()]

    def check_namesakes_said(self, rid, name, others):
        """One conflict alert on kesp's rule and one audit entry name the other rules."""
        alerts = [a for a in self.alerts("conflict") if a["object"].get("id") == rid]
        self.assertEqual(len(alerts), 1, self.alerts("conflict"))
        self.assertEqual(alerts[0]["message"], "%d rules of other programs (groups %s) have the "
                         "name of kesp's rule '%s'; kesp changes only its own rule and leaves "
                         "them as they are" % (len(others), ", ".join(
                             "'%s'" % r["grouping"] for r in others), name))
        entries = self.audit("rule.namesake", rid)
        self.assertEqual(len(entries), 1, entries)
        self.assertEqual(entries[0]["details"], {"firewall_name": name, "namesakes": [
            {"name": r["name"], "grouping": r["grouping"]} for r in others]})

    def test_an_update_and_a_delete_leave_another_programs_rules_of_the_same_name(self):
        self.start()
        rule = self.add_rule("--name", "web-set", "--direction", "out", "--action", "block",
                             "--program", "C:\\Tools\\web\\web.exe")
        rid, name = rule["id"], rule["firewall_name"]
        others = self.namesakes(name)

        self.kesp_ok("rules", "set", rid, "--description", "changed")
        held = self.same_name(name)
        self.assertEqual(held[:2], others)
        self.assertEqual([(r["grouping"], r["description"]) for r in held[2:]],
                         [("kesp", manual_description(rid) + " :: changed")])
        self.kesp_ok("rules", "rm", rid)
        self.assertEqual(self.same_name(name), others)
        self.check_namesakes_said(rid, name, others)

    def test_a_start_after_a_cut_off_write_puts_kesps_rule_back_beside_another_programs(self):
        """Kesp's rule gone from the firewall, or changed there, by a write a kill cut off; the
        intent record names it, and another program has rules of its name: the start puts
        kesp's rule back as stored and keeps the others."""
        intent = os.path.join(self.data, "firewall-intent.jsonl")
        changes = {"absent": None, "changed": {"action": "allow",
                                               "remote_addresses": "203.0.113.9"}}
        for case, change in changes.items():
            with self.subTest(case):
                if self.svc is not None:
                    self.svc.kill()  # one that a failed case left running
                self.start()
                rule = self.add_rule("--name", "keep-me " + case, "--direction", "out",
                                     "--action", "block", "--program", "C:\\Tools\\k.exe")
                rid, name = rule["id"], rule["firewall_name"]
                stored = self.same_name(name)
                self.assertEqual(self.svc.stop(signal.SIGINT), 0, self.svc.stderr())
                if change is None:
                    self.simfw("delete", name)
                else:
                    self.simfw("change", name, json.dumps(change))
                others = self.namesakes(name)
                with open(intent, "a") as f:
                    f.write(json.dumps(["rule", name]) + "\n")

                self.start()
                self.one_pass()
                self.assertEqual(self.same_name(name), others + stored)
                shown_rule = self.kesp_json("rules", "show", rid)
                self.assertEqual((shown_rule["action"], shown_rule["remote_addresses"],
                                  shown_rule["revision"]), ("block", "", 1))
                self.assertEqual(self.audit("drift.adopt", rid), [])
                settled = [e["details"] for e in self.audit("write.settle", rid)]
                self.assertEqual(settled, [{"firewall_name": name, "change": (
                    "put back" if change is None else "replaced")}])
                self.check_namesakes_said(rid, name, others)
                self.assertEqual(self.svc.stop(signal.SIGINT), 0, self.svc.stderr())

    def test_a_kesp_named_rule_in_group_KESP_is_kesps_to_every_pass(self):
        """Windows compares groups without regard to case: the drift pass adopts such a rule,
        the start's settling takes one back that the intent record names, and a reset removes
        it."""
        self.start()
        adopted_id = str(uuid.uuid4())
        adopted = "kesp: upper [%s]" % adopted_id[:8]
        self.simfw("add", json.dumps(fw_rule(adopted, "KESP", manual_description(adopted_id))))
        self.wait_for("adoption", lambda: [a for a in self.alerts("foreign_rule_adopted")
                                           if a["object"].get("id") == adopted_id])
        self.assertEqual(self.svc.stop(signal.SIGINT), 0, self.svc.stderr())

        unsaved_id = str(uuid.uuid4())
        unsaved = "kesp: unsaved [%s]" % unsaved_id[:8]
        self.simfw("add", json.dumps(fw_rule(unsaved, "KESP", manual_description(unsaved_id))))
        with open(os.path.join(self.data, "firewall-intent.jsonl"), "a") as f:
            f.write(json.dumps(["rule", unsaved]) + "\n")
        self.start()
        self.one_pass()
        names = self.listed_by_name()
        self.assertNotIn(unsaved, names)
        self.assertIn(adopted, names)
        self.assertEqual([e["details"]["change"] for e in self.audit("write.settle", unsaved_id)],
                         ["removed"])
        self.assertEqual(self.kesp("rules", "show", unsaved_id).returncode, 1)
        self.assertEqual(self.svc.stop(signal.SIGINT), 0, self.svc.stderr())

        self.kesp_ok("reset", "--yes", "--data-dir", self.data)
        self.assertNotIn(adopted, self.listed_by_name())

    def test_sigkill_during_updates_while_another_program_keeps_copies_loses_no_write(self):
        """Another program keeps copies of kesp's rule names (as they are and in upper case) and
        puts back any that goes; two clients change kesp's rules' descriptions (each its own
        rules, so that what was acknowledged last is what was written last) while the service
        is SIGKILLed at random moments. After each restart every rule stands as last
        acknowledged (or as its cut-off change sent it) in the state and once in the firewall,
        and no copy of the other program ever went."""
        kills = int(os.environ.get("KESP_NAMESAKE_KILLS", "12"))
        rng = random.Random(int(os.environ.get("KESP_NAMESAKE_SEED", "5")))
        self.start()
        known = {}
        for n in range(4):
            rule = self.add_rule("--name", "shared-%d" % n, "--direction", "out", "--action",
                                 "block", "--program", "C:\\Tools\\s%d.exe" % n)
            known[rule["id"]] = (rule["firewall_name"], "")
        copies = [c for name, _ in known.values() for c in self.namesakes(name)]
        self.assertEqual(self.svc.stop(signal.SIGINT), 0, self.svc.stderr())
        tally = dict(acknowledged=0, lost=0, changed=0, taken=0)
        lock = threading.Lock()

        def other_program(stop):
            while not stop.is_set():
                held = self.listed()
                for c in copies:
                    if c not in held:
                        with lock:
                            tally["taken"] += 1
                        self.simfw("add", json.dumps(c))
                time.sleep(0.01)

        for round_ in range(kills):
            self.start()
            stop = threading.Event()
            pending = {}

            def writer(w):
                c = None
                try:
                    c = self.svc.client()
                    c.hello()
                    n = 0
                    mine = sorted(known)[w::2]
                    while not stop.is_set():
                        n += 1
                        rid = mine[n % len(mine)]
                        text = "d%d-%d-%d" % (round_, w, n)
                        with lock:
                            pending[w] = (rid, text)
                        r = c.call("rules.update", {"id": rid, "patch": {"description": text}})
                        with lock:
                            del pending[w]
                            if "result" in r:
                                known[rid] = (known[rid][0], text)
                                tally["acknowledged"] += 1
                except (OSError, ConnectionError, ValueError):
                    pass
                finally:
                    if c is not None:
                        c.close()

            threads = [threading.Thread(target=writer, args=(w,)) for w in range(2)]
            threads.append(threading.Thread(target=other_program, args=(stop,)))
            kill_while_writing(self.svc, threads, stop, rng.uniform(0.05, 0.4))

            self.start()
            with open(os.path.join(self.data, "state.json")) as f:
                stored = {r["id"]: r.get("description", "") for r in json.load(f)["rules"]}
            held = self.listed()
            cut_off = {rid: text for rid, text in pending.values()}
            for rid, (name, text) in known.items():
                allowed = {text, cut_off.get(rid, text)}
                mine = [r["description"] for r in held
                        if r["name"] == name and r["grouping"] == "kesp"]
                if rid not in stored or not mine:
                    tally["lost"] += 1
                elif stored[rid] not in allowed or mine != [
                        manual_description(rid) + (" :: " + stored[rid] if stored[rid] else "")]:
                    tally["changed"] += 1
                if rid in stored:
                    known[rid] = (name, stored[rid])
            self.assertEqual(self.svc.stop(signal.SIGINT), 0, self.svc.stderr())

        print("\n%d kills beside another program's copies: %d acknowledged updates, %d lost, "
              "%d changed, %d copies taken" % (kills, tally["acknowledged"], tally["lost"],
                                                tally["changed"], tally["taken"]),
              file=sys.stderr)
        self.assertGreater(tally["acknowledged"], 0)
        self.assertEqual((tally["lost"], tally["changed"], tally["taken"]), (0, 0, 0))

    # ---- hostile rules of another program

    def test_hostile_rules_of_another_program_do_not_break_the_pass(self):
        self.start()
        self.kesp_ok("guard", "on")
        self.one_pass()  # makes the canary, whose id a forged rule claims below
        hostile_id = str(uuid.uuid4())
        hostile = 'kesp:  "q\' \x01\x07\x1b[31mred\t\x7f\u202e [deadbeef] '
        forged = "kesp: forged [%s]" % self.canary_id[:8]
        outside = 'Tools "x\x1b]0;title\x07 \\ \u202e'
        self.simfw("add", json.dumps(fw_rule(hostile, "kesp", manual_description(hostile_id))))
        self.simfw("add", json.dumps(fw_rule(forged, "kesp", manual_description(self.canary_id))))
        self.simfw("add", json.dumps(fw_rule(outside, "Tools")))
        # Windows refuses '|' in a rule name: nothing reaches the firewall.
        refused = subprocess.run([SIMFW, "add", json.dumps(fw_rule("kesp: a|b", "kesp"))],
                                 capture_output=True, text=True, timeout=20)
        self.assertEqual(refused.returncode, 1, refused)
        self.assertIn("The parameter is incorrect", refused.stderr)
        self.assertNotIn("kesp: a|b", self.listed_by_name())

        def adoptions():
            found = {e["details"]["firewall_name"]: e["object"]["id"]
                     for e in self.audit("drift.adopt")
                     if e["details"].get("change") == "unknown rule in kesp group adopted"}
            return hostile in found and forged in found and found

        adopted = self.wait_for("adoptions", adoptions)
        self.assertEqual(adopted[hostile], hostile_id)
        self.assertNotEqual(adopted[forged], self.canary_id)  # the id is taken: a fresh one
        self.one_pass()  # the passes go on
        self.assertEqual(len(adoptions()), 2)  # and adopt nothing twice

        rule = self.kesp_json("rules", "show", hostile_id)
        self.assertEqual((rule["name"], rule["revision"]), (hostile[5:].strip(), 1))
        canary = self.kesp_json("rules", "show", self.canary_id)
        self.assertEqual((canary["name"], canary["firewall_name"]), ("canary", self.canary_name))
        # The forged rule is kesp's under its new id: found by it, and deleting that id removes
        # it, and only it.
        self.assertEqual(self.kesp_json("rules", "show", adopted[forged])["firewall_name"], forged)
        self.kesp_ok("rules", "rm", adopted[forged])
        names = self.listed_by_name()
        self.assertNotIn(forged, names)
        self.assertIn(self.canary_name, names)

        # The rule outside kesp's group waits for review; what kesp prints of these names
        # carries no escape byte to the terminal.
        self.assertIn("Tools", self.kesp_ok("guard"))
        for args in (("rules", "show", hostile_id), ("guard",), ("rules", "list")):
            out = self.kesp_ok(*args)
            self.assertNotIn("\x1b", out, args)
            self.assertNotIn("\x07", out, args)
        c = self.svc.client()
        try:
            self.assertIn("result", c.hello())
        finally:
            c.close()
        self.assertIsNone(self.svc.proc.poll(), self.svc.stderr())


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    service_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    KESP = os.path.abspath(sys.argv.pop(1))
    SIMFW = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
