#!/usr/bin/env python3
"""kesp-service started as a process with a private pipe folder, data directory and pipe name,
driven by raw JSON-RPC lines over its Unix socket.

Usage: service_e2e.py PATH_TO_KESP_SERVICE [unittest args]
"""

import json
import os
import pty
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SERVICE = None
HELLO = {"protocol_version": 1, "client_kind": "cli", "client_name": "e2e"}


def rule_spec(name, program="C:\\Tools\\app.exe"):
    return {"name": name, "program": program, "direction": "out", "action": "block"}


class Client:
    def __init__(self, path, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.buf = b""
        self.next_id = 1

    def send_raw(self, data):
        self.sock.sendall(data)

    def read_line(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buf += chunk
        line, _, self.buf = self.buf.partition(b"\n")
        return json.loads(line)

    def call(self, method, params=None):
        req = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        self.next_id += 1
        if params is not None:
            req["params"] = params
        self.send_raw((json.dumps(req) + "\n").encode())
        reply = self.read_line()
        if reply is None:
            raise ConnectionError("connection closed without a reply to " + method)
        if reply.get("id") is None and reply.get("error", {}).get("data", {}).get("details") == {
                "busy": True}:
            # The service had no instance for this connection and hung up.
            raise ConnectionError("turned away: " + reply["error"]["message"])
        if reply.get("id") != req["id"]:
            raise AssertionError("reply id %r for request %r" % (reply.get("id"), req["id"]))
        return reply

    def hello(self, kind="cli"):
        params = dict(HELLO, client_kind=kind)
        return self.call("hello", params)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def error_code(reply):
    return reply.get("error", {}).get("data", {}).get("code")


def call_as_nobody(socket_path, method, params):
    """hello and one request from a process of another user (not elevated); both replies."""
    script = (
        "import json,socket,sys\n"
        "s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); f=s.makefile('rwb')\n"
        "def call(m,p,i):\n"
        "  f.write((json.dumps({'jsonrpc':'2.0','id':i,'method':m,'params':p})+'\\n')"
        ".encode()); f.flush(); return json.loads(f.readline())\n"
        "h=call('hello',{'protocol_version':1,'client_kind':'cli','client_name':'nobody'},1)\n"
        "r=call(sys.argv[2],json.loads(sys.argv[3]),2)\n"
        "print(json.dumps([h,r]))\n")
    out = subprocess.run(
        ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c",
         script, socket_path, method, json.dumps(params)], capture_output=True, timeout=20)
    if out.returncode != 0:
        raise AssertionError("client of another user failed: " + out.stderr.decode())
    return json.loads(out.stdout)


class Service:
    """One kesp-service process on the memory backend."""

    def __init__(self, root, pipe, data_dir, extra=(), no_color="1", terminal=False):
        self.pipe_dir = os.path.join(root, "pipes")
        os.makedirs(self.pipe_dir, exist_ok=True)
        self.path = os.path.join(self.pipe_dir, pipe)
        self.pipe = pipe
        self.data_dir = data_dir
        self.log_path = os.path.join(
            root, "service-%s-%d.stderr" % (pipe.replace("/", "_"), time.monotonic_ns()))
        self.extra = list(extra)
        self.backend = "memory"
        self.prefix = []  # runs the service through another program (setpriv)
        self.no_color = no_color  # None leaves NO_COLOR unset
        self.terminal = terminal  # standard error on a pseudo-terminal
        self.reader = None
        self.proc = None

    def env(self):
        env = dict(os.environ)
        env["KESP_PIPE_DIR"] = self.pipe_dir
        env.pop("NO_COLOR", None)
        if self.no_color is not None:
            env["NO_COLOR"] = self.no_color
        env.setdefault("KESP_LOG", "info")
        return env

    def start(self, wait=True):
        args = self.prefix + [SERVICE, "run", "--console", "--backend", self.backend,
                              "--pipe", self.pipe]
        if self.data_dir is not None:
            args += ["--data-dir", self.data_dir]
        args += self.extra
        self.log = open(self.log_path, "wb")
        stderr = self.log
        if self.terminal:
            master, stderr = pty.openpty()
            self.reader = threading.Thread(target=self._drain, args=(master,))
        t0 = time.monotonic()
        self.proc = subprocess.Popen(args, env=self.env(), stdout=subprocess.DEVNULL,
                                     stderr=stderr)
        if self.terminal:
            os.close(stderr)
            self.reader.start()
        if wait:
            self.wait_ready(t0)
        return time.monotonic() - t0

    def wait_ready(self, t0, limit=10.0):
        while time.monotonic() - t0 < limit:
            if self.proc.poll() is not None:
                raise AssertionError("service ended at start: " + self.stderr())
            c = None
            try:
                c = Client(self.path, timeout=2)
                if "result" in c.hello():
                    return
            except (OSError, ConnectionError):
                pass
            finally:
                if c is not None:
                    c.close()
            time.sleep(0.01)
        raise AssertionError("service did not answer within %.0f s" % limit)

    def client(self):
        return Client(self.path)

    def stop(self, sig=signal.SIGINT, timeout=5.0):
        if self.proc is None or self.proc.poll() is not None:
            return self.proc.returncode if self.proc else None
        self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout)
        finally:
            self.kill()

    def _drain(self, master):
        try:
            while True:
                try:
                    data = os.read(master, 65536)
                except OSError:  # EIO once the service has closed its end
                    break
                if not data:
                    break
                self.log.write(data)
                self.log.flush()
        finally:
            os.close(master)

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.reader is not None:
            self.reader.join()
            self.reader = None
        if getattr(self, "log", None):
            self.log.close()
            self.log = None

    def stderr(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""


class ServiceCase(unittest.TestCase):
    """A private root with a data directory in it; every service started is killed at the end."""

    prefix = "kesp-e2e-"

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix=self.prefix)
        self.data = os.path.join(self.root, "data")
        self.services = []

    def tearDown(self):
        for s in self.services:
            s.kill()
        shutil.rmtree(self.root, ignore_errors=True)


