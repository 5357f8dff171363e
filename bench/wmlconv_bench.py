#!/usr/bin/env python3
"""Whole-process runs of wmlconv beside their baselines, measured in the same run.

  bench/wmlconv_bench.py WMLCONV [FOLDER]

- a 48 MiB text and its page, both directions, with and without --utf8:
  `wmlconv -o` against the 66 literal replacements in Python and against `cp` of
  the same output followed by `sync` of the copy; the peak memory of each run;
  each run writes a new output, as each `cp` does; once more, the page to text
  over the output of the run before, against `cp` over the copy before;
- texts of 1, 16, 48 and 256 MiB, letters to references: `wmlconv -o` against `cp`
  of its output followed by `sync` of the copy, and `wmlconv` from a pipe into a
  pipe against `cat` in its place, fed its output (each side's bytes pass one
  `cat` before and one after it);
- a tree of 10,000 pages of about 2 KiB: `wmlconv -d` against `cp -r` followed by
  `sync -f` of the copy.

Each figure is the best of a few runs. FOLDER (default: a new folder under the
build folder's parent, on the disk the build is on) holds the files while it runs.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
RUNS = 3


def reference(code_point):
    return b"&#x%04X;" % code_point


# The 66 steps: a..я, then А..Я, then Ё, then ё, each a literal replace-all.
STEPS = [(bytes([b]), reference(0x430 + b - 0xE0)) for b in range(0xE0, 0x100)]
STEPS += [(bytes([b]), reference(0x410 + b - 0xC0)) for b in range(0xC0, 0xE0)]
STEPS += [(b"\xA8", reference(0x401)), (b"\xB8", reference(0x451))]

LITERAL_SCRIPT = r"""
import sys
def reference(c): return b"&#x%04X;" % c
steps = [(bytes([b]), reference(0x430 + b - 0xE0)) for b in range(0xE0, 0x100)]
steps += [(bytes([b]), reference(0x410 + b - 0xC0)) for b in range(0xC0, 0xE0)]
steps += [(b"\xA8", reference(0x401)), (b"\xB8", reference(0x451))]
direction, src, dst = sys.argv[1:]
data = open(src, "rb").read()
for letter, ref in steps:
    data = data.replace(letter, ref) if direction == "--to-wap" else data.replace(ref, letter)
open(dst, "wb").write(data)
"""


def make_text(size, rng):
    """Windows-1251 text of cards of Russian words with CR LF breaks."""
    lines = [b'<?xml version="1.0"?>\r\n<wml>\r\n']
    total = len(lines[0])
    card = 0
    while total < size:
        words = []
        for w in range(10):
            words.append(bytes(0xE0 + rng.randrange(32) for _ in range(2 + rng.randrange(8))))
        line = b'<card id="c%d"><p>' % card + b" ".join(words) + b"<br/></p></card>\r\n"
        lines.append(line)
        total += len(line)
        card += 1
    return b"".join(lines)[:size]


def run(argv):
    """Wall time in seconds and peak memory in MiB of one run of argv.

    The peak is the one /usr/bin/time reports of its child: a child of this script
    would start out with the script's own high-water mark."""
    report = os.path.join(tempfile.gettempdir(), "wmlconv-bench-time-%d" % os.getpid())
    start = time.perf_counter()
    status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, *argv], stdout=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: " + " ".join(argv))
    with open(report) as f:
        peak_kib = int(f.read().split()[-1])
    os.unlink(report)
    return elapsed, peak_kib / 1024


def best(make_argv, prepare=None, runs=RUNS):
    results = []
    for _ in range(runs):
        if prepare:
            prepare()
        results.append(run(make_argv()))
    return min(r[0] for r in results), max(r[1] for r in results)


def side_by_side(first, second, runs):
    """The best of `runs` of two (make_argv, prepare) pairs, run in turns."""
    results = ([], [])
    for _ in range(runs):
        for (make_argv, prepare), into in zip((first, second), results):
            if prepare:
                prepare()
            into.append(run(make_argv()))
    return tuple((min(r[0] for r in rs), max(r[1] for r in rs)) for rs in results)


def shell(command):
    return ["sh", "-c", command]


def row(name, size, result, baselines):
    seconds, peak = result
    cells = [f"{name}", f"{size}", f"{seconds * 1000:.0f} ms", f"{peak:.1f} MiB"]
    for label, (base_seconds, base_peak) in baselines:
        cells.append(f"{label} {base_seconds * 1000:.0f} ms ({base_peak:.1f} MiB): {seconds / base_seconds:.2f}x")
    print("| " + " | ".join(cells) + " |", flush=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    wmlconv = os.path.abspath(sys.argv[1])
    parent = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.dirname(wmlconv))
    folder = tempfile.mkdtemp(prefix="wmlconv-bench-", dir=parent)
    try:
        bench(wmlconv, folder)
    finally:
        shutil.rmtree(folder)


