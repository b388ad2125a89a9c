#!/usr/bin/env python3
"""Unity batches (cmake/KespUnity.cmake) on a small project: two clones at different paths, built
through one ccache folder, and one without ccache.

Each batch holds the sources CMake would put there, named from the source root; nothing is lost
or compiled twice; the second clone's build is all direct-mode ccache hits; a warning in a
batched source names that source and its line, and __FILE__ names the source.

Usage: unity_batches_test.py --cmake CMAKE --generator GEN --make-program MAKE
           --cxx CXX --cc CC --module-dir DIR --fixture DIR
Exits 77 (skipped) after the checks without ccache when ccache is not installed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77

# What each target's batches hold, by file name: paths from the source root.
EXPECTED_BATCHES = {
    "fixture": {
        "unity_0_c.c": ["src/here.c", "src/there.c"],
        "unity_0_cxx.cxx": ["src/main.cpp", "src/a.cpp"],
        "unity_1_cxx.cxx": ["src/b.cpp", "build/generated.cpp"],
    },
    "fixture_twin": {
        "unity_0_cxx.cxx": ["src/twin.cpp", "src/a.cpp"],
        "unity_1_cxx.cxx": ["src/b.cpp"],
    },
}
# What the programs print: every source's share once (fixture's first word), a.cpp's __FILE__.
EXPECTED_OUTPUT = {"fixture": "511", "fixture_twin": "3", "fixture_plain": "4"}
WARNING_LINE = 3  # the #warning in src/b.cpp

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)
    return ok


def run(cmd, env, cwd=None):
    proc = subprocess.run(cmd, env=env, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if proc.returncode != 0:
        print(proc.stdout)
        raise SystemExit("failed (%d): %s" % (proc.returncode, " ".join(cmd)))
    return proc.stdout


def clean_env():
    # ctest may run under scripts/test, which exports its own cache and launcher.
    return {k: v for k, v in os.environ.items()
            if not k.startswith("CCACHE_") and not k.endswith("_COMPILER_LAUNCHER")}


def build(args, clone, env, ccache):
    """Configures and builds the fixture copied to <clone>; returns the build's output."""
    shutil.copytree(args.fixture, clone)
    cmd = [args.cmake, "-S", clone, "-B", os.path.join(clone, "build"), "-G", args.generator,
           "-DCMAKE_MAKE_PROGRAM=" + args.make_program, "-DCMAKE_CXX_COMPILER=" + args.cxx,
           "-DCMAKE_C_COMPILER=" + args.cc, "-DKESP_MODULE_DIR=" + args.module_dir]
    if ccache:
        cmd += ["-DCMAKE_CXX_COMPILER_LAUNCHER=" + ccache, "-DCMAKE_C_COMPILER_LAUNCHER=" + ccache]
    run(cmd, env)
    return run([args.cmake, "--build", os.path.join(clone, "build")], env)


def batches(clone):
    """{target: {batch file name: text}} of the fixture built in <clone>."""
    found = {}
    build_dir = os.path.join(clone, "build", "CMakeFiles")
    for entry in sorted(os.listdir(build_dir)):
        unity = os.path.join(build_dir, entry, "Unity")
        if entry.endswith(".dir") and os.path.isdir(unity):
            found[entry[:-4]] = {f: open(os.path.join(unity, f)).read()
                                 for f in sorted(os.listdir(unity))
                                 if re.fullmatch(r"unity_\d+_(cxx\.cxx|c\.c)", f)}
    return found


