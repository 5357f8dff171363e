#!/usr/bin/env python3
"""wmlconv --lsp: how long a change takes to come back as diagnostics, and references
over a site, beside wmlconv --check and xmllint --noout of the same files.

  bench/lsp_bench.py WMLCONV [PAGES]

PAGES is a folder of real decks (default: ../shared/pages beside the repository).
Each change replaces the whole text of a deck the client holds open, and is timed
from the message sent to its diagnostics read back, in one session of the server;
its baselines start a program per check. References ask for every link to a card
in a site of 1,000 copies of the decks, each linking to it. Each figure is the best
of its runs, the server and its baselines taking turns.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

RUNS = 20
SITE_PAGES = 1000


class Client:
    def __init__(self, wmlconv, root):
        self.p = subprocess.Popen([wmlconv, "--lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.next_id = 1
        self.request("initialize", {"rootUri": "file://" + root, "capabilities": {}})

    def send(self, message):
        body = json.dumps(message).encode()
        self.p.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.p.stdin.flush()

    def read(self):
        header = b""
        while not header.endswith(b"\r\n\r\n"):
            header += self.p.stdout.read(1)
        n = int(header.split(b":")[1].split(b"\r")[0])
        return json.loads(self.p.stdout.read(n))

    def request(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        while True:
            m = self.read()
            if m.get("id") == self.next_id:
                return m

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def diagnostics(self, uri):
        while True:
            m = self.read()
            if m.get("method") == "textDocument/publishDiagnostics" and m["params"]["uri"] == uri:
                return m["params"]["diagnostics"]

    def close(self):
        self.request("shutdown", {})
        self.notify("exit", {})
        self.p.wait()


def best_process(argv):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times.append(time.perf_counter() - start)
    return min(times)


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def main():
    wmlconv = os.path.abspath(sys.argv[1])
    here = os.path.dirname(os.path.abspath(__file__))
    pages = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "..", "shared", "pages")
    decks = sorted(os.path.join(pages, n) for n in os.listdir(pages) if n.endswith(".wml"))
    print("| run | input | wmlconv --lsp | wmlconv --check | xmllint --noout |")
    print("|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as scratch:
        client = Client(wmlconv, scratch)
        for deck in decks:
            text = open(deck, encoding="utf-8").read()
            path = os.path.join(scratch, os.path.basename(deck))
            open(path, "w", encoding="utf-8").write(text)
            uri = "file://" + path
            client.notify("textDocument/didOpen",
                          {"textDocument": {"uri": uri, "languageId": "wml", "version": 1, "text": text}})
            client.diagnostics(uri)
            ours = []
            for round_ in range(2):
                for i in range(RUNS):
                    changed = text + ("<!-- %d -->" % i)
                    start = time.perf_counter()
                    client.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": i + 2},
                                                             "contentChanges": [{"text": changed}]})
                    client.diagnostics(uri)
                    ours.append(time.perf_counter() - start)
                check = best_process([wmlconv, "--check", path])
                lint = best_process(["xmllint", "--noout", path])
            client.notify("textDocument/didClose", {"textDocument": {"uri": uri}})
            client.diagnostics(uri)
            os.remove(path)
            print(f"| change to diagnostics | {os.path.basename(deck)}, {len(text.encode())} bytes | {ms(min(ours))} "
                  f"| {ms(check)} | {ms(lint)} |")

        site = os.path.join(scratch, "site")
        os.mkdir(site)
        card = '<wml><card id="target"><p>x</p></card></wml>\n'
        open(os.path.join(site, "index.wml"), "w").write(card)
        link = '<wml><card id="c"><p><a href="index.wml#target">x</a></p></card></wml>\n'
        names = []
        for i in range(SITE_PAGES):
            name = os.path.join(site, f"{i:04d}.wml")
            open(name, "w").write(link)
            names.append(name)
        client.close()
        client = Client(wmlconv, site)
        uri = "file://" + os.path.join(site, "index.wml")
        client.notify("textDocument/didOpen",
                      {"textDocument": {"uri": uri, "languageId": "wml", "version": 1, "text": card}})
        client.diagnostics(uri)
        ours = []
        for _ in range(3):
            start = time.perf_counter()
            found = client.request("textDocument/references", {"textDocument": {"uri": uri},
                                                                "position": {"line": 0, "character": 16}})
            ours.append(time.perf_counter() - start)
            assert len(found["result"]) == SITE_PAGES, len(found["result"])
        check = best_process([wmlconv, "--check", site])
        lint = best_process(["xmllint", "--noout"] + names)
        client.close()
        print(f"| references to a card | site of {SITE_PAGES + 1} pages | {ms(min(ours))} | {ms(check)} | {ms(lint)} |")


main()
