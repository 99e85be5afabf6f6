#!/usr/bin/env python3
"""The round trips of one run of the 18 probes, counted at loopback servers (bench.py's rows).

measure(driver) re-runs this script inside mount, network and PID namespaces of its own (as
root), where loopback is the only interface, /etc/hosts knows no link, and every name goes to a
DNS listener on 127.0.0.1:53 that records it. There `bench_probes once` runs four times, each in
a fresh process:

  proxy   http_proxy names a keep-alive server that answers 200 to everything;
  basic   the same, but a request without the configured Basic credentials gets a keep-alive 407
          (Proxy-Authenticate: Basic, a small body); the credentials are in http_proxy;
  ntlm    the proxy tests' Squid asking for NTLM, reached through a relay that counts the
          connections made to it and the requests sent on them;
  direct  no proxy: the DNS listener gives each link's name its own 127.0.0.x, where keep-alive
          servers listen on the links' ports.

Connections are counted as accepted, requests as request heads received (the probes send no
bodies), look-ups as DNS questions: a name's A and AAAA questions go out together, so each name
costs the larger of its counts of any one type. The minimum of each row is what the platform costs:
one connection for a run, each refusal once, one look-up per name and one connection per host and
port when direct.
"""

import base64
import os
import shutil
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
from collections import Counter
from contextlib import contextmanager
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import isolation  # noqa: E402
import office_network as office  # noqa: E402
from virtual_desktop import LinkServers  # noqa: E402

TEST = "bench_roundtrips"
USER, PASSWORD = "ana", "bench-pass-1"
ROWS = ("proxy", "basic", "ntlm", "direct")
RUN_TIMEOUT = 300
OK = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nok\n"
REFUSAL_BODY = b"proxy login required\n"
REFUSAL = (b"HTTP/1.1 407 Proxy Authentication Required\r\n"
           b"Proxy-Authenticate: Basic realm=\"Zelvatorim bench\"\r\nContent-Type: text/plain\r\n"
           b"Content-Length: " + str(len(REFUSAL_BODY)).encode() + b"\r\n\r\n" + REFUSAL_BODY)


def links(driver):
    out = subprocess.run([driver, "links"], capture_output=True, text=True, check=True)
    return out.stdout.split()


def host_ports(urls):
    return {(urlsplit(url).hostname, urlsplit(url).port or 80) for url in urls}


def minimums(urls):
    """Each row's least round trips as (connections, requests, look-ups)."""
    names = {host for host, _ in host_ports(urls)}
    return {"proxy": (1, len(urls), 0),
            "basic": (1, 1 + len(urls), 0),
            # NTLM's first request is refused, then its two legs run on the connection kept.
            "ntlm": (1, 2 + len(urls), 0),
            "direct": (len(host_ports(urls)), len(urls), len(names))}


class Tally:
    def __init__(self):
        self._lock = threading.Lock()
        self.connections = 0
        self.requests = 0

    def add(self, connections=0, requests=0):
        with self._lock:
            self.connections += connections
            self.requests += requests


