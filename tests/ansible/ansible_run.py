# SPDX-License-Identifier: Apache-2.0
"""What the Ansible tests share: Ansible's programs run with every file they
keep (configuration, temporaries, caches, galaxy's downloads) inside the
test's scratch directory, never in the machine's home, and the failures
counted so that a test reports all of them before it exits."""
import os
import pathlib
import shutil
import subprocess
import sys

SKIPPED = 77


class Checks:
    """Failures counted and printed; finish() exits with the test's status."""

    def __init__(self):
        self.failures = 0

    def check(self, condition, message):
        if not condition:
            self.fail(message)
        return condition

    def fail(self, message):
        print(f"FAIL: {message}", file=sys.stderr)
        self.failures += 1

    def finish(self):
        if self.failures:
            print(f"{self.failures} check(s) failed", file=sys.stderr)
            sys.exit(1)
        print("all checks passed")
        sys.exit(0)


def require(*programs):
    """Skips the test when a program is missing; under CI, fails it."""
    for program in programs:
        if shutil.which(program) is None:
            if os.environ.get("CI") == "true":
                sys.exit(f"FAIL: {program} is missing under CI: install the Debian package"
                         " ansible-core (or ansible-lint)")
            print(f"SKIP: {program} is missing: install Debian's ansible-core and ansible-lint")
            sys.exit(SKIPPED)


def ansible_environment(scratch, collections):
    """The environment of every Ansible program a test runs."""
    home = pathlib.Path(scratch) / "home"
    (home / "tmp").mkdir(parents=True, exist_ok=True)
    config = pathlib.Path(scratch) / "ansible.cfg"
    config.write_text("[defaults]\n", encoding="utf-8")
    environment = dict(os.environ)
    environment.update(
        HOME=str(home),
        XDG_CACHE_HOME=str(home / "cache"),
        XDG_CONFIG_HOME=str(home / "config"),
        ANSIBLE_CONFIG=str(config),
        ANSIBLE_HOME=str(home / "ansible"),
        ANSIBLE_LOCAL_TEMP=str(home / "tmp"),
        ANSIBLE_REMOTE_TEMP=str(home / "tmp"),
        ANSIBLE_GALAXY_CACHE_DIR=str(home / "galaxy-cache"),
        ANSIBLE_COLLECTIONS_PATH=str(collections),
        ANSIBLE_COLLECTIONS_SCAN_SYS_PATH="false",
        ANSIBLE_NOCOLOR="1",
        ANSIBLE_FORCE_COLOR="0",
        ANSIBLE_RETRY_FILES_ENABLED="false",
        ANSIBLE_DEPRECATION_WARNINGS="false",
        # ansible-lint imports the modules: no __pycache__ in the source tree.
        PYTHONDONTWRITEBYTECODE="1",
    )
    for name in ("KAVRO_SIM_BOARD", "KAVRO_SIM_STATE", "KAVRO_SIM_TRACE", "ANSIBLE_STDOUT_CALLBACK"):
        environment.pop(name, None)
    return environment


def run(command, environment, timeout=240, cwd=None, **changes):
    """A finished program: status, stdout and stderr, as text."""
    environment = dict(environment, **changes)
    return subprocess.run(command, env=environment, capture_output=True, text=True,
                          timeout=timeout, check=False, cwd=cwd)
