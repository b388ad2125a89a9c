#!/usr/bin/env python3
"""The real kesp-ui against kesp-service on the memory backend, offscreen with the software scene
graph: its command line and exit codes; the first start's stderr and frame log; second starts
that hand over, start in the background, use another pipe, or follow a killed first start; a
client of the instance pipe that never ends its line; and, through ui-tree, the main window's
frame and navigation and the popup for a blocked program; the row menu KESP_UI_OPEN_MENU opens
at start, in ui-tree and, on an X display, in kesp-ui itself; under a window manager the first
window lies inside the work area with its frame.

Usage: ui_app_e2e.py BIN_DIR
"""

import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1] if len(sys.argv) > 1 else "build/linux/bin"
UI = os.path.join(BIN, "kesp-ui")
TREE = os.path.join(BIN, "ui-tree")
KESP = os.path.join(BIN, "kesp")
SERVICE = os.path.join(BIN, "kesp-service")
PIPE = "kt"
USER = "tester"

PAGES = ["overview", "wildcards", "rules", "blocked", "network", "lists", "alerts", "audit",
         "system", "settings"]
LABELS = ["Overview", "Wildcards", "Rules", "Blocked", "Network", "Lists", "Alerts",
          "Change log", "System", "Settings"]

failures = []


def check(ok, what):
    if not ok:
        print("FAIL: " + what)
        failures.append(what)
    return ok


class Env:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kesp-ui-app-e2e-")
        self.pipes = os.path.join(self.root, "pipes")
        self.runtime = os.path.join(self.root, "runtime")
        for d in (self.pipes, os.path.join(self.root, "data"), os.path.join(self.root, "appdata"),
                  self.runtime):
            os.makedirs(d, mode=0o700)
        self.vars = dict(os.environ, KESP_PIPE_DIR=self.pipes, KESP_LOG="warn", NO_COLOR="1",
                         APPDATA=os.path.join(self.root, "appdata"), USERNAME=USER,
                         QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software",
                         XDG_RUNTIME_DIR=self.runtime)
        self.vars.pop("KESP_UI_FRAME_LOG", None)
        # A few program files for the wildcards: drive C is DRIVES/C.
        drives = os.path.join(self.root, "drives")
        for f in ("Dev/build/a.exe", "Dev/build/b.exe", "Tools/one.exe", "Tools/two.exe"):
            path = os.path.join(drives, "C", f)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(b"MZ")
        self.vars["KESP_DRIVES"] = drives
        self.service = None
        self.started = []

    def start_service(self):
        log = open(os.path.join(self.root, "service.log"), "ab")
        self.service = subprocess.Popen(
            [SERVICE, "run", "--console", "--backend", "memory", "--data-dir",
             os.path.join(self.root, "data"), "--pipe", PIPE, "--no-downloads"],
            env=self.vars, stdout=subprocess.DEVNULL, stderr=log)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if subprocess.run([KESP, "--pipe", PIPE, "status"], env=self.vars,
                              capture_output=True).returncode == 0:
                return
            time.sleep(0.05)
        raise SystemExit("kesp-service did not answer")

    def kesp(self, *args):
        r = subprocess.run([KESP, "--pipe", PIPE] + list(args), env=self.vars,
                           capture_output=True, text=True)
        check(r.returncode == 0, "kesp %s: %s" % (" ".join(args), r.stderr.strip()))

    def run(self, args, extra=None, timeout=10):
        start = time.monotonic()
        r = subprocess.run([UI] + args, env=dict(self.vars, **(extra or {})),
                           capture_output=True, text=True, timeout=timeout)
        return r, time.monotonic() - start

    def spawn(self, args, extra=None):
        err = tempfile.TemporaryFile(dir=self.root)
        p = subprocess.Popen([UI] + args, env=dict(self.vars, **(extra or {})),
                             stdout=subprocess.DEVNULL, stderr=err)
        p.err = err
        self.started.append(p)
        return p

    def tree(self, *args):
        r = subprocess.run([TREE, "--pipe", PIPE, "--settle"] + list(args), env=self.vars,
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, "ui-tree %s: exit %d, %s" % (args, r.returncode, r.stderr))
        return r.stdout

    def close(self):
        for p in self.started:
            if p.poll() is None:
                p.kill()
            p.wait()
        if self.service is not None and self.service.poll() is None:
            self.service.send_signal(signal.SIGINT)
            try:
                self.service.wait(10)
            except subprocess.TimeoutExpired:
                self.service.kill()
        shutil.rmtree(self.root, ignore_errors=True)


def stderr_of(p):
    p.err.seek(0)
    return p.err.read().decode("utf-8", "replace")


