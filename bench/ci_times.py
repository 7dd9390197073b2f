#!/usr/bin/env python3
"""Where a build's CI time goes: compile and link steps from ninja's log, test times from CTest.

    python3 bench/ci_times.py BUILD_DIR [BUILD_DIR ...]

Per build folder: the wall time of the last build (first start to last end in .ninja_log), the
CPU-seconds of compiling and of linking, the ten slowest compile units, the link time of every
executable, and the ten slowest tests (CTest's cost data of the last run).
"""
import os
import sys


def ninja_steps(build):
    """(start_ms, end_ms, output) of each step of the last build in .ninja_log.

    Ninja appends each build's steps as they end, its clock starting at zero for each
    build: the last build begins after the last place where the end time goes back."""
    path = os.path.join(build, ".ninja_log")
    entries = []
    with open(path) as log:
        for line in log:
            parts = line.rstrip("\n").split("\t")
            if line.startswith("#") or len(parts) < 4:
                continue
            entries.append((int(parts[0]), int(parts[1]), parts[3]))
    first = 0
    for i in range(1, len(entries)):
        if entries[i][1] < entries[i - 1][1]:
            first = i
    return entries[first:]


def test_costs(build):
    path = os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")
    costs = []
    if not os.path.exists(path):
        return costs
    with open(path) as data:
        for line in data:
            parts = line.split()
            if len(parts) == 3 and parts[0] != "---":
                try:
                    costs.append((float(parts[2]), parts[0]))
                except ValueError:
                    pass
    return sorted(costs, reverse=True)


def report(build):
    steps = ninja_steps(build)
    if not steps:
        print(f"{build}: no ninja log")
        return
    wall = (max(s[1] for s in steps) - min(s[0] for s in steps)) / 1000
    compiles = [s for s in steps if s[2].endswith(".o")]
    links = [s for s in steps if not s[2].endswith((".o", ".a")) and "/" in s[2] and "CMakeFiles" not in s[2]]
    cpu = lambda items: sum(e - b for b, e, _ in items) / 1000
    print(f"## {build}")
    print(f"build wall {wall:.0f} s; compile {len(compiles)} units {cpu(compiles):.0f} s; "
          f"link {len(links)} programs {cpu(links):.0f} s (step times, summed)")
    print("slowest compile units:")
    for b, e, out in sorted(compiles, key=lambda s: s[0] - s[1])[:10]:
        print(f"  {(e - b) / 1000:7.1f} s  {out}")
    print("links:")
    for b, e, out in sorted(links, key=lambda s: s[0] - s[1]):
        print(f"  {(e - b) / 1000:7.1f} s  {out}")
    costs = test_costs(build)
    if costs:
        print(f"tests: {len(costs)}, summed {sum(c for c, _ in costs):.0f} s; slowest:")
        for cost, name in costs[:10]:
            print(f"  {cost:7.1f} s  {name}")


for folder in sys.argv[1:] or ["build"]:
    report(folder)
