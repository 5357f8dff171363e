#!/usr/bin/env python3
"""wmlview browsing the test WAP site over HTTP, beside baselines measured in the same run.

  bench/http_bench.py BUILD

BUILD is the build folder (its app/ holds wmlview). PHP's own server serves
tests/data/wapsite on a free port for the run, and is ended after it. The rows:

- `wmlview --dump` of the site's first page as a file, beside `cat` of it;
- `wmlview --dump` of the same page over HTTP, beside `curl` fetching it;
- `wmlview --dump` following the form of the Windows-1251 page to its POST (two
  requests), beside `curl` sending the same two;
- `wmlview --dump` of a compiled deck over HTTP, decoded by wbxml2xml in a child,
  beside `curl` fetching it and `wbxml2xml` decoding it;
- `wmlview --dump` of a deck whose timer fetches it again, 64 times (65 requests in one
  run), beside one `curl` fetching it 65 times over one connection.

Each time is the best of a few runs, each run bounded to a minute.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

RUNS = 7
TIMEOUT = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def best(argvs, env=None):
    """The best wall time in ms of running each argv of `argvs` in turn."""
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        for argv in argvs:
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT,
                           env=env, check=False)
        times.append((time.perf_counter() - start) * 1000)
    return min(times)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    wmlview = os.path.join(build, "app", "wmlview")
    site = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "wapsite")
    for tool in ("php", "curl", "wbxml2xml"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)
    port = free_port()
    base = f"http://127.0.0.1:{port}"
    server = subprocess.Popen(["php", "-S", f"127.0.0.1:{port}", "-t", site, os.path.join(site, "router.php")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        index = os.path.join(site, "index.wml")
        keys = "text:ц down select"
        curl = ["curl", "-s", "-o", "/dev/null"]
        post = [curl + [f"{base}/ru/win.php"], curl + ["-d", "q=%F6", f"{base}/form.php"]]
        with tempfile.TemporaryDirectory() as scratch:
            compiled = os.path.join(scratch, "deck.wmlc")
            shutil.copy(os.path.join(site, "deck.wmlc"), compiled)
            rows = [
                ("`wmlview --dump` of the first page, a file", best([[wmlview, "--dump", index]], env),
                 "`cat` of it", best([["cat", index]])),
                ("`wmlview --dump` of the first page over HTTP (1 request)",
                 best([[wmlview, "--dump", f"{base}/index.wml"]], env),
                 "`curl` of it", best([curl + [f"{base}/index.wml"]])),
                ("`wmlview --dump` of the Windows-1251 form to its POST (2 requests)",
                 best([[wmlview, "--dump", "--keys", keys, f"{base}/ru/win.php"]], env),
                 "`curl` of the same 2", best(post)),
                ("`wmlview --dump` of a compiled deck over HTTP",
                 best([[wmlview, "--dump", f"{base}/deck.wmlc"]], env),
                 "`curl` of it, then `wbxml2xml`",
                 best([curl + [f"{base}/deck.wmlc"],
                       ["wbxml2xml", "-o", os.path.join(scratch, "out.xml"), compiled]])),
                ("`wmlview --dump` of a deck its timer fetches again 64 times (65 requests)",
                 best([[wmlview, "--dump", f"{base}/again.php"]], env),
                 "one `curl` of it 65 times",
                 best([["curl", "-s"] + ["-o", "/dev/null", f"{base}/again.php"] * 65])),
            ]
    finally:
        server.terminate()
        server.wait()
    print("| run | time | baseline | its time | ratio |")
    print("|---|---|---|---|---|")
    for what, took, baseline, its in rows:
        print(f"| {what} | {took:.1f} ms | {baseline} | {its:.1f} ms | {took / its:.1f}× |")


if __name__ == "__main__":
    main()
