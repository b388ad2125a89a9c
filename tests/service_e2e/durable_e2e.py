#!/usr/bin/env python3
"""What kesp-service acknowledges is on disk, and what it refuses leaves nothing behind: writes
on a full, read-only or deleted data directory, and SIGKILL during writes on the simulated
system firewall. A start on a full disk still answers reads; what stands in the data directory's
files (a FIFO for a summary, a summary changed by hand, temporaries left by a kill) neither
stops the service nor is believed.

Usage: durable_e2e.py PATH_TO_KESP_SERVICE [unittest args]
"""

import datetime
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

import service_e2e
from service_e2e import Service, error_code, rule_spec

APPS = "C:\\Apps"


NOBODY = 65534


def is_root_with_mount():
    return os.geteuid() == 0 and shutil.which("mount") is not None


def is_root_with_setpriv():
    return os.geteuid() == 0 and shutil.which("setpriv") is not None


def fill_up(folder):
    """Takes whatever room is left on the (small) file system of `folder`."""
    try:
        with open(os.path.join(folder, "filler"), "wb") as f:
            while True:
                f.write(b"\0" * 4096)
                f.flush()
    except OSError:
        pass


def blocked_history(data_dir, records=1200, count=5):
    """Day files of `records` blocked records of `count` attempts each, 30 s apart from 20 hours
    back on: more than the ring takes, so the oldest hours are answered from the summaries.
    Gives the days, oldest first."""
    folder = os.path.join(data_dir, "blocked")
    os.makedirs(folder, exist_ok=True)
    start = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=20)
    days = {}
    for i in range(records):
        t = start + datetime.timedelta(seconds=30 * i)
        record = {"time": t.strftime("%Y-%m-%dT%H:%M:%S.%fZ"), "count": count,
                  "program": "C:\\Apps\\a%d.exe" % (i % 3), "direction": "out",
                  "protocol": "tcp", "local_address": "192.168.1.2", "local_port": 50000,
                  "remote_address": "203.0.113.%d" % (i % 7), "remote_port": 443}
        days.setdefault(t.strftime("%Y-%m-%d"), []).append(
            json.dumps(record, separators=(",", ":")))
    for day, lines in days.items():
        with open(os.path.join(folder, day + ".jsonl"), "w") as f:
            f.write("\n".join(lines) + "\n")
    return sorted(days)


def raise_first_hour(summary, by):
    """Raises the attempts of a summary's first hour and of its first program, leaving the rest
    of the text as it was: a hand edit that keeps the summary's own sums agreeing."""
    with open(summary) as f:
        lines = f.read().split("\n")
    # The kind and version, the day file's extent, then the first hour and its first program,
    # each with its attempts second.
    for k in (2, 3):
        fields = lines[k].split(" ", 2)
        fields[1] = str(int(fields[1]) + by)
        lines[k] = " ".join(fields)
    with open(summary, "w") as f:
        f.write("\n".join(lines))


def kill_while_writing(svc, writers, stop, delay):
    """Starts the writers, SIGKILLs the service `delay` seconds later, and waits for both."""
    for w in writers:
        w.start()
    time.sleep(delay)
    svc.proc.send_signal(signal.SIGKILL)
    svc.proc.wait(5)
    stop.set()
    for w in writers:
        w.join(10)
    svc.kill()


def kesp_ids(client):
    """Ids of kesp's rules as the firewall holds them (through rules.list)."""
    reply = client.call("rules.list", {"owner": "kesp", "limit": 100000})
    return {r["id"] for r in reply["result"]["items"]}


def audited_ids(client, action):
    reply = client.call("audit.list", {"action": action, "limit": 100000})
    return {e["object"]["id"] for e in reply.get("result", {}).get("items", [])}


def stored_state(data_dir):
    with open(os.path.join(data_dir, "state.json")) as f:
        return json.load(f)


def firewall_rules_by_id(path):
    """The simulated firewall's kesp rules: kesp id to a list of (name, description extra)."""
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        doc = json.load(f)
    out = {}
    for entry in doc["rules"]:
        rule = entry["rule"]
        described = rule.get("description", "")
        m = re.search(r"kesp-id=([0-9a-f-]{36})", described)
        if not m or not rule["name"].startswith("kesp:"):
            continue
        extra = described.split(" :: ", 1)[1] if " :: " in described else ""
        out.setdefault(m.group(1), []).append((rule["name"], extra))
    return out


