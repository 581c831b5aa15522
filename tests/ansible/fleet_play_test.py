#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The fleet playbook run by ansible-playbook, as an operator runs it, over
simulated boards on this machine: each host is a local connection whose
board file, GPIO state file and call trace come through its `environment:`,
and whose kavroctl is the build tree's, found on the PATH given there.

Ordinary boards start in one of four GPIO states and are all asked for the
same pins; beside them, boards that each go wrong in one way. One run with
--check --diff, then two real runs, and each is checked against a table of
what every board must show, report, write and end with:

* the facts of every board; an item the board lacks is unsupported, a board
  whose library does not start or is missing is down, not failed;
* check mode leaves every file of every board byte for byte as it was, and
  the writes it reports are the writes the board's trace then shows, in
  order, and no other pin and no bank is written;
* the real run's diff shows each changed pin before and after;
* the second real run changes nothing anywhere;
* a board whose GPIO writes fail, one that reads nothing, a pin asked for 8
  and a level on an input fail their own host only.

Prints the time of each run and the number of hosts."""
import argparse
import collections
import hashlib
import json
import os
import pathlib
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from ansible_run import Checks, ansible_environment, require, run  # noqa: E402

# What every board is asked for.
PINS = [dict(pin=2, direction="input"), dict(pin=3, direction="output", level=1), dict(pin=4, level=1)]

# The ordinary boards' GPIO states (direction word, 1 = input; level word)
# and the writes that make them as asked, in order: (pin, what, value).
# pin3-high is an input that reads high: once an output, its latch is
# read again and is already high, so only its direction is written.
KINDS = {
    "as-asked": (0x07, 0x18, []),
    "default": (0x0F, 0x05, [(3, "direction", "output"), (3, "level", 1), (4, "level", 1)]),
    "pin3-high": (0x0F, 0x0D, [(3, "direction", "output"), (4, "level", 1)]),
    "pin2-output": (0x0B, 0x00, [(2, "direction", "input"), (3, "direction", "output"),
                                 (3, "level", 1), (4, "level", 1)]),
}

WRITES_FAIL = "fault EApiGPIOSetDirection * status 0xE0000002\nfault EApiGPIOSetLevel * status 0xE0000002"
READS_FAIL = "\n".join([f"fault EApiBoardGetStringA {i} status 0xE0000002" for i in (1, 3, 4, 5, 7)] + [
    f"fault {call} * status 0xE0000002" for call in (
        "EApiBoardGetValue", "EApiVgaGetBacklightBrightness", "EApiGPIOGetDirectionCaps",
        "EApiGPIOGetDirection", "EApiGPIOGetLevel")])

# The boards that are not ordinary: name, board-file lines, host variables,
# the writes the trace shows (and the check reports, unless planned says
# otherwise), the task where the host fails (the plan, which reads the pin,
# or the writes, which check mode does not make), and the words its
# failure (or, for a board that is down, its facts' message) must hold.
SPECIAL = [
    dict(name="no-sys-fan", lines="value 0x22001 unsupported\nbacklight 0 unsupported",
         writes=KINDS["default"][2], unsupported=["sys_fan", "backlight"]),
    dict(name="writes-fail", lines=WRITES_FAIL, writes=[], planned=KINDS["default"][2],
         fails_at="write", fails=["Set Direction Error", "Set Level Error"], rc=1),
    dict(name="level-write-fails", lines="fault EApiGPIOSetLevel * status 0xE0000002",
         writes=[(3, "direction", "output")], planned=KINDS["default"][2],
         fails_at="write", fails=["setting pin 3's level to 1 failed: Set Level Error",
                                  "setting pin 4's level to 1 failed: Set Level Error"], rc=1),
    dict(name="library-down", lines="fault EApiLibInitialize status 0xE0000009", down=["did not start"]),
    dict(name="library-missing", lines="", unloadable=True,
         down=["libKAVRO.so.2|board library not found"]),
    dict(name="reads-fail", lines=READS_FAIL, no_reading=True, fails_at="plan",
         fails=["reading pin 2's direction failed", "gpio2: direction -1"]),
    dict(name="pin-8", lines="", pins=[dict(pin=8, direction="output", level=1)], fails_at="plan",
         fails=["invalid argument.", "0 to 7"], rc=1),
    dict(name="level-on-input", lines="", pins=[dict(pin=1, level=1), dict(pin=5, direction="input", level=0)],
         fails_at="plan", fails=["pin 1: a level can only be set on an output", "gpio1: direction 1",
                                 "pin 5: a level can only be set on an output, and direction input was asked for",
                                 "nothing was written"]),
]

TRACE_CALL = re.compile(r"^(EApi\w+)(?: id=0x([0-9a-f]{8}))?.*?(?: (dir|level)=0x([0-9a-f]{8}))? -> (\S+)$")
CALLBACKS = pathlib.Path(__file__).resolve().parent / "callback_plugins"
DIFF_BLOCK = re.compile(r"^--- before: pin (\d+)\n\+\+\+ after: pin \1\n((?:[-+ @].*\n)+)", re.M)
BANK = 0x10000
STATE = re.compile(r"\Akavro-sim-gpio-state 1\ndirection 0x([0-9a-f]{8})\nlevel 0x([0-9a-f]{8})\n\Z")


class Fleet:
    def __init__(self, scratch, tool, count):
        self.scratch = pathlib.Path(scratch)
        self.tool = pathlib.Path(tool).resolve()
        self.boards = {}
        for index in range(count):
            kind = list(KINDS)[index % len(KINDS)]
            direction, level, writes = KINDS[kind]
            self.add(dict(name=f"board{index:03d}", kind=kind, writes=writes,
                          lines=f"gpio direction {direction:#04x}\ngpio level {level:#04x}"))
        for special in SPECIAL:
            self.add(dict(special))
        # A kavroctl whose board library cannot be found: the build tree's
        # finds it through a run path relative to its own directory.
        self.unloadable = self.scratch / "unloadable" / "kavroctl"
        self.unloadable.parent.mkdir()
        shutil.copy2(self.tool, self.unloadable)

    def add(self, board):
        directory = self.scratch / "boards" / board["name"]
        directory.mkdir(parents=True)
        board["dir"] = directory
        board["serial"] = f"KVA{len(self.boards):09d}"
        (directory / "board.txt").write_text(f'string 3 "{board["serial"]}"\n{board["lines"]}\n')
        board.setdefault("writes", [])
        board.setdefault("planned", board["writes"])
        self.boards[board["name"]] = board

    def inventory(self, run_name):
        """The inventory of one run: each run traces into its own files."""
        hosts = {}
        for name, board in self.boards.items():
            variables = dict(kavro_environment=dict(
                KAVRO_SIM_BOARD=str(board["dir"] / "board.txt"),
                KAVRO_SIM_STATE=str(board["dir"] / "gpio-state"),
                KAVRO_SIM_TRACE=str(board["dir"] / f"trace.{run_name}"),
                PATH=f"{self.tool.parent}:{os.environ.get('PATH', '/usr/bin:/bin')}"))
            if board.get("unloadable"):
                variables["kavroctl_path"] = str(self.unloadable)
            if "pins" in board:
                variables["kavro_pins"] = board["pins"]
            hosts[name] = variables
        inventory = dict(kavro_boards=dict(hosts=hosts, vars=dict(
            ansible_connection="local",
            ansible_python_interpreter="{{ ansible_playbook_python }}",
            kavro_pins=PINS)))
        # JSON is YAML: the YAML inventory plugin reads it as it is.
        path = self.scratch / f"inventory.{run_name}.yml"
        path.write_text(json.dumps(inventory, indent=1))
        return path

    def files(self):
        """Every file of every board (state, lock, temporaries), by content."""
        return {str(path.relative_to(self.scratch)): hashlib.sha256(path.read_bytes()).hexdigest()
                for path in sorted((self.scratch / "boards").rglob("*"))
                if path.is_file() and not path.name.startswith("trace.")}

    def state(self, board):
        """The board's GPIO words: its state file's, or its board file's."""
        path = board["dir"] / "gpio-state"
        if not path.exists():
            return None
        match = STATE.match(path.read_text())
        return (int(match.group(1), 16), int(match.group(2), 16)) if match else "corrupt"

    def written(self, board, run_name):
        """The GPIO writes its trace shows, and each run of the tool, from
        initialisation to the end: whether it read the sensors (the facts'
        run) and the GPIO identifiers it called."""
        path = board["dir"] / f"trace.{run_name}"
        writes, runs = [], []
        for line in path.read_text().splitlines() if path.exists() else []:
            match = TRACE_CALL.match(line)
            if not match:
                writes.append(("unreadable trace line", line, None))
                continue
            call, ident, _, value, status = match.groups()
            if call == "EApiLibInitialize":
                runs.append(dict(sensors=False, gpio=set()))
            elif runs and call == "EApiBoardGetValue":
                runs[-1]["sensors"] = True
            elif runs and call.startswith("EApiGPIO"):
                runs[-1]["gpio"].add(int(ident, 16))
            if call in ("EApiGPIOSetDirection", "EApiGPIOSetLevel") and status == "0x00000000":
                pin, number = int(ident, 16), int(value, 16)
                writes.append((pin, "direction", "input" if number else "output")
                              if call == "EApiGPIOSetDirection" else (pin, "level", number))
        return writes, runs