class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kesp-svc-e2e-")
        os.chmod(self.root, 0o755)  # a client running as another user must reach the socket
        self.data = os.path.join(self.root, "data")
        self.services = []

    def tearDown(self):
        for s in self.services:
            s.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    def service(self, pipe="e2e", data_dir="default", extra=(), **kw):
        s = Service(self.root, pipe, self.data if data_dir == "default" else data_dir, extra, **kw)
        self.services.append(s)
        return s

    # ---- lifecycle

    def test_serves_rules_stops_on_sigint_and_reloads(self):
        svc = self.service()
        svc.start()

        c = svc.client()
        hello = c.hello()
        self.assertEqual(hello["result"]["protocol_version"], 1)
        self.assertEqual(hello["result"]["backend"], "memory")

        kept = c.call("rules.create", {"spec": rule_spec("kept")})
        self.assertIn("result", kept, kept)
        gone = c.call("rules.create", {"spec": rule_spec("gone", "C:\\Tools\\other.exe")})
        self.assertIn("result", gone, gone)
        names = [r["name"] for r in c.call("rules.list", {"owner": "kesp"})["result"]["items"]]
        self.assertEqual(sorted(names), ["gone", "kept"])

        deleted = c.call("rules.delete", {"id": gone["result"]["id"]})
        self.assertIn("result", deleted, deleted)
        names = [r["name"] for r in c.call("rules.list", {"owner": "kesp"})["result"]["items"]]
        self.assertEqual(names, ["kept"])
        c.close()

        t0 = time.monotonic()
        status = svc.stop(signal.SIGINT)
        self.assertEqual(status, 0, svc.stderr())
        self.assertLess(time.monotonic() - t0, 2.0)
        log = svc.stderr()
        self.assertIn("listening", log)
        self.assertIn("shutting down", log)
        self.assertIn("engine stopped", log)

        with open(os.path.join(self.data, "state.json")) as f:
            state = json.load(f)
        self.assertIn(kept["result"]["id"], json.dumps(state))
        self.assertNotIn(gone["result"]["id"], json.dumps(state))

        # The restarted engine loads the rule: it saves the state at start (an engine that had
        # not loaded it would have written it away) and knows the rule as its own.
        again = self.service()
        again.start()
        with open(os.path.join(self.data, "state.json")) as f:
            self.assertIn(kept["result"]["id"], f.read())
        c = again.client()
        c.hello()
        gone_again = c.call("rules.delete", {"id": gone["result"]["id"]})
        self.assertEqual(error_code(gone_again), "E_NOT_FOUND", gone_again)
        deleted = c.call("rules.delete", {"id": kept["result"]["id"]})
        self.assertIn("result", deleted, deleted)
        c.close()
        self.assertEqual(again.stop(signal.SIGTERM), 0, again.stderr())
        with open(os.path.join(self.data, "state.json")) as f:
            self.assertNotIn(kept["result"]["id"], f.read())

    def test_log_is_coloured_only_on_a_terminal_without_no_color(self):
        # standard error a terminal, NO_COLOR (None: unset), coloured
        for terminal, no_color, coloured in [(True, None, True), (True, "", True),
                                             (True, "1", False), (False, None, False)]:
            with self.subTest(terminal=terminal, no_color=no_color):
                svc = self.service(pipe="colour-%d-%s" % (terminal, no_color), data_dir=None,
                                   no_color=no_color, terminal=terminal)
                svc.start()
                self.assertEqual(svc.stop(), 0)
                log = svc.stderr()
                self.assertIn("kesp_service::app: engine started", log)
                self.assertEqual("\x1b[" in log, coloured, log)

    def test_second_host_on_same_pipe_or_data_dir_is_refused(self):
        first = self.service(pipe="one")
        first.start()

        same_pipe = self.service(pipe="one", data_dir=os.path.join(self.root, "other"))
        same_pipe.start(wait=False)
        self.assertEqual(same_pipe.proc.wait(5), 1)
        self.assertIn("error: cannot create pipe 'one'", same_pipe.stderr())

        same_dir = self.service(pipe="two")
        same_dir.start(wait=False)
        self.assertEqual(same_dir.proc.wait(5), 1)
        self.assertIn("is in use by another kesp-service", same_dir.stderr())

        # The first host goes on serving.
        c = first.client()
        self.assertIn("result", c.hello())
        c.close()
        self.assertEqual(first.stop(), 0)

    def test_bad_options_end_with_status_1_before_the_pipe_exists(self):
        svc = self.service(pipe="bad/name")
        svc.start(wait=False)
        self.assertEqual(svc.proc.wait(5), 1)
        self.assertIn("error: invalid pipe name", svc.stderr())

        svc = self.service(extra=["--backend", "Memory"])
        svc.start(wait=False)
        self.assertEqual(svc.proc.wait(5), 2)

    def test_state_that_cannot_load_fails_the_start(self):
        os.makedirs(self.data)
        with open(os.path.join(self.data, "state.json"), "w") as f:
            f.write("{ not json")
        svc = self.service()
        svc.start(wait=False)
        self.assertEqual(svc.proc.wait(5), 1)
        err = svc.stderr()
        self.assertIn("error: cannot load state: ", err)
        self.assertNotIn("listening", err)
        self.assertFalse(os.path.exists(svc.path))

    # ---- bad input over a real connection

    def test_garbage_long_lines_and_torn_clients(self):
        svc = self.service(data_dir=None)
        svc.start()

        c = svc.client()
        for garbage in [b"garbage\n", b"{\"jsonrpc\": \n", b"[1,2\n", b"{}\n", b"\n",
                        b"{\"jsonrpc\":\"2.0\",\"method\":\"hello\"}\n"]:
            c.send_raw(garbage)
            reply = c.read_line()
            self.assertEqual(reply["error"]["code"], -32700, (garbage, reply))
            self.assertIsNone(reply["id"])
        self.assertIn("result", c.hello())  # the connection goes on
        c.close()

        # A line that is not UTF-8 ends its connection without a reply.
        bad = svc.client()
        bad.send_raw(b"\xff\xfe\n")
        self.assertIsNone(bad.read_line())
        bad.close()

        # A line over 1 MiB ends that connection; the service goes on.
        big = svc.client()
        try:
            big.send_raw(b"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + b"a" * (1024 * 1024 + 10))
            big.send_raw(b"\"}\n")
        except OSError:
            pass
        try:
            reply = big.read_line()
        except OSError:
            reply = None
        if reply is not None:
            self.assertIn("error", reply)
        big.close()

        # A client that disconnects in the middle of a line.
        torn = svc.client()
        torn.send_raw(b"{\"jsonrpc\":\"2.0\",\"id\":1,\"meth")
        torn.close()

        c = svc.client()
        self.assertIn("result", c.hello())
        self.assertIn("result", c.call("rules.list", {}))
        c.close()
        self.assertIsNone(svc.proc.poll(), svc.stderr())
        self.assertEqual(svc.stop(), 0)

    def test_300_clients_at_once(self):
        svc = self.service(data_dir=None)
        svc.start()
        results = {"served": 0, "refused": 0, "bad": []}
        lock = threading.Lock()
        barrier = threading.Barrier(300)
        hold = threading.Event()

        def one(i):
            try:
                c = Client(svc.path, timeout=20)
            except OSError:
                with lock:
                    results["refused"] += 1
                barrier.wait()
                return
            barrier.wait()  # every client connected before any is served
            try:
                r = c.hello()
                r2 = c.call("rules.list", {"limit": 1})
                ok = "result" in r and "result" in r2
                with lock:
                    if ok:
                        results["served"] += 1
                    else:
                        results["bad"].append((r, r2))
                hold.wait(10)
            except (OSError, ConnectionError, ValueError):
                with lock:
                    results["refused"] += 1
            finally:
                c.close()

        threads = [threading.Thread(target=one, args=(i,)) for i in range(300)]
        for t in threads:
            t.start()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with lock:
                if results["served"] + results["refused"] + len(results["bad"]) >= 300:
                    break
            time.sleep(0.05)
        hold.set()
        for t in threads:
            t.join(30)

        self.assertEqual(results["bad"], [])
        self.assertEqual(results["served"] + results["refused"], 300)
        # 255 instances: 254 connections and one waiting instance.
        self.assertGreaterEqual(results["served"], 250, results)
        self.assertLessEqual(results["served"], 254, results)
        self.assertIsNone(svc.proc.poll(), svc.stderr())

        c = svc.client()  # served again once the others are gone
        self.assertIn("result", c.hello())
        c.close()
        self.assertEqual(svc.stop(), 0)

    # ---- crash safety

    def test_sigkill_during_writes_leaves_a_loadable_state(self):
        for round_ in range(3):
            svc = self.service(pipe="kill%d" % round_)
            svc.start()
            stop = threading.Event()
            written = []

            def writer():
                c = None
                try:
                    c = svc.client()
                    c.hello()
                    n = 0
                    while not stop.is_set():
                        r = c.call("rules.create",
                                   {"spec": rule_spec("r%d-%d" % (round_, n),
                                                      "C:\\T\\p%d_%d.exe" % (round_, n))})
                        if "result" in r:
                            written.append(r["result"]["id"])
                        n += 1
                except (OSError, ConnectionError, ValueError):
                    pass
                finally:
                    if c is not None:
                        c.close()

            writers = [threading.Thread(target=writer) for _ in range(4)]
            for w in writers:
                w.start()
            time.sleep(0.4 + 0.15 * round_)
            svc.proc.send_signal(signal.SIGKILL)
            svc.proc.wait(5)
            stop.set()
            for w in writers:
                w.join(10)
            self.assertGreater(len(written), 0)

            state_path = os.path.join(self.data, "state.json")
            with open(state_path) as f:
                state = json.load(f)  # must parse
            # A reply goes out only after its save: every acknowledged rule is there.
            text = json.dumps(state)
            missing = [i for i in written if i not in text]
            self.assertEqual(missing, [])
            again = self.service(pipe="again%d" % round_)
            again.start()  # and the service loads it
            self.assertEqual(again.stop(), 0, again.stderr())

    # ---- access control

    def test_mcp_client_refused_while_mcp_access_is_off(self):
        # MCP access is switched off in the stored settings, as `kesp mcp access off` leaves it.
        first = self.service()
        first.start()
        self.assertEqual(first.stop(), 0)
        state_path = os.path.join(self.data, "state.json")
        with open(state_path) as f:
            state = json.load(f)
        state["settings"]["mcp_enabled"] = False
        with open(state_path, "w") as f:
            json.dump(state, f)

        svc = self.service()
        svc.start()
        c = svc.client()
        self.assertFalse(c.hello()["result"]["mcp_enabled"])
        c.close()

        m = svc.client()
        refused = m.hello(kind="mcp")
        self.assertEqual(error_code(refused), "E_MCP_OFF", refused)
        self.assertEqual(refused["error"]["code"], -32000)
        m.close()
        self.assertEqual(svc.stop(), 0)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root and setpriv")
    def test_client_of_another_user_is_not_elevated(self):
        svc = self.service(data_dir=None)
        svc.start()
        hello, write = call_as_nobody(svc.path, "settings.set_mcp_write", {"enabled": True})
        self.assertIn("result", hello)
        self.assertEqual(error_code(write), "E_ADMIN_REQUIRED", write)

        # The same call from root passes the check.
        c = svc.client()
        c.hello()
        self.assertNotEqual(error_code(c.call("settings.set_mcp_write", {"enabled": True})),
                            "E_ADMIN_REQUIRED")
        c.close()
        self.assertEqual(svc.stop(), 0)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SERVICE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
