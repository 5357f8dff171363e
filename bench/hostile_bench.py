#!/usr/bin/env python3
"""Whole runs of wmlview and wmlconv on hostile input, beside baselines measured in the same run.

  bench/hostile_bench.py BUILD

BUILD is the build folder (its app/ holds wmlconv and wmlview). The inputs are written
to a new folder inside it and removed afterwards:

- a deck whose two cards go to each other on entry, each setting x to $(x)$(x)$(x)$(x)B,
  under `wmlview --dump`, beside `wmlview --dump` of a small ordinary deck;
- `wmlview --dump` of a 1 GiB page, beside `cat page > /dev/null`;
- `wmlconv --check` of a small deck linking to that page three ways (a.wml, ./a.wml,
  sub/../a.wml), beside the same deck without the links;
- `wmlconv --check`, `wmlconv --to-wbxml` (with and without --force) and `wmlview --dump`
  of pages of 400 KB, 1.6 MB and 10 MB of "$(", beside `xmllint --noout` of the same page;
- `wmlconv --to-wbxml --force` and `wmlconv --check` of decks at the compile step's bounds
  and just past them (distinct words, elements and texts, nesting), beside `xmllint --noout`;
- links whose paths are longer than 250 characters, to a page that exists and to one
  that does not: what `--check` and `wmlview` make of them, beside Python's os.path.exists.

Each time is the best of a few runs, each peak memory the highest. Every run is bounded
(4 GiB of address space, a minute of wall time), so a fault that comes back fails its
row instead of taking the machine.
"""

import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

GIB = 1 << 30
RUNS = 5
ADDRESS_SPACE = 4 * GIB
TIMEOUT = 60
DOCTYPE = ('<?xml version="1.0"?>\n<!DOCTYPE wml PUBLIC "-//WAPFORUM//DTD WML 1.1//EN" '
           '"http://www.wapforum.org/DTD/wml_1.1.xml">\n')


def bounded():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


