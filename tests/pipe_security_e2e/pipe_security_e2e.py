#!/usr/bin/env python3
"""The pipe against other local users: kesp and kesp-mcp refuse a socket that another user could
have put in the service's place, kesp-service refuses such a folder, and one user who is not
elevated can neither crowd out the others nor the administrators.

Needs root and setpriv (other users are played with setpriv); exits 77 (skipped) without them.
Usage: pipe_security_e2e.py BIN_DIR [unittest args]
"""

import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BIN = None
NOBODY = 65534  # plays the other user
VICTIM = 4190001  # a user without a password entry, so no real user's folder is touched
HELLO = {"protocol_version": 1, "client_kind": "cli", "client_name": "e2e"}
INIT = {"jsonrpc": "2.0", "id": 1, "method": "initialize",
        "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                   "clientInfo": {"name": "e2e", "version": "1"}}}
STATUS = {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "status"}}


def as_user(uid):
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]


def who(uid):
    try:
        return "uid %d (%s)" % (uid, pwd.getpwuid(uid).pw_name)
    except KeyError:
        return "uid %d" % uid


# A listener run as another user: it records what each connection sent in LOG.
LISTENER = r"""
import os, socket, sys
path, log = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX)
s.bind(path)
os.chmod(path, 0o777)
s.listen(16)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(2)
    try:
        data = c.recv(65536)
    except OSError:
        data = b""
    with open(log, "ab") as f:
        f.write(b"%d\n" % len(data))
    c.close()
"""

# Opens N connections as the user it runs as, says hello on each, prints how many were answered
# and holds those; each input line "drop" closes one of them, the end of the input all.
HOLDER = r"""
import json, socket, sys
path, n = sys.argv[1], int(sys.argv[2])
hello = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "hello",
                    "params": {"protocol_version": 1, "client_kind": "cli",
                               "client_name": "holder"}}).encode() + b"\n"
held = []
for _ in range(n):
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(5)
    s.connect(path)
    held.append(s)
answered = []
for s in held:
    try:
        s.sendall(hello)
        if b"result" in s.makefile("rb").readline():
            answered.append(s)
    except OSError:
        pass
print(len(answered), flush=True)
for line in sys.stdin:
    answered.pop().close()
    print("dropped", flush=True)
"""


