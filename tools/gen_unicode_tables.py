#!/usr/bin/env python3
"""Writes src/core/text/unicode_tables.cpp from the Unicode Character Database.

Reads UnicodeData.txt, SpecialCasing.txt, PropList.txt and DerivedCoreProperties.txt (Debian's
unicode-data package puts them in /usr/share/unicode) and emits sorted range tables for
White_Space, Cased, Case_Ignorable and the scalars that are not printable, and the full lower-
and upper-case mappings: simple mappings from UnicodeData overridden by the unconditional
entries of SpecialCasing. The context-dependent entries (final sigma, language rules) are left
out; the final-sigma rule is applied by the caller, as Rust's str::to_lowercase does.

Usage: python3 tools/gen_unicode_tables.py [--ucd DIR] [--out FILE]
"""

import argparse
import bisect
import os
import re
import subprocess
import sys

MAX_CODE = 0x10FFFF


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            data = line.split("#", 1)[0].strip()
            if data:
                yield data


def file_version(path):
    """The version in a data file's first line, e.g. '# PropList-15.0.0.txt'."""
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    m = re.match(r"#\s*\S+-(\d+\.\d+\.\d+)\.txt", first)
    return m.group(1) if m else None


def package_version():
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "unicode-data"],
                             capture_output=True, text=True, check=False)
    except OSError:
        return None
    return out.stdout.strip() or None


def parse_code_range(text):
    if ".." in text:
        a, b = text.split("..")
        return int(a, 16), int(b, 16)
    c = int(text, 16)
    return c, c


def read_property(path, name):
    ranges = []
    for data in read_lines(path):
        fields = [f.strip() for f in data.split(";")]
        if len(fields) >= 2 and fields[1] == name:
            ranges.append(parse_code_range(fields[0]))
    return merge_ranges(ranges)


def merge_ranges(ranges):
    merged = []
    for first, last in sorted(ranges):
        if merged and first <= merged[-1][1] + 1:
            merged[-1] = (merged[-1][0], max(merged[-1][1], last))
        else:
            merged.append((first, last))
    return merged


def read_not_printable(ucd):
    """Scalars that debug forms write as escapes: the general categories Zs (but the space), Zl,
    Zp, Cc, Cf, Cs, Co and Cn (unassigned), as Rust's char::is_printable has them."""
    category = {}
    first = None
    for data in read_lines(os.path.join(ucd, "UnicodeData.txt")):
        fields = data.split(";")
        code = int(fields[0], 16)
        if fields[1].endswith(", First>"):
            first = code
            continue
        if fields[1].endswith(", Last>"):
            for c in range(first, code + 1):
                category[c] = fields[2]
            first = None
            continue
        category[code] = fields[2]
    hidden = {"Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"}
    ranges = [(c, c) for c in range(MAX_CODE + 1)
              if c != 0x20 and category.get(c, "Cn") in hidden]
    return merge_ranges(ranges)


def read_case_mappings(ucd):
    lower, upper = {}, {}
    for data in read_lines(os.path.join(ucd, "UnicodeData.txt")):
        fields = data.split(";")
        code = int(fields[0], 16)
        if fields[12]:
            upper[code] = (int(fields[12], 16),)
        if fields[13]:
            lower[code] = (int(fields[13], 16),)
    for data in read_lines(os.path.join(ucd, "SpecialCasing.txt")):
        fields = [f.strip() for f in data.split(";")]
        if len(fields) > 4 and fields[4]:
            continue  # conditional: final sigma or a language rule
        code = int(fields[0], 16)
        lower[code] = tuple(int(x, 16) for x in fields[1].split())
        upper[code] = tuple(int(x, 16) for x in fields[3].split())
    for table in (lower, upper):
        for code in [c for c, m in table.items() if m == (c,)]:
            del table[code]
    return lower, upper


def build_runs(mapping):
    """Single-scalar mappings as (first, last, delta, step) runs; step 2 covers the alternating
    upper/lower pairs, whose in-between scalars must map to themselves."""
    singles = sorted((c, m[0]) for c, m in mapping.items() if len(m) == 1)
    runs = []
    i = 0
    while i < len(singles):
        first, target = singles[i]
        delta = target - first
        last, step = first, 1
        j = i + 1
        if j < len(singles) and singles[j][1] - singles[j][0] == delta:
            gap = singles[j][0] - first
            if gap == 1 or (gap == 2 and first + 1 not in mapping):
                step = gap
                while (j < len(singles) and singles[j][0] - last == step
                       and singles[j][1] - singles[j][0] == delta
                       and (step == 1 or last + 1 not in mapping)):
                    last = singles[j][0]
                    j += 1
        runs.append((first, last, delta, step))
        i = j
    return runs


