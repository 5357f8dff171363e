#!/usr/bin/env python3
"""wmlconv writing to a device or a pipe by name, beside its standard output and
beside cat, measured in the same run.

  bench/output_bench.py WMLCONV [FOLDER]

A 48 MiB Windows-1251 text, letters to references:
- `wmlconv --to-wap -o /dev/null TEXT` (written as the bytes come) against
  `wmlconv --to-wap TEXT > /dev/null` and against `cat TEXT > /dev/null`;
- `wmlconv --to-wap -o /dev/stdout TEXT | cat > /dev/null` against the same with
  standard output and against `cat TEXT | cat > /dev/null`.

Each figure is the best of five runs. FOLDER (default: a new folder beside the
program's build) holds the text while it runs.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20


def best(command, runs=5):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, shell=True, check=True)
        times.append(time.perf_counter() - start)
    return min(times)


def row(name, ours, base_name, base):
    print(f'{name:<52} {ours * 1e3:8.1f} ms   {base_name:<40} {base * 1e3:8.1f} ms   {ours / base:5.2f}x')


def main():
    wmlconv = os.path.abspath(sys.argv[1])
    folder = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(
        prefix='output-bench-', dir=os.path.dirname(os.path.dirname(wmlconv)))
    try:
        text = os.path.join(folder, 'text.txt')
        rng = random.Random(1)
        alphabet = bytes(range(0xC0, 0x100)) + b' ,.\r\n<>pa'
        with open(text, 'wb') as f:
            for _ in range(48):
                f.write(bytes(rng.choice(alphabet) for _ in range(MIB)))
        q = f"'{text}'"
        ours = best(f"'{wmlconv}' --to-wap -o /dev/null {q}")
        row('wmlconv -o /dev/null', ours, 'wmlconv > /dev/null', best(f"'{wmlconv}' --to-wap {q} > /dev/null"))
        row('wmlconv -o /dev/null', ours, 'cat > /dev/null', best(f'cat {q} > /dev/null'))
        ours = best(f"'{wmlconv}' --to-wap -o /dev/stdout {q} | cat > /dev/null")
        row('wmlconv -o /dev/stdout | cat', ours, 'wmlconv | cat', best(f"'{wmlconv}' --to-wap {q} | cat > /dev/null"))
        row('wmlconv -o /dev/stdout | cat', ours, 'cat | cat', best(f'cat {q} | cat > /dev/null'))
    finally:
        if len(sys.argv) <= 2:
            shutil.rmtree(folder)


if __name__ == '__main__':
    main()
