#!/usr/bin/env python3
"""What a full-pinyin key costs in one build against last release's.

    python3 bench/keycost/keycost.py [BUILD_DIR]

BUILD_DIR (default: this checkout's build) is measured against the build of
last release (commit 1c2f764), which is made when missing under
build/keycost-baseline of this checkout (a git worktree of that commit and its
build tree: taviro-type and its data only; object files and archives deleted
after linking). Both builds' taviro-type type the same keys, each run in a
home of its own under /tmp:

- instructions a key (callgrind, all threads, a run with no keys taken off)
  on interface clauses without and with a two-way boundary and on lines of
  words that cut two ways, and the ratio of the two builds;
- instructions of keys 6-15 of 160-key buffers (a line repeated) against the
  same keys as many whole repeats later as fit in 145 keys, in the same build;
- the CPU time (all threads) of every key of buffers up to the composition's
  500 keys, taken natively under gdb at the entry and return of each key:
  each key's least time over KEYCOST_CPU_ROUNDS rounds (3), the worst key
  at each length; a buffer stops at the first key over
  KEYCOST_KEY_LIMIT_MS (default 300).

Under callgrind the program runs 60-120 times slower than it does natively,
and the engine's lookups end at wall-clock deadlines: slowclock.c (preloaded)
slows the monotonic clock the deadlines are measured on by KEYCOST_SLOWDOWN,
so that a key does the work it does natively.

Environment: KEYCOST_BASELINE (the baseline folder), KEYCOST_JOBS (runs at
once, 4), KEYCOST_LINES (lines a set, 30), KEYCOST_LONG_KEYS (160),
KEYCOST_CAP_KEYS (500), KEYCOST_CPU_ROUNDS (3), KEYCOST_KEY_LIMIT_MS (300),
KEYCOST_SLOWDOWN (clock factor under callgrind, 60).

When loaded by gdb (gdb -x keycost.py), this file is the per-key timer.
"""
import os
import sys

try:
    import gdb  # noqa: F401  (present only inside gdb)
except ImportError:
    gdb = None

BASELINE_COMMIT = "1c2f764"
CAP = 500
EARLY = range(6, 16)


# ---------------------------------------------------------------------------
# Inside gdb: the CPU time of every key.

def process_cpu_ns(pid):
    # The process-wide CPU clock of another process (clock_getcpuclockid).
    import time
    return time.clock_gettime_ns(((~pid) << 3) | 2)


if gdb is not None:
    class KeyEnd(gdb.FinishBreakpoint):
        def __init__(self, timer):
            super().__init__(gdb.newest_frame(), internal=True)
            self.silent = True
            self.timer = timer

        def stop(self):
            self.timer.ended()
            return False

        def out_of_scope(self):
            pass

    class KeyTimer(gdb.Breakpoint):
        def __init__(self, out, limit_ns):
            super().__init__("taviro::TypingSession::type", internal=True)
            self.silent = True
            self.out = out
            self.limit_ns = limit_ns
            self.start = None

        def stop(self):
            self.pid = gdb.selected_inferior().pid
            self.start = process_cpu_ns(self.pid)
            KeyEnd(self)
            return False

        def ended(self):
            spent = process_cpu_ns(self.pid) - self.start
            self.out.write(f"{spent}\n")
            self.out.flush()
            if spent > self.limit_ns:
                os.kill(self.pid, 9)

    def gdb_main():
        out = open(os.environ["KEYCOST_OUT"], "w")
        KeyTimer(out, int(float(os.environ.get("KEYCOST_KEY_LIMIT_MS", "300")) * 1e6))
        gdb.execute("set pagination off")
        gdb.execute("set confirm off")
        gdb.execute("run", to_string=True)

    gdb_main()
    gdb.execute("quit")


# ---------------------------------------------------------------------------
# The driver.