class Service:
    def __init__(self, pipe_dir, pipe, root):
        self.pipe_dir = pipe_dir
        self.pipe = pipe
        self.path = os.path.join(pipe_dir, pipe)
        self.log_path = os.path.join(root, "service-%s.log" % pipe)
        self.proc = None

    def start(self, wait=True):
        env = dict(os.environ, KESP_PIPE_DIR=self.pipe_dir, NO_COLOR="1", KESP_LOG="info")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            [os.path.join(BIN, "kesp-service"), "run", "--console", "--backend", "memory",
             "--pipe", self.pipe], env=env, stdout=subprocess.DEVNULL, stderr=self.log)
        if not wait:
            return
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("service ended at start: " + self.output())
            if os.path.exists(self.path):
                return
            time.sleep(0.02)
        raise AssertionError("service did not listen: " + self.output())

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if getattr(self, "log", None):
            self.log.close()
            self.log = None

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
class PipeSecurityTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kesp-pipesec-e2e-")
        os.chmod(self.root, 0o755)
        self.pipe = "pipesec-%d" % os.getpid()
        self.procs = []
        self.services = []
        self.cleanup_paths = []

    def tearDown(self):
        for s in self.services:
            s.stop()
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
            for stream in (p.stdin, p.stdout, p.stderr):
                if stream is not None:
                    stream.close()
        for path in self.cleanup_paths:
            shutil.rmtree(path, ignore_errors=True)
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- helpers

    def listener(self, path, log, uid=NOBODY):
        p = subprocess.Popen(as_user(uid) + [sys.executable, "-c", LISTENER, path, log],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.procs.append(p)
        if p.stdout.readline() != b"ready\n":
            p.kill()
            self.fail("the listener did not start: " + p.stderr.read().decode())
        return p

    def service(self, pipe_dir):
        s = Service(pipe_dir, self.pipe, self.root)
        self.services.append(s)
        return s

    def env(self, pipe_dir=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("KESP_PIPE_DIR", "XDG_RUNTIME_DIR")}
        env["NO_COLOR"] = "1"
        if pipe_dir is not None:
            env["KESP_PIPE_DIR"] = pipe_dir
        return env

    def kesp(self, uid, pipe_dir, *args):
        prefix = as_user(uid) if uid != 0 else []
        return subprocess.run(prefix + [os.path.join(BIN, "kesp"), "--pipe", self.pipe] +
                              list(args), env=self.env(pipe_dir), capture_output=True,
                              timeout=30)

    def mcp_status(self, uid, pipe_dir):
        prefix = as_user(uid) if uid != 0 else []
        lines = json.dumps(INIT) + "\n" + json.dumps(STATUS) + "\n"
        out = subprocess.run(prefix + [os.path.join(BIN, "kesp-mcp"), "--pipe", self.pipe],
                             input=lines.encode(), env=self.env(pipe_dir), capture_output=True,
                             timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr.decode())
        answers = [json.loads(l) for l in out.stdout.decode().splitlines()]
        self.assertEqual([a["id"] for a in answers], [1, 2], answers)
        return answers[1]["result"]

    def assert_refused(self, uid, pipe_dir, reason):
        """kesp and kesp-mcp, run as `uid`, both refuse with `reason` before saying anything."""
        out = self.kesp(uid, pipe_dir, "rules", "list")
        self.assertEqual(out.returncode, 3, out)
        self.assertEqual(out.stdout, b"")
        self.assertEqual(out.stderr.decode(),
                         "error: kesp service is not reachable on pipe '%s': %s (E_UNAVAILABLE)\n"
                         "hint: start a service on this pipe: kesp-service run --console --pipe "
                         "%s\n" % (self.pipe, reason, self.pipe))
        result = self.mcp_status(uid, pipe_dir)
        self.assertTrue(result["isError"], result)
        sc = result["structuredContent"]
        self.assertEqual(sc["code"], "E_UNAVAILABLE", sc)
        self.assertEqual(sc["details"]["error"], reason, sc)

    def assert_nothing_sent(self, log):
        if os.path.exists(log):
            with open(log) as f:
                sizes = [int(l) for l in f.read().split()]
            self.assertEqual([s for s in sizes if s != 0], [], "bytes reached the listener")

    # ---- squatting

    def test_per_user_folder_made_by_another_user(self):
        # Without XDG_RUNTIME_DIR the victim's folder is /tmp/kesp-UID, which anyone may create.
        folder = "/tmp/kesp-%d" % VICTIM
        if os.path.lexists(folder):
            self.skipTest(folder + " exists already")
        self.cleanup_paths.append(folder)
        subprocess.run(as_user(NOBODY) + ["mkdir", "-m", "0755", folder], check=True)
        log = os.path.join(folder, "log")
        self.listener(os.path.join(folder, self.pipe), log)
        self.assert_refused(
            VICTIM, None, "unsafe pipe folder '%s': owned by %s, not by root or uid %d"
            % (folder, who(NOBODY), VICTIM))
        self.assertFalse(os.path.exists(log), "the listener was reached")

        # The service refuses such a folder too.
        svc = self.service(folder)
        svc.start(wait=False)
        self.assertEqual(svc.proc.wait(10), 1)
        self.assertIn("error: cannot create pipe '%s'" % self.pipe, svc.output())
        self.assertIn("unsafe pipe folder '%s': owned by %s, not by root" % (folder, who(NOBODY)),
                      svc.output())

    def test_socket_of_another_user_in_a_shared_folder(self):
        # A sticky folder anyone may add to: the folder chain passes, the server's user does not.
        shared = os.path.join(self.root, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        log = os.path.join(shared, "log")
        self.listener(os.path.join(shared, self.pipe), log)
        path = os.path.join(shared, self.pipe)
        self.assert_refused(VICTIM, shared, "the server of '%s' runs as %s, not as root or uid %d"
                            % (path, who(NOBODY), VICTIM))
        self.assert_refused(0, shared, "the server of '%s' runs as %s, not as root"
                            % (path, who(NOBODY)))
        self.assert_nothing_sent(log)

    def test_parent_of_the_pipe_folder_others_may_write_to(self):
        parent = os.path.join(self.root, "open")
        os.mkdir(parent)
        os.chmod(parent, 0o777)
        pipes = os.path.join(parent, "pipes")
        reason = "unsafe pipe folder '%s': writable by other users and not sticky" % parent

        svc = self.service(pipes)
        svc.start(wait=False)
        self.assertEqual(svc.proc.wait(10), 1)
        self.assertIn("error: cannot create pipe '%s'" % self.pipe, svc.output())
        self.assertIn(reason, svc.output())

        # A service that started before someone opened the parent up is no longer trusted.
        os.chmod(parent, 0o755)
        svc = self.service(pipes)
        svc.start()
        self.assertEqual(self.kesp(0, pipes, "rules", "list").returncode, 0)
        os.chmod(parent, 0o777)
        self.assert_refused(0, pipes, reason)
        self.assert_refused(VICTIM, pipes, reason)

    # ---- fairness

    def test_one_user_cannot_crowd_out_the_others(self):
        pipes = os.path.join(self.root, "pipes")
        svc = self.service(pipes)
        svc.start()
        holder = subprocess.Popen(
            as_user(NOBODY) + [sys.executable, "-c", HOLDER, svc.path, "100"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.procs.append(holder)
        held = holder.stdout.readline()
        if held != b"32\n":
            holder.kill()
            self.fail("the holder kept %r: %s" % (held, holder.stderr.read().decode()))

        # While that user holds its 32, an administrator and another user are served.
        out = self.kesp(0, pipes, "rules", "list")
        self.assertEqual(out.returncode, 0, out)
        out = self.kesp(VICTIM, pipes, "rules", "list")
        self.assertEqual(out.returncode, 0, out)
        # The holder's next one is turned away as busy, tried again for about 5 s, and refused.
        out = self.kesp(NOBODY, pipes, "rules", "list")
        self.assertEqual(out.returncode, 3, out)
        self.assertEqual(out.stderr.decode(),
                         "error: kesp service is not reachable on pipe '%s': all pipe instances "
                         "are busy (E_UNAVAILABLE)\n" % self.pipe)
        # When one of the holder's own comes free meanwhile, the retry gets it.
        waiting = subprocess.Popen(
            as_user(NOBODY) + [os.path.join(BIN, "kesp"), "--pipe", self.pipe, "rules", "list"],
            env=self.env(pipes), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.procs.append(waiting)
        time.sleep(0.5)
        holder.stdin.write(b"drop\n")
        holder.stdin.flush()
        self.assertEqual(holder.stdout.readline(), b"dropped\n")
        self.assertEqual(waiting.wait(10), 0, waiting.stderr.read().decode())

        holder.stdin.close()
        holder.wait(10)
        refusals = [l for l in svc.output().splitlines() if "pipe connection refused" in l]
        self.assertEqual(len(refusals), 1, refusals)  # once per minute
        self.assertIn("WARN kesp_service::app: pipe connection refused: uid %d holds 32 "
                      "connections, the most a user who is not elevated may hold" % NOBODY,
                      refusals[0])

    def test_connection_without_hello_is_closed_after_10_s(self):
        pipes = os.path.join(self.root, "pipes")
        svc = self.service(pipes)
        svc.start()
        silent = socket.socket(socket.AF_UNIX)
        silent.connect(svc.path)
        polite = socket.socket(socket.AF_UNIX)
        polite.connect(svc.path)
        polite.sendall(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "hello",
                                   "params": HELLO}).encode() + b"\n")
        reader = polite.makefile("rb")
        self.assertIn(b"result", reader.readline())
        t0 = time.monotonic()
        silent.settimeout(30)
        self.assertEqual(silent.recv(1), b"")
        took = time.monotonic() - t0
        self.assertGreater(took, 8.0)
        self.assertLess(took, 20.0)
        # The one that said hello stays.
        polite.sendall(json.dumps({"jsonrpc": "2.0", "id": 2, "method": "rules.list",
                                   "params": {}}).encode() + b"\n")
        self.assertIn(b"result", reader.readline())
        silent.close()
        polite.close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BIN = os.path.abspath(sys.argv.pop(1))
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        print("SKIP: needs root and setpriv")
        sys.exit(77)
    unittest.main(verbosity=2)