def wait_for(cond, limit=20.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


def taken_in(env, args, key, programs):
    """Whether `kesp --json ARGS` lists each of `programs` under `key` (the service takes what the
    dev commands queue in after its answer, and the window shows only what it has taken in)."""
    r = subprocess.run([KESP, "--pipe", PIPE, "--json"] + list(args), env=env.vars,
                       capture_output=True, text=True)
    if r.returncode != 0:
        return False
    listed = {item.get("program") for item in json.loads(r.stdout).get(key, [])}
    return all(p in listed for p in programs)


def command_line(env):
    r, _ = env.run(["--help"])
    check(r.returncode == 0, "--help: exit %d" % r.returncode)
    for text in ("--pipe", "Pipe name of the kesp service", "--page",
                 "Page to show first (default: overview)", "--background",
                 "Start without a window: tray icon and notifications only (used at logon)",
                 "Network monitor", "Windows service and MCP access",
                 "Per-user settings of the window"):
        check(text in r.stdout, "--help lacks %r" % text)
    for page in PAGES:
        check(re.search(r"^\s+%s\b" % page, r.stdout, re.M), "--help lacks the page %s" % page)
    r, _ = env.run(["--version"])
    check(r.returncode == 0 and "0.2.0" in r.stdout, "--version: %d %r" % (r.returncode, r.stdout))
    for args, text in ((["--page", "Rules"], "Rules"), (["--bogus"], "--bogus"),
                       (["--pipe", ""], "invalid pipe name ''"), (["--pipe", "a/b"],
                                                                  "invalid pipe name 'a/b'")):
        r, _ = env.run(args)
        check(r.returncode == 2, "%s: exit %d" % (args, r.returncode))
        check(text in r.stderr, "%s: stderr %r" % (args, r.stderr))


def first_start_and_second_starts(env):
    frames = os.path.join(env.root, "frames.log")
    with open(frames, "w") as f:
        f.write("old content\n")
    first = env.spawn(["--pipe", PIPE], {"KESP_UI_FRAME_LOG": frames})
    check(wait_for(lambda: len(open(frames).read().splitlines()) >= 2),
          "frame log: no frame line")
    lines = open(frames).read().splitlines()
    check(lines[0] == "old content", "frame log: old content gone: %r" % lines[:1])
    check(all(re.fullmatch(r"\d+\.\d{3}", l) for l in lines[1:]), "frame log lines %r" % lines)
    check(wait_for(lambda: "kesp-ui: no tray icon: " in stderr_of(first)),
          "first start: stderr %r" % stderr_of(first))
    check(first.poll() is None, "first start ended")

    for args in (["--page", "alerts"], ["--background"], []):
        r, took = env.run(["--pipe", PIPE] + args)
        check(r.returncode == 0, "second start %s: exit %d %r" % (args, r.returncode, r.stderr))
        check(took < 2.0, "second start %s took %.2f s" % (args, took))
        check(r.stderr == "", "second start %s: stderr %r" % (args, r.stderr))

    # A client that connects and never ends its line is dropped after 2 s; the pipe still serves.
    path = os.path.join(env.pipes, "kesp-ui-%s-%s" % (PIPE, USER))
    check(os.path.exists(path), "no instance socket at %s" % path)
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    s.sendall(b"show alerts")
    s.settimeout(5)
    start = time.monotonic()
    try:
        got = s.recv(1)
    except socket.timeout:
        got = None
    took = time.monotonic() - start
    s.close()
    check(got == b"" and 1.8 <= took <= 3.0, "a silent client: %r after %.2f s" % (got, took))
    r, took = env.run(["--pipe", PIPE, "--page", "rules"])
    check(r.returncode == 0 and took < 2.0, "after a silent client: exit %d in %.2f s"
          % (r.returncode, took))

    # Another service pipe is another instance, beside this one.
    other = env.spawn(["--pipe", "other"])
    time.sleep(1.5)
    check(other.poll() is None, "--pipe other ended: %r" % stderr_of(other))
    other.kill()
    other.wait()

    # Killed: its socket stays behind and nobody listens; the next start is a first one.
    first.kill()
    first.wait()
    check(os.path.exists(path), "the killed start's socket is gone already")
    again = env.spawn(["--pipe", PIPE])
    time.sleep(1.5)
    check(again.poll() is None, "the start after a killed one ended: %r" % stderr_of(again))
    r, took = env.run(["--pipe", PIPE, "--page", "alerts"])
    check(r.returncode == 0 and took < 2.0,
          "hand-over to the start after a killed one: exit %d in %.2f s" % (r.returncode, took))
    again.kill()
    again.wait()


def window_tree(env):
    out = env.tree("--wait", "1")
    lines = out.splitlines()
    # The 800 x 800 offscreen display holds the window with its 2 px frame.
    check(lines and lines[0] == "window\tkesp (kt)\t0,0 796x796\tmin 760x520\tWindow\tactive",
          "main window line %r" % lines[:1])
    navs = [l.split("\t")[0] for l in lines if l.startswith("nav-")]
    check(navs == ["nav-" + l for l in LABELS], "nav entries %r" % navs)
    check("nav-Change log\tChange log" in lines, "no nav-Change log line")
    check("overview-page\t" in lines, "no overview-page")
    out = env.tree("--click", "nav-Change log", "--wait", "0.5")
    check("audit-page\t" in out.splitlines(), "Change log click: %r" % out)
    check("overview-page\t" not in out.splitlines(), "Change log click kept the overview")
    out = env.tree("--page", "alerts", "--wait", "0.5")
    check("alerts-page\t" in out.splitlines(), "--page alerts: %r" % out)


def popup(env):
    env.kesp("profile", "set", "medium")
    env.kesp("notifications", "on")
    env.kesp("dev", "inject", "C:\\Apps\\blocked.exe", "203.0.113.9", "443")
    check(wait_for(lambda: taken_in(env, ["notifications"], "items", ["C:\\Apps\\blocked.exe"])),
          "the injected connection is not notified")
    out = env.tree("--wait", "2")
    windows = [l for l in out.splitlines() if l.startswith("window\t")]
    check(len(windows) == 2, "windows %r" % windows)
    check("window\t\t308,488 480x300\tmin 0x0\tTool|Frameless|StaysOnTop|WindowDoesNotAcceptFocus"
          "\tinactive" in windows, "popup line %r" % windows)
    check("popup-path-text\tC:\\Apps\\blocked.exe" in out.splitlines(), "popup items %r" % out)
    check("popup-close\t×" in out.splitlines(), "no popup-close %r" % out)
    out = env.tree("--wait", "2", "--click", "popup-close")
    windows = [l for l in out.splitlines() if l.startswith("window\t")]
    check(len(windows) == 1, "after popup-close: %r" % windows)
    env.kesp("notifications", "off")
    out = env.tree("--wait", "2")
    windows = [l for l in out.splitlines() if l.startswith("window\t")]
    check(len(windows) == 1, "notifications off: %r" % windows)
    env.kesp("notifications", "on")


def display_vars(env):
    """The environment of a run on the X display (Xvfb) rather than offscreen."""
    vars = dict(env.vars)
    vars.pop("QT_QPA_PLATFORM")
    supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
    vars["LSAN_OPTIONS"] = ":".join(
        o for o in (os.environ.get("LSAN_OPTIONS", ""), "suppressions=" + supp) if o)
    # libxkbcommon-x11 hands strndup a length past the end of a buffer that holds the whole
    # string: the sanitizer's check of that call reads the system library's bytes, not ours.
    vars["ASAN_OPTIONS"] = ":".join(
        o for o in (os.environ.get("ASAN_OPTIONS", ""), "intercept_strndup=0") if o)
    return vars


def screenshots(env):
    """The main window and the popup under Xvfb, kept in BIN/../ui-shots."""
    xvfb = shutil.which("xvfb-run")
    if xvfb is None:
        print("skip: no xvfb-run, no screenshots")
        return
    shots = os.path.join(os.path.dirname(os.path.abspath(BIN)), "ui-shots")
    os.makedirs(shots, exist_ok=True)
    for f in ("main.png", "main-popup.png", "popup.png"):
        if os.path.exists(os.path.join(shots, f)):
            os.remove(os.path.join(shots, f))
    env.kesp("dev", "inject", "C:\\Apps\\shown.exe", "198.51.100.4", "443")
    env.kesp("dev", "inject", "C:\\Tools\\app.exe", "203.0.113.5", "443")
    check(wait_for(lambda: taken_in(env, ["notifications"], "items",
                                    ["C:\\Apps\\shown.exe", "C:\\Tools\\app.exe"])),
          "the injected connections are not notified")
    vars = display_vars(env)
    r = subprocess.run([xvfb, "-a", "-s", "-screen 0 1600x1000x24", TREE, "--on-display",
                        "--settle", "--pipe", PIPE, "--wait", "2", "--click", "popup-next",
                        "--shot", os.path.join(shots, "main.png")],
                       env=vars, capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "ui-tree under Xvfb: exit %d %r" % (r.returncode, r.stderr))
    windows = [l for l in r.stdout.splitlines() if l.startswith("window\t")]
    check("window\tkesp (kt)\t180,100 1240x800\tmin 760x520\tWindow\tactive" in windows,
          "main window under Xvfb: %r" % windows)
    check(any(l.startswith("window\t\t1108,688 480x300\t") for l in windows),
          "popup under Xvfb: %r" % windows)
    for f in ("main.png", "main-popup.png"):
        path = os.path.join(shots, f)
        check(os.path.exists(path) and os.path.getsize(path) > 1000, "no screenshot %s" % path)
    if os.path.exists(os.path.join(shots, "main-popup.png")):
        shutil.copyfile(os.path.join(shots, "main-popup.png"), os.path.join(shots, "popup.png"))
    print("screenshots in " + shots)


def rules_screenshots(env):
    """The rules page, a rule's details and the rule editor under Xvfb, in BIN/../ui-shots."""
    xvfb = shutil.which("xvfb-run")
    if xvfb is None:
        print("skip: no xvfb-run, no screenshots of the rules page")
        return
    shots = os.path.join(os.path.dirname(os.path.abspath(BIN)), "ui-shots")
    os.makedirs(shots, exist_ok=True)
    env.kesp("rules", "add", "--name", "allow web", "--direction", "out", "--action", "allow",
             "--protocol", "tcp", "--remote-ports", "80,443", "--program",
             "C:\\Program Files\\Browser\\browser.exe", "--description", "the browser")
    env.kesp("rules", "add", "--name", "block telnet", "--direction", "in", "--action", "block",
             "--protocol", "tcp", "--local-ports", "23", "--disabled")
    env.kesp("dev", "foreign-rule", "Contoso Updater", "--program", "C:\\Contoso\\upd.exe",
             "--ports", "8080")
    vars = display_vars(env)
    # The focus mark where Tab has taken the keys: the table (a row clicked), the details pane's
    # first button, a navigation entry, the search box.
    for name, clicks, keys, focus in (
            ("rules", [], [], None), ("rules-details", ["rule-row-0"], [], None),
            ("editor-rule", ["rule-row-0", "rule-edit"], [], None),
            ("focus-table", ["rule-row-0"], ["down"], "main-view"),
            ("focus-button", ["rule-row-0"], ["tab"], "rule-edit"),
            ("focus-nav", ["rule-row-0"], ["tab"] * 13, "nav-Rules"),
            ("focus-search", ["rule-row-0"], ["tab"] * 22, "rule-search")):
        path = os.path.join(shots, name + ".png")
        if os.path.exists(path):
            os.remove(path)
        args = [xvfb, "-a", "-s", "-screen 0 1600x1000x24", TREE, "--on-display", "--settle",
                "--pipe", PIPE, "--page", "rules", "--wait", "1.5", "--shot", path]
        for c in clicks:
            args += ["--click", c]
        for k in keys:
            args += ["--key", k]
        r = subprocess.run(args, env=vars, capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "ui-tree %s under Xvfb: exit %d %r" % (name, r.returncode, r.stderr))
        check(os.path.exists(path) and os.path.getsize(path) > 1000, "no screenshot %s" % path)
        if name == "editor-rule":
            check("editor-dialog\tEdit rule '" in r.stdout, "editor: %r" % r.stdout)
        if focus is not None:
            check(r.stdout.rstrip().endswith("focus\t" + focus),
                  "%s: focus %r" % (name, r.stdout.rstrip().splitlines()[-1:]))
    print("rules screenshots in " + shots)


def header_screenshots(env):
    """The header, its status popover, the system page and the hint of a disabled kesp under
    Xvfb, in BIN/../ui-shots."""
    xvfb = shutil.which("xvfb-run")
    if xvfb is None:
        print("skip: no xvfb-run, no screenshots of the header")
        return
    shots = os.path.join(os.path.dirname(os.path.abspath(BIN)), "ui-shots")
    os.makedirs(shots, exist_ok=True)
    vars = display_vars(env)
    env.kesp("profile", "set", "medium")
    cases = (("header", "overview", [], None, "status\tConnected"),
             ("popover", "overview", ["status"], None, "popover-line-Service-0\tconnected via pipe"),
             ("system", "system", [], None, "system-version\t"),
             ("hint-disabled", "overview", [], ("reset", "--yes"), "hint-admin-0\tRun as administrator"))
    for name, page, clicks, before, want in cases:
        if before and os.geteuid() != 0:
            print("skip: %s needs root (kesp reset)" % name)
            continue
        if before:
            env.kesp(*before)
        path = os.path.join(shots, name + ".png")
        if os.path.exists(path):
            os.remove(path)
        args = [xvfb, "-a", "-s", "-screen 0 1600x1000x24", TREE, "--on-display", "--settle",
                "--pipe", PIPE, "--page", page, "--wait", "1.5", "--shot", path]
        for c in clicks:
            args += ["--click", c]
        r = subprocess.run(args, env=vars, capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "ui-tree %s under Xvfb: exit %d %r" % (name, r.returncode, r.stderr))
        check(os.path.exists(path) and os.path.getsize(path) > 1000, "no screenshot %s" % path)
        check(want in r.stdout, "%s: %r not in %r" % (name, want, r.stdout))
    if os.geteuid() == 0:
        env.kesp("enable")
    print("header screenshots in " + shots)


def wildcards_screenshots(env):
    """The wildcards page, the wildcard editor with its preview and the change log under Xvfb."""
    xvfb = shutil.which("xvfb-run")
    if xvfb is None:
        print("skip: no xvfb-run, no screenshots of the wildcards and change log pages")
        return
    shots = os.path.join(os.path.dirname(os.path.abspath(BIN)), "ui-shots")
    os.makedirs(shots, exist_ok=True)
    env.kesp("wildcards", "add", "--name", "Build", "C:\\Dev\\build\\*.exe",
             "--description", "build output")
    env.kesp("wildcards", "add", "--name", "Tools", "--confirm-broad", "C:\\Tools\\*.exe")
    env.kesp("wildcards", "add", "--name", "Old builds", "--priority=-5", "--disabled",
             "C:\\Dev\\old\\*.exe")
    vars = display_vars(env)
    for name, page, clicks in (("wildcards", "wildcards", []),
                               ("editor-wildcard", "wildcards", ["wildcard-edit-0"]),
                               ("audit", "audit", ["sort-change_log-time"])):
        path = os.path.join(shots, name + ".png")
        if os.path.exists(path):
            os.remove(path)
        args = [xvfb, "-a", "-s", "-screen 0 1600x1000x24", TREE, "--on-display", "--settle",
                "--pipe", PIPE, "--page", page, "--wait", "1.5", "--shot", path]
        for c in clicks:
            args += ["--click", c]
        r = subprocess.run(args, env=vars, capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "ui-tree %s under Xvfb: exit %d %r" % (name, r.returncode, r.stderr))
        check(os.path.exists(path) and os.path.getsize(path) > 1000, "no screenshot %s" % path)
        if name == "editor-wildcard":
            check("editor-dialog\tEdit wildcard '" in r.stdout, "editor: %r" % r.stdout)
    print("wildcards and change log screenshots in " + shots)


def blocked_screenshots(env):
    """The blocked page with open notifications and blocked connections under Xvfb."""
    xvfb = shutil.which("xvfb-run")
    if xvfb is None:
        print("skip: no xvfb-run, no screenshot of the blocked page")
        return
    shots = os.path.join(os.path.dirname(os.path.abspath(BIN)), "ui-shots")
    os.makedirs(shots, exist_ok=True)
    env.kesp("profile", "set", "medium")
    env.kesp("notifications", "on")
    env.kesp("dev", "inject", "C:\\Games\\Launcher\\launcher.exe", "198.51.100.20", "443",
             "--ago", "2h")
    env.kesp("dev", "inject", "C:\\Tools\\sync.exe", "192.0.2.44", "53", "--protocol", "udp",
             "--count", "5", "--ago", "1h")
    env.kesp("dev", "inject", "C:\\Tools\\app.exe", "203.0.113.5", "443", "--count", "2")
    # The service takes the events in after its answer: the page loads once they are listed.
    # app.exe's two join its earlier attempt in one record or stand apart from it (once that was
    # stored, or long ago on a slow machine): its attempts are counted over its records.
    def listed():
        r = subprocess.run([KESP, "--pipe", PIPE, "--json", "blocked"], env=env.vars,
                           capture_output=True, text=True)
        try:
            items = json.loads(r.stdout)["items"]
        except (ValueError, KeyError):
            return False
        attempts = {}
        for i in items:
            name = i["program"].rsplit("\\", 1)[-1]
            attempts[name] = attempts.get(name, 0) + i["count"]
        return (attempts.get("launcher.exe") == 1 and attempts.get("sync.exe") == 5 and
                attempts.get("app.exe") == 3)
    check(wait_for(listed), "the injected connections are not listed")
    vars = display_vars(env)
    path = os.path.join(shots, "blocked.png")
    if os.path.exists(path):
        os.remove(path)
    r = subprocess.run([xvfb, "-a", "-s", "-screen 0 1600x1000x24", TREE, "--on-display",
                        "--settle", "--pipe", PIPE, "--page", "blocked", "--wait", "2", "--shot",
                        path],
                       env=vars, capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "ui-tree blocked under Xvfb: exit %d %r" % (r.returncode, r.stderr))
    check(os.path.exists(path) and os.path.getsize(path) > 1000, "no screenshot %s" % path)
    check("blocked-name-0\tapp.exe" in r.stdout.splitlines(), "blocked rows: %r" % r.stdout)
    print("blocked screenshot in " + shots)


def lists_and_settings_screenshots(env):
    """The filter-lists page with list states, a hash match and the key row, and the settings page,
    under Xvfb."""
    xvfb = shutil.which("xvfb-run")
    if xvfb is None:
        print("skip: no xvfb-run, no screenshots of the lists and settings pages")
        return
    shots = os.path.join(os.path.dirname(os.path.abspath(BIN)), "ui-shots")
    os.makedirs(shots, exist_ok=True)
    content = os.path.join(env.root, "firehol.txt")
    with open(content, "w") as out:
        out.write("198.51.100.0/24\n203.0.113.0/24\n192.0.2.0/24\n")
    env.kesp("lists", "enable", "firehol-level1")
    env.kesp("dev", "list-content", "firehol-level1", content)
    env.kesp("lists", "enable", "malwarebazaar")
    # A file of its own, so that only it matches.
    bad = os.path.join(env.vars["KESP_DRIVES"], "C", "Apps", "updater.exe")
    os.makedirs(os.path.dirname(bad), exist_ok=True)
    with open(bad, "wb") as out:
        out.write(b"MZ known bad")
    sha = hashlib.sha256(b"MZ known bad").hexdigest()
    hashes = os.path.join(env.root, "hashes.txt")
    with open(hashes, "w") as out:
        out.write(sha + "\n")
    env.kesp("lists", "add", "--name", "Team hashes", "--kind", "hash",
             "https://lists.example.org/hashes.txt")
    env.kesp("dev", "list-content", "team-hashes", hashes)
    env.kesp("lists", "except", "10.1.2.3", "198.51.100.7")
    env.kesp("dev", "inject", "C:\\Apps\\updater.exe", "203.0.113.9", "443")
    env.kesp("notifications", "exceptions", "add", "C:\\Games\\**")

    def matched():
        r = subprocess.run([KESP, "--pipe", PIPE, "--json", "hashes"], env=env.vars,
                           capture_output=True, text=True)
        return sha in r.stdout and '"path"' in r.stdout
    check(wait_for(matched), "the hash match is not listed")
    vars = display_vars(env)
    for name, want in (("lists", "hash-path-text-0\tC:\\Apps\\updater.exe"),
                       ("settings", "exception-text-0\tC:\\Games\\**")):
        path = os.path.join(shots, name + ".png")
        if os.path.exists(path):
            os.remove(path)
        r = subprocess.run([xvfb, "-a", "-s", "-screen 0 1600x1000x24", TREE, "--on-display",
                            "--settle", "--pipe", PIPE, "--page", name, "--wait", "2", "--shot",
                            path],
                           env=vars, capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "ui-tree %s under Xvfb: exit %d %r" % (name, r.returncode, r.stderr))
        check(os.path.exists(path) and os.path.getsize(path) > 1000, "no screenshot %s" % path)
        check(want in r.stdout.splitlines(), "%s page: %r" % (name, r.stdout))
    print("lists and settings screenshots in " + shots)


def monitoring_screenshots(env):
    """The overview, the network page and the alerts page with some data under Xvfb."""
    xvfb = shutil.which("xvfb-run")
    if xvfb is None:
        print("skip: no xvfb-run, no screenshots of the monitoring pages")
        return
    shots = os.path.join(os.path.dirname(os.path.abspath(BIN)), "ui-shots")
    os.makedirs(shots, exist_ok=True)
    env.kesp("dev", "inject", "C:\\Apps\\Browser\\browser.exe", "203.0.113.80", "443",
             "--ago", "3h", "--count", "120")
    env.kesp("dev", "inject", "C:\\Apps\\Sync\\sync.exe", "198.51.100.7", "80",
             "--ago", "2d", "--count", "40")
    env.kesp("dev", "inject", "C:\\Apps\\Sync\\sync.exe", "198.51.100.7", "80",
             "--ago", "30m", "--count", "12")
    env.kesp("dev", "traffic", "C:\\Apps\\Browser\\browser.exe", "203.0.113.5", "443",
             "--sent", "52000", "--received", "1800000", "--host", "example.org")
    env.kesp("dev", "traffic", "C:\\Apps\\Sync\\sync.exe", "198.51.100.9", "443",
             "--sent", "900000", "--received", "24000")
    apps = ["C:\\Apps\\Browser\\browser.exe", "C:\\Apps\\Sync\\sync.exe"]
    check(wait_for(lambda: taken_in(env, ["traffic"], "programs", apps) and
                   taken_in(env, ["blocked"], "items", apps)),
          "the injected traffic and connections are not listed")
    vars = display_vars(env)
    for name, page, want in (("overview", "overview", "tile-title-0\tBlocked · last 24 h"),
                             ("network", "network", "net-program-label-0\t"),
                             ("alerts", "alerts", "alerts-page\t")):
        path = os.path.join(shots, name + ".png")
        if os.path.exists(path):
            os.remove(path)
        args = [xvfb, "-a", "-s", "-screen 0 1600x1000x24", TREE, "--on-display", "--settle",
                "--pipe", PIPE, "--page", page, "--wait", "3", "--shot", path]
        r = subprocess.run(args, env=vars, capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "ui-tree %s under Xvfb: exit %d %r" % (name, r.returncode, r.stderr))
        check(os.path.exists(path) and os.path.getsize(path) > 1000, "no screenshot %s" % path)
        check(any(l.startswith(want) for l in r.stdout.splitlines()),
              "%s: no %r in %r" % (name, want, r.stdout[:2000]))
    print("monitoring screenshots in " + shots)


def small_window_screenshots(env):
    """The network page and a rule's details with a long firewall name in windows of 1024x700
    and 760x520 (the smallest) under Xvfb: the tables scroll sideways, the name wraps between
    words."""
    xvfb = shutil.which("xvfb-run")
    if xvfb is None:
        print("skip: no xvfb-run, no screenshots of small windows")
        return
    shots = os.path.join(os.path.dirname(os.path.abspath(BIN)), "ui-shots")
    os.makedirs(shots, exist_ok=True)
    long_name = "allow the nightly build uploader of the team repository mirror"
    env.kesp("rules", "add", "--name", long_name, "--direction", "out", "--action", "allow",
             "--program", "C:\\Program Files\\Team\\uploader.exe")
    vars = display_vars(env)
    for w, h in ((1024, 700), (760, 520)):
        screen = "-screen 0 %dx%dx24" % (w, h)
        path = os.path.join(shots, "network-%dx%d.png" % (w, h))
        if os.path.exists(path):
            os.remove(path)
        r = subprocess.run([xvfb, "-a", "-s", screen, TREE, "--on-display", "--settle",
                            "--pipe", PIPE, "--page", "network", "--wait", "3", "--shot", path],
                           env=vars, capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "ui-tree network %dx%d: exit %d %r" % (w, h, r.returncode, r.stderr))
        check(os.path.exists(path) and os.path.getsize(path) > 1000, "no screenshot %s" % path)
        check("window\tkesp (kt)\t0,0 %dx%d" % (w, h) in r.stdout, "window size: %r" % r.stdout[:300])
        check(any(l.startswith("net-log-conn-0\t") for l in r.stdout.splitlines()),
              "network %dx%d: no connection column %r" % (w, h, r.stdout[:2000]))
        # The rule with the long name, wherever the table shows it.
        path = os.path.join(shots, "rules-details-long-%dx%d.png" % (w, h))
        found = False
        for row in range(6):
            if os.path.exists(path):
                os.remove(path)
            r = subprocess.run([xvfb, "-a", "-s", screen, TREE, "--on-display", "--settle",
                                "--pipe", PIPE, "--page", "rules", "--wait", "1.5", "--click",
                                "rule-row-%d" % row,
                                "--shot", path],
                               env=vars, capture_output=True, text=True, timeout=120)
            check(r.returncode == 0, "ui-tree rules %dx%d: exit %d %r" % (w, h, r.returncode, r.stderr))
            if any(l.startswith("detail-Firewall name\tkesp: " + long_name + " [")
                   for l in r.stdout.splitlines()):
                found = True
                break
        check(found, "rules %dx%d: the long name is in no row's details" % (w, h))
        check(os.path.exists(path) and os.path.getsize(path) > 1000, "no screenshot %s" % path)
    # With decisions waiting, one click on the bell only asks.
    for w, h in ((1024, 700), (760, 520)):
        path = os.path.join(shots, "bell-asks-%dx%d.png" % (w, h))
        r = subprocess.run([xvfb, "-a", "-s", "-screen 0 %dx%dx24" % (w, h), TREE, "--on-display",
                            "--settle", "--pipe", PIPE, "--page", "blocked", "--wait", "1.5",
                            "--click", "notifications-toggle", "--shot", path],
                           env=vars, capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, "ui-tree bell: exit %d %r" % (r.returncode, r.stderr))
        check(any(re.match(r"notifications-toggle\tTurn off and drop \d+ waiting decisions?\?", l)
                  for l in r.stdout.splitlines()), "bell: %r" % r.stdout[:1500])
    print("small window screenshots in " + shots)


class Display:
    """An Xvfb of its own, for programs that must share one display."""

    def __init__(self, size="1600x1000"):
        read, write = os.pipe()
        self.server = subprocess.Popen(
            # -noreset: without it the server resets as its last client leaves, and a program
            # that connects meanwhile (slow machines) finds no display.
            ["Xvfb", "-displayfd", str(write), "-screen", "0", size + "x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    break
                number += c
        self.name = ":" + number.decode().strip()

    def close(self):
        self.server.terminate()
        self.server.wait(10)


def shown_popups(display, vars):
    """The display's mapped override-redirect windows (menus and the like) as 'x,y WxH'."""
    env = dict(vars, DISPLAY=display.name)
    r = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True,
                       text=True)
    out = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+)", r.stdout, re.M):
        info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True,
                              text=True).stdout
        if "Map State: IsViewable" not in info or "Override Redirect State: yes" not in info:
            continue
        n = {k: re.search(r"%s:\s+(-?\d+)" % k, info).group(1)
             for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        out.append("%s,%s %sx%s" % (n["Absolute upper-left X"], n["Absolute upper-left Y"],
                                    n["Width"], n["Height"]))
    return out


def menu_of(out):
    """ui-tree's open row menu: its geometry and its entries as 'label|flags' or '-'."""
    lines = out.splitlines()
    top = [l for l in lines if l.startswith("menu\t")]
    entries = []
    for l in lines:
        if l.startswith("submenu\t"):
            break
        if l.startswith("menu-item\t"):
            _, label, flags = l.split("\t")
            entries.append(label + ("|" + flags if flags else ""))
        elif l == "menu-separator":
            entries.append("-")
    return (top[0].split("\t")[1] if top else None), entries


def row_menus(env):
    """KESP_UI_OPEN_MENU: the first row's (or row N's) menu opens at start; then the Xvfb shots
    of a rule's menu with its Copy submenu and a blocked connection's with "Allow temporarily",
    in BIN/../ui-shots."""
    out = env.tree("--page", "rules", "--wait", "1")
    rows = dict(re.findall(r"^rule-row-(\d+)\t(.*)$", out, re.M))
    check("menu\t" not in out, "a menu without the hook: %r" % out)
    web = [int(i) for i, name in rows.items() if name == "allow web"]
    if not check(web and "0" in rows, "rules page rows %r" % rows):
        return
    own = "KESP_UI_OPEN_MENU=%d" % web[0]

    # Row 0: that row selected (its details shown) and its menu open.
    r = subprocess.run([TREE, "--pipe", PIPE, "--page", "rules", "--wait", "2"],
                       env=dict(env.vars, KESP_UI_OPEN_MENU="0"), capture_output=True, text=True,
                       timeout=60)
    check(r.returncode == 0, "ui-tree KESP_UI_OPEN_MENU=0: %r" % r.stderr)
    at, entries = menu_of(r.stdout)
    check(at is not None and entries, "KESP_UI_OPEN_MENU=0: no menu in %r" % r.stdout)
    check(re.search(r"^detail-Firewall name\t.*%s" % re.escape(rows["0"]), r.stdout, re.M),
          "KESP_UI_OPEN_MENU=0: rule-row-0 (%s) not selected" % rows["0"])
    # An enabled allow rule of kesp's own: every entry, greyed where it does nothing.
    r = subprocess.run([TREE, "--pipe", PIPE, "--page", "rules", "--wait", "2"],
                       env=dict(env.vars, KESP_UI_OPEN_MENU=str(web[0])), capture_output=True,
                       text=True, timeout=60)
    at, entries = menu_of(r.stdout)
    check(entries == ["Allow|off icon", "Block|icon", "Enable|off", "Disable", "-",
                      "Properties|icon", "Edit\u2026", "Create duplicate\u2026", "Delete", "-",
                      "Open file location|icon", "Check this file|icon", "-",
                      "Copy|icon submenu"], "%s: menu %r" % (own, entries))
    check(at is not None and int(at.split(" ")[1].split("x")[0]) >= 220,
          "%s: menu narrower than 220 px: %r" % (own, at))

    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        print("skip: no Xvfb, no row menus on a display")
        return
    vars = display_vars(env)
    display = Display()
    shown = dict(vars, DISPLAY=display.name)
    try:
        # kesp-ui itself opens the menu: a popup window where ui-tree puts that menu.
        r = subprocess.run([TREE, "--on-display", "--pipe", PIPE, "--page", "rules", "--wait", "2"],
                           env=dict(shown, KESP_UI_OPEN_MENU=str(web[0])), capture_output=True,
                           text=True, timeout=60)
        check(r.returncode == 0, "ui-tree %s on the display: %r" % (own, r.stderr))
        at, _ = menu_of(r.stdout)
        check(at is not None, "%s on the display: no menu in ui-tree %r" % (own, r.stdout))
        if shutil.which("xwininfo") is None:
            print("skip: no xwininfo, kesp-ui's own menu is not looked for")
        else:
            ui = env.spawn(["--pipe", PIPE, "--page", "rules"],
                           dict(shown, QT_QPA_PLATFORM="xcb", KESP_UI_OPEN_MENU=str(web[0])))
            check(wait_for(lambda: at in shown_popups(display, vars), 15),
                  "%s: kesp-ui shows no menu at %s: %r, stderr %r"
                  % (own, at, shown_popups(display, vars), stderr_of(ui)))
            ui.kill()
            ui.wait()

        shots = os.path.join(os.path.dirname(os.path.abspath(BIN)), "ui-shots")
        os.makedirs(shots, exist_ok=True)
        # Notifications off: no popup over the window, and the blocked page's first row is a
        # blocked connection.
        env.kesp("notifications", "off")
        for name, page, submenu, want in (
                ("menu-rule", "rules", "Copy", "menu-item\tWhole rule\t"),
                ("menu-blocked", "blocked", "Allow temporarily", "menu-item\t1 hour\ticon")):
            path = os.path.join(shots, name + ".png")
            if os.path.exists(path):
                os.remove(path)
            hook = str(web[0]) if page == "rules" else "0"
            r = subprocess.run([TREE, "--on-display", "--pipe", PIPE, "--page", page, "--wait",
                                "2", "--submenu", submenu, "--shot", path],
                               env=dict(shown, KESP_UI_OPEN_MENU=hook), capture_output=True,
                               text=True, timeout=120)
            check(r.returncode == 0, "ui-tree %s: exit %d %r" % (name, r.returncode, r.stderr))
            check(os.path.exists(path) and os.path.getsize(path) > 1000, "no screenshot %s" % path)
            check("submenu\t%s\t" % submenu in r.stdout and want in r.stdout.splitlines(),
                  "%s: %r" % (name, r.stdout[-1500:]))
        env.kesp("notifications", "on")
    finally:
        display.close()
    print("row menu screenshots in " + shots)


def numbers(text):
    return [int(n) for n in re.findall(r"-?\d+", text)]


def window_manager_placement(env):
    """Under a window manager (openbox) on Xvfb, the first window lies inside the screen's work
    area with its frame: the title bar on the screen, at 1280x800 and 1024x700."""
    tools = ("Xvfb", "openbox", "xwininfo", "xprop")
    if any(shutil.which(t) is None for t in tools):
        print("skip: no %s, the first window under a window manager is not looked at"
              % " or ".join(tools))
        return
    vars = display_vars(env)
    for w, h in ((1280, 800), (1024, 700)):
        display = Display("%dx%d" % (w, h))
        shown = dict(vars, DISPLAY=display.name)

        def x(*args):
            return subprocess.run(list(args), env=shown, capture_output=True, text=True).stdout

        wm = subprocess.Popen(["openbox"], env=shown, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        ui = None
        try:
            # openbox manages the screen once it names itself on the root window.
            check(wait_for(lambda: "window id" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                           10), "%dx%d: openbox did not start" % (w, h))
            ui = env.spawn(["--pipe", PIPE], dict(shown, QT_QPA_PLATFORM="xcb"))
            placed = {}

            def frame_inside():
                found = re.search(r"^\s+(0x[0-9a-f]+) \"kesp \(%s\)\"" % PIPE,
                                  x("xwininfo", "-root", "-tree"), re.M)
                if not found:
                    return False
                info = x("xwininfo", "-id", found.group(1))
                extents = numbers(x("xprop", "-id", found.group(1), "_NET_FRAME_EXTENTS"))
                if "IsViewable" not in info or len(extents) != 4:
                    return False
                cx, cy, cw, ch = (int(re.search(r"%s:\s+(-?\d+)" % k, info).group(1))
                                  for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                            "Width", "Height"))
                left, right, top, bottom = extents
                placed["frame"] = (cx - left, cy - top, cw + left + right, ch + top + bottom)
                area = numbers(x("xprop", "-root", "_NET_WORKAREA"))[:4]
                placed["area"] = area
                fx, fy, fw, fh = placed["frame"]
                return (len(area) == 4 and fx >= area[0] and fy >= area[1]
                        and fx + fw <= area[0] + area[2] and fy + fh <= area[1] + area[3])

            check(wait_for(frame_inside, 15),
                  "%dx%d: the window with its frame %r lies outside the work area %r: %r"
                  % (w, h, placed.get("frame"), placed.get("area"), stderr_of(ui)))
        finally:
            if ui is not None:
                ui.kill()
                ui.wait()
            wm.terminate()
            wm.wait(10)
            display.close()
    print("the first window under openbox looked at in 1280x800 and 1024x700")


def main():
    for f in (UI, TREE, KESP, SERVICE):
        if not os.path.exists(f):
            print("missing " + f)
            return 77
    env = Env()
    try:
        command_line(env)
        env.start_service()
        first_start_and_second_starts(env)
        window_tree(env)
        popup(env)
        screenshots(env)
        rules_screenshots(env)
        header_screenshots(env)
        blocked_screenshots(env)
        wildcards_screenshots(env)
        lists_and_settings_screenshots(env)
        monitoring_screenshots(env)
        small_window_screenshots(env)
        row_menus(env)
        window_manager_placement(env)
    finally:
        env.close()
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