class MixedWrites:
    """What 8 clients were told about their rules, and the writes they sent without an answer.

    Each client keeps a few rules of its own and creates, renames, re-describes and deletes them
    at random; `known` holds the rules as acknowledged (id to name and description), `pending`
    each client's write that the kill cut off."""

    CLIENTS = 8

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.known = {}
        self.owner = {}
        self.pending = {}
        self.lock = threading.Lock()
        self.tally = dict(lost=0, changed=0, unacknowledged_changed=0, adopted=0,
                          acknowledged=0, unacknowledged=0)
        self.seen_alerts = set()
        self.counted = set()  # (what, id): a rule that stays wrong is counted once

    def count(self, what, rule_id):
        if (what, rule_id) not in self.counted:
            self.counted.add((what, rule_id))
            self.tally[what] += 1

    def writer(self, svc, round_, w, stop):
        rng = random.Random(self.rng.random())
        c = None
        try:
            c = svc.client()
            c.hello()
            n = 0
            while not stop.is_set():
                n += 1
                with self.lock:
                    mine = [i for i, o in self.owner.items() if o == w and i in self.known]
                tag = "%d-%d-%d" % (round_, w, n)
                roll = rng.random()
                if len(mine) < 3 or roll < 0.25:
                    write = ("create", None, {"name": "c" + tag, "description": "d" + tag})
                    spec = rule_spec(write[2]["name"], "C:\\K\\p%s.exe" % tag)
                    spec["description"] = write[2]["description"]
                    request = ("rules.create", {"spec": spec})
                else:
                    rule_id = rng.choice(mine)
                    if roll < 0.45:
                        write = ("delete", rule_id, None)
                        request = ("rules.delete", {"id": rule_id})
                    else:
                        patch = {"name": "u" + tag} if roll < 0.7 else {"description": "e" + tag}
                        write = ("update", rule_id, patch)
                        request = ("rules.update", {"id": rule_id, "patch": patch})
                with self.lock:
                    self.pending[w] = write
                r = c.call(*request)
                with self.lock:
                    del self.pending[w]
                    if "result" not in r:
                        continue
                    self.tally["acknowledged"] += 1
                    kind, rule_id, values = write
                    if kind == "create":
                        self.known[r["result"]["id"]] = dict(values)
                        self.owner[r["result"]["id"]] = w
                    elif kind == "update":
                        self.known[rule_id].update(values)
                    else:
                        del self.known[rule_id]
        except (OSError, ConnectionError, ValueError):
            pass
        finally:
            if c is not None:
                c.close()

    def check(self, client, data_dir, firewall, adopted_at_start_only=False):
        """After a restart: every acknowledged write stands in state.json, rules.list and the
        firewall; an unacknowledged one is absent or as sent. Counts what does not, then takes
        what state.json holds as the truth the next round writes on."""
        stored_rules = stored_state(data_dir)["rules"]
        listed_rules = client.call("rules.list", {"owner": "kesp", "limit": 100000})[
            "result"]["items"]
        stored = {r["id"]: {"name": r["name"], "description": r.get("description", "")}
                  for r in stored_rules}
        listed = {r["id"]: {"name": r["name"], "description": r.get("description", "")}
                  for r in listed_rules}
        # The firewall name kesp gave each rule, by its id.
        fw_names = {r["id"]: r["firewall_name"] for r in listed_rules + stored_rules}
        held = firewall_rules_by_id(firewall)
        unacked = {}
        creates = []
        for kind, rule_id, values in self.pending.values():
            self.tally["unacknowledged"] += 1
            if kind == "create":
                creates.append(values)
            else:
                unacked[rule_id] = (kind, values)

        def seen_everywhere(rule_id):
            """The rule as state.json, rules.list and the firewall all show it, None when none
            of them holds it, "split" when they differ."""
            ref = stored.get(rule_id) or listed.get(rule_id)
            in_fw = held.get(rule_id, [])
            if ref is None and not in_fw:
                return None
            same_fw = ref is not None and in_fw == [(fw_names.get(rule_id), ref["description"])]
            if stored.get(rule_id) == listed.get(rule_id) and same_fw:
                return ref
            return "split"

        for rule_id, acked in list(self.known.items()):
            now = seen_everywhere(rule_id)
            allowed = [acked]
            kind, values = unacked.get(rule_id, (None, None))
            if kind == "update":
                allowed.append(dict(acked, **values))
            if kind == "delete":
                allowed.append(None)
            if now in allowed:
                pass
            elif now is None:
                self.count("lost", rule_id)
            elif (kind == "update" and "name" in values
                  and (stored.get(rule_id) or listed.get(rule_id) or {}).get(
                      "name", "").startswith(values["name"] + " [")):
                # The drift pass took the rename's rule for one made outside kesp.
                self.count("unacknowledged_changed", rule_id)
            else:
                self.count("changed", rule_id)
            if rule_id in stored:
                self.known[rule_id] = dict(stored[rule_id])
            else:
                self.known.pop(rule_id, None)
        for rule_id, rule in stored.items():
            if rule_id in self.known:
                continue
            # A create whose answer the kill took: kept only exactly as sent.
            if rule not in creates:
                self.count("unacknowledged_changed", rule_id)
            self.known[rule_id] = dict(rule)
            self.owner[rule_id] = self.rng.randrange(self.CLIENTS)
        self.pending.clear()

        fresh = []
        for a in client.call("alerts.list", {"state": "all"})["result"]["items"]:
            key = (a["id"], a["time"])
            if key in self.seen_alerts:
                continue
            self.seen_alerts.add(key)
            if a["kind"] in ("drift_adopted", "foreign_rule_adopted"):
                fresh.append(a["message"])
        self.tally["adopted"] += len(fresh)
        return fresh


class DurableTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kesp-durable-e2e-")
        self.mount = os.path.join(self.root, "mnt")
        self.data = os.path.join(self.mount, "data")
        os.makedirs(self.mount)
        self.services = []
        self.mounted = False
        # Two programs under one folder, for a wildcard whose derived rules are made.
        drives = os.path.join(self.root, "drives")
        os.makedirs(os.path.join(drives, "C", "Apps"))
        for name in ("a.exe", "b.exe"):
            with open(os.path.join(drives, "C", "Apps", name), "wb") as f:
                f.write(b"MZ")
        os.environ["KESP_DRIVES"] = drives

    def tearDown(self):
        for s in self.services:
            s.kill()
        if self.mounted:
            subprocess.run(["umount", "-l", self.mount], check=False)
        shutil.rmtree(self.root, ignore_errors=True)
        os.environ.pop("KESP_DRIVES", None)

    def simulated_firewall(self):
        """The simulated system firewall's file, for this test's services and programs."""
        firewall = os.path.join(self.root, "firewall.json")
        os.environ["KESP_SIM_FIREWALL"] = firewall
        self.addCleanup(os.environ.pop, "KESP_SIM_FIREWALL", None)
        return firewall

    def mount_tmpfs(self, size="256k"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs",
                        self.mount], check=True)
        self.mounted = True

    def service(self, pipe, extra=()):
        s = Service(self.root, pipe, self.data, extra)
        self.services.append(s)
        return s

    def exercise(self, break_disk, expect_text, svc=None, full=False):
        """Writes until the disk refuses, then every kind of write once more; checks that each
        refusal says why and left nothing, and that the firewall, the audit log and state.json
        agree with what was acknowledged."""
        svc = svc or self.service("durable")
        svc.start()
        c = svc.client()
        c.hello()
        acknowledged = set()
        for n in range(30):
            r = c.call("rules.create", {"spec": rule_spec("before-%d" % n, "C:\\T\\p%d.exe" % n)})
            self.assertIn("result", r, r)
            acknowledged.add(r["result"]["id"])
            if n == 0:
                kept = r["result"]["id"]

        break_disk()
        refused = 0
        for n in range(200):
            spec = rule_spec("after-%d" % n, "C:\\T\\q%d.exe" % n)
            spec["description"] = "x" * 500
            r = c.call("rules.create", {"spec": spec})
            if "result" in r:
                acknowledged.add(r["result"]["id"])
                continue
            refused += 1
            self.assertEqual(error_code(r), "E_INTERNAL", r)
            self.assertIn(expect_text, r["error"]["message"])
        self.assertGreater(refused, 0)
        if full:
            fill_up(self.mount)  # a smaller state could still fit in what the creates left

        # With the disk refusing, no kind of write goes through.
        update = c.call("rules.update", {"id": kept, "patch": {"name": "renamed"}})
        self.assertIn(expect_text, update["error"]["message"], update)
        self.assertEqual(c.call("rules.get", {"id": kept})["result"]["name"], "before-0")
        delete = c.call("rules.delete", {"id": kept})
        self.assertIn(expect_text, delete["error"]["message"], delete)
        self.assertIn("result", c.call("rules.get", {"id": kept}))
        wildcard = c.call("wildcards.create", {
            "spec": {"name": "apps", "pattern": APPS + "\\*.exe", "direction": "out",
                     "action": "allow"}, "confirm_broad": True})
        self.assertIn("error", wildcard, wildcard)
        self.assertEqual(c.call("wildcards.list")["result"]["items"], [])
        derived = c.call("rules.list", {"owner": "kesp", "origin": "wildcard"})
        self.assertEqual(derived["result"]["items"], [], derived)

        # The firewall holds exactly the acknowledged rules; no refused one was audited.
        self.assertEqual(kesp_ids(c), acknowledged)
        self.assertLessEqual(audited_ids(c, "rule.create"), acknowledged)
        self.assertEqual(audited_ids(c, "rule.update") & {kept}, set())
        self.assertEqual(audited_ids(c, "rule.delete") & {kept}, set())
        c.close()
        svc.proc.send_signal(signal.SIGKILL)
        svc.proc.wait(5)
        return acknowledged

    @unittest.skipUnless(is_root_with_mount(), "needs root to mount a tmpfs")
    def test_full_disk(self):
        self.mount_tmpfs()
        acknowledged = self.exercise(lambda: None, "No space left on device", full=True)
        stored = {r["id"] for r in stored_state(self.data)["rules"]}
        self.assertEqual(stored, acknowledged)

    @unittest.skipUnless(is_root_with_mount(), "needs root to mount a tmpfs")
    def test_start_on_a_full_disk_answers_reads_and_refuses_writes(self):
        self.mount_tmpfs()
        svc = self.service("fullstart")
        svc.start()
        c = svc.client()
        c.hello()
        kept = c.call("rules.create", {"spec": rule_spec("kept", "C:\\T\\kept.exe")})
        kept = kept["result"]["id"]
        c.close()
        self.assertEqual(svc.stop(signal.SIGTERM), 0, svc.stderr())

        fill_up(self.mount)
        svc = self.service("fullstart")
        svc.start()
        c = svc.client()
        c.hello()
        self.assertIn("result", c.call("status"))
        self.assertEqual(kesp_ids(c), {kept})
        refused = c.call("rules.create", {"spec": rule_spec("new", "C:\\T\\new.exe")})
        self.assertIn("No space left on device", refused["error"]["message"], refused)
        self.assertEqual(kesp_ids(c), {kept})
        c.close()
        self.assertEqual(svc.stop(signal.SIGTERM), 0, svc.stderr())
        self.assertEqual({r["id"] for r in stored_state(self.data)["rules"]}, {kept})

    def test_fifo_in_place_of_a_summary_holds_up_nobody(self):
        days = blocked_history(self.data)
        fifo = os.path.join(self.data, "blocked", days[0] + ".summary")
        os.mkfifo(fifo)
        svc = self.service("fifo")
        svc.start()
        c = svc.client()
        c.hello()
        for _ in range(2):
            stats = c.call("blocked.stats", {"hours": 24})
            self.assertEqual(stats["result"]["total_attempts"], 6000, stats)
        other = svc.client()
        self.assertIn("result", other.hello())
        other.close()
        c.close()
        self.assertEqual(svc.stop(signal.SIGTERM), 0, svc.stderr())
        self.assertEqual(svc.stderr().count("skipped %s: not a regular file" % fifo), 1,
                         svc.stderr())

    def test_changed_summary_counts_and_leftover_temporaries(self):
        days = blocked_history(self.data)
        svc = self.service("summary")
        svc.start()
        c = svc.client()
        c.hello()
        self.assertEqual(c.call("blocked.stats", {"hours": 24})["result"]["total_attempts"], 6000)
        c.close()
        self.assertEqual(svc.stop(signal.SIGTERM), 0, svc.stderr())

        raise_first_hour(os.path.join(self.data, "blocked", days[0] + ".summary"), 999900)
        # What a kill mid-save leaves, and names that are not kesp's temporaries.
        left = [os.path.join(self.data, "state.json.tmp"),
                os.path.join(self.data, "blocked", days[0] + ".summary.tmp")]
        others = [os.path.join(self.data, "notes.tmp"),
                  os.path.join(self.data, "blocked", "notes.summary.tmp")]
        for path in left + others:
            with open(path, "w") as f:
                f.write("{")
        svc = self.service("summary")
        svc.start()
        c = svc.client()
        c.hello()
        for _ in range(2):
            stats = c.call("blocked.stats", {"hours": 24})
            self.assertEqual(stats["result"]["total_attempts"], 6000, stats)
        c.close()
        self.assertEqual([p for p in left if os.path.exists(p)], [])
        self.assertEqual([p for p in others if not os.path.exists(p)], [])
        self.assertEqual(svc.stop(signal.SIGTERM), 0, svc.stderr())

    @unittest.skipUnless(is_root_with_setpriv(), "needs root and setpriv")
    def test_read_only_data_directory(self):
        # Root writes through any mode and a busy file system cannot be remounted read-only, so
        # the service runs as another user whose data directory is made read-only under it.
        os.chmod(self.root, 0o755)
        os.makedirs(self.data)
        pipes = os.path.join(self.root, "pipes")
        os.makedirs(pipes)
        for path in (self.mount, self.data, pipes):
            os.chown(path, NOBODY, NOBODY)
        svc = self.service("durable")
        svc.prefix = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]

        def read_only():
            for dirpath, _, files in os.walk(self.data):
                os.chmod(dirpath, 0o555)
                for name in files:
                    os.chmod(os.path.join(dirpath, name), 0o444)

        acknowledged = self.exercise(read_only, "Permission denied", svc)
        stored = {r["id"] for r in stored_state(self.data)["rules"]}
        self.assertEqual(stored, acknowledged)

    def test_deleted_data_directory(self):
        self.exercise(lambda: shutil.rmtree(self.data), "No such file or directory")

    def test_sigkill_loop_on_the_simulated_firewall_loses_no_acknowledged_write(self):
        firewall = self.simulated_firewall()
        rng = random.Random(7)
        acknowledged = set()
        surplus = 0
        rounds = int(os.environ.get("KESP_KILL_ROUNDS", "200"))
        for round_ in range(rounds):
            svc = Service(self.root, "kill", self.data)
            svc.backend = "windows"
            svc.start()
            stop = threading.Event()
            lock = threading.Lock()

            def writer(w):
                c = None
                try:
                    c = svc.client()
                    c.hello()
                    n = 0
                    while not stop.is_set():
                        r = c.call("rules.create", {"spec": rule_spec(
                            "k%d-%d-%d" % (round_, w, n), "C:\\K\\p%d_%d_%d.exe" % (round_, w, n))})
                        if "result" in r:
                            with lock:
                                acknowledged.add(r["result"]["id"])
                        n += 1
                except (OSError, ConnectionError, ValueError):
                    pass
                finally:
                    if c is not None:
                        c.close()

            writers = [threading.Thread(target=writer, args=(w,)) for w in range(4)]
            kill_while_writing(svc, writers, stop, rng.uniform(0.01, 0.12))

            stored = {r["id"] for r in stored_state(self.data)["rules"]}
            lost = acknowledged - stored
            self.assertEqual(lost, set(), "round %d lost acknowledged writes" % round_)
            # Every stored rule reached the firewall first; what the firewall holds beyond the
            # state are creates that were never acknowledged.
            # A kill before the first change reached the firewall leaves no firewall file.
            held = ""
            if os.path.exists(firewall):
                with open(firewall) as f:
                    held = json.dumps(json.load(f))
            missing = [i for i in stored if i not in held]
            self.assertEqual(missing, [], "round %d" % round_)
            surplus = sum(1 for _ in range(held.count("kesp-id="))) - len(stored)
        # Slow builds (sanitizers) get few writes in before each kill; some must have been made.
        self.assertGreater(len(acknowledged), 0)
        print("\n%d kills, %d acknowledged creates kept, %d unacknowledged rules left in the "
              "firewall" % (rounds, len(acknowledged), surplus), file=sys.stderr)

    def test_sigkill_during_creates_updates_and_deletes_of_8_clients_keeps_every_write(self):
        """SIGKILL at random moments while 8 clients create, rename, re-describe and delete
        rules on the simulated firewall: after each restart every acknowledged write stands in
        state.json, rules.list and the firewall, an unacknowledged one is absent or as sent, and
        the start adopts nothing, nor does a second start."""
        firewall = self.simulated_firewall()
        rounds = int(os.environ.get("KESP_MIXED_KILL_ROUNDS", "40"))
        model = MixedWrites(64)
        rng = random.Random(64)
        adopted = []

        def start():
            svc = Service(self.root, "mixed", self.data)
            svc.backend = "windows"
            svc.start()
            self.services.append(svc)
            return svc

        for round_ in range(rounds + 1):
            svc = start()
            c = svc.client()
            c.hello()
            adopted += model.check(c, self.data, firewall)
            c.close()
            if round_ == rounds:
                break
            stop = threading.Event()
            writers = [threading.Thread(target=model.writer, args=(svc, round_, w, stop))
                       for w in range(MixedWrites.CLIENTS)]
            kill_while_writing(svc, writers, stop, rng.uniform(0.05, 0.4))

        # A clean stop and one more start: nothing left to settle, nothing adopted.
        self.assertEqual(svc.stop(), 0)
        svc = start()
        c = svc.client()
        c.hello()
        adopted += model.check(c, self.data, firewall)
        c.close()
        svc.stop()

        t = model.tally
        print("\n%d kills, %d acknowledged and %d unacknowledged writes: %d acknowledged lost, "
              "%d acknowledged changed, %d unacknowledged back changed, %d rules adopted at a "
              "start" % (rounds, t["acknowledged"], t["unacknowledged"], t["lost"], t["changed"],
                         t["unacknowledged_changed"], t["adopted"]), file=sys.stderr)
        self.assertGreater(t["acknowledged"], 0)
        self.assertEqual((t["lost"], t["changed"], t["unacknowledged_changed"]), (0, 0, 0))
        self.assertEqual(adopted, [])

    def test_sigkill_while_a_start_moves_300_rules_between_groups_drops_none(self):
        """Each start moves kesp's rules into the other group (`--test-group` toggled) and is
        SIGKILLed at a random moment of it; a clean start after them ends with every rule stored
        and once in the firewall, in its group."""
        firewall = self.simulated_firewall()
        count = int(os.environ.get("KESP_MOVE_RULES", "300"))
        kills = int(os.environ.get("KESP_MOVE_KILLS", "16"))
        rng = random.Random(int(os.environ.get("KESP_MOVE_SEED", "4")))

        def start(test_group, wait=True):
            svc = Service(self.root, "move", self.data, ["--test-group"] if test_group else [])
            svc.backend = "windows"
            self.services.append(svc)
            t0 = time.monotonic()
            svc.start(wait=False)
            if wait:
                # A start that moves 300 rules takes its time under the sanitizers.
                svc.wait_ready(t0, limit=90.0)
            return svc, time.monotonic() - t0

        svc, _ = start(False)
        c = svc.client()
        c.hello()
        for n in range(count):
            r = c.call("rules.create", {"spec": rule_spec("m%d" % n, "C:\\M\\p%d.exe" % n)})
            self.assertIn("result", r, r)
        c.close()
        self.assertEqual(svc.stop(), 0)
        stored = {r["id"] for r in stored_state(self.data)["rules"]}
        self.assertEqual(len(stored), count)

        # How long a start that moves them all takes, to kill the next ones inside it.
        svc, took = start(True)
        self.assertEqual(svc.stop(), 0)
        test_group = False
        for _ in range(kills):
            svc, _ = start(test_group, wait=False)
            time.sleep(rng.uniform(0, took))
            svc.kill()
            test_group = not test_group

        svc, _ = start(test_group)
        self.assertEqual(svc.stop(), 0)
        kept = {r["id"] for r in stored_state(self.data)["rules"]}
        held = firewall_rules_by_id(firewall)
        once = {i for i in kept if len(held.get(i, [])) == 1}
        group = "kesp-test" if test_group else "kesp"
        with open(firewall) as f:
            groups = {e["rule"]["grouping"] for e in json.load(f)["rules"]
                      if e["rule"]["name"].startswith("kesp:")}
        print("\n%d kills while moving %d rules: %d stored, %d once in the firewall, in %s"
              % (kills, count, len(kept & stored), len(once & stored), sorted(groups)),
              file=sys.stderr)
        self.assertEqual(kept, stored)
        self.assertEqual(once, stored)
        self.assertEqual(groups, {group})

    def test_sigkill_of_a_reset_beside_a_hung_service_is_finished_and_loses_no_rule(self):
        """`kesp reset` beside a service that does not answer (SIGSTOP) is SIGKILLed at a random
        moment after it wrote its request; the service is then killed and started again, or
        resumed. Either finishes the reset: kesp disabled, none of kesp's rules left in the
        firewall, every stored rule kept as it was; `enable` then puts each back once."""
        kesp = os.path.join(os.path.dirname(service_e2e.SERVICE), "kesp")
        if not os.access(kesp, os.X_OK) or os.geteuid() != 0:
            self.skipTest("needs the kesp program and root")
        firewall = self.simulated_firewall()
        kills = int(os.environ.get("KESP_RESET_KILLS", "2"))
        count = int(os.environ.get("KESP_RESET_RULES", "95"))
        rng = random.Random(int(os.environ.get("KESP_RESET_SEED", "7")))
        request = os.path.join(self.data, "reset-request.json")

        def start():
            svc = Service(self.root, "reset", self.data)
            svc.backend = "windows"
            svc.start()
            self.services.append(svc)
            return svc

        def call(svc, method, params=None):
            c = svc.client()
            c.hello()
            reply = c.call(method, params or {})
            c.close()
            self.assertIn("result", reply, reply)
            return reply["result"]

        def stored():
            return {r["id"]: r for r in stored_state(self.data)["rules"]}

        svc = start()
        for n in range(count):
            call(svc, "rules.create", {"spec": rule_spec("r%d" % n, "C:\\R\\p%d.exe" % n)})
        before = stored()
        lost = changed = unfinished = 0
        left_at_kill = []  # kesp's rules still in the firewall when the reset was killed
        for k in range(kills):
            os.kill(svc.proc.pid, signal.SIGSTOP)
            reset = subprocess.Popen([kesp, "--pipe", "reset", "reset", "--yes", "--data-dir",
                                      self.data], env=svc.env(), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 30
            while not os.path.exists(request) and time.monotonic() < deadline:
                time.sleep(0.001)
            time.sleep(rng.uniform(0, 0.05))
            reset.kill()
            reset.wait()
            self.assertTrue(os.path.exists(request) or reset.returncode == 1)
            left_at_kill.append(len(firewall_rules_by_id(firewall)))
            if k % 2 == 0:
                os.kill(svc.proc.pid, signal.SIGKILL)
                svc.kill()
                svc = start()
            else:
                os.kill(svc.proc.pid, signal.SIGCONT)
            deadline = time.monotonic() + 20
            while (os.path.exists(request) or call(svc, "status")["enabled"]) and \
                    time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertFalse(call(svc, "status")["enabled"])
            if firewall_rules_by_id(firewall):
                unfinished += 1
            now = stored()
            lost += len(set(before) - set(now))
            changed += sum(1 for i in before if i in now and now[i] != before[i])
            call(svc, "service.set_enabled", {"enabled": True})
            held = firewall_rules_by_id(firewall)
            self.assertEqual({i for i in before if len(held.get(i, [])) == 1}, set(before))
        svc.stop()
        print("\n%d kills of a reset beside a hung service, %d rules (left at each kill: %s): "
              "%d lost, %d changed, %d resets left unfinished"
              % (kills, count, left_at_kill, lost, changed, unfinished), file=sys.stderr)
        self.assertEqual((lost, changed, unfinished), (0, 0, 0))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    service_e2e.SERVICE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
