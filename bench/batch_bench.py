#!/usr/bin/env python3
"""`wmlconv -d` over trees of pages, beside its baselines measured in the same run.

  bench/batch_bench.py WMLCONV [FOLDER] [PAGES...]

For each tree (default 10,000 and 100,000 pages of about 2 KiB, as UTF-8 sources, in
folders of 100), `wmlconv --to-wap --utf8 -d` with one job a core and with `-j 1`,
each beside:
- `cp -r` of the tree followed by `sync -f` of the copy;
- fifteen Python converters run by `xargs -P15`, each given a share of the pages,
  writing the same bytes into a tree of the same layout, then `sync -f` of it (the
  bytes are checked against those of wmlconv once);
and the peak memory of each run. Every run writes a new tree. Each figure is the
best of a few runs. FOLDER (default: a new folder beside the build folder, on the
disk the build is on) holds the trees while it runs.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wmlconv_bench import best, make_text, shell  # noqa: E402

# One converter of many pages: UTF-8 to Windows-1251, CR LF breaks, the 66 literal
# replacements; each page into the same relative path below the output folder.
CONVERTER = r"""
import os, sys
def reference(c): return b"&#x%04X;" % c
steps = [(bytes([b]), reference(0x430 + b - 0xE0)) for b in range(0xE0, 0x100)]
steps += [(bytes([b]), reference(0x410 + b - 0xC0)) for b in range(0xC0, 0xE0)]
steps += [(b"\xA8", reference(0x401)), (b"\xB8", reference(0x451))]
source, out = sys.argv[1], sys.argv[2]
for path in sys.argv[3:]:
    data = open(path, "rb").read().decode("utf-8").encode("cp1251")
    data = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").replace(b"\n", b"\r\n")
    for letter, ref in steps:
        data = data.replace(letter, ref)
    target = os.path.join(out, os.path.relpath(path, source))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(data)
"""


def make_tree(tree, pages, rng):
    for i in range(pages):
        sub = os.path.join(tree, f"s{i // 100:04d}")
        if i % 100 == 0:
            os.makedirs(sub)
        page = make_text(2048, rng).decode("cp1251").encode("utf-8")
        with open(os.path.join(sub, f"p{i:06d}.wml"), "wb") as f:
            f.write(page)


def cell(label, result, seconds):
    base_seconds, base_peak = result
    return f"{label} {base_seconds * 1000:.0f} ms ({base_peak:.1f} MiB): {seconds / base_seconds:.2f}x"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    wmlconv = os.path.abspath(sys.argv[1])
    parent = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.dirname(os.path.dirname(wmlconv)))
    sizes = [int(n) for n in sys.argv[3:]] or [10000, 100000]
    folder = tempfile.mkdtemp(prefix="wmlconv-batch-bench-", dir=parent)
    try:
        bench(wmlconv, folder, sizes)
    finally:
        shutil.rmtree(folder)


def bench(wmlconv, folder, sizes):
    converter = os.path.join(folder, "convert.py")
    with open(converter, "w") as f:
        f.write(CONVERTER)
    print("| run | pages of 2 KiB | time | peak memory | baselines (time, peak memory): ratio |")
    print("|---|---|---|---|---|", flush=True)
    for pages in sizes:
        tree, out = os.path.join(folder, "tree"), os.path.join(folder, "out")
        make_tree(tree, pages, random.Random(1251))
        clear = lambda: os.path.exists(out) and shutil.rmtree(out)
        copy = best(lambda: shell(f"cp -r '{tree}' '{out}' && sync -f '{out}'"), prepare=clear)
        python = best(lambda: shell(f"find '{tree}' -name '*.wml' | xargs -P15 -n {max(pages // 60, 1)} "
                                    f"'{sys.executable}' '{converter}' '{tree}' '{out}' && sync -f '{out}'"),
                      prepare=clear)
        # The Python converters write the bytes wmlconv writes.
        check = os.path.join(folder, "check")
        subprocess.run([wmlconv, "--to-wap", "--utf8", "-d", check, tree], check=True)
        sample = os.path.join("s0000", "p000000.wml")
        if open(os.path.join(check, sample), "rb").read() != open(os.path.join(out, sample), "rb").read():
            sys.exit("the Python converter writes other bytes than wmlconv")
        shutil.rmtree(check)
        runs = {}
        for jobs in ([], ["-j", "1"]):
            runs[bool(jobs)] = best(lambda: [wmlconv, "--to-wap", "--utf8", *jobs, "-d", out, tree], prepare=clear)
        for serial in (False, True):
            seconds, peak = runs[serial]
            cells = [f"`wmlconv --to-wap --utf8 -d`{' -j 1' if serial else ', one job a core'}", f"{pages:,}",
                     f"{seconds * 1000:.0f} ms", f"{peak:.1f} MiB", cell("`cp -r` + `sync -f`", copy, seconds),
                     cell("`xargs -P15` Python + `sync -f`", python, seconds)]
            if not serial:
                cells.append(cell("`-j 1`", runs[True], seconds))
            print("| " + " | ".join(cells) + " |", flush=True)
        clear()
        shutil.rmtree(tree)


if __name__ == "__main__":
    main()
