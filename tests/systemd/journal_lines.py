#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The journal entries on standard input (journalctl --output=json), one
line each, as journalctl's short-monotonic form shows them.

  journal_lines.py [UNIT...] [_PID=1]
  journal_lines.py --faults      only the container's faults below, one a
                                 line: the wall-clock time, the unit and
                                 the manager's message

With units, only the entries of those units: logged by their processes,
or by the manager about them, as journalctl -u matches. With _PID=1, only
the manager's own entries. (journalctl's own matches, after a cursor,
miss entries there: its filtering is not used.)

A container booted on a machine whose control groups are not the unified
tree systemd expects now and then fails to place a unit's process in its
group (status 219/CGROUP) or to kill an emptied group (EIO or ENODEV,
which the manager ignores): what the manager logs of such a failed start, and such
a line, are the container's, not the unit's. They are left out, each
failed start named on standard error.
"""
import json
import re
import sys

FAILED_SPAWN = re.compile(r"status=219/CGROUP")
IGNORED_KILL = re.compile(r"Failed to kill control group .*, ignoring: (Input/output error|No such device)$")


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


def is_fault(entry, kinds=(FAILED_SPAWN, IGNORED_KILL)):
    message = text(entry.get("MESSAGE"))
    return entry.get("_PID") == "1" and any(kind.search(message) for kind in kinds)


def main(argv):
    entries = [json.loads(line) for line in sys.stdin]
    if argv[1:] == ["--faults"]:
        for entry in filter(is_fault, entries):
            seconds = int(entry["__REALTIME_TIMESTAMP"]) / 1e6
            print(f"{seconds:.6f} {entry.get('UNIT')} {text(entry.get('MESSAGE'))}")
        return 0
    manager_only = "_PID=1" in argv[1:]
    units = {word for word in argv[1:] if word != "_PID=1"}
    faulted = set()
    for entry in entries:
        if is_fault(entry, (FAILED_SPAWN,)):
            faulted.add((entry.get("UNIT"), entry.get("INVOCATION_ID")))
    for unit, invocation in sorted(faulted, key=str):
        print(f"journal_lines.py: left out the manager's lines of {unit} invocation {invocation},"
              " whose process the container could not place in its control group", file=sys.stderr)
    for entry in entries:
        if not of_units(entry, units) or (manager_only and entry.get("_PID") != "1"):
            continue
        if entry.get("_PID") == "1" and (entry.get("UNIT"), entry.get("INVOCATION_ID")) in faulted:
            continue
        if is_fault(entry, (IGNORED_KILL,)):
            continue
        seconds = int(entry["__MONOTONIC_TIMESTAMP"]) / 1e6
        identifier = text(entry.get("SYSLOG_IDENTIFIER", entry.get("_COMM", "?")))
        print(f"[{seconds:12.6f}] {identifier}[{entry.get('_PID', '')}]: {text(entry.get('MESSAGE'))}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
