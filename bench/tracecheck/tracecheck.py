#!/usr/bin/env python3
"""Types the same key scripts through two builds' taviro-type --trace and
compares what they print, byte for byte: the marked text and the candidate
page after every key, and the committed text.

    python3 bench/tracecheck/tracecheck.py OLD_BUILD NEW_BUILD

Each combination of a way of typing (full pinyin, double pinyin) and a user
dictionary (empty, 10,000 and 100,000 learnt rows) runs in a new home under
/tmp, the same for both builds; the lookups may take up to a minute a key
(TAVIRO_TYPE_LOOKUP_WAIT), so that a loaded machine cuts no list short.
Exit status 0 when every output is the same.

Environment: TRACECHECK_ROWS (the dictionary sizes, "0,10000,100000"),
TRACECHECK_KEEP=1 keeps the run's folder.
"""
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile

# Full pinyin: everyday lines, two-way boundaries, words that split a
# syllable, long lines, Backspace edits, learnt words (a word picked and typed
# again), paging.
FULL = [
    "nihao ",
    "zhongguoren ",
    "jintiantianqibucuo ",
    "woaibeijingtiananmen ",
    "womenyiqiquchifanba ",
    "zhegewentiyoudianfuza ",
    "xianzaijidianle ",
    "qingbangwokanyixiazhegewenjian ",
    "mingtianxiawusandianzaihuiyishikaihui ",
    "zhongguorenminjiefangjun ",
    "fanganjine ",
    "pinganlianaiwanan ",
    "xianjiaotongdaxue ",
    "dangankuanzhuang ",
    "cangkuanzhuangbixuewai ",
    "qingnibixuewaijiancharuanjianbao ",
    "fangan2",
    "xian3",
    "pingan ",
    "minge ",
    "woquxianjiaotongdaxuekanpengyoumenranhouzaihuijiachifanmingtianzaishuoba ",
    "zhegexitongdeshujukuhuobiaokongjianbubaokuoyonghuzidingyideshujuhuobiaoge ",
    "nihaoma{BS}{BS}{BS}{BS}{BS}zhongguo{BS}{BS}{BS}ren ",
    "xianjiaotong{BS}{BS}{BS}{BS}{BS}{BS}daxue{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS} ",
    "pinganlian{BS}{BS}{BS}{BS}aiwanan{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}{Esc}",
    "shurufa2",
    "shurufa ",
    "shurufa2",
    "shu'rufa ",
    "wode2",
    "wode",
    "{Esc}",
    "zheshiyigeceshi{PageDown}{PageDown}{PageUp}3",
    "jisuanji ",
    "jisuanjiwangluo ",
    "ceshi2ceshi ",
    "zgr ",
    "bjdx ",
    "a ",
    "ang ",
    "nanananananananananananananananananananana ",
    "ananananananananananananananananana ",
]

# Double pinyin (the default layout): everyday lines, Backspace edits,
# learnt words.
DOUBLE = [
    "nihk ",
    "vsguoreb ",
    "jntmtmqibucuo ",
    "wouiblji ",
    "womfyiqiquiifjba ",
    "vegewfti ",
    "xmzaijidmle ",
    "qkbhwokjyixx ",
    "vsgo{BS}{BS}reb ",
    "nihk2",
    "nihk ",
    "wode2",
    "wode ",
    "uuru{BS}{BS}{BS}{BS}{Esc}",
    "ceui ",
    "ceui2",
    "vsgorebmjiefhjvb ",
]

SYLLABLES = ("a ai an ba bai ban bang bao bei ben bi bian bu cai chang chao che chen cheng chi chu da dai dan dao "
             "de deng di dian dong dou du duan dui duo er fa fan fang fei fen feng fu gai gan gao ge gei gen gong "
             "gu guan guo hai han hao he hen hou hu hua huan hui huo ji jia jian jiang jiao jie jin jing jiu ju jue "
             "kai kan ke kuai lai lao le li lian liang lin ling liu long lu ma mai man mei men mian min ming mu na "
             "nan ne nei neng ni nian nv pei peng pian pin qi qian qiang qing qu quan ran ren ri rong ru san shang "
             "shao she shen sheng shi shou shu shui shuo si suo ta tai tian tiao ting tong tou wai wan wang wei wen "
             "wo wu xi xia xian xiang xiao xie xin xing xue ya yan yang yao ye yi yin ying yong you yu yuan yue zai "
             "zao ze zhan zhang zhao zhe zhen zheng zhi zhong zhou zhu zi zong zou zui zuo").split()


