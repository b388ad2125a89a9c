#!/usr/bin/env python3
"""kesp-ui.exe from the deployed folder under wine on Xvfb, against kesp-service.exe on the memory
backend over a real named pipe: its command line and exit codes; the first start's main window,
each page shown by a second start that hands its page over (a screenshot of every page, kept in
BUILD/ui-shots), and the overview before the service runs; what the file says of itself (version block through kesp.exe's program details,
the manifest and icon group through the resource loader).

Usage: ui_windows_e2e.py BUILD_DIR DEPLOY_BIN_DIR
       ui_windows_e2e.py --native BUILD_DIR   (the Linux build, for screenshots to set beside)
"""

import ctypes
import hashlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

NATIVE = sys.argv[1] == "--native"
BUILD = os.path.abspath(sys.argv[2] if NATIVE else sys.argv[1])
DEPLOY = os.path.join(BUILD, "bin") if NATIVE else os.path.abspath(sys.argv[2])
EXE = "" if NATIVE else ".exe"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
UI = os.path.join(DEPLOY, "kesp-ui" + EXE)
KESP = os.path.join(DEPLOY, "kesp" + EXE)
SERVICE = os.path.join(DEPLOY, "kesp-service" + EXE)
PROBE = os.path.join(BUILD, "bin", "ui-resource-probe.exe")
SHOTS = os.path.join(BUILD, "ui-shots")
PIPE = "kt"
TITLE = "kesp (%s)" % PIPE

PAGES = ["overview", "wildcards", "rules", "blocked", "network", "lists", "alerts", "audit",
         "system", "settings"]

failures = []


def check(ok, what):
    if not ok:
        print("FAIL: " + what)
        failures.append(what)
    return ok


def windows_path(path):
    return path if NATIVE else "Z:" + path.replace("/", "\\")


# ---- the X display ------------------------------------------------------------------------------

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


