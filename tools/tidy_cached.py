#!/usr/bin/env python3
"""Runs clang-tidy on one source unless the same check of the same input passed before.

A pass is remembered in the cache folder under a key made of clang-tidy's version, the .clang-tidy
file, the tidy arguments, the compile arguments (with the clone's root left out, so that a fresh
clone finds the passes of an earlier one) and the source as clang's preprocessor sees it,
comments kept (NOLINT) and line markers dropped. Anything that can change what clang-tidy says
changes one of those, so only failures and new inputs run clang-tidy again. Failures are never
remembered.

Usage: tools/tidy_cached.py CACHE_DIR DB_DIR SOURCE -- TIDY [TIDY_ARGS...]
"""

import hashlib
import json
import os
import shlex
import subprocess
import sys


def compile_entry(db_dir, source):
    with open(os.path.join(db_dir, "compile_commands.json")) as f:
        for entry in json.load(f):
            if os.path.normpath(os.path.join(entry["directory"], entry["file"])) == source:
                return entry
    return None


def preprocess_command(entry, clang):
    """The entry's compile command as a preprocessing to stdout by clang, which is what clang-tidy
    reads (its branches on __clang__ included)."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    out = [clang, "-Wno-unknown-warning-option"]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a.startswith("-Werror"):
            continue
        out.append(a)
    return out + ["-E", "-P", "-C", "-o", "-"]


def key_of(root, cache_inputs, entry, clang):
    h = hashlib.sha256()
    for part in cache_inputs:
        h.update(part.encode() + b"\0")
    args = entry.get("arguments") or shlex.split(entry["command"])
    h.update(" ".join(args).replace(root, "<root>").encode() + b"\0")
    pre = subprocess.run(preprocess_command(entry, clang), cwd=entry["directory"],
                         capture_output=True, check=False)
    if pre.returncode != 0:
        return None
    h.update(pre.stdout.replace(root.encode(), b"<root>"))
    return h.hexdigest()


def main(argv):
    if len(argv) < 6 or "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    split = argv.index("--")
    cache_dir, db_dir, source = argv[1], argv[2], os.path.abspath(argv[3])
    tidy = argv[split + 1:]
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    run_tidy = tidy + ["-p", db_dir, source]

    entry = compile_entry(db_dir, source)
    key = None
    if entry is not None:
        version = subprocess.run([tidy[0], "--version"], capture_output=True, text=True,
                                 check=False).stdout
        with open(os.path.join(root, ".clang-tidy")) as f:
            config = f.read()
        # clang-tidy-19 beside clang++-19: the preprocessor of the same release.
        clang = os.path.basename(tidy[0]).replace("clang-tidy", "clang++")
        key = key_of(root, [version, config, " ".join(tidy[1:])], entry, clang)
    mark = os.path.join(cache_dir, key[:2], key) if key else None
    if mark and os.path.exists(mark):
        return 0
    rc = subprocess.run(run_tidy, check=False).returncode
    if rc == 0 and mark:
        # A mark that cannot be written costs a rerun next time, nothing more.
        try:
            os.makedirs(os.path.dirname(mark), exist_ok=True)
            with open(mark + ".tmp", "w"):
                pass
            os.replace(mark + ".tmp", mark)
        except OSError:
            pass
    return rc


if __name__ == "__main__":
    sys.exit(main(sys.argv))
