#!/usr/bin/env python3
"""kesp.exe mcp setup claude-code under wine, through a fake claude.cmd that cmd.exe runs.

    mcp_setup_wine.py KESP_EXE KESP_MCP_EXE RUNNER     (RUNNER = scripts/wine-run)

The programs are copied into a folder whose name needs quoting for cmd.exe ("&", "(", blanks),
so the recorded arguments show that the server path reached the script as one quoted argument;
a folder with '%' in its name shows that such a path is refused before cmd.exe sees it.
"""

import os
import shutil
import subprocess
import sys
import tempfile

from winecheck import check, failures, windows_path

LIMIT = 120


def main():
    kesp, kesp_mcp, runner = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kesp-mcp-setup-wine-")
    try:
        npm = os.path.join(work, "npm")
        os.makedirs(npm)
        calls = os.path.join(npm, "calls.txt")

        def fake_claude(add_line):
            with open(os.path.join(npm, "claude.cmd"), "w", newline="\r\n") as f:
                f.write('@echo off\necho %*>> "%~dp0calls.txt"\n'
                        'if "%2"=="add" (\n' + add_line + '\n)\necho ran %2\n')
            if os.path.exists(calls):
                os.remove(calls)

        def kesp_in(folder, *args):
            os.makedirs(folder, exist_ok=True)
            for exe in (kesp, kesp_mcp):
                shutil.copy(exe, folder)
            env = dict(os.environ, WINEPATH=windows_path(npm))
            return subprocess.run([runner, os.path.join(folder, os.path.basename(kesp))] + list(args),
                                  env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=LIMIT)

        def recorded():
            with open(calls, encoding="utf-8", errors="replace") as f:
                return [line.rstrip() for line in f.read().splitlines()]

        odd = os.path.join(work, "odd dir (x&y)")
        server = windows_path(os.path.join(odd, "kesp-mcp.exe"))
        fake_claude("echo added & exit /b 0")
        r = kesp_in(odd, "mcp", "setup", "claude-code")
        out = r.stdout.decode(errors="replace").strip()
        check(r.returncode == 0, "register exits 0", "%d %s" % (r.returncode, r.stderr))
        check(out == "added", "register prints the output of claude", out)
        want = ["mcp get kesp", "mcp remove --scope user kesp",
                'mcp add --scope user kesp -- "%s"' % server]
        check(recorded() == want, "claude.cmd got get, remove, add with the quoted path",
              repr(recorded()))

        fake_claude("echo no room & exit /b 3")
        r = kesp_in(odd, "mcp", "setup", "claude-code")
        err = r.stderr.decode(errors="replace").strip()
        check(r.returncode == 1, "a failed add exits 1", str(r.returncode))
        check(err == "error: claude mcp add failed: no room; the earlier registration was removed "
                     "(E_INTERNAL)", "a failed add says the registration was removed", err)

        percent = os.path.join(work, "100%")
        fake_claude("echo added & exit /b 0")
        r = kesp_in(percent, "mcp", "setup", "claude-code")
        err = r.stderr.decode(errors="replace").strip()
        check(r.returncode == 1, "a path with % is refused", str(r.returncode))
        check("cannot pass through cmd.exe safely" in err, "the refusal names cmd.exe", err)
        check(all(" add " not in line for line in recorded()), "the add never ran",
              repr(recorded()))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