def expected_words(board):
    """A board's GPIO words after the writes its table gives."""
    direction, level = KINDS[board.get("kind", "default")][:2]
    for pin, what, value in board["writes"]:
        bit = 1 << pin
        if what == "direction":
            direction = direction | bit if value == "input" else direction & ~bit
        else:
            level = level | bit if value else level & ~bit
    return direction, level


def task_results(document, task_name):
    """host -> the task's result there, as the run recorded it."""
    return document["tasks"].get(task_name, {})


def reported_writes(result):
    """The writes a looped kavro_gpio task reports, in order."""
    writes = []
    for item in result.get("results", []):
        for what in item.get("writes") or []:
            writes.append((item["pin"], what, item["after"][what]))
    return writes


class Test:
    def __init__(self, args, checks):
        self.args, self.checks = args, checks
        self.scratch = tempfile.mkdtemp(prefix="kavroctl-ansible.")
        self.environment = ansible_environment(self.scratch, args.collections)
        self.fleet = Fleet(self.scratch, args.kavroctl, args.boards)

    def play(self, run_name, *options):
        """One run of the playbook: its results as recorded, and its output."""
        record = pathlib.Path(self.scratch) / f"{run_name}.json"
        started = time.monotonic()
        result = run(["ansible-playbook", "-i", str(self.fleet.inventory(run_name)), *options,
                      self.args.playbook], self.environment, KAVRO_RECORD_RESULTS=str(record),
                     ANSIBLE_CALLBACK_PLUGINS=str(CALLBACKS), ANSIBLE_CALLBACKS_ENABLED="record_results")
        print(f"{run_name}: {len(self.fleet.boards)} hosts in {time.monotonic() - started:.1f} s")
        (pathlib.Path(self.scratch) / f"{run_name}.out").write_text(result.stdout + result.stderr)
        try:
            return json.loads(record.read_text()), result.stdout
        except (OSError, ValueError):
            self.checks.fail(f"{run_name}: no results recorded (status {result.returncode}):"
                             f"\n{result.stdout[-3000:]}\n{result.stderr[-3000:]}")
            sys.exit(1)

    @staticmethod
    def fails_in(board, run_name):
        """Whether the host fails in that run: a write only fails for real."""
        return board.get("fails_at") == "plan" or (board.get("fails_at") == "write" and run_name != "check")

    def check_stats(self, run_name, stats):
        """Which hosts failed and which changed: each failure its own host's."""
        check = self.checks.check
        for name, board in self.fleet.boards.items():
            host = stats.get(name)
            if not check(host is not None, f"{run_name}: {name} missing from the recap"):
                continue
            changes = {"check": board["planned"], "first": board["writes"]}.get(run_name, [])
            fails = self.fails_in(board, run_name)
            check((host["failures"] > 0) == fails, f"{run_name}: {name}: failures {host['failures']}")
            check(host["unreachable"] == 0, f"{run_name}: {name} unreachable")
            # The recap counts no change on a host that failed, whatever it wrote first.
            check((host["changed"] > 0) == (bool(changes) and not fails),
                  f"{run_name}: {name}: changed {host['changed']}")

    def check_facts(self, document):
        check = self.checks.check
        facts = task_results(document, "Read the board")
        for name, board in self.fleet.boards.items():
            result = facts.get(name, {})
            kavro = result.get("ansible_facts", {}).get("kavro")
            if not check(isinstance(kavro, dict) and not result.get("failed"),
                         f"facts of {name}: {json.dumps(result)[:800]}"):
                continue
            message = result.get("msg", "")
            if board.get("down"):
                check(kavro["up"] is False, f"{name}: up {kavro['up']}")
                check(re.search(board["down"][0], message), f"{name}: the reason it is down: {message!r}")
                check(message in " ".join(result.get("warnings", [])), f"{name}: no warning {message!r}")
                continue
            check(kavro["up"] is True, f"{name}: up {kavro['up']}")
            if board.get("no_reading"):
                sensors = [sensor["value"] for sensor in kavro["sensors"]]
                check(set(sensors) == {None} and kavro["board"]["board_serial"] is None,
                      f"{name}: readings {sensors}")
                check("no reading" in message, f"{name}: message {message!r}")
                continue
            check(kavro["board"]["board_serial"] == board["serial"],
                  f"{name}: serial {kavro['board']['board_serial']}")
            unsupported = board.get("unsupported", [])
            check(result.get("unsupported") == unsupported, f"{name}: unsupported {result.get('unsupported')}")
            for sensor in kavro["sensors"]:
                check(sensor["supported"] == (sensor["item"] not in unsupported)
                      and (sensor["value"] is None) == (sensor["item"] in unsupported),
                      f"{name}: sensor {sensor}")
            check(not message, f"{name}: message {message!r}")

    def check_refusal(self, run_name, name, board, result):
        """A host's failed items: the words they must hold, and the status."""
        failed = [item for item in result.get("results", []) if item.get("failed")]
        text = " ".join(item.get("msg", "") for item in failed)
        for words in board["fails"]:
            self.checks.check(words in text, f"{run_name}: {name}: failure {text!r} lacks {words!r}")
        if "rc" in board:
            self.checks.check(failed and all(item.get("rc") == board["rc"] for item in failed),
                              f"{run_name}: {name}: status of the failure")

    def check_plan(self, run_name, document, task_name, key):
        """The writes a task reports for each host, against the table; the
        failures of the hosts that fail there, and that those that failed
        earlier did not get there."""
        results = task_results(document, task_name)
        planning = task_name.startswith("Plan")
        for name, board in self.fleet.boards.items():
            result = results.get(name, {})
            if board.get("down"):
                items = result.get("results") or [result]
                self.checks.check(all(item.get("skipped") for item in items),
                                  f"{run_name}: {task_name}: {name} not skipped")
            elif board.get("fails_at") == "plan" and not planning:
                self.checks.check(not result, f"{run_name}: {task_name}: {name} went on after failing")
            elif board.get("fails_at") == "plan" or planning is False and self.fails_in(board, run_name):
                # What was written before a write failed is reported too.
                self.check_refusal(run_name, name, board, result)
                written = board["writes"] if run_name == "first" else []
                self.checks.check(reported_writes(result) == written,
                                  f"{run_name}: {name}: writes reported {reported_writes(result)}")
                self.checks.check(all(item.get("changed") == bool(item.get("writes"))
                                      for item in result.get("results", [])),
                                  f"{run_name}: {name}: changed of an item that failed")
            else:
                self.checks.check(reported_writes(result) == board[key],
                                  f"{run_name}: {task_name}: {name}: {reported_writes(result)}")

    def check_traces(self, run_name):
        """The writes each board's trace shows; that the facts read the bank
        and every run of the pin module one pin it was asked for, never
        another; and the GPIO words at the end (no state file where
        nothing was written)."""
        for name, board in self.fleet.boards.items():
            writes, runs = self.fleet.written(board, run_name)
            expected = board["writes"] if run_name == "first" else []
            self.checks.check(writes == expected, f"{run_name}: {name}: trace writes {writes}")
            asked = {setting["pin"] for setting in board.get("pins", PINS)}
            for one_run in runs:
                allowed = {BANK} if one_run["sensors"] else asked
                self.checks.check(len(one_run["gpio"]) <= 1 and one_run["gpio"] <= allowed,
                                  f"{run_name}: {name}: a run touched GPIO {sorted(one_run['gpio'])}")
            wanted = expected_words(board) if board["writes"] and run_name != "check" else None
            self.checks.check(self.fleet.state(board) == wanted,
                              f"{run_name}: {name}: GPIO words {self.fleet.state(board)}, not {wanted}")

    def check_diff(self, document, text):
        """The real run's output shows a diff for each pin it changed, with
        the properties that changed, and none for any other pin. (Forks
        interleave the lines of several hosts: the diffs are compared as a
        whole, not host by host.)"""
        shown = collections.Counter()
        for pin, body in DIFF_BLOCK.findall(text):
            changed = {sign: frozenset(line[1:].strip().rstrip(",") for line in body.splitlines()
                                       if line.startswith(sign) and line[1:].strip() not in "{}")
                       for sign in "-+"}
            shown[(int(pin), changed["-"], changed["+"])] += 1
        expected = collections.Counter()
        for result in task_results(document, "Set the pins").values():
            for item in result.get("results", []):
                # A failed item shows its error, not a diff.
                if item.get("changed") and not item.get("failed"):
                    differs = [key for key in ("direction", "level") if item["before"][key] != item["after"][key]]
                    expected[tuple([item["pin"]] + [frozenset(f'"{key}": {json.dumps(item[when][key])}'
                                                              for key in differs)
                                                    for when in ("before", "after")])] += 1
        self.checks.check(expected and shown == expected,
                          f"diff: shown {sorted(shown.items())}, not {sorted(expected.items())}")

    def run(self):
        before = self.fleet.files()
        check_document, _ = self.play("check", "--check", "--diff")
        self.checks.check(self.fleet.files() == before, "check mode changed a board's files")
        self.check_stats("check", check_document["stats"])
        self.check_facts(check_document)
        self.check_plan("check", check_document, "Plan the pins (nothing is written)", "planned")
        self.check_plan("check", check_document, "Set the pins", "planned")
        self.check_traces("check")

        first, output = self.play("first", "--diff")
        self.check_stats("first", first["stats"])
        self.check_plan("first", first, "Set the pins", "writes")
        self.check_diff(first, output)
        self.check_traces("first")
        after_first = self.fleet.files()

        second, _ = self.play("second")
        self.check_stats("second", second["stats"])
        self.check_traces("second")
        self.checks.check(self.fleet.files() == after_first, "the second run changed a board's files")
        report = task_results(second, "Report the boards that differ and the boards that are down")
        # Made once, on one host; skipped on the others.
        reports = [result["msg"] for result in report.values() if isinstance(result.get("msg"), dict)]
        self.checks.check(len(reports) == 1, f"second: {len(reports)} reports of the boards that differ")
        reported = reports[0] if reports else {}
        self.checks.check(reported.get("differ") == {
            "writes-fail": ["would set pin 3: direction input -> output, level 0 -> 1",
                            "would set pin 4: level 0 -> 1"],
            "level-write-fails": ["would set pin 3: level 0 -> 1", "would set pin 4: level 0 -> 1"]},
            f"second: boards that differ: {reported.get('differ')}")
        self.checks.check(sorted(reported.get("down", {})) == ["library-down", "library-missing"],
                          f"second: boards down: {reported.get('down')}")

    def cleanup(self):
        if self.args.keep:
            print(f"kept {self.scratch}")
        else:
            shutil.rmtree(self.scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kavroctl", required=True)
    parser.add_argument("--collections", required=True, help="the directory holding ansible_collections")
    parser.add_argument("--playbook", required=True)
    parser.add_argument("--boards", type=int, default=20, help="ordinary boards")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    args = parser.parse_args()
    require("ansible-playbook")
    checks = Checks()
    test = Test(args, checks)
    try:
        test.run()
    finally:
        test.cleanup()
    checks.finish()


if __name__ == "__main__":
    main()
