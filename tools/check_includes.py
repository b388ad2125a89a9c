#!/usr/bin/env python3
"""Checks every #include "..." in src/, tests/, bench/ and fuzz/ against the include floors.

A folder may include headers of its own floor and of the floors below it, never above. The
libraries follow the floors (kesp_json, kesp_records, kesp_ports, kesp_engine, kesp_windows,
kesp_ipc), so a forbidden include is also a link the clients must not need.

Usage: tools/check_includes.py [repo root]    (exit 1 when any include breaks the table)
"""

import os
import re
import sys

# ---------------------------------------------------------------------------------------------
# The table. Floors from the bottom up; FOLDERS maps a folder (relative to src/) to its floor.
# The longest matching folder wins, so "core/path" is looked up before "core". A `testing/`
# folder of test fixtures belongs to the floor of the folder it sits in.
#
#   floor      folders                                              may include
#   ---------  ---------------------------------------------------  ----------------------------
#   base       core/text core/time core/uuid core/crypto core/os    base
#              core/json core/testing
#   records    core/api core/model core/path core/store core/audit  records, base
#   ports      core/backend                                         ports, records, base
#   engine     core/engine core/dispatch core/lists core/monitor    engine, ports, records, base
#              core/history core/ipset core/memory
#   adapters   windows/                                             adapters, ports, records, base
#   transport  ipc/                                                 transport, records, base
#   service    service/                                             everything
#   clients    cli/ mcp/ ui/                                        transport, adapters, ports,
#                                                                   records, base (never engine)
#   tests      tests/ bench/ fuzz/ (top-level folders)              everything
# ---------------------------------------------------------------------------------------------

FOLDERS = {
    "core/text": "base",
    "core/time": "base",
    "core/uuid": "base",
    "core/crypto": "base",
    "core/os": "base",
    "core/json": "base",
    "core/testing": "base",  # the tests' temporary folder, used by every core test binary
    "core/api": "records",
    "core/model": "records",
    "core/path": "records",
    "core/store": "records",
    "core/audit": "records",
    "core/backend": "ports",
    "core/engine": "engine",
    "core/dispatch": "engine",
    "core/lists": "engine",
    "core/monitor": "engine",
    "core/history": "engine",
    "core/ipset": "engine",
    "core/memory": "engine",
    "windows": "adapters",
    "ipc": "transport",
    "service": "service",
    "cli": "clients",
    "mcp": "clients",
    "ui": "clients",
}

# Single files whose floor differs from their folder's. kesp_json builds the error values of
# core/api (see src/core/CMakeLists.txt), so every floor, the JSON layer included, can use them;
# reading a request's params needs only those and the codec.
FILES = {
    "core/api/error.hpp": "base",
    "core/api/error.cpp": "base",
    "core/api/params.hpp": "base",
}

# The order the messages speak of: a floor of a higher rank is "above" one of a lower rank; two
# floors of the same rank sit beside each other (neither includes the other).
RANK = {
    "base": 0,
    "records": 1,
    "ports": 2,
    "transport": 2,
    "engine": 3,
    "adapters": 3,
    "clients": 4,
    "service": 5,
    "tests": 6,
}

# Which floors each floor may include.
MAY_INCLUDE = {
    "base": {"base"},
    "records": {"records", "base"},
    "ports": {"ports", "records", "base"},
    "engine": {"engine", "ports", "records", "base"},
    "adapters": {"adapters", "ports", "records", "base"},
    "transport": {"transport", "records", "base"},
    "service": {"service", "engine", "adapters", "transport", "ports", "records", "base"},
    "clients": {"clients", "transport", "adapters", "ports", "records", "base"},
    "tests": None,  # anything
}

# Folders outside src/ whose files may include anything (end-to-end tests, benchmarks, fuzzers).
FREE_ROOTS = ("tests", "bench", "fuzz")
SCANNED_ROOTS = ("src",) + FREE_ROOTS
EXTENSIONS = (".cpp", ".hpp", ".h", ".cc", ".ipp")

INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def floor_of(path):
    """The floor of a file or folder given relative to src/ (with '/' separators), or None."""
    if path in FILES:
        return FILES[path]
    parts = path.split("/")
    while parts:
        key = "/".join(parts)
        if key in FOLDERS:
            return FOLDERS[key]
        parts.pop()
    return None


def check_file(root, rel, out):
    """Appends one message per forbidden include of the file `rel` (relative to root)."""
    top = rel.split("/", 1)[0]
    if top in FREE_ROOTS:
        own = "tests"
        own_folder = top
    else:
        own_folder = os.path.dirname(rel)[len("src/"):]
        own = floor_of(rel[len("src/"):])
        if own is None:
            out.append(f"{rel}:1: folder {own_folder or 'src'} has no floor in tools/check_includes.py")
            return
    allowed = MAY_INCLUDE[own]
    if allowed is None:
        return
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for lineno, line in enumerate(f, 1):
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            header = m.group(1)
            # A bare name is a file beside this one.
            target = floor_of(header) if "/" in header else own
            if target is None:
                # Not a project header (e.g. a generated or third-party one found on the path).
                continue
            if target not in allowed:
                where = "above" if RANK[target] > RANK[own] else "beside"
                out.append(
                    f"{rel}:{lineno}: {own_folder} may not include {header} ({target} {where} {own})")


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    messages = []
    for top in SCANNED_ROOTS:
        base = os.path.join(root, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            for name in sorted(filenames):
                if name.endswith(EXTENSIONS):
                    rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                    check_file(root, rel, messages)
    for m in messages:
        print(m)
    if messages:
        print(f"check_includes: {len(messages)} include(s) break the floors", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