def check_runs(runs, mapping):
    firsts = [r[0] for r in runs]
    for code in range(MAX_CODE + 1):
        k = bisect.bisect_right(firsts, code) - 1
        got = None
        if k >= 0:
            first, last, delta, step = runs[k]
            if code <= last and (code - first) % step == 0:
                got = (code + delta,)
        want = mapping.get(code)
        if want is not None and len(want) > 1:
            want_single = None
        else:
            want_single = want
        if got != want_single:
            sys.exit(f"run table wrong at U+{code:04X}: {got} != {want_single}")


def hex_code(c):
    return f"0x{c:04X}"


def emit_ranges(out, name, ranges):
    out.append(f"constexpr CodeRange {name}Data[] = {{")
    for first, last in ranges:
        out.append(f"    {{{hex_code(first)}, {hex_code(last)}}},")
    out.append("};")


def emit_runs(out, name, runs):
    out.append(f"constexpr CaseRun {name}Data[] = {{")
    for first, last, delta, step in runs:
        out.append(f"    {{{hex_code(first)}, {hex_code(last)}, {delta}, {step}}},")
    out.append("};")


def emit_multi(out, name, mapping):
    out.append(f"constexpr CaseMulti {name}Data[] = {{")
    for code in sorted(c for c, m in mapping.items() if len(m) > 1):
        chars = list(mapping[code]) + [0] * (3 - len(mapping[code]))
        body = ", ".join(hex_code(c) for c in chars)
        out.append(f"    {{{hex_code(code)}, {{{body}}}, {len(mapping[code])}}},")
    out.append("};")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ucd", default="/usr/share/unicode")
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--out",
                        default=os.path.join(here, "..", "src", "core", "text", "unicode_tables.cpp"))
    args = parser.parse_args()

    proplist = os.path.join(args.ucd, "PropList.txt")
    derived = os.path.join(args.ucd, "DerivedCoreProperties.txt")
    special = os.path.join(args.ucd, "SpecialCasing.txt")
    versions = {file_version(p) for p in (proplist, derived, special)}
    if len(versions) != 1 or None in versions:
        sys.exit(f"data files disagree on the Unicode version: {versions}")
    version = versions.pop()
    package = package_version()

    white_space = read_property(proplist, "White_Space")
    cased = read_property(derived, "Cased")
    case_ignorable = read_property(derived, "Case_Ignorable")
    not_printable = read_not_printable(args.ucd)
    lower, upper = read_case_mappings(args.ucd)
    if max(len(m) for m in list(lower.values()) + list(upper.values())) > 3:
        sys.exit("a case mapping is longer than three scalars")
    lower_runs = build_runs(lower)
    upper_runs = build_runs(upper)
    check_runs(lower_runs, lower)
    check_runs(upper_runs, upper)

    source = f"Unicode {version}"
    if package:
        source += f" (Debian unicode-data {package})"
    out = [
        "// Generated by tools/gen_unicode_tables.py; do not edit.",
        f"// Source: {source}: UnicodeData.txt, SpecialCasing.txt,",
        "// PropList.txt, DerivedCoreProperties.txt.",
        "// Command: python3 tools/gen_unicode_tables.py",
        "",
        '#include "unicode_tables.hpp"',
        "",
        "namespace kesp::core::text::detail {",
        "",
        f'const char kUnicodeVersion[] = "{version}";',
        "",
        "namespace {",
        "",
        "// clang-format off",
    ]
    emit_ranges(out, "kWhiteSpace", white_space)
    emit_ranges(out, "kCased", cased)
    emit_ranges(out, "kCaseIgnorable", case_ignorable)
    emit_ranges(out, "kNotPrintable", not_printable)
    emit_runs(out, "kLowerRuns", lower_runs)
    emit_multi(out, "kLowerMulti", lower)
    emit_runs(out, "kUpperRuns", upper_runs)
    emit_multi(out, "kUpperMulti", upper)
    out += [
        "// clang-format on",
        "",
        "}  // namespace",
        "",
    ]
    for name in ("kWhiteSpace", "kCased", "kCaseIgnorable", "kNotPrintable"):
        out.append(f"extern const std::span<const CodeRange> {name}{{{name}Data}};")
    for name in ("kLowerRuns", "kUpperRuns"):
        out.append(f"extern const std::span<const CaseRun> {name}{{{name}Data}};")
    for name in ("kLowerMulti", "kUpperMulti"):
        out.append(f"extern const std::span<const CaseMulti> {name}{{{name}Data}};")
    out += ["", "}  // namespace kesp::core::text::detail", ""]

    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
