#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The journal entries on standard input (journalctl --output=json), one
line each, as journalctl's short-monotonic form shows them.

  journal_lines.py [UNIT...] [_PID=1]

With units, only the entries of those units: logged by their processes,
or by the manager about them, as journalctl -u matches. With _PID=1, only
the manager's own entries. (journalctl's own matches, after a cursor,
miss entries there: its filtering is not used.)
"""
import json
import sys


def of_units(entry, units):
    if not units:
        return True
    if entry.get("_SYSTEMD_UNIT") in units:
        return True
    if entry.get("_PID") == "1" and entry.get("UNIT") in units:
        return True
    return entry.get("OBJECT_SYSTEMD_UNIT") in units


def text(value):
    # journalctl --output=json gives a message that is not UTF-8 as bytes.
    if isinstance(value, list):
        return bytes(value).decode("utf-8", "replace")
    return value or ""


def main(argv):
    manager_only = "_PID=1" in argv[1:]
    units = {word for word in argv[1:] if word != "_PID=1"}
    for line in sys.stdin:
        entry = json.loads(line)
        if not of_units(entry, units) or (manager_only and entry.get("_PID") != "1"):
            continue
        seconds = int(entry["__MONOTONIC_TIMESTAMP"]) / 1e6
        identifier = text(entry.get("SYSLOG_IDENTIFIER", entry.get("_COMM", "?")))
        print(f"[{seconds:12.6f}] {identifier}[{entry.get('_PID', '')}]: {text(entry.get('MESSAGE'))}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