def grab(display, x, y, width, height):
    """The display's pixels in the rectangle as RGB rows (a 24-bit TrueColor Xvfb screen)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XDestroyImage = None
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        image = x11.XGetImage(dpy, x11.XDefaultRootWindow(dpy), x, y, width, height,
                              ctypes.c_ulong(-1).value, 2)  # ZPixmap
        if not image:
            raise RuntimeError("XGetImage failed")
        im = image.contents
        if im.bits_per_pixel != 32:
            raise RuntimeError("%d bits per pixel" % im.bits_per_pixel)
        raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        rows = []
        for row in range(im.height):
            line = raw[row * im.bytes_per_line: row * im.bytes_per_line + im.width * 4]
            rgb = bytearray(im.width * 3)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
            rows.append(bytes(rgb))
        ctypes.CDLL("libc.so.6").free(im.data)
        return im.width, im.height, rows
    finally:
        x11.XCloseDisplay(dpy)


def write_png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + r for r in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2,
                                                                       0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def window_geometry(display, title):
    """The (x, y, width, height) of every shown top-level window with this title."""
    r = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"], capture_output=True,
                       text=True, timeout=20)
    found = []
    for line in r.stdout.splitlines():
        m = re.search(r'(0x[0-9a-f]+) "%s": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+'
                      r'\+(-?\d+)\+(-?\d+)' % re.escape(title), line)
        if not m:
            continue
        w, h, ax, ay = int(m.group(2)), int(m.group(3)), int(m.group(6)), int(m.group(7))
        state = subprocess.run(["xwininfo", "-display", display, "-id", m.group(1)],
                               capture_output=True, text=True, timeout=20).stdout
        if "IsViewable" in state and w > 100 and h > 100:
            found.append((ax, ay, w, h))
    return found


# ---- wine -----------------------------------------------------------------------------------------

class Session:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kesp-ui-windows-")
        # A prefix of its own: its wine session starts on this display.
        self.prefix = os.path.join(BUILD, "wineprefix-ui")
        self.vars = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                         WINEDLLOVERRIDES="mscoree,mshtml=", WINEPATH="", NO_COLOR="1",
                         KESP_LOG="warn")
        # No renderer named: kesp-ui finds by itself that wine's Direct3D cannot compile Qt
        # Quick's shaders and draws in software.
        for name in list(self.vars):
            if name.startswith(("QT_", "WINEQT_", "QSG_", "KESP_UI_")):
                del self.vars[name]
        self.drive_c = os.path.join(self.prefix, "drive_c")
        if NATIVE:
            self.pipes = os.path.join(self.root, "pipes")
            self.runtime = os.path.join(self.root, "runtime")
            for d in (self.pipes, self.runtime, os.path.join(self.root, "appdata")):
                os.makedirs(d, mode=0o700)
            self.drive_c = os.path.join(self.root, "drives", "C")
            self.vars["KESP_DRIVES"] = os.path.join(self.root, "drives")
            self.vars.update(KESP_PIPE_DIR=self.pipes, APPDATA=os.path.join(self.root, "appdata"),
                             XDG_RUNTIME_DIR=self.runtime, QT_QUICK_BACKEND="software")
        self.xvfb = None
        self.display = None
        self.service = None
        self.started = []

    def start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            part = os.read(read_end, 16)
            if not part:
                raise SystemExit("Xvfb did not start")
            number += part
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.vars["DISPLAY"] = self.display

    def prepare_prefix(self):
        if NATIVE:
            return
        # wine-run creates the prefix once (Windows 10, no Mono or Gecko prompts).
        subprocess.run([WINE_RUN, "cmd", "/c", "exit"], env=self.vars, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        subprocess.run(["wineserver", "-k"], env=self.vars, capture_output=True, timeout=30)
        # Each run starts from kesp-ui's defaults: no settings file of an earlier run.
        users = os.path.join(self.prefix, "drive_c", "users")
        for user in os.listdir(users) if os.path.isdir(users) else []:
            shutil.rmtree(os.path.join(users, user, "AppData", "Roaming", "kesp"),
                          ignore_errors=True)
            shutil.rmtree(os.path.join(users, user, "AppData", "Roaming", "kesp-ui"),
                          ignore_errors=True)

    def runner(self):
        return [] if NATIVE else ["wine"]

    def wine(self, args, timeout=60):
        return subprocess.run(self.runner() + args, env=self.vars, capture_output=True, text=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def spawn(self, args):
        err = tempfile.TemporaryFile(dir=self.root)
        p = subprocess.Popen(self.runner() + args, env=self.vars, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=err)
        p.err = err
        self.started.append(p)
        return p

    def kesp(self, *args):
        r = self.wine([KESP, "--pipe", PIPE] + list(args))
        check(r.returncode == 0, "kesp %s: exit %d %s" % (" ".join(args), r.returncode,
                                                           r.stderr.strip()))
        return r

    def start_service(self):
        data = os.path.join(self.root, "data")
        os.makedirs(data)
        self.service = self.spawn([SERVICE, "run", "--console", "--backend", "memory",
                                   "--data-dir", windows_path(data), "--pipe", PIPE,
                                   "--no-downloads"])
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            # A client that started while the pipe was being made can hang under wine: give up
            # on it and ask again.
            try:
                if self.wine([KESP, "--pipe", PIPE, "status"], timeout=10).returncode == 0:
                    return
            except subprocess.TimeoutExpired:
                pass
            if self.service.poll() is not None:
                break
            time.sleep(0.2)
        self.service.err.seek(0)
        raise SystemExit("kesp-service.exe did not answer: %r" % self.service.err.read())

    def close(self):
        for p in reversed(self.started):
            if p.poll() is None:
                p.send_signal(signal.SIGINT)
        if not NATIVE:
            subprocess.run(["wineserver", "-k"], env=self.vars, capture_output=True, timeout=30)
        for p in self.started:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait(10)
        shutil.rmtree(self.root, ignore_errors=True)


def stderr_of(p):
    p.err.seek(0)
    return p.err.read().decode("utf-8", "replace")


def wait_for(cond, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = cond()
        if value:
            return value
        time.sleep(0.25)
    return cond()


# ---- the checks -----------------------------------------------------------------------------------

def command_line(s):
    r = s.wine([UI, "--help"])
    check(r.returncode == 0, "--help: exit %d %r" % (r.returncode, r.stderr))
    for text in ("--pipe", "Pipe name of the kesp service", "--page",
                 "Page to show first (default: overview)", "--background",
                 "Start without a window: tray icon and notifications only (used at logon)",
                 "Network monitor", "Windows service and MCP access",
                 "Per-user settings of the window"):
        check(text in r.stdout, "--help lacks %r: %r" % (text, r.stdout))
    for page in PAGES:
        check(re.search(r"^\s+%s\b" % page, r.stdout, re.M), "--help lacks the page %s" % page)
    r = s.wine([UI, "--version"])
    check(r.returncode == 0 and "0.2.0" in r.stdout, "--version: %d %r" % (r.returncode, r.stdout))
    r = s.wine([UI, "--page", "Rules"])
    check(r.returncode == 2, "--page Rules: exit %d" % r.returncode)
    check("Rules" in r.stderr and "rules" in r.stderr, "--page Rules: stderr %r" % r.stderr)


def seed(s):
    # The wildcard's program files: on drive C of the prefix, or through KESP_DRIVES here (set
    # before the service started).
    for name in ("app.exe", "sync.exe"):
        path = os.path.join(s.drive_c, "Tools", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(b"MZ")
    s.kesp("profile", "set", "medium")
    s.kesp("notifications", "off")
    s.kesp("rules", "add", "--name", "allow web", "--direction", "out", "--action", "allow",
           "--protocol", "tcp", "--remote-ports", "80,443")
    s.kesp("rules", "add", "--name", "block telnet", "--direction", "in", "--action", "block",
           "--protocol", "tcp", "--local-ports", "23")
    s.kesp("wildcards", "add", "--name", "Tools", "--confirm-broad", "C:\\Tools\\*.exe")
    s.kesp("dev", "inject", "C:\\Tools\\app.exe", "203.0.113.5", "443", "--count", "2")
    s.kesp("dev", "inject", "C:\\Tools\\sync.exe", "192.0.2.44", "53", "--protocol", "udp")


def shot(s, name):
    windows = window_geometry(s.display, TITLE)
    if not check(len(windows) == 1, "%s: windows titled %r: %r" % (name, TITLE, windows)):
        return None
    x, y, w, h = windows[0]
    width, height, rows = grab(s.display, max(x, 0), max(y, 0), w, h)
    path = os.path.join(SHOTS, name + ".png")
    write_png(path, width, height, rows)
    return hashlib.sha256(b"".join(rows)).hexdigest(), rows


def distinct_colours(rows):
    return len({r[i:i + 3] for r in rows[::16] for i in range(0, len(r), 48)})


def clear_shots():
    os.makedirs(SHOTS, exist_ok=True)
    for f in os.listdir(SHOTS):
        if f.endswith(".png"):
            os.remove(os.path.join(SHOTS, f))


def pages(s):
    first = s.spawn([UI, "--pipe", PIPE])
    if not check(wait_for(lambda: window_geometry(s.display, TITLE), 60),
                 "no window %r: %r" % (TITLE, stderr_of(first))):
        return
    time.sleep(4)  # the first replies of the service, the fonts
    check(first.poll() is None, "the first start ended: %r" % stderr_of(first))
    if not NATIVE:
        check("drawing with the software renderer" in stderr_of(first),
              "no word of the software renderer: %r" % stderr_of(first))
    seen = {}
    for page in PAGES:
        if page != "overview":
            start = time.monotonic()
            r = s.wine([UI, "--pipe", PIPE, "--page", page], timeout=30)
            took = time.monotonic() - start
            check(r.returncode == 0, "hand-over --page %s: exit %d %r" % (page, r.returncode,
                                                                           r.stderr))
            check("single-instance check failed" not in r.stderr,
                  "hand-over --page %s: %r" % (page, r.stderr))
            check(took < 15, "hand-over --page %s took %.1f s" % (page, took))
            time.sleep(2)
        got = shot(s, page)
        if got is None:
            continue
        digest, rows = got
        check(digest not in seen, "%s looks like %s" % (page, seen.get(digest)))
        seen[digest] = page
        # Drawn by Qt (text, frames, colours), not one flat colour.
        check(distinct_colours(rows) > 8, "%s: only %d colours" % (page, distinct_colours(rows)))
    check(first.poll() is None, "the first start ended: %r" % stderr_of(first))
    # A second start without a page brings the first one forward and ends.
    r = s.wine([UI, "--pipe", PIPE], timeout=30)
    check(r.returncode == 0, "hand-over without a page: exit %d %r" % (r.returncode, r.stderr))
    check(len(window_geometry(s.display, TITLE)) == 1, "more than one main window")
    print("screenshots in " + SHOTS)


def without_service(s):
    """The first window with no service on the pipe: the overview says so (kept as a screenshot);
    the start ends before the service's."""
    first = s.spawn([UI, "--pipe", PIPE])
    if check(wait_for(lambda: window_geometry(s.display, TITLE), 60),
             "no window without a service: %r" % stderr_of(first)):
        time.sleep(4)  # the failed status, the fonts
        got = shot(s, "overview-no-service")
        check(got is None or distinct_colours(got[1]) > 8, "overview without a service: blank")
    check(first.poll() is None, "the start without a service ended: %r" % stderr_of(first))
    first.send_signal(signal.SIGINT)
    try:
        first.wait(10)
    except subprocess.TimeoutExpired:
        first.kill()
        first.wait()
    s.started.remove(first)
    wait_for(lambda: not window_geometry(s.display, TITLE), 30)


