#!/usr/bin/env python3
"""Instructions a key of two builds of this source on keycost's four sets of
lines, side by side (callgrind, all threads, start-up taken off):

    python3 bench/keycost/pair.py NEW_BUILD OLD_BUILD

The lines come from NEW_BUILD's bench_keycost_lines (else this checkout's);
KEYCOST_LINES lines a set (30), KEYCOST_JOBS runs at once (4); the long
lines are the four bases of `bench_keycost_lines long` (an everyday line, one
with a two-way boundary, two of two-way words), each repeated to
KEYCOST_PAIR_LONG_KEYS keys (80). Unlike
keycost.py it builds no baseline: both builds are given.
"""
import os
import shutil
import sys
import tempfile
from concurrent import futures

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keycost as k  # noqa: E402


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    builds = {"new": os.path.abspath(sys.argv[1]), "old": os.path.abspath(sys.argv[2])}
    program = k.lines_program(builds["new"])
    count = int(os.environ.get("KEYCOST_LINES", "30"))
    sets = {n: k.lines(program, n, count) for n in ("everyday", "boundary", "twoway", "splits")}
    # Long lines: each base line of `long` repeated to KEYCOST_PAIR_LONG_KEYS keys.
    sets["long"] = [l.split("\t", 1)[1] for l in k.lines(program, "long", os.environ.get("KEYCOST_PAIR_LONG_KEYS", "80"))]
    workdir = tempfile.mkdtemp(prefix="keycost-pair-")
    try:
        slow = k.slow_clock(workdir)
        with futures.ThreadPoolExecutor(int(os.environ.get("KEYCOST_JOBS", "4"))) as pool:
            runs = {(b, s): pool.submit(k.callgrind, path, keys, workdir, f"{b}-{s}", slow)
                    for b, path in builds.items() for s, keys in list(sets.items()) + [("empty", [])]}
            totals = {key: f.result() for key, f in runs.items()}
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("| lines | keys | new | old | new / old |")
    print("|---|---|---|---|---|")
    for s, keys in sets.items():
        n = sum(len(x) for x in keys)
        new = (totals[("new", s)] - totals[("new", "empty")]) / n
        old = (totals[("old", s)] - totals[("old", "empty")]) / n
        print(f"| {s} | {n} | {new / 1e6:.3f} M | {old / 1e6:.3f} M | {new / old:.3f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