def check_clone(clone, output, absolute):
    """The batches, the programs' output and the warning of the fixture built in <clone>.
    <absolute>: built without ccache, where the compiler names files by absolute path."""
    name = os.path.basename(clone)
    build_dir = os.path.join(clone, "build")
    found = batches(clone)
    included = {t: {f: re.findall(r'^#include "(.*)"$', text, re.M) for f, text in files.items()}
                for t, files in found.items()}
    check(included == EXPECTED_BATCHES,
          "%s: batches %s, expected %s" % (name, included, EXPECTED_BATCHES))
    for target, files in found.items():
        for file, text in files.items():
            check(clone not in text, "%s: %s/%s names the clone's path" % (name, target, file))

    for program, expected in EXPECTED_OUTPUT.items():
        words = run([os.path.join(build_dir, program)], None).split()
        check(words[:1] == [expected], "%s: %s printed %s, expected %s first"
              % (name, program, words, expected))
        if program == "fixture" and check(len(words) == 2, "%s: fixture printed no __FILE__" % name):
            a_file = words[1]
            check(os.path.isabs(a_file) == absolute,
                  "%s: __FILE__ of a.cpp is %s" % (name, a_file))
            check(os.path.realpath(os.path.join(build_dir, a_file))
                  == os.path.realpath(os.path.join(clone, "src", "a.cpp")),
                  "%s: __FILE__ of a.cpp is %s, not that file" % (name, a_file))

    warnings = re.findall(r"^(\S+):(\d+):\d+: warning: #warning", output, re.M)
    if check(len(warnings) == 2, "%s: %d #warning reports (expected 2, one per target): %s"
             % (name, len(warnings), output)):
        for path, line in warnings:
            check(os.path.isabs(path) == absolute, "%s: the warning names %s" % (name, path))
            check(os.path.realpath(os.path.join(build_dir, path))
                  == os.path.realpath(os.path.join(clone, "src", "b.cpp"))
                  and int(line) == WARNING_LINE,
                  "%s: the warning names %s:%s, not src/b.cpp:%d" % (name, path, line,
                                                                      WARNING_LINE))
    return found


def ccache_stats(ccache, env):
    text = run([ccache, "--print-stats"], env)
    return {k: int(v) for k, v in re.findall(r"^(\w+)\t(\d+)$", text, re.M)}


def main():
    parser = argparse.ArgumentParser()
    for opt in ("--cmake", "--generator", "--make-program", "--cxx", "--cc", "--module-dir",
                "--fixture"):
        parser.add_argument(opt, required=True)
    args = parser.parse_args()
    ccache = shutil.which("ccache")

    with tempfile.TemporaryDirectory(prefix="kesp-unity-") as tmp:
        env = clean_env()
        plain = os.path.join(tmp, "plain")
        check_clone(plain, build(args, plain, env, None), absolute=True)
        if not ccache:
            print("ccache is not installed: the checks of a second clone's hits are skipped")
            return 1 if failures else SKIPPED

        cache_env = dict(env, CCACHE_DIR=os.path.join(tmp, "cache"), CCACHE_NOHASHDIR="1",
                         CCACHE_DIRECT="1",
                         CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,"
                                           "include_file_ctime")
        first = os.path.join(tmp, "one")
        first_env = dict(cache_env, CCACHE_BASEDIR=first)
        first_batches = check_clone(first, build(args, first, first_env, ccache), absolute=False)
        # Another path, of another length.
        second = os.path.join(tmp, "elsewhere", "the-second-clone")
        os.makedirs(os.path.dirname(second))
        second_env = dict(cache_env, CCACHE_BASEDIR=second)
        run([ccache, "--zero-stats"], second_env)
        second_output = build(args, second, second_env, ccache)
        stats = ccache_stats(ccache, second_env)
        second_batches = check_clone(second, second_output, absolute=False)
        check(first_batches == second_batches, "the two clones' batches differ")
        compiles = len(re.findall(r"Building (C|CXX) object", second_output))
        check(compiles > 0 and stats.get("direct_cache_hit") == compiles
              and stats.get("cache_miss", 0) == 0 and stats.get("preprocessed_cache_hit", 0) == 0,
              "the second clone's %d compiles: %s" % (compiles, {
                  k: v for k, v in stats.items() if k.endswith(("cache_hit", "cache_miss"))}))
    if failures:
        return 1
    print("unity batches: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