import concurrent.futures as futures  # noqa: E402
import glob  # noqa: E402
import re  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def baseline_build():
    """The baseline's build folder, built when its taviro-type is missing."""
    base = os.environ.get("KEYCOST_BASELINE", os.path.join(REPO, "build", "keycost-baseline"))
    src, build = os.path.join(base, "src"), os.path.join(base, "src", "build")
    if os.path.exists(os.path.join(build, "bin", "taviro-type")):
        return build
    if not os.path.exists(os.path.join(src, "CMakeLists.txt")):
        os.makedirs(base, exist_ok=True)
        log(f"keycost: a worktree of {BASELINE_COMMIT} in {src}")
        run(["git", "-C", REPO, "worktree", "add", "--detach", src, BASELINE_COMMIT], stdout=subprocess.DEVNULL)
    log(f"keycost: building {BASELINE_COMMIT}'s taviro-type and its data in {build}")
    env = dict(os.environ, BUILD_DIR="build",
               CMAKE_ARGS="-DTAVIRO_BUILD_TESTS=OFF -DTAVIRO_BUILD_BENCH=OFF", BUILD_TYPE="RelWithDebInfo")
    run(["bash", "scripts/build.sh", "taviro-type"], cwd=src, env=env, stdout=subprocess.DEVNULL)
    # Objects and archives are not needed again: the program is only run.
    for pattern in ("*.o", "*.a"):
        for obj in glob.glob(os.path.join(build, "**", pattern), recursive=True):
            os.remove(obj)
    return build


def lines_program(build):
    """bench_keycost_lines from the measured build, else from this checkout's."""
    for b in (build, os.path.join(REPO, "build")):
        p = os.path.join(b, "bin", "bench_keycost_lines")
        if os.path.exists(p):
            return p
    run(["bash", "scripts/build.sh", "bench_keycost_lines"], cwd=REPO, stdout=subprocess.DEVNULL)
    return os.path.join(REPO, "build", "bin", "bench_keycost_lines")


def lines(program, *args):
    out = run([program, *map(str, args)], stdout=subprocess.PIPE, text=True).stdout
    return [l for l in out.split("\n") if l]


def slow_clock(workdir):
    lib = os.path.join(workdir, "slowclock.so")
    run(["cc", "-O2", "-shared", "-fPIC", "-o", lib, os.path.join(HERE, "slowclock.c"), "-ldl"])
    return lib


def home_env(home):
    return dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"))


