#!/usr/bin/env python3
"""The wall time of one run of the 18 probes at emulated round-trip times (bench.py's wall rows).

measure(driver, delayer) re-runs this script inside namespaces of its own, as the round-trip rows
do (roundtrips.py), with their servers and DNS listener. There an iptables rule hands every packet
leaving on loopback to a netfilter queue, where delay_loopback holds it for half the round-trip
time (RTT) and then lets it through in order: a loopback packet crosses OUTPUT once, so each way
costs half. This kernel has no netem; done so, the kernel's own acknowledgements keep their
timing. At each RTT a check first times TCP connects, one round trip each, and takes the
delayer's own turn-around off its hold (emulate); then `bench_probes once` runs, a fresh process
each time, for four rows:

  proxy   http_proxy names a keep-alive server that answers 200 to everything;
  basic   the same server asking for Basic credentials, which are in http_proxy;
  direct  no proxy: the DNS listener gives each link's name its own 127.0.0.x, where keep-alive
          servers listen on the links' ports;
  split   the proxy row's server writing each answer's head and body in two writes with Nagle's
          algorithm on, so the body waits for the client's acknowledgement of the head.

A run's time is from the first probe's start to the last one's end; its limit is the row's least
round trips (roundtrips.minimums; split as proxy) times the RTT. The round trips the servers and
the DNS listener saw are kept beside it.
"""

import os
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import isolation  # noqa: E402
import roundtrips  # noqa: E402

TEST = "bench_walltime"
ROWS = ("proxy", "basic", "direct", "split")
# Runs of each row at each RTT in ms, the median taken: more where a run is short.
RUNS = {2: 5, 40: 3, 200: 1}
QUEUE = 0
CHECK_CONNECTS = 11
GOAL = 1.1
TIMEOUT = 900


class Delayer:
    """delay_loopback on the queue within a with block; hold(us) sets how long it holds a packet."""

    def __init__(self, binary):
        self.proc = subprocess.Popen([binary, str(QUEUE)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def __enter__(self):
        if self.proc.stdout.readline().strip() != "ready":
            self.__exit__()
            raise RuntimeError("delay_loopback did not start")
        return self

    def hold(self, us):
        self.proc.stdin.write(f"{round(us)}\n")
        self.proc.stdin.flush()
        if not self.proc.stdout.readline().startswith("held "):
            raise RuntimeError("delay_loopback did not take its hold")

    def check(self):
        if self.proc.poll() is not None:
            raise RuntimeError(f"delay_loopback stopped ({self.proc.returncode})")

    def __exit__(self, *exc):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def connects_ms():
    """The times of a few TCP connects to a loopback listener, one round trip each."""
    took = []
    with socket.create_server(("127.0.0.1", 0)) as server:
        for _ in range(CHECK_CONNECTS):
            start = time.perf_counter()
            with socket.create_connection(server.getsockname()):
                took.append((time.perf_counter() - start) * 1000)
            server.accept()[0].close()
    return took


def emulate(delay, rtt):
    """Holds each packet for half of rtt, less half of what the quickest connect then takes
    beyond rtt: the delayer's own turn-around, about 0.1 ms a packet here, which every connect
    pays. Wake-ups that come late only at times stay, as they would on a real network's hosts.
    Prints the check: the connects' median at half of rtt and at the hold kept."""
    delay.hold(rtt * 500)
    plain = connects_ms()
    # Both packets of a connect are held: each gives back half the excess.
    hold = min(rtt * 500, max(0, rtt * 500 - (min(plain) - rtt) * 500))
    delay.hold(hold)
    print(f"check_rtt_ms={rtt} plain_ms={statistics.median(plain):.3f} hold_us={hold:.0f} "
          f"connect_ms={statistics.median(connects_ms()):.3f}", flush=True)


def time_rows(delayer):
    def rows(driver, urls, folder, env, dns):
        """Prints the check's line at each RTT, then one line per run."""
        with Delayer(delayer) as delay:
            for tables in ("iptables", "ip6tables"):
                subprocess.run([tables, "-A", "OUTPUT", "-o", "lo", "-j", "NFQUEUE",
                                "--queue-num", str(QUEUE)], check=True)
            for rtt, runs in RUNS.items():
                emulate(delay, rtt)
                for _ in range(runs):
                    for row in ROWS:
                        tally = roundtrips.Tally()
                        with roundtrips.served(row, urls, env, dns, tally) as row_env:
                            blocked, asked, ms = roundtrips.run_once(driver, row_env, dns)
                        delay.check()
                        print(f"row={row} rtt_ms={rtt} ms={ms} blocked={blocked} "
                              f"trips={tally.connections + tally.requests + asked}", flush=True)
    return rows


def measure(driver, delayer):
    """The delayer's checks, {rtt: {plain_ms, hold_us, connect_ms}}, and the rows, {(row, rtt):
    {s, limit_s, ratio, trips, least}}, their figures the medians of the runs; or exits."""
    lines = roundtrips.in_namespaces(__file__, TEST, [driver, delayer], TIMEOUT)
    least = roundtrips.minimums(roundtrips.links(driver))
    least["split"] = least["proxy"]
    checks = {int(f["check_rtt_ms"]): {k: float(f[k]) for k in ("plain_ms", "hold_us",
                                                                 "connect_ms")}
              for f in lines if "check_rtt_ms" in f}
    runs = {}
    for f in lines:
        if "row" in f:
            runs.setdefault((f["row"], int(f["rtt_ms"])), []).append(f)
    if set(runs) != {(row, rtt) for row in ROWS for rtt in RUNS} or set(checks) != set(RUNS):
        sys.exit(f"wall time: runs missing, got {sorted(runs)}")
    rows = {}
    for (row, rtt), found in runs.items():
        s = statistics.median(float(f["ms"]) for f in found) / 1000
        limit = sum(least[row]) * rtt / 1000
        rows[row, rtt] = {"s": s, "limit_s": limit, "ratio": s / limit, "least": sum(least[row]),
                          "trips": round(statistics.median(int(f["trips"]) for f in found))}
    return checks, rows


if __name__ == "__main__":
    if len(sys.argv) != 3 or not isolation.inside_namespaces(TEST):
        sys.exit("run by bench.py: measure(PATH/TO/bench_probes, PATH/TO/delay_loopback)")
    roundtrips.inside(time_rows(os.path.abspath(sys.argv[2])), os.path.abspath(sys.argv[1]))