def learnt_rows(path, table, rows, double):
    """`rows` learnt rows in `table` of a new user.db: words of 2 to 4
    syllables, full pinyin under their code with and without apostrophes,
    double pinyin under two letters a syllable."""
    rnd = random.Random(12345)
    db = sqlite3.connect(path)
    db.execute(f'CREATE TABLE IF NOT EXISTS "{table}" (\'Py\' TEXT NOT NULL ,\'Word\' TEXT NOT NULL ,'
               f'\'Weight\' double NOT NULL , \'New\' BOOL NOT NULL DEFAULT true)')
    db.execute(f'CREATE INDEX IF NOT EXISTS "{table}_index" on "{table}" (\'Py\' DESC, \'Weight\' DESC)')
    letters = "abcdefghijklmnopqrstuvwxyz"
    batch = []
    i = 0
    while len(batch) < rows:
        parts = 2 + rnd.randrange(3)
        word = "词" * parts + str(i)
        weight = float(rnd.randrange(8))
        if double:
            code = "".join(rnd.choice(letters) + rnd.choice(letters) for _ in range(parts))
            batch.append((code, word, weight))
        else:
            syl = [rnd.choice(SYLLABLES) for _ in range(parts)]
            batch.append(("'".join(syl), word, weight))
            batch.append(("".join(syl), word, weight))
        i += 1
    db.executemany(f'INSERT INTO "{table}" VALUES(?,?,?,1)', batch[:rows])
    db.commit()
    db.close()
    os.chmod(path, 0o600)


def make_home(root, name, double, rows):
    home = os.path.join(root, name)
    folder = os.path.join(home, "data", "TaviroMac")
    os.makedirs(folder, mode=0o700)
    with open(os.path.join(folder, "config.plist"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n')
        f.write(f"<key>QuanPin</key><{'false' if double else 'true'}/>\n</dict></plist>\n")
    os.chmod(os.path.join(folder, "config.plist"), 0o600)
    if rows:
        learnt_rows(os.path.join(folder, "user.db"), "智能ABC" if double else "Quanpin", rows, double)
    return home


def trace(build, home, scripts, workdir):
    run_home = os.path.join(workdir, "run")
    shutil.rmtree(run_home, ignore_errors=True)
    shutil.copytree(home, run_home)
    env = dict(os.environ, HOME=run_home, XDG_DATA_HOME=os.path.join(run_home, "data"),
               XDG_CONFIG_HOME=os.path.join(run_home, "config"), XDG_CACHE_HOME=os.path.join(run_home, "cache"),
               TAVIRO_TYPE_LOOKUP_WAIT="60")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    out = subprocess.run([os.path.join(build, "bin", "taviro-type"), "--trace"], input="".join(s + "\n" for s in scripts).encode(),
                         env=env, capture_output=True, timeout=1800)
    shutil.rmtree(run_home, ignore_errors=True)
    return out.stdout


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    old, new = (os.path.abspath(a) for a in sys.argv[1:])
    sizes = [int(x) for x in os.environ.get("TRACECHECK_ROWS", "0,10000,100000").split(",")]
    root = tempfile.mkdtemp(prefix="tracecheck-")
    same = True
    try:
        for double in (False, True):
            scripts = DOUBLE if double else FULL
            for rows in sizes:
                name = f"{'double' if double else 'full'}-{rows}"
                home = make_home(root, name, double, rows)
                a = trace(old, home, scripts, root)
                b = trace(new, home, scripts, root)
                keys = a.count(b"\n") - len(scripts)
                verdict = "same" if a == b and a else "DIFFERENT"
                print(f"{name}: {len(scripts)} scripts, {keys} keys traced: {verdict}", flush=True)
                if a != b or not a:
                    same = False
                    with open(os.path.join(root, name + ".old"), "wb") as f:
                        f.write(a)
                    with open(os.path.join(root, name + ".new"), "wb") as f:
                        f.write(b)
    finally:
        if os.environ.get("TRACECHECK_KEEP") == "1" or not same:
            print(f"outputs kept in {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
