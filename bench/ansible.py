#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What the Ansible modules cost, measured on simulated boards on this
machine (local connection, each board its own board file and state file):

* per host, each module run by `ansible` on one host at a time (-f 1),
  against a shell loop that makes the same kavroctl calls over the same
  boards: kavro_facts against `kavroctl --metrics json`; kavro_gpio on a
  pin already as asked against `getdir` and `getval`, and on a pin that
  differs against `getdir`, `getval` and `setval`;
* the fleet playbook (docs/fleet.md) over N boards with Ansible's default
  forks, a first run that sets the pins and a second that changes nothing.

    python3 bench/ansible.py --kavroctl build/src/kavroctl [--sizes 20 100] [--hosts 20]

Needs Debian's ansible-core. Prints a table; no test asserts these times."""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "ansible"))
from ansible_run import ansible_environment  # noqa: E402

ONE_TASK = """- name: One module on every board
  hosts: kavro_boards
  gather_facts: false
  environment: "{{{{ kavro_environment }}}}"
  tasks:
    - name: The module
      {module}: {arguments}
"""
PINS = "[{pin: 2, direction: input}, {pin: 3, direction: output, level: 1}, {pin: 4, level: 1}]"


def make_boards(scratch, tool, count):
    """count fresh default boards and an inventory of them."""
    boards = pathlib.Path(scratch) / f"boards-{count}"
    shutil.rmtree(boards, ignore_errors=True)
    lines = ["kavro_boards:", "  vars:", "    ansible_connection: local",
             '    ansible_python_interpreter: "{{ ansible_playbook_python }}"', f"    kavro_pins: {PINS}",
             "  hosts:"]
    for index in range(count):
        board = boards / f"board{index:03d}"
        board.mkdir(parents=True)
        (board / "board.txt").write_text(f'string 3 "KVB{index:09d}"\n')
        lines.append(f"    board{index:03d}: {{kavro_environment: {{KAVRO_SIM_BOARD: {board}/board.txt, "
                     f"KAVRO_SIM_STATE: {board}/gpio-state, PATH: '{tool.parent}:/usr/bin:/bin'}}}}")
    inventory = boards / "inventory.yml"
    inventory.write_text("\n".join(lines) + "\n")
    return boards, inventory


def timed(command, environment, statuses=(0, 2)):
    """Seconds the command took; it must end with one of the statuses."""
    started = time.monotonic()
    result = subprocess.run(command, env=environment, capture_output=True, text=True, check=False)
    elapsed = time.monotonic() - started
    if result.returncode not in statuses:
        sys.exit(f"{command[0]} failed ({result.returncode}):\n{result.stdout[-2000:]}{result.stderr[-2000:]}")
    return elapsed


def shell_loop(boards, tool, calls, count):
    """The same kavroctl calls for each board, one board after another."""
    script = (f"for b in {boards}/board*/; do export KAVRO_SIM_BOARD=$b/board.txt KAVRO_SIM_STATE=$b/gpio-state; "
              + "; ".join(f"{tool} {call} >/dev/null" for call in calls) + "; done\n")
    return timed(["bash", "-c", script], dict(os.environ)) / count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kavroctl", required=True)
    parser.add_argument("--sizes", type=int, nargs="+", default=[20, 100])
    parser.add_argument("--hosts", type=int, default=20, help="boards for the per-host figures")
    args = parser.parse_args()
    tool = pathlib.Path(args.kavroctl).resolve()
    scratch = tempfile.mkdtemp(prefix="kavroctl-bench-ansible.")
    environment = ansible_environment(scratch, REPO / "ansible")
    environment.update(ANSIBLE_LOCALHOST_WARNING="false")
    try:
        print(f"{os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f}; "
              f"{subprocess.run(['ansible', '--version'], capture_output=True, text=True).stdout.splitlines()[0]}")
        print("| per host, one host at a time (-f 1) | module | shell loop | ratio |")
        print("| --- | --- | --- | --- |")
        rows = [
            ("kavro_facts", "kavro.board.kavro_facts", "", ["--metrics json"], False),
            ("kavro_gpio, pin as asked", "kavro.board.kavro_gpio", "{pin: 4, level: 0}",
             ["--gpio getdir 4", "--gpio getval 4"], False),
            ("kavro_gpio, level differs", "kavro.board.kavro_gpio", "{pin: 4, level: 1}",
             ["--gpio getdir 4", "--gpio getval 4", "--gpio setval 4 val 1"], True),
        ]
        for label, module, arguments, calls, writes in rows:
            play = pathlib.Path(scratch) / "one-task.yml"
            play.write_text(ONE_TASK.format(module=module, arguments=arguments or "{}"))
            # The slope between a small and a larger fleet: the play's own
            # start is left out.
            spans = []
            for count in (args.hosts // 4, args.hosts):
                boards, inventory = make_boards(scratch, tool, count)
                spans.append(timed(["ansible-playbook", "-f", "1", "-i", str(inventory), str(play)],
                                   environment, statuses=(0,)))
            module_time = (spans[1] - spans[0]) / (args.hosts - args.hosts // 4)
            if writes:
                boards, inventory = make_boards(scratch, tool, args.hosts)
            loop_time = shell_loop(boards, tool, calls, args.hosts)
            print(f"| {label} | {module_time * 1000:.0f} ms | {loop_time * 1000:.1f} ms "
                  f"| {module_time / loop_time:.0f} |")
        print()
        print("| boards | first run (sets pins) | second run (no change) | per board, first run |")
        print("| --- | --- | --- | --- |")
        for count in args.sizes:
            boards, inventory = make_boards(scratch, tool, count)
            play = ["ansible-playbook", "-i", str(inventory), str(REPO / "ansible" / "playbooks" / "kavro-pins.yml")]
            first = timed(play, environment, statuses=(0,))
            second = timed(play, environment, statuses=(0,))
            print(f"| {count} | {first:.1f} s | {second:.1f} s | {first / count * 1000:.0f} ms |")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
