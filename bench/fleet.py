#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Helpers of bench/fleet.sh, with the standard library only.

  fleet.py ports K                      K ports free on 127.0.0.1 at once, one a line
  fleet.py wait-all SECONDS PORT...     until every PORT answers /metrics with 200;
                                        prints the ports that did not
  fleet.py sizes URL                    bytes of one scrape: plain, then gzip
  fleet.py series URL                   samples in one scrape
  fleet.py metric URL NAME [LABEL=VALUE] the value of a sample of a /metrics page
  fleet.py query BASE EXPR              the value of an instant query's one sample
  fleet.py cpu RUNS COMMAND...          user plus system seconds per run of COMMAND
  fleet.py private PID...               the mean private memory of the processes, KiB
  fleet.py fit                          x y pairs on stdin: slope, intercept, r^2
"""
import json
import resource
import socket
import subprocess
import sys
import time
import urllib.parse
import urllib.request


def fetch(url, gzip=False, timeout=5):
    request = urllib.request.Request(url)
    if gzip:
        request.add_header("Accept-Encoding", "gzip")
    with urllib.request.urlopen(request, timeout=timeout) as response:
        if response.status != 200:
            raise OSError(f"{url}: status {response.status}")
        return response.read()


def ports(count):
    sockets = []
    try:
        for _ in range(int(count)):
            probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            probe.bind(("127.0.0.1", 0))
            sockets.append(probe)
        for probe in sockets:
            print(probe.getsockname()[1])
    finally:
        for probe in sockets:
            probe.close()


def wait_all(seconds, *port_list):
    deadline = time.monotonic() + float(seconds)
    waiting = list(port_list)
    while waiting and time.monotonic() < deadline:
        still = []
        for port in waiting:
            try:
                fetch(f"http://127.0.0.1:{port}/metrics", timeout=1)
            except OSError:
                still.append(port)
        waiting = still
        if waiting:
            time.sleep(0.2)
    for port in waiting:
        print(port)


def sizes(url):
    print(len(fetch(url)))
    print(len(fetch(url, gzip=True)))


def sample_lines(url):
    text = fetch(url).decode("utf-8")
    return [line for line in text.split("\n") if line and not line.startswith("#")]


def series(url):
    print(len(sample_lines(url)))


def metric(url, name, label=None):
    for line in sample_lines(url):
        key, value = line.rsplit(" ", 1)
        if key.split("{")[0] != name:
            continue
        if label is None or label.replace("=", '="') + '"' in key:
            print(float(value))
            return
    raise ValueError(f"no {name} {label or ''} at {url}")


def query(base, expression):
    url = f"{base}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
    document = json.loads(fetch(url, timeout=30))
    result = document["data"]["result"]
    if len(result) != 1:
        raise ValueError(f"{expression}: {len(result)} samples")
    print(result[0]["value"][1])


def cpu(runs, *command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    for _ in range(int(runs)):
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    print(f"{used / int(runs):.6f}")


def private(*pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1])
    print(total // len(pids))


def fit():
    points = [tuple(map(float, line.split())) for line in sys.stdin if line.strip()]
    n = len(points)
    mean_x = sum(x for x, _ in points) / n
    mean_y = sum(y for _, y in points) / n
    sxx = sum((x - mean_x) ** 2 for x, _ in points)
    sxy = sum((x - mean_x) * (y - mean_y) for x, y in points)
    syy = sum((y - mean_y) ** 2 for _, y in points)
    slope = sxy / sxx
    print(f"{slope:.6f} {mean_y - slope * mean_x:.1f} {sxy * sxy / (sxx * syy):.5f}")


COMMANDS = {"ports": ports, "wait-all": wait_all, "sizes": sizes, "series": series,
            "metric": metric, "query": query, "cpu": cpu, "private": private, "fit": fit}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    try:
        COMMANDS[sys.argv[1]](*sys.argv[2:])
    except (OSError, ValueError, KeyError, subprocess.CalledProcessError) as error:
        print(f"fleet.py: {error}", file=sys.stderr)
        sys.exit(1)
