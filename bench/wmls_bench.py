#!/usr/bin/env python3
"""WMLScript under wmlconv --check, beside baselines measured in the same run.

  bench/wmls_bench.py BUILD

BUILD is the build folder (its app/ holds wmlconv). The inputs are written to a new
folder inside it and removed afterwards:

- `wmlconv --check calc.wmls`, beside `wmlsc` itself on a copy of the same script: what
  the child process, its folder, its limits and the reading of its messages cost;
- `wmlconv --check` of a folder of 100 scripts, beside a shell loop of `wmlsc` over them;
- `wmlconv --check` of a deck with 200 links to the functions of a script of 100
  functions, beside the same deck with its links to `gone.wmls`, which is not there
  (a warning each): the cost of reading and lexing the script and checking the calls,
  with the compile step the same for both.

Each time is the best of a few runs.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

DOCTYPE = ('<?xml version="1.0"?>\n<!DOCTYPE wml PUBLIC "-//WAPFORUM//DTD WML 1.1//EN" '
           '"http://www.wapforum.org/DTD/wml_1.1.xml">\n')
SCRIPT = ''.join(f'extern function f{i}(a, b) {{\n  var r = a + b * {i};\n  WMLBrowser.setVar("r", r);\n'
                 f'  WMLBrowser.refresh();\n}}\n' for i in range(100))


def best(argv, runs, cwd=None, shell=False):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, cwd=cwd, shell=shell, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times.append(time.perf_counter() - start)
    return min(times)


def row(name, ours, base_name, base):
    print(f'{name:<52} {ours * 1e3:9.2f} ms   {base_name:<34} {base * 1e3:9.2f} ms   {ours / base:5.2f}x')


def main():
    build = sys.argv[1]
    wmlconv = os.path.join(build, 'app', 'wmlconv')
    wmlsc = shutil.which('wmlsc')
    folder = tempfile.mkdtemp(prefix='wmls-bench-', dir=build)
    try:
        one = os.path.join(folder, 'calc.wmls')
        with open(one, 'w') as f:
            f.write(SCRIPT)
        bare = os.path.join(folder, 'bare')
        os.mkdir(bare)
        shutil.copy(one, bare)
        row('wmlconv --check calc.wmls (100 functions)', best([wmlconv, '--check', one], 20),
            'wmlsc calc.wmls', best([wmlsc, 'calc.wmls'], 20, cwd=bare))

        many = os.path.join(folder, 'many')
        os.mkdir(many)
        for i in range(100):
            shutil.copy(one, os.path.join(many, f's{i:03}.wmls'))
        loop = os.path.join(folder, 'loop')
        shutil.copytree(many, loop)
        row('wmlconv --check DIR (100 scripts)', best([wmlconv, '--check', many], 3),
            'for f in DIR/*.wmls; do wmlsc $f', best(f'for f in {loop}/*.wmls; do {wmlsc} "$f"; done', 3, shell=True))

        links = ''.join(f'<a href="calc.wmls#f{i % 100}(1,2)">f{i}</a>\n' for i in range(200))
        away = ''.join(f'<a href="gone.wmls#f{i % 100}(1,2)">f{i}</a>\n' for i in range(200))
        for name, body in (('scripts.wml', links), ('away.wml', away)):
            with open(os.path.join(folder, name), 'w') as f:
                f.write(DOCTYPE + f'<wml><card id="c"><p>\n{body}</p></card></wml>\n')
        row('wmlconv --check deck, 200 links to calc.wmls', best([wmlconv, '--check', os.path.join(folder, 'scripts.wml')], 10),
            'the same links to gone.wmls, missing', best([wmlconv, '--check', os.path.join(folder, 'away.wml')], 10))
    finally:
        shutil.rmtree(folder)


if __name__ == '__main__':
    main()
