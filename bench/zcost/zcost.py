#!/usr/bin/env python3
"""What full pinyin typed after "z" in double pinyin ("ZFullSpell") costs and
shows, against the same text typed in full pinyin and against another build.

    python3 bench/zcost/zcost.py cost BUILD
    python3 bench/zcost/zcost.py trace OLD_BUILD NEW_BUILD

cost: instructions a key (callgrind, all threads, start-up taken off, through
keycost's slowed clock) of keycost's four sets of lines typed after "z" in
double pinyin, in each layout of ZCOST_LAYOUTS, and of the same lines typed
in full pinyin; the "z" is counted as a key. KEYCOST_LINES lines a set (30),
KEYCOST_JOBS runs at once (4).

trace: the key scripts below typed through both builds' taviro-type --trace,
compared byte for byte (tracecheck's way), in double pinyin (each layout),
double pinyin beside a code table under each commit rule, and full pinyin,
each with the fuzzy sounds and corrections off, l=n alone, and all on. Exit status 0 when
every output is the same; differing outputs are kept.
"""
import os
import shutil
import sqlite3
import sys
import tempfile
from concurrent import futures

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "keycost"))
sys.path.insert(0, os.path.join(HERE, "..", "tracecheck"))
import keycost as k  # noqa: E402
import tracecheck as t  # noqa: E402

LAYOUTS = os.environ.get("ZCOST_LAYOUTS", "智能ABC,自然码,微软双拼2003,小浪双拼").split(",")

FUZZY = {k: "true" for k in ("An2ang", "In2ing", "En2eng", "C2ch", "Z2zh", "S2sh", "F2h", "R2l", "L2n",
                             "Mg2ng", "Gn2ng", "Uei2ui", "Uen2un", "Iou2iu")}

# Full spelling after "z": everyday lines, two-way cuts, split syllables, "'"
# cuts, one syllable beginning with a vowel, fuzzy and corrected spellings,
# Backspace edits, picks by number, double-pinyin lines between them.
ZSCRIPTS = [
    "zxianjiaotongdaxue ",
    "zwoquxianjiaotongdaxue ",
    "zzhegewentiyoudianfuza ",
    "zxi'an ",
    "zfan'gan ",
    "zfangan ",
    "zfanganjine ",
    "zxi'anjiao'tong ",
    "zqin'ai'de ",
    "zen ",
    "zai ",
    "zou ",
    "zer ",
    "zhan'gan ",
    "znianzhuang ",
    "zcangkuanzhuang ",
    "zpinganlianaiwanan ",
    "nihk ",
    "zlinan ",
    "znongye ",
    "zzongguo ",
    "zsanghai ",
    "zzhognguo ",
    "zliou ",
    "vsguoreb ",
    "zxianjiaotong{BS}{BS}{BS}{BS}{BS}{BS}daxue ",
    "zpinganlian{BS}{BS}{BS}{BS}aiwanan{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{Esc}",
    "zjintiantianqibucuo2",
    "zjintiantianqibucuo ",
    "zshurufa{PageDown}{PageUp}3",
    "zwo'ai'bei'jing ",
    "zz ",
    "z' ",
    "zx'",
    "{Esc}",
    "zhongguo ",
]

# Full pinyin: tracecheck's scripts and the same spellings without the "z".
FULL = t.FULL + [s[1:] for s in ZSCRIPTS if s.startswith("z") and len(s) > 3]


def config(home, settings):
    folder = os.path.join(home, "data", "TaviroMac")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, "config.plist")
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n')
        for key, value in settings.items():
            if value in ("true", "false"):
                f.write(f"<key>{key}</key><{value}/>\n")
            elif value.lstrip("-").isdigit():
                f.write(f"<key>{key}</key><integer>{value}</integer>\n")
            else:
                f.write(f"<key>{key}</key><string>{value}</string>\n")
        f.write("</dict></plist>\n")
    os.chmod(path, 0o600)


def small_table(home):
    """A main code table of a few codes (as the console tests make it)."""
    path = os.path.join(home, "data", "TaviroMac", "mainCodeTable.database")
    db = sqlite3.connect(path)
    db.execute('CREATE TABLE CodeTable (Code TEXT, "Table" TEXT, Weight INTEGER)')
    words = "工式戈七革芳菜花茶草东西南北中甲"
    db.executemany("INSERT INTO CodeTable VALUES (?,?,?)",
                   [("ab", "学", 0), ("b", "不", 0)] + [("a", w, i) for i, w in enumerate(words)])
    db.commit()
    db.close()
    os.chmod(path, 0o600)


