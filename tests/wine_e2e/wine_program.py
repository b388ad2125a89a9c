#!/usr/bin/env python3
"""kesp.exe program under wine on the PE fixtures: the version block read through the system.

    wine_program.py KESP_EXE FIXTURES_DIR RUNNER     (RUNNER = scripts/wine-run)
"""

import hashlib
import json
import os
import subprocess
import sys

from winecheck import check, failures, windows_path


def kesp(runner, exe, *args):
    r = subprocess.run([runner, exe, *args], capture_output=True, timeout=120)
    return r.returncode, r.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def main():
    exe, fixtures, runner = sys.argv[1:4]
    tool = os.path.join(fixtures, "tool.exe")
    rc, out = kesp(runner, exe, "program", windows_path(tool))
    check(rc == 0, "kesp.exe program exits 0", str(rc))
    lines = out.splitlines()
    digest = hashlib.sha256(open(tool, "rb").read()).hexdigest()
    want = [
        "path              " + windows_path(tool),
        "description       test tool",
        "company           kesp test company",
        "product           kesp fixtures",
        "product version   1.2",
        "file version      1.2.3.4",
        "original name     tool.exe",
        "internal name     tool",
        "copyright         (c) kesp tests",
        "signature         not signed (or not verifiable offline)",
        "type              x64 program, console",
    ]
    check(lines[: len(want)] == want, "version strings, trimmed, in order", out)
    check("sha256            " + digest in lines, "sha256 as hashlib has it", out)
    check(any(line.startswith("built             ") for line in lines), "link time shown", out)

    rc, out = kesp(runner, exe, "--json", "program", windows_path(tool))
    try:
        doc = json.loads(out, object_pairs_hook=lambda pairs: pairs)
        keys = [k for k, _ in doc]
        version = [k for k, _ in dict(doc)["version"]]
    except (ValueError, KeyError, TypeError) as e:
        keys, version = [], []
        check(False, "json output reads", str(e) + " " + out)
    check(keys == ["path", "exists", "size", "created", "modified", "version", "pe", "signature",
                   "sha256"], "json keys in order", str(keys))
    check(version == ["company", "description", "product", "product_version", "file_version",
                      "original_filename", "internal_name", "copyright"],
          "version keys in order", str(version))

    rc, out = kesp(runner, exe, "program", windows_path(os.path.join(fixtures, "gui.exe")))
    check("version           no version information" in out.splitlines(), "gui.exe has no version",
          out)
    check("type              x64 program, gui" in out.splitlines(), "gui.exe is a GUI program", out)
    check("built" not in out, "gui.exe has no link time", out)

    rc, out = kesp(runner, exe, "program", windows_path(os.path.join(fixtures, "lib.dll")))
    check("type              x64 DLL, console" in out.splitlines(), "lib.dll is a DLL", out)

    rc, out = kesp(runner, exe, "program", windows_path(os.path.join(fixtures, "none.exe")))
    check(rc == 0 and out.splitlines()[1:] == ["exists            no"], "missing file", out)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
