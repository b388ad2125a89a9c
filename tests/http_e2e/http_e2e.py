#!/usr/bin/env python3
"""The HTTPS downloader against the local test server (tests/fixtures/https_server.py).

    http_e2e.py PROBE                              libcurl, trusting the test CA through
                                                   KESP_TEST_CA_FILE
    http_e2e.py PROBE --wine RUNNER --trust EXE    WinHTTP under wine (RUNNER = scripts/wine-run),
                                                   the test CA put into the prefix's Root store

Each case runs kesp_http_probe once and checks what it printed and what the server saw.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "fixtures", "https_server.py")
LIMIT = 16777216


class Server:
    def __init__(self, work, name, cert_dir):
        self.log = os.path.join(work, name + ".log")
        self.root = os.path.join(work, "root")
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, "--root", self.root, "--cert-dir", cert_dir,
             "--log", self.log],
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "port":
            raise RuntimeError("the test server did not start")
        self.port = int(line[1])
        self.base = f"https://127.0.0.1:{self.port}"

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Probe:
    def __init__(self, probe, runner, env):
        self.cmd = ([runner] if runner else []) + [probe]
        self.env = env

    def run(self, url, *args):
        start = time.monotonic()
        out = subprocess.run(self.cmd + [url, *args], env=self.env, capture_output=True,
                             text=True, timeout=120)
        result = {"seconds": time.monotonic() - start}
        for line in out.stdout.splitlines():
            name, _, value = line.rstrip("\r").partition(" ")
            result[name] = value
        if out.returncode not in (0, 1) or not ("status" in result or "error" in result):
            result["error"] = f"probe failed ({out.returncode}): {out.stderr.strip()}"
        return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("probe")
    parser.add_argument("--wine", help="the wine runner (scripts/wine-run)")
    parser.add_argument("--trust", help="the cross-built kesp_trust_cert.exe")
    args = parser.parse_args()

    failures = []
    passed = []

    def check(name, ok, detail=""):
        (passed if ok else failures).append(name)
        print(f"{'ok  ' if ok else 'FAIL'} {name}" + ("" if ok else f": {detail}"), flush=True)

    with tempfile.TemporaryDirectory(prefix="kesp-http-") as work:
        cert_dir = os.path.join(work, "cert")
        root = os.path.join(work, "root")
        os.makedirs(root)
        content = b"".join(f"10.0.{i // 250}.{i % 250}\n".encode() for i in range(5000))
        with open(os.path.join(root, "list.txt"), "wb") as f:
            f.write(content)
        with open(os.path.join(root, "\u00e4.txt"), "wb") as f:
            f.write(b"umlaut\n")
        with open(os.path.join(root, "exact.bin"), "wb") as f:
            f.truncate(LIMIT)
        with open(os.path.join(root, "over.bin"), "wb") as f:
            f.truncate(LIMIT + 1)
        digest = hashlib.sha256(content).hexdigest()

        a = Server(work, "a", cert_dir)
        b = Server(work, "b", cert_dir)
        cert_pem = os.path.join(cert_dir, "cert.pem")
        cert_der = os.path.join(cert_dir, "cert.der")
        env = dict(os.environ)
        env.pop("KESP_TEST_CA_FILE", None)
        probe = Probe(args.probe, args.wine, env)
        trusted = False
        try:
            # Before the test CA is trusted anywhere.
            got = probe.run(a.base + "/list.txt")
            check("untrusted certificate",
                  got.get("error", "").endswith(": the server's certificate could not be verified"),
                  got)

            if args.wine:
                win_der = "Z:" + cert_der.replace("/", "\\")
                subprocess.run([args.wine, args.trust, "add", win_der], check=True, env=env)
                trusted = True
            else:
                env["KESP_TEST_CA_FILE"] = cert_pem

            got = probe.run(a.base + "/list.txt")
            seen = a.requests()[-1]["headers"]
            check("200 with ETag and Last-Modified",
                  got.get("status") == "200" and got.get("sha256") == digest
                  and got.get("etag", "-").startswith('"') and got.get("last_modified") != "-"
                  and "if-none-match" not in seen and seen.get("user-agent") == "kesp/0.2.0",
                  (got, seen))
            etag = got.get("etag", "")
            modified = got.get("last_modified", "")

            got = probe.run(a.base + "/list.txt", "--etag", etag, "--last-modified", modified)
            seen = a.requests()[-1]["headers"]
            check("304 when the server saw If-None-Match",
                  got.get("status") == "304" and got.get("bytes") == "0"
                  and seen.get("if-none-match") == etag
                  and seen.get("if-modified-since") == modified, (got, seen))

            got = probe.run(a.base + "/missing.txt")
            check("HTTP 404", got.get("error") == "HTTP 404", got)

            got = probe.run(a.base + "/exact.bin")
            check("exactly 16 MiB accepted",
                  got.get("status") == "200" and got.get("bytes") == str(LIMIT), got)
            got = probe.run(a.base + "/over.bin")
            check("one byte more refused",
                  got.get("error") == "the download is larger than 16 MB", got)

            got = probe.run(a.base + "/list.txt?gzip=1")
            seen = a.requests()[-1]["headers"]
            # WinHTTP under wine cannot decode; then it must not ask for gzip either.
            asked = "gzip" in seen.get("accept-encoding", "")
            check("gzip decoded",
                  got.get("status") == "200" and got.get("sha256") == digest
                  and (asked or args.wine), (got, seen))

            got = probe.run(a.base + "/\u00e4.txt")
            check("non-ASCII path sent percent-encoded",
                  got.get("status") == "200" and a.requests()[-1]["path"] == "/%C3%A4.txt",
                  (got, a.requests()[-1]))

            target = urllib.parse.quote("http://127.0.0.1:1/list.txt", safe="")
            got = probe.run(a.base + "/list.txt?redirect=" + target)
            check("redirect to http:// refused",
                  got.get("error") == "response: redirected from HTTPS to HTTP (refused)", got)

            before_a, before_b = len(a.requests()), len(b.requests())
            target = urllib.parse.quote(f"{b.base}/list.txt", safe="")
            relative = urllib.parse.quote("/list.txt?redirect=" + target, safe="")
            got = probe.run(a.base + "/list.txt?redirect=" + relative, "--key", "k3y")
            seen_a = [r["headers"] for r in a.requests()[before_a:]]
            seen_b = [r["headers"] for r in b.requests()[before_b:]]
            check("Auth-Key only to the original server",
                  got.get("status") == "200" and len(seen_a) == 2 and len(seen_b) == 1
                  and all(h.get("auth-key") == "k3y" for h in seen_a)
                  and "auth-key" not in seen_b[0], (got, seen_a, seen_b))

            got = probe.run("https://nonexistent.invalid/")
            check("unresolvable name",
                  got.get("error") == "send: the server name could not be resolved", got)

            got = probe.run(a.base + "/list.txt?slow=5", "--timeout-ms", "1000")
            check("deadline while waiting for the answer",
                  got.get("error", "").endswith(": timed out") and got["seconds"] < 4.5, got)
            got = probe.run(a.base + "/list.txt?trickle=5", "--timeout-ms", "2000")
            check("deadline over the whole body, not per read",
                  got.get("error") == "read: timed out" and got["seconds"] < 4.5, got)
            hop = "/list.txt?slow=0.8"
            for _ in range(2):
                hop = "/list.txt?slow=0.8&redirect=" + urllib.parse.quote(hop, safe="")
            got = probe.run(a.base + hop, "--timeout-ms", "2000")
            check("deadline over redirects",
                  got.get("error", "").endswith(": timed out"), got)
        finally:
            if trusted:
                subprocess.run([args.wine, args.trust, "remove", win_der], env=env)
            a.stop()
            b.stop()

    print(f"{len(passed)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