class Threaded(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def serve(address, handler):
    server = Threaded(address, handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def keep_alive_server(tally, answer, address=("127.0.0.1", 0), split=False):
    """An HTTP/1.1 server that keeps every connection open and answers each request head with
    answer(head). Split, it writes an answer's head and body apart with Nagle's algorithm on (no
    TCP_NODELAY), so the body waits for the client's acknowledgement of the head."""
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            tally.add(connections=1)
            pending = b""
            while True:
                while b"\r\n\r\n" not in pending:
                    data = self.request.recv(65536)
                    if not data:
                        return
                    pending += data
                head, pending = pending.split(b"\r\n\r\n", 1)
                tally.add(requests=1)
                reply = answer(head.decode("latin-1"))
                end = reply.index(b"\r\n\r\n") + 4 if split else len(reply)
                for part in (reply[:end], reply[end:]):
                    if part:
                        self.request.sendall(part)

    return serve(address, Handler)


def basic_login(head):
    expected = "basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode().lower()
    return OK if f"\r\nproxy-authorization: {expected}" in head.lower() else REFUSAL


def counting_relay(tally, port):
    """A relay to 127.0.0.1:port that counts the connections made through it and the request
    heads the clients send."""
    def pump(source, sink, count):
        carry = b""
        try:
            while data := source.recv(65536):
                if count:
                    # A head's end may straddle two reads; 3 bytes carried cannot hold a whole one.
                    tally.add(requests=(carry + data).count(b"\r\n\r\n"))
                    carry = (carry + data)[-3:]
                sink.sendall(data)
        except OSError:
            pass
        finally:
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            tally.add(connections=1)
            with socket.create_connection(("127.0.0.1", port)) as upstream:
                back = threading.Thread(target=pump, args=(upstream, self.request, False))
                back.start()
                pump(self.request, upstream, True)
                back.join()

    return serve(("127.0.0.1", 0), Handler)


def lookups(asked):
    per_name = {}
    for (name, _), count in Counter(asked).items():
        per_name[name] = max(per_name.get(name, 0), count)
    return sum(per_name.values())


def run_once(driver, env, dns):
    """One run of the 18 probes in a fresh process: (links blocked, look-ups, its milliseconds)."""
    dns.clear()
    out = subprocess.run([driver, "once"], env=env, capture_output=True, text=True,
                         timeout=RUN_TIMEOUT)
    if out.returncode != 0 or not out.stdout.startswith("blocked="):
        raise RuntimeError(f"bench_probes once failed: {out.stdout}{out.stderr}")
    fields = dict(item.split("=") for item in out.stdout.split())
    return int(fields["blocked"]), lookups(dns.asked()), float(fields["ms"])


def squid_ntlm(folder, urls, driver, env, dns):
    hosts = {host for host, _ in host_ports(urls)}
    tally = Tally()
    with LinkServers({port for _, port in host_ports(urls)}):
        squid = office.Squid(folder, "ntlm", hosts, [
            f"auth_param ntlm program {office.Squid.HELPERS}/ntlm_fake_auth",
            "auth_param ntlm children 2", "acl staff proxy_auth REQUIRED",
            "http_access allow staff", "http_access deny all"]).start()
        try:
            squid.wait_ready()
            relay = counting_relay(tally, squid.port)
            try:
                proxy = f"http://{USER}:{PASSWORD}@127.0.0.1:{relay.server_address[1]}"
                blocked, asked, _ = run_once(driver, dict(env, http_proxy=proxy), dns)
            finally:
                relay.shutdown()
                relay.server_close()
        finally:
            office.Squid.stop_all([squid])
    return tally, blocked, asked


@contextmanager
def served(row, urls, env, dns, tally):
    """Starts the keep-alive servers of a row and yields the probes' environment for it. Rows:
    proxy, basic, direct, and split: the proxy writing each answer's head and body apart."""
    servers = []
    try:
        if row == "direct":
            names = sorted({host for host, _ in host_ports(urls)})
            dns.addresses = {name: f"127.0.0.{10 + i}" for i, name in enumerate(names)}
            for host, port in sorted(host_ports(urls)):
                servers.append(
                    keep_alive_server(tally, lambda head: OK, (dns.addresses[host], port)))
            yield env
        else:
            answer = basic_login if row == "basic" else (lambda head: OK)
            servers.append(keep_alive_server(tally, answer, split=row == "split"))
            login = f"{USER}:{PASSWORD}@" if row == "basic" else ""
            yield dict(env, http_proxy=f"http://{login}127.0.0.1:{servers[0].server_address[1]}")
    finally:
        dns.addresses = {}
        for server in servers:
            server.shutdown()
            server.server_close()


def inside(rows, driver):
    """In the namespaces: rows(driver, urls, folder, env, dns) with a temporary folder, the
    resolver's files isolated and the DNS listener up; env is the probes' environment."""
    urls = links(driver)
    folder = office.world_readable(tempfile.mkdtemp(prefix="zelvatorim-roundtrips-"))
    try:
        office.isolate(folder, set())
        # The resolver's files only: no name service outside this namespace answers for the links.
        nsswitch = os.path.join(folder, "nsswitch.conf")
        with open(nsswitch, "w") as f:
            f.write("hosts: files dns\n")
        subprocess.run(["mount", "--bind", nsswitch, "/etc/nsswitch.conf"], check=True)
        home = os.path.join(folder, "home")
        runtime = os.path.join(home, ".runtime")
        os.makedirs(runtime, 0o700)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_RUNTIME_DIR": runtime,
               "LANG": "C.UTF-8",
               "KRB5CCNAME": "FILE:" + os.path.join(folder, "no-ticket")}
        with office.DnsListener() as dns:
            rows(driver, urls, folder, env, dns)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def count_rows(driver, urls, folder, env, dns):
    """Prints one line per row: its name, connections, requests, look-ups and links blocked."""
    for row in ROWS:
        tally = Tally()
        if row == "ntlm":
            tally, blocked, asked = squid_ntlm(folder, urls, driver, env, dns)
        else:
            with served(row, urls, env, dns, tally) as row_env:
                blocked, asked, _ = run_once(driver, row_env, dns)
        print(f"row={row} connections={tally.connections} requests={tally.requests} "
              f"lookups={asked} blocked={blocked}", flush=True)


def in_namespaces(script, test, args, timeout):
    """Re-runs script with args inside mount, network and PID namespaces of its own (as root);
    returns its lines of key=value fields, or exits when it failed or left a link blocked."""
    done = subprocess.run([*isolation.NAMESPACES, sys.executable, os.path.abspath(script), *args],
                          env=dict(os.environ, **{isolation.INSIDE: test}),
                          capture_output=True, text=True, timeout=timeout)
    lines = [dict(item.split("=") for item in line.split()) for line in done.stdout.splitlines()]
    for fields in lines:
        if int(fields.get("blocked", 0)):
            sys.exit(f"{test}: {fields['blocked']} links blocked in the {fields['row']} row, so "
                     f"its figures mean nothing\n{done.stderr}")
    if done.returncode != 0:
        sys.exit(f"{test} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return lines


def measure(driver):
    """{row: (connections, requests, look-ups)} and {row: minimum, alike}, or exits."""
    lines = in_namespaces(__file__, TEST, [driver], len(ROWS) * RUN_TIMEOUT + 120)
    rows = {fields["row"]: tuple(int(fields[k]) for k in ("connections", "requests", "lookups"))
            for fields in lines}
    if set(rows) != set(ROWS):
        sys.exit(f"round trips: rows {sorted(rows)}, not {sorted(ROWS)}")
    return rows, minimums(links(driver))


if __name__ == "__main__":
    if len(sys.argv) != 2 or not isolation.inside_namespaces(TEST):
        sys.exit("run by bench.py: measure(PATH/TO/bench_probes)")
    inside(count_rows, os.path.abspath(sys.argv[1]))
