#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""HTTP and JSON for the monitoring-stack tests, with the standard library only.

  prom.py free-port              a port free on 127.0.0.1 right now
  prom.py wait URL PID SECONDS   until URL answers 200; fails as soon as PID
                                 has exited, or when SECONDS have passed
  prom.py get URL                the body, failing on anything but 200
  prom.py query BASE EXPR [TIME] a Prometheus instant query, now or at TIME:
                                 one line per sample, its labels as k=v
                                 sorted, a tab, the value
  prom.py last-scrape BASE SERIES  the time of SERIES's newest sample, as
                                 the server stored it (seconds)
  prom.py alerts BASE LABEL      the alerts, one line each: state, name and
                                 the value of LABEL
  prom.py samples PREFIX         the samples of standard input (text format)
                                 whose names start with PREFIX, one line each
                                 in a normal form (labels sorted, the value
                                 as a float), sorted: two expositions of the
                                 same samples give the same lines
  prom.py sample URL SERIES PERIOD  scrapes URL every PERIOD seconds until
                                 ended by a signal, one line each: the
                                 wall-clock time and SERIES's value (- when
                                 the scrape failed or lacked it)
"""
import json
import os
import socket
import sys
import time
import urllib.error
import urllib.parse
import urllib.request


def fetch(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as response:
        if response.status != 200:
            raise urllib.error.HTTPError(url, response.status, "not 200", None, None)
        return response.read()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        print(probe.getsockname()[1])


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A child that exited stays a zombie until its shell reaps it.
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait(url, pid, seconds):
    deadline = time.monotonic() + float(seconds)
    while time.monotonic() < deadline:
        if not alive(int(pid)):
            return 1
        try:
            fetch(url, timeout=1)
            return 0
        except (OSError, urllib.error.URLError):
            time.sleep(0.1)
    print(f"{url} did not answer within {seconds} s", file=sys.stderr)
    return 1


def api(base, path, **parameters):
    url = f"{base}/api/v1/{path}"
    if parameters:
        url += "?" + urllib.parse.urlencode(parameters)
    document = json.loads(fetch(url))
    if document.get("status") != "success":
        raise RuntimeError(f"{url}: {document}")
    return document["data"]


def query(base, expression, at=None):
    parameters = {"query": expression}
    if at is not None:
        parameters["time"] = at
    data = api(base, "query", **parameters)
    for sample in data["result"]:
        labels = ",".join(f"{k}={v}" for k, v in sorted(sample["metric"].items()))
        print(f"{labels}\t{sample['value'][1]}")


def last_scrape(base, series):
    """A query at exactly this time ends its range on a stored sample, so
    that increase() over it is not extrapolated at its end."""
    times = [t for result in api(base, "query", query=f"{series}[1h]")["result"]
             for t, _ in result["values"]]
    if not times:
        raise RuntimeError(f"no sample of {series}")
    print(f"{max(times):.3f}")


def alerts(base, label):
    for alert in api(base, "alerts")["alerts"]:
        labels = alert["labels"]
        print(alert["state"], labels.get("alertname", ""), labels.get(label, ""))


def unescape_label(text, start):
    """The label value that begins after the quote at text[start]; and the
    index after its closing quote."""
    value, i = [], start
    while text[i] != '"':
        if text[i] == "\\":
            i += 1
            value.append({"n": "\n", "\\": "\\", '"': '"'}[text[i]])
        else:
            value.append(text[i])
        i += 1
    return "".join(value), i + 1


def parse_sample(line):
    brace = line.find("{")
    if brace < 0:
        name, rest = line.split(" ", 1)
        return name, (), rest.split()[0]
    name, labels, i = line[:brace], [], brace + 1
    while line[i] != "}":
        equals = line.index("=", i)
        key = line[i:equals].strip(", ")
        value, i = unescape_label(line, equals + 2)
        labels.append((key, value))
        if line[i] == ",":
            i += 1
    return name, tuple(sorted(labels)), line[i + 1:].split()[0]


def samples(prefix):
    lines = []
    for line in sys.stdin.buffer.read().decode("utf-8").split("\n"):
        if not line or line.startswith("#") or not line.startswith(prefix):
            continue
        name, labels, value = parse_sample(line)
        lines.append(f"{name}{list(labels)} {float(value)!r}")
    for line in sorted(lines):
        print(line)


def sample(url, series, period):
    while True:
        started = time.time()
        value = "-"
        try:
            for line in fetch(url, timeout=1).decode("utf-8").split("\n"):
                if line.startswith(series + " "):
                    value = line.split()[1]
        except (OSError, urllib.error.URLError):
            pass
        # Each line whole at once: the signal that ends the sampler leaves
        # no half of one.
        print(f"{started:.3f} {value}", flush=True)
        time.sleep(max(0.0, started + float(period) - time.time()))


def main(argv):
    command, arguments = argv[1], argv[2:]
    if command == "free-port":
        free_port()
    elif command == "wait":
        return wait(*arguments)
    elif command == "get":
        sys.stdout.buffer.write(fetch(arguments[0]))
    elif command == "query":
        query(*arguments)
    elif command == "last-scrape":
        last_scrape(*arguments)
    elif command == "alerts":
        alerts(*arguments)
    elif command == "samples":
        samples(*arguments)
    elif command == "sample":
        sample(*arguments)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (OSError, urllib.error.URLError, RuntimeError, ValueError) as error:
        print(f"prom.py: {error}", file=sys.stderr)
        sys.exit(1)