def bench(wmlconv, folder):
    rng = random.Random(1251)
    path = lambda name: os.path.join(folder, name)
    text = make_text(48 * MIB, rng)
    open(path("text.txt"), "wb").write(text)
    subprocess.run([wmlconv, "--to-wap", "-o", path("page.wml"), path("text.txt")], check=True)
    subprocess.run([wmlconv, "--to-text", "--utf8", "-o", path("text-utf8.txt"), path("page.wml")], check=True)
    literal = path("literal.py")
    open(literal, "w").write(LITERAL_SCRIPT)

    print("| run | input | time | peak memory | baselines (time, peak memory): ratio |")
    print("|---|---|---|---|---|")
    cases = [
        ("--to-wap", [], "text.txt", "48 MiB text"),
        ("--to-text", [], "page.wml", f"{os.path.getsize(path('page.wml')) / MIB:.0f} MiB page"),
        ("--to-wap", ["--utf8"], "text-utf8.txt", f"{os.path.getsize(path('text-utf8.txt')) / MIB:.0f} MiB UTF-8"),
        ("--to-text", ["--utf8"], "page.wml", f"{os.path.getsize(path('page.wml')) / MIB:.0f} MiB page"),
    ]
    del text
    for direction, form, source, size in cases:
        out = path("out")
        # Each run writes a new file, as each `cp` does: replacing one costs freeing it too.
        conv = best(lambda: [wmlconv, direction, *form, "-o", out, path(source)],
                    prepare=lambda: os.path.exists(out) and os.unlink(out))
        copy = best(lambda: shell(f"cp '{out}' '{out}.copy' && sync '{out}.copy'"),
                    prepare=lambda: os.path.exists(out + ".copy") and os.unlink(out + ".copy"))
        baselines = [("`cp` + `sync`", copy)]
        if not form:
            baselines.insert(0, ("Python, 66 replacements", best(
                lambda: [sys.executable, literal, direction, path(source), path("literal.out")])))
        row(f"`wmlconv {direction}{' --utf8' if form else ''} -o`", size, conv, baselines)

    # Replacing an existing output, beside `cp` over an existing copy: both free the old file.
    out = path("out")
    conv = best(lambda: [wmlconv, "--to-text", "-o", out, path("page.wml")])
    copy = best(lambda: shell(f"cp '{out}' '{out}.copy' && sync '{out}.copy'"))
    row("`wmlconv --to-text -o` over its last output", "page as above", conv,
        [("`cp` + `sync` over the last copy", copy)])

    sizes(wmlconv, path, rng)

    # The tree: 10,000 pages of about 2 KiB in 100 folders, as UTF-8 sources.
    tree = path("tree")
    for i in range(10000):
        sub = os.path.join(tree, f"s{i // 100:02d}")
        if i % 100 == 0:
            os.makedirs(sub)
        page = make_text(2048, rng).decode("cp1251").encode("utf-8")
        open(os.path.join(sub, f"p{i:05d}.wml"), "wb").write(page)
    out_tree, copy_tree = path("out-tree"), path("copy-tree")
    clear = lambda p: (lambda: os.path.exists(p) and shutil.rmtree(p))
    conv = best(lambda: [wmlconv, "--to-wap", "--utf8", "-d", out_tree, tree], prepare=clear(out_tree))
    copy = best(lambda: shell(f"cp -r '{tree}' '{copy_tree}' && sync -f '{copy_tree}'"), prepare=clear(copy_tree))
    row("`wmlconv --to-wap --utf8 -d`", "10,000 pages of 2 KiB", conv, [("`cp -r` + `sync -f`", copy)])


def sizes(wmlconv, path, rng):
    """The save direction at each size, to a file and through pipes."""
    block = make_text(16 * MIB, rng)
    for mib in (1, 16, 48, 256):
        text, page, out = path(f"text-{mib}.txt"), path(f"page-{mib}.wml"), path("out")
        with open(text, "wb") as f:
            for _ in range(max(1, mib // 16)):
                f.write(block[: mib * MIB])
        subprocess.run([wmlconv, "--to-wap", "-o", page, text], check=True)
        size = f"{mib} MiB text, {os.path.getsize(page) / MIB:.0f} MiB page"
        # Small runs are over in milliseconds: more of them for the best. Each run of
        # wmlconv is followed by one of its baseline, so a busy moment of the machine
        # falls on both alike.
        runs = 15 if mib < 48 else 7
        remove = lambda p: (lambda: os.path.exists(p) and os.unlink(p))
        conv, copy = side_by_side(
            (lambda: [wmlconv, "--to-wap", "-o", out, text], remove(out)),
            (lambda: shell(f"cp '{page}' '{out}.copy' && sync '{out}.copy'"), remove(out + ".copy")), runs)
        row("`wmlconv --to-wap -o`", size, conv, [("`cp` + `sync` of the page", copy)])
        piped, cat = side_by_side(
            (lambda: shell(f"cat '{text}' | '{wmlconv}' --to-wap | cat > /dev/null"), None),
            (lambda: shell(f"cat '{page}' | cat | cat > /dev/null"), None), runs)
        row("`cat | wmlconv --to-wap | cat`", size, piped, [("`cat | cat | cat` of the page", cat)])
        for p in (text, page, out, out + ".copy"):
            remove(p)()


if __name__ == "__main__":
    main()
