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


def quoted_includes(root, rel):
    """(line number, header) of each #include "..." in the file `rel` (relative to root)."""
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for lineno, line in enumerate(f, 1):
            m = INCLUDE_RE.match(line)
            if m:
                yield lineno, m.group(1)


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
    for lineno, header in quoted_includes(root, rel):
        # A bare name is a file beside this one.
        target = floor_of(header) if "/" in header else own
        if target is None:
            # Not a project header (e.g. a generated or third-party one found on the path).
            continue
        if target not in allowed:
            where = "above" if RANK[target] > RANK[own] else "beside"
            out.append(
                f"{rel}:{lineno}: {own_folder} may not include {header} ({target} {where} {own})")


# ---------------------------------------------------------------------------------------------
# The second table: the floors inside src/ui, from the bottom up. A ui file may include ui
# headers of its own floor and of lower ranks; two floors of one rank sit beside each other. Each
# page's state (pages/<page>) is a floor of its own, so no page reaches into another; they reach
# the window through page_host and share the editors below them. Every folder under pages/ is a
# page: what lies below the pages has a folder of its own beside them. A unit test (*_test.cpp)
# and a testing/ folder put the parts they test together, so they may include any ui floor (the
# first table still holds for them).
#
#   rank  floors (folders relative to src/ui)
#   ----  -------------------------------------------------------------------------------------
#   0     wire, shown_text (the made-safe texts, which the lookups' messages quote); single
#         headers that include no ui header (UI_FILES)
#   1     bridge
#   2     logic: ui_settings lookups sorting logic service network assets
#   3     shell: args instance admin elevation icon details shell hooks elements row_menu cli
#                frame_log programs testing window_request
#   4     runtime, icon_render, keys (the keys reach the window through keys/key_actions.hpp)
#   5     program_store, controller (which reaches the main window through
#                controller/main_window_state.hpp)
#   6     page_host (what a page reaches of the window)
#   7     editors (the rule and wildcard editors, which several pages open)
#   8     each page: pages/<page>
#   9     window/pages (one model per page, on its page's state)
#   10    app (the window's shell, owns the pages and the editors)
#   11    popup, tray
#   12    window (the window host)
#   13    launch (the hand-over to Qt Quick)
#   14    main
# ---------------------------------------------------------------------------------------------

UI_FOLDERS = {
    "wire": "wire",
    "shown_text": "shown_text",
    "bridge": "bridge",
    **{f: "logic" for f in ("ui_settings", "lookups", "sorting", "logic", "service", "network",
                            "assets")},
    **{f: "shell" for f in ("args", "instance", "admin", "elevation", "icon", "details", "shell",
                            "hooks", "elements", "row_menu", "cli", "frame_log", "programs",
                            "testing", "window_request")},
    "runtime": "runtime",
    "icon_render": "icon_render",
    "program_store": "program_store",
    "page_host": "page_host",
    "editors": "editors",
    "app": "app",
    "controller": "controller",
    "keys": "keys",
    "popup": "popup",
    "tray": "tray",
    "window/pages": "page_models",
    "window": "window",
    "launch": "launch",
    "main": "main",
}

# Single headers below their folder: plain data or interfaces that the lower floors use (none
# at present).
UI_FILES = {}

UI_RANK = {
    "leaf": 0,
    "wire": 0,
    "shown_text": 0,
    "bridge": 1,
    "logic": 2,
    "shell": 3,
    "runtime": 4,
    "icon_render": 4,
    "keys": 4,
    "program_store": 5,
    "controller": 5,
    "page_host": 6,
    # The parts more than one page uses (the rule and wildcard editors): above the host, below the
    # pages, which use them but never each other.
    "editors": 7,
    "page_models": 9,
    "app": 10,
    "popup": 11,
    "tray": 11,
    "window": 12,
    "launch": 13,
    "main": 14,
}
UI_PAGE_RANK = 8


def ui_floor_of(path):
    """The ui floor of a path relative to src/ui (a header or a folder), or None."""
    if path in UI_FILES:
        return UI_FILES[path]
    parts = path.split("/")
    if parts[-1].count(".") and len(parts) > 1:
        parts = parts[:-1]
    if parts and parts[-1] == "testing":
        parts = parts[:-1]
    if len(parts) >= 2 and parts[0] == "pages":
        return "page:" + parts[1]
    while parts:
        key = "/".join(parts)
        if key in UI_FOLDERS:
            return UI_FOLDERS[key]
        parts.pop()
    return None


# Folder to folder includes of src/ui (tests left out), for the cycle check: two folders of one
# floor may include each other's headers, but never round in a circle.
UI_EDGES = {}


def ui_folder_of(path):
    """The node of a path relative to src/ui in the cycle check: its folder (a testing/ folder
    counted as its parent's), or the file itself when UI_FILES gives it a floor of its own."""
    if path in UI_FILES:
        return path
    folder = os.path.dirname(path)
    return folder[: -len("/testing")] if folder.endswith("/testing") else folder


def ui_cycles():
    """One message per folder cycle in UI_EDGES."""
    out, state, stack = [], {}, []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(UI_EDGES.get(node, ())):
            if state.get(nxt) == 1:
                ring = stack[stack.index(nxt):] + [nxt]
                out.append("src/ui: folder cycle " + " -> ".join(ring))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(UI_EDGES):
        if node not in state:
            visit(node)
    return out


def ui_rank(floor):
    return UI_PAGE_RANK if floor.startswith("page:") else UI_RANK[floor]


def check_ui_file(root, rel, out):
    """Appends one message per include of the src/ui file `rel` that breaks the second table."""
    inner = rel[len("src/ui/"):]
    name = os.path.basename(rel)
    if name.endswith("_test.cpp") or "/testing/" in "/" + inner:
        return
    own = ui_floor_of(inner)
    if own is None:
        out.append(f"{rel}:1: folder {os.path.dirname(inner)} has no floor in the ui table")
        return
    for lineno, header in quoted_includes(root, rel):
        if not header.startswith("ui/"):
            continue
        target_folder = ui_folder_of(header[len("ui/"):])
        if target_folder != ui_folder_of(inner):
            UI_EDGES.setdefault(ui_folder_of(inner), set()).add(target_folder)
        target = ui_floor_of(header[len("ui/"):])
        if target is None or target == own:
            continue
        if ui_rank(target) < ui_rank(own):
            continue
        where = "above" if ui_rank(target) > ui_rank(own) else "beside"
        out.append(f"{rel}:{lineno}: ui/{os.path.dirname(inner)} may not include {header} "
                   f"({target} {where} {own})")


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
                    if rel.startswith("src/ui/"):
                        check_ui_file(root, rel, messages)
    messages += ui_cycles()
    for m in messages:
        print(m)
    if messages:
        print(f"check_includes: {len(messages)} include(s) break the floors", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