def run(argv, folder, stdout=None):
    """Wall time in seconds, peak memory in MiB, exit status and output of one run of argv
    (its standard output goes to stdout instead when given).

    The peak is the ru_maxrss that /usr/bin/time gets from wait4 for its child: a child
    of this script would report the script's own high-water mark, which it inherits."""
    report, out = os.path.join(folder, "time.out"), os.path.join(folder, "run.out")
    with open(out, "wb") as output:
        start = time.perf_counter()
        child = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M", "-o", report, *argv], stdout=stdout or output,
                                 stderr=output, preexec_fn=bounded, start_new_session=True)
        # A blocking wait: Popen.wait with a timeout polls, which rounds each time up to its naps.
        late = threading.Event()
        watchdog = threading.Timer(TIMEOUT, lambda: (late.set(), os.killpg(child.pid, signal.SIGKILL)))
        watchdog.start()
        status = child.wait()
        elapsed = time.perf_counter() - start
        watchdog.cancel()
    if late.is_set():
        sys.exit(f"killed after {TIMEOUT} s: " + " ".join(argv))
    with open(report) as f:
        peak_kib = int(f.read().split()[-1])
    with open(out, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    return elapsed, peak_kib / 1024, status, text


def best(argv, folder, stdout=None):
    results = [run(argv, folder, stdout) for _ in range(RUNS)]
    statuses = {r[2] for r in results}
    if len(statuses) != 1:
        sys.exit(f"exit statuses {sorted(statuses)} differ between runs: " + " ".join(argv))
    return min(r[0] for r in results), max(r[1] for r in results), results[0][2], results[0][3]


def said(text, marker):
    """What a line of text says from marker on, or "-" when no line has it."""
    for line in text.splitlines():
        if marker in line:
            return line[line.index(marker):].strip()
    return "-"


def summary(text):
    """The count of errors and warnings on the last line of a --check report."""
    found = re.findall(r"\d+ errors?, \d+ warnings?.*", text)
    return found[-1] if found else "-"


def screen(text, limit=60):
    """The title and the text of the screen that --dump printed, without its rules."""
    lines = [line.strip() for line in text.splitlines()
             if line.strip() and set(line.strip()) != {"-"} and not line.startswith("QStandardPaths")]
    if not lines:
        return "-"
    shown = " ".join(lines[1:])
    return f"title “{lines[0]}”, text “{shown if len(shown) <= limit else shown[:limit] + ' …'}”"


def figure(result):
    seconds, peak = result[:2]
    return f"{seconds * 1000:.1f} ms", f"{peak:.1f} MiB"


def row(name, size, result, baseline_name, baseline, outcome):
    time_cell, peak_cell = figure(result)
    base_time, base_peak = figure(baseline)
    ratio = f"{result[0] / baseline[0]:.2f}×, {result[1] / baseline[1]:.2f}×"
    cells = [name, size, time_cell, peak_cell, f"{baseline_name} {base_time}, {base_peak}", ratio,
             f"exit {result[2]}: {outcome}"]
    print("| " + " | ".join(cells) + " |", flush=True)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def write_big_page(path, size):
    """A well-formed page of exactly size bytes: 100,000 cards, then one card of filler text."""
    head = DOCTYPE + "<wml>\n" + "".join(f'<card id="c{i}"><p>Card {i}</p></card>\n' for i in range(100000))
    head += '<card id="rest"><p>\n'
    tail = "</p></card>\n</wml>\n"
    block = ("filler text of a page that no phone takes " * 25 + "\n").encode() * 1000
    with open(path, "wb") as f:
        f.write(head.encode())
        left = size - len(head) - len(tail)
        while left > 0:
            f.write(block[:left])
            left -= min(left, len(block))
        f.write(tail.encode())


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    for tool in ("/usr/bin/time", "xmllint"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: scripts/install-deps installs it")
    folder = tempfile.mkdtemp(prefix="hostile-bench-", dir=build)
    try:
        bench(os.path.join(build, "app", "wmlview"), os.path.join(build, "app", "wmlconv"), folder)
    finally:
        shutil.rmtree(folder)


def bench(wmlview, wmlconv, folder):
    path = lambda *name: os.path.join(folder, *name)
    size = lambda p: f"{os.path.getsize(p):,} bytes"
    print("| run | input | time | peak memory | baseline (time, peak memory) | ratio (time, memory) | outcome |")
    print("|---|---|---|---|---|---|---|")

    # A deck that grows a variable fourfold on every entry into either card.
    grow = '<onevent type="onenterforward"><go href="#{}"><setvar name="x" value="$(x)$(x)$(x)$(x)B"/></go></onevent>'
    runaway = write(path("runaway.wml"), DOCTYPE + "<wml>\n" + "".join(
        f'<card id="{me}">{grow.format(other)}<p>$(x)</p></card>\n' for me, other in (("a", "b"), ("b", "a"))) + "</wml>\n")
    ordinary = write(path("ordinary.wml"), DOCTYPE + '<wml>\n<card id="a" title="Меню"><p>Добро пожаловать, $(name)!<br/>'
                     '<a href="#b">Дальше</a></p></card>\n<card id="b"><p>Вторая карточка</p></card>\n</wml>\n')
    result = best([wmlview, "--dump", runaway], folder)
    row("`wmlview --dump`, a setvar of $(x) four times in a ring of entries", size(runaway), result,
        f"`wmlview --dump` of an ordinary deck ({size(ordinary)})", best([wmlview, "--dump", ordinary], folder),
        screen(result[3]))

    # One page of 1 GiB, refused by the preview and linked to by the checker.
    big = path("site", "a.wml")
    os.makedirs(path("site", "sub"))
    write_big_page(big, GIB)
    result = best([wmlview, "--dump", big], folder)
    row("`wmlview --dump`", "1 GiB page", result, "`cat page > /dev/null`", best(["cat", big], folder, subprocess.DEVNULL),
        said(result[3], "The page is"))

    links = write(path("site", "links.wml"), '<?xml version="1.0"?>\n<wml><card id="m"><p><a href="a.wml#c1">1</a> '
                  '<a href="./a.wml">2</a> <a href="sub/../a.wml#c99999">3</a></p></card></wml>\n')
    plain = write(path("site", "plain.wml"), '<?xml version="1.0"?>\n<wml><card id="m"><p>1 2 3</p></card></wml>\n')
    result = best([wmlconv, "--check", links], folder)
    row("`wmlconv --check`, links to one 1 GiB page three ways", f"deck of {size(links)}", result,
        f"the deck without its links ({size(plain)})", best([wmlconv, "--check", plain], folder),
        summary(result[3]))

    # Runs of "$(" in one paragraph.
    for length in (400_000, 1_600_000, 10_000_000):
        page = write(path(f"dollars-{length}.wml"), DOCTYPE + "<wml><card><p>" + "$(" * (length // 2) + "</p></card></wml>\n")
        baseline = best(["xmllint", "--noout", page], folder)
        compiled = path("compiled.wmlc")
        for tool, argv, outcome in (
                ("`wmlconv --check`", [wmlconv, "--check", page], summary),
                ("`wmlconv --to-wbxml -o`", [wmlconv, "--to-wbxml", "-o", compiled, page],
                 lambda text: f"{os.path.getsize(compiled):,} bytes compiled" if os.path.exists(compiled) else summary(text)),
                ("`wmlconv --to-wbxml --force -o`", [wmlconv, "--to-wbxml", "--force", "-o", compiled, page],
                 lambda text: f"{os.path.getsize(compiled):,} bytes compiled" if os.path.exists(compiled) else said(text, "compile")),
                ("`wmlview --dump`", [wmlview, "--dump", page],
                 lambda text: said(text, "The page is") if "The page is" in text else screen(text))):
            if os.path.exists(compiled):
                os.unlink(compiled)
            result = best(argv, folder)
            row(tool, f"{length / 1e6:g} MB of `$(`", result, "`xmllint --noout`", baseline, outcome(result[3]))

    # The compile step at its bounds and just past them: the gateway's compiler, in its
    # child, is only given decks within them.
    compiled = path("compiled.wmlc")
    words = lambda n: " ".join(f"w{i}" for i in range(n))
    for name, body in (
            ("990 distinct words (993 with the names, within the bound of 1,000)", f"<card><p>{words(990)}</p></card>"),
            ("1,000 distinct words (1,003 with the names, past it)", f"<card><p>{words(1000)}</p></card>"),
            ("1,666 cards of one text (4,999 elements and texts)", "<card><p>c</p></card>" * 1666),
            ("1,667 cards of one text (past 5,000)", "<card><p>c</p></card>" * 1667),
            ("250 nested <b> (libxml2 stops at 256)", "<card><p>" + "<b>" * 250 + "x" + "</b>" * 250 + "</p></card>")):
        page = write(path("bounds.wml"), DOCTYPE + "<wml>" + body + "</wml>\n")
        baseline = best(["xmllint", "--noout", page], folder)
        if os.path.exists(compiled):
            os.unlink(compiled)
        result = best([wmlconv, "--to-wbxml", "--force", "-o", compiled, page], folder)
        outcome = f"{os.path.getsize(compiled):,} bytes compiled" if os.path.exists(compiled) else said(result[3], "compile")
        row(f"`wmlconv --to-wbxml --force -o`, {name}", size(page), result, "`xmllint --noout`", baseline, outcome)
        # The checker's size: the library's own encoder, or the gateway's compiler for
        # what the encoder does not take.
        result = best([wmlconv, "--check", page], folder)
        row(f"`wmlconv --check`, {name}", size(page), result, "`xmllint --noout`", baseline, summary(result[3]))

    # Links whose paths are longer than 250 characters.
    print()
    print("| link path | `wmlconv --check` | `wmlview`, following it | baseline: `os.path.exists` |")
    print("|---|---|---|---|")
    for parts in (2, 8):
        deep = "/".join(f"{part:02d}" + "d" * 118 for part in range(parts))
        write(path("long", deep, "target.wml"), DOCTYPE + '<wml><card id="t"><p>Reached</p></card></wml>\n')
        for name in ("target.wml", "missing.wml"):
            href = f"{deep}/{name}"
            deck = write(path("long", "from.wml"), DOCTYPE + f'<wml><card id="m"><p><a href="{href}">go</a></p></card></wml>\n')
            check = run([wmlconv, "--check", deck], folder)[3]
            view = run([wmlview, "--dump", "--keys", "select", deck], folder)[3]
            cells = [f"{len(href)} characters, to a page that {'exists' if name == 'target.wml' else 'does not'}",
                     "reported missing" if "does not exist" in check else
                     "found" if "0 errors, 0 warnings" in check else summary(check),
                     "shows it" if "Reached" in view else ("not found" if "Not found" in view else "?"),
                     "found" if os.path.exists(os.path.join(os.path.dirname(deck), href)) else "not found"]
            print("| " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
