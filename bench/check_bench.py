#!/usr/bin/env python3
"""wmlconv --check over a whole site and over one large deck, beside xmllint --noout of the same files.

  bench/check_bench.py WMLCONV [PAGES]

PAGES is a folder of real decks (default: ../shared/pages beside the repository). The
site is 10,000 copies of them in one folder, checked in one call, then the same with
each copy's first paragraph starting with words of its own; the large deck is
10 MiB of cards written here, read as published (UTF-8), and then the same deck as a
page file (its letters references, as --to-wap --utf8 stores it). All are written to a
new folder that is removed afterwards. Each time is the best of
five runs, the tool and its baseline taking turns.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

RUNS = 5
SITE_PAGES = 10_000
LARGE = 10 << 20


def best(argv):
    """The best wall time of argv, in seconds, its output thrown away."""
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times.append(time.perf_counter() - start)
    return min(times)


def row(what, size, tool, baseline):
    ours, theirs = [], []
    for _ in range(2):  # in turns, so a slow spell of the machine falls on both
        ours.append(best(tool))
        theirs.append(best(baseline))
    t, b = min(ours), min(theirs)
    print(f"| {what} | {size} | {t * 1000:.0f} ms | `xmllint --noout` {b * 1000:.0f} ms | {t / b:.2f}× |")


def main():
    wmlconv = os.path.abspath(sys.argv[1])
    here = os.path.dirname(os.path.abspath(__file__))
    pages = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "..", "shared", "pages")
    decks = sorted(os.path.join(pages, n) for n in os.listdir(pages) if n.endswith(".wml")) if os.path.isdir(pages) else []
    with tempfile.TemporaryDirectory() as scratch:
        print("| run | input | wmlconv --check | baseline | ratio |")
        print("|---|---|---|---|---|")
        if decks:
            site = os.path.join(scratch, "site")
            os.mkdir(site)
            names = []
            for i in range(SITE_PAGES):
                deck = decks[i % len(decks)]
                name = os.path.join(site, f"{i:05d}-{os.path.basename(deck)}")
                shutil.copyfile(deck, name)
                names.append(name)
            row(f"a site of copies of the {len(decks)} real decks, one call", f"{SITE_PAGES:,} pages",
                [wmlconv, "--check", site], ["xmllint", "--noout", *names])
            # The same site with no two pages alike: each copy's paragraphs start with
            # words of its own, so nothing a page compiles to is known from another.
            distinct = os.path.join(scratch, "distinct")
            os.mkdir(distinct)
            names = []
            for i in range(SITE_PAGES):
                deck = decks[i % len(decks)]
                with open(deck, encoding="utf-8") as f:
                    text = re.sub(r"(<p\b[^>]*>)", f"\\1Страница {i} из {SITE_PAGES}, копия {i // len(decks)} ", f.read(),
                                  count=1)
                name = os.path.join(distinct, f"{i:05d}-{os.path.basename(deck)}")
                with open(name, "w", encoding="utf-8") as f:
                    f.write(text)
                names.append(name)
            row(f"the same site, each page's text its own", f"{SITE_PAGES:,} pages",
                [wmlconv, "--check", distinct], ["xmllint", "--noout", *names])
        else:
            print(f"(no real decks in {pages}: the site row is left out)")
        large = os.path.join(scratch, "large.wml")
        with open(large, "w", encoding="utf-8") as out:
            out.write('<?xml version="1.0"?>\n<!DOCTYPE wml PUBLIC "-//WAPFORUM//DTD WML 1.1//EN" '
                      '"http://www.wapforum.org/DTD/wml_1.1.xml">\n<wml>\n')
            card, written = 0, 0
            while written < LARGE:
                text = (f'<card id="c{card}" title="Карточка {card}"><p>Привет, мир! Строка {card}. '
                        f'<a href="#c{card + 1}">дальше</a></p></card>\n')
                out.write(text)
                written += len(text.encode("utf-8"))
                card += 1
            out.write(f'<card id="c{card}"><p>Конец</p></card>\n</wml>\n')
        row("one large deck", "10 MiB", [wmlconv, "--check", large], ["xmllint", "--noout", large])
        page = os.path.join(scratch, "page.wml")
        subprocess.run([wmlconv, "--to-wap", "--utf8", "-o", page, large], check=True)
        size = os.path.getsize(page) / (1 << 20)
        row("the same deck as a page file", f"{size:.1f} MiB", [wmlconv, "--check", page], ["xmllint", "--noout", page])


if __name__ == "__main__":
    main()