def callgrind(build, keys, workdir, tag, slowlib, per_key=False):
    """Instructions of taviro-type typing `keys` (one buffer a line) in a new
    home: the total, or with per_key the instructions of each key."""
    home = tempfile.mkdtemp(prefix=f"home-{tag}-", dir=workdir)
    out = os.path.join(workdir, f"cg-{tag}")
    env = home_env(home)
    env["LD_PRELOAD"] = slowlib
    env["KEYCOST_SLOW_CLOCK"] = os.environ.get("KEYCOST_SLOWDOWN", "60")
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--dump-line=no"]
    if per_key:
        cmd.append("--dump-before=taviro::TypingSession::type*")
    cmd.append(os.path.join(build, "bin", "taviro-type"))
    run(cmd, input="".join(k + "\n" for k in keys), text=True, env=env,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def total(path):
        with open(path) as f:
            for line in f:
                if line.startswith("totals:"):
                    return int(line.split()[1])
        raise RuntimeError(f"no totals in {path}")

    files = sorted(glob.glob(out + ".*"), key=lambda p: int(p.rsplit(".", 1)[1])) + [out]
    costs = [total(p) for p in files]
    for p in files:
        os.remove(p)
    shutil.rmtree(home, ignore_errors=True)
    # Parts: start-up, then one a key (the last one with the exit).
    return costs[1:] if per_key else costs[0]


def cpu_per_key(build, keys, workdir, tag):
    """CPU nanoseconds of each key of one buffer typed natively."""
    home = tempfile.mkdtemp(prefix=f"home-{tag}-", dir=workdir)
    out = os.path.join(workdir, f"cpu-{tag}")
    env = home_env(home)
    env["KEYCOST_OUT"] = out
    cmd = ["gdb", "-nx", "-batch", "-x", os.path.abspath(__file__), "--args",
           os.path.join(build, "bin", "taviro-type"), keys]
    subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        spent = [int(l) for l in f if l.strip()]
    shutil.rmtree(home, ignore_errors=True)
    return spent


def source_of(build):
    """The commit a build tree was made from (with + when its source has changes)."""
    src = None
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    src = line.split("=", 1)[1].strip()
    except OSError:
        return "?"
    if not src:
        return "?"
    head = subprocess.run(["git", "-C", src, "log", "-1", "--format=%h %s"], stdout=subprocess.PIPE,
                          text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", src, "status", "--porcelain", "--untracked-files=no"],
                           stdout=subprocess.PIPE, text=True).stdout.strip()
    return head + (" (+ changes)" if dirty else "")


def verdict(ok):
    return "meets" if ok else "MISSES"


def main():
    started = time.monotonic()
    missing = [t for t in ("valgrind", "gdb", "cc", "git") if not shutil.which(t)]
    if missing:
        sys.exit(f"keycost: {', '.join(missing)} missing (apt-get install valgrind gdb)")
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build"))
    if not os.path.exists(os.path.join(build, "bin", "taviro-type")):
        run(["bash", "scripts/build.sh", "taviro-type"], cwd=REPO, stdout=subprocess.DEVNULL)
    base = baseline_build()
    program = lines_program(build)
    count = int(os.environ.get("KEYCOST_LINES", "30"))
    sets = {name: lines(program, name, count) for name in ("everyday", "boundary", "twoway", "splits")}
    long_keys = int(os.environ.get("KEYCOST_LONG_KEYS", "160"))
    cap_keys = int(os.environ.get("KEYCOST_CAP_KEYS", str(CAP)))
    long_buffers = [l.split("\t") for l in lines(program, "long", long_keys)]
    cap_buffers = [l.split("\t") for l in lines(program, "cap", cap_keys)]
    jobs = int(os.environ.get("KEYCOST_JOBS", "4"))
    workdir = tempfile.mkdtemp(prefix="keycost-")
    slowlib = slow_clock(workdir)
    builds = {"this": build, "last": base}
    log(f"keycost: measuring {build} against {base} in {workdir}")

    with futures.ThreadPoolExecutor(jobs) as pool:
        totals = {(b, s): pool.submit(callgrind, path, keys, workdir, f"{b}-{s}", slowlib)
                  for b, path in builds.items()
                  for s, keys in list(sets.items()) + [("empty", [])]}
        per_key = {(b, i): pool.submit(callgrind, path, [buf], workdir, f"{b}-long{i}", slowlib, True)
                   for b, path in builds.items() for i, (_, buf) in enumerate(long_buffers)}
        # Native timings run after the callgrind runs, one at a time.
        totals = {k: f.result() for k, f in totals.items()}
        per_key = {k: f.result() for k, f in per_key.items()}
    # Each key's least CPU time over the rounds: a key that another program's
    # load slowed once does not stand for the build.
    rounds = int(os.environ.get("KEYCOST_CPU_ROUNDS", "3"))
    cpu = {}
    for r in range(rounds):
        for b, path in builds.items():
            for name, buf in cap_buffers:
                got = cpu_per_key(path, buf, workdir, f"{b}-{name}-{r}")
                kept = cpu.get((b, name), [])
                cpu[(b, name)] = [min(x, y) for x, y in zip(kept, got)] + kept[len(got):] + got[len(kept):]
    shutil.rmtree(workdir, ignore_errors=True)

    # -- report
    out = []
    out.append(f"keycost {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
               f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    out.append(f"this: {build}: {source_of(build)}")
    out.append(f"last: {base}: {source_of(base)}")
    out.append("")
    out.append("Instructions a key (callgrind, all threads, start-up and exit taken off)")
    out.append("| lines | keys | this build | last release | ratio | target |")
    out.append("|---|---|---|---|---|---|")
    targets = {"everyday": 1.10, "boundary": 1.10, "twoway": 1.5, "splits": 1.5}
    names = {"everyday": "interface clauses, no two-way boundary",
             "boundary": "interface clauses with a two-way boundary",
             "twoway": "words that cut two ways (fanganjine ...)",
             "splits": "words that split a syllable (cangkuanzhuang ...)"}
    for s, keys in sets.items():
        n = sum(len(k) for k in keys)
        a = (totals[("this", s)] - totals[("this", "empty")]) / n
        b = (totals[("last", s)] - totals[("last", "empty")]) / n
        out.append(f"| {names[s]} ({len(keys)}) | {n} | {a / 1e6:.2f} M | {b / 1e6:.2f} M | {a / b:.3f}x "
                   f"| {targets[s]:.2f}x: {verdict(a / b <= targets[s])} |")
    out.append("")
    out.append(f"Keys 6-15 of a {long_keys}-key buffer (one line repeated) against the same keys near key 150 "
               "(callgrind, instructions)")
    out.append("| buffer | build | early, a key | late keys | late, a key | late/early | target |")
    out.append("|---|---|---|---|---|---|---|")
    worst_ratio = {}
    for i, (period, buf) in enumerate(long_buffers):
        p = int(period)
        shift = (min(145, long_keys - EARLY[-1]) // p) * p
        for b in builds:
            costs = per_key[(b, i)]  # costs[k - 1] is key k
            early = sum(costs[k - 1] for k in EARLY) / len(EARLY)
            late = sum(costs[k - 1 + shift] for k in EARLY) / len(EARLY)
            worst_ratio[b] = max(worst_ratio.get(b, 0), late / early)
            out.append(f"| {buf[:p]} | {b} | {early / 1e6:.2f} M | {EARLY[0] + shift}-{EARLY[-1] + shift} "
                       f"| {late / 1e6:.2f} M | {late / early:.2f} | 1.30: {verdict(late / early <= 1.3)} |")
    out.append("")
    out.append(f"CPU time of the worst key (all threads, ms; each key's least of {rounds} rounds) by buffer length, "
               f"up to {cap_keys} keys (the cap: {CAP}); a buffer stops at its first key over "
               f"{os.environ.get('KEYCOST_KEY_LIMIT_MS', '300')} ms")
    edges = [0, 10, 50, 100, 150, 200, 300, 400, CAP]
    ranges = [(lo + 1, hi) for lo, hi in zip(edges[:-1], edges[1:])]
    out.append("| buffer | build | " + " | ".join(f"{lo}-{hi}" for lo, hi in ranges)
               + " | keys typed | worst | first key over 10 ms |")
    out.append("|---|---|" + "---|" * len(ranges) + "---|---|---|")
    worst_all = {}
    for name, _ in cap_buffers:
        for b in builds:
            ms = [v / 1e6 for v in cpu[(b, name)]]
            cells = []
            for lo, hi in ranges:
                part = ms[lo - 1:hi]
                cells.append(f"{max(part):.1f}" if part else "-")
            over = next((k + 1 for k, v in enumerate(ms) if v > 10), None)
            worst = max(ms) if ms else 0
            worst_all[b] = max(worst_all.get(b, 0), worst)
            out.append(f"| {name} | {b} | " + " | ".join(cells)
                       + f" | {len(ms)} | {worst:.1f} | {over if over else 'none'} |")
    out.append("")
    for b in builds:
        out.append(f"{b}: late/early worst {worst_ratio[b]:.2f} (target 1.30: {verdict(worst_ratio[b] <= 1.3)}); "
                   f"worst key {worst_all[b]:.1f} ms CPU (target 10 ms: {verdict(worst_all[b] <= 10)})")
    out.append(f"run time {time.monotonic() - started:.0f} s, load average at the end {os.getloadavg()[0]:.1f}")
    print("\n".join(out))


if __name__ == "__main__" and gdb is None:
    main()