def ways():
    """(name, settings, with a code table, scripts) of every way traced."""
    out = []
    for tag, extra in (("plain", {}), ("l=n", {"L2n": "true"}), ("fuzzy", FUZZY)):
        for layout in LAYOUTS:
            out.append((f"double-{layout}-{tag}",
                        dict({"QuanPin": "false", "ZFullSpell": "true", "InputPlanName": layout}, **extra), False,
                        ZSCRIPTS))
        for rule in range(5):
            out.append((f"double-table-rule{rule}-{tag}",
                        dict({"QuanPin": "false", "ZFullSpell": "true", "DisableDatabase": "false",
                              "CodeTableName": "测试码表", "CodeTableVersion": "1", "FourCode": str(rule)}, **extra),
                        True, ZSCRIPTS))
        out.append((f"full-{tag}", dict({"QuanPin": "true"}, **extra), False, FULL))
    return out


def trace_main(old, new):
    root = tempfile.mkdtemp(prefix="zcost-trace-")
    same = True
    try:
        for name, settings, table, scripts in ways():
            home = os.path.join(root, name)
            config(home, settings)
            if table:
                small_table(home)
            a = t.trace(old, home, scripts, root)
            b = t.trace(new, home, scripts, root)
            keys = a.count(b"\n") - len(scripts)
            verdict = "same" if a == b and a else "DIFFERENT"
            print(f"{name}: {len(scripts)} scripts, {keys} keys traced: {verdict}", flush=True)
            if a != b or not a:
                same = False
                for tag, out in (("old", a), ("new", b)):
                    with open(os.path.join(root, f"{name}.{tag}"), "wb") as f:
                        f.write(out)
    finally:
        if not same:
            print(f"outputs kept in {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)
    return 0 if same else 1


def cost_main(build):
    count = int(os.environ.get("KEYCOST_LINES", "30"))
    program = k.lines_program(build)
    sets = {n: k.lines(program, n, count) for n in ("everyday", "boundary", "twoway", "splits")}
    settings = {"full": {"QuanPin": "true"}}
    for layout in LAYOUTS:
        settings[layout] = {"QuanPin": "false", "ZFullSpell": "true", "InputPlanName": layout}
    plain_env = k.home_env

    def home_env(home):
        # The home's name begins with "home-<way>-": its settings are written first.
        config(home, settings[os.path.basename(home).split("-")[1]])
        return plain_env(home)

    k.home_env = home_env
    workdir = tempfile.mkdtemp(prefix="zcost-")
    try:
        slow = k.slow_clock(workdir)
        with futures.ThreadPoolExecutor(int(os.environ.get("KEYCOST_JOBS", "4"))) as pool:
            runs = {}
            for way in settings:
                z = "" if way == "full" else "z"
                runs[(way, "empty")] = pool.submit(k.callgrind, build, [], workdir, f"{way}-empty", slow)
                for s, lines in sets.items():
                    runs[(way, s)] = pool.submit(k.callgrind, build, [z + l for l in lines], workdir,
                                                 f"{way}-{s}", slow)
            totals = {key: f.result() for key, f in runs.items()}
    finally:
        k.home_env = plain_env
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"build: {k.source_of(build)}")
    print("| lines | keys (full pinyin) | full pinyin | " + " | ".join(f"z, {l}" for l in LAYOUTS) + " |")
    print("|---|---|---|" + "---|" * len(LAYOUTS))
    for s, lines in sets.items():
        n = sum(len(x) for x in lines)
        full = (totals[("full", s)] - totals[("full", "empty")]) / n
        cells = []
        for layout in LAYOUTS:
            z = (totals[(layout, s)] - totals[(layout, "empty")]) / (n + len(lines))
            cells.append(f"{z / 1e6:.3f} M ({z / full:.2f}x)")
        print(f"| {s} | {n} | {full / 1e6:.3f} M | " + " | ".join(cells) + " |")
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "cost":
        return cost_main(os.path.abspath(sys.argv[2]))
    if len(sys.argv) == 4 and sys.argv[1] == "trace":
        return trace_main(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
