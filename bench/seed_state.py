#!/usr/bin/env python3
"""Writes a state.json with COUNT managed rules, each a copy of the first rule of TEMPLATE (a
state.json the service saved) under a name and id of its own."""
import json
import sys
import uuid


def main():
    template, count = sys.argv[1], int(sys.argv[2])
    with open(template, encoding="utf-8") as f:
        state = json.load(f)
    first = state["rules"][0]
    rules = []
    for i in range(count):
        r = dict(first)
        rid = uuid.UUID(int=(i << 96) | 0x5EED, version=4)
        name = "seed-%d" % i
        r["id"] = str(rid)
        r["name"] = name
        r["program"] = "C:\\Seed\\%s.exe" % name
        r["firewall_name"] = first["firewall_name"].replace(first["name"], name).replace(
            first["id"][:8], str(rid)[:8])
        rules.append(r)
    state["rules"] = rules
    json.dump(state, sys.stdout, indent=2, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