def file_facts(s):
    r = s.wine([KESP, "program", windows_path(UI), "--json"])
    if check(r.returncode == 0, "kesp program: exit %d %r" % (r.returncode, r.stderr)):
        facts = json.loads(r.stdout)
        version = facts.get("version", {})
        want = {"description": "kesp firewall control", "product": "kesp firewall control",
                "product_version": "0.2.0", "file_version": "0.2.0",
                "internal_name": "kesp-ui", "original_filename": "kesp-ui.exe"}
        for key, value in want.items():
            check(version.get(key) == value, "version %s: %r" % (key, version.get(key)))
        pe = facts.get("pe", {})
        check(pe.get("subsystem") == "gui" and pe.get("machine") == "x64", "pe: %r" % pe)
    r = s.wine([PROBE, windows_path(UI)])
    if not check(r.returncode == 0, "ui-resource-probe: exit %d %r" % (r.returncode, r.stderr)):
        return
    out = r.stdout.replace("\r\n", "\n")
    manifest = out.split("end of manifest")[0]
    for text in ('level="asInvoker"', 'uiAccess="false"', ">PerMonitorV2<", ">true/pm<",
                 ">SegmentHeap<", 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
                 "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"):
        check(text in re.sub(r"\s+", " ", manifest), "manifest lacks %r" % text)
    # The name Qt's platform plugin loads for its windows' icon: under any other the title bar
    # and the taskbar show the generic program icon.
    check(re.search(r"^icon group IDI_ICON1 of ", out, re.M) is not None,
          "icon group: %r" % re.findall(r"^icon group .*$", out, re.M))
    icons = re.findall(r"^icon (\d+)x(\d+) (\d+)-bit, image (.*)$", out, re.M)
    want = [16, 20, 24, 32, 40, 48, 64, 256]
    check([int(w) for w, _, _, _ in icons] == want, "icon sizes %r" % icons)
    for w, h, bits, image in icons:
        check(w == h and bits == "32" and image == "%sx%s 32-bit" % (w, w),
              "icon %sx%s %s-bit, image %s" % (w, h, bits, image))


def main():
    for path in (UI, KESP, SERVICE) + (() if NATIVE else (PROBE,)):
        if not os.path.exists(path):
            raise SystemExit("missing " + path)
    s = Session()
    try:
        s.start_display()
        s.prepare_prefix()
        command_line(s)
        if not NATIVE:
            file_facts(s)
        clear_shots()
        without_service(s)
        s.start_service()
        seed(s)
        pages(s)
    finally:
        s.close()
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
