"""What the wine end-to-end scripts share: the check log and the Windows form of a path."""

import os

failures = []


def check(ok, what, shown=""):
    if ok:
        print("ok   " + what)
    else:
        failures.append(what)
        print("FAIL " + what + (": " + shown if shown else ""))


def windows_path(path):
    """The path as the wine programs see it: every Unix path sits under drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")
