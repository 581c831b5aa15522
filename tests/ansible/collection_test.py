#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The collection as Ansible's own tools see it, with what Debian has of
what `ansible-test sanity` would check: ansible-doc renders each module's
documentation; every module and module_utils file compiles; ansible-lint,
offline, passes the playbooks; `ansible-galaxy collection build` makes an
archive of the collection that installs and runs; the modules fail, saying
why, when kavroctl is missing or not executable; and the playbook that
docs/fleet.md shows is the playbook the fleet test runs. How kavro_facts
reads what kavroctl prints when the library is missing, or when it prints
no document, is checked over stand-ins for the tool."""
import argparse
import json
import pathlib
import py_compile
import re
import shutil
import stat
import sys
import tarfile
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from ansible_run import Checks, ansible_environment, require, run  # noqa: E402

COLLECTION = ("ansible_collections", "kavro", "board")
# Each module and the options its documentation must list.
MODULES = {
    "kavro_facts": ["kavroctl"],
    "kavro_gpio": ["pin", "direction", "level", "kavroctl"],
}
REQUIRED = {"pin"}
ARCHIVE_FILES = ["MANIFEST.json", "FILES.json", "README.md", "LICENSE", "meta/runtime.yml",
                 "plugins/modules/kavro_facts.py", "plugins/modules/kavro_gpio.py",
                 "plugins/module_utils/kavroctl.py", "plugins/doc_fragments/kavroctl.py"]


def check_docs(checks, environment):
    for module, options in MODULES.items():
        result = run(["ansible-doc", f"kavro.board.{module}"], environment, timeout=60)
        text = result.stdout
        checks.check(result.returncode == 0 and not result.stderr.strip(),
                     f"ansible-doc {module}: status {result.returncode}: {result.stderr.strip()}")
        # A required option is marked "=", the others "-".
        for words in [f"> KAVRO.BOARD.{module.upper()}", "EXAMPLES:", "RETURN VALUES:"] + [
                f"{'=' if option in REQUIRED else '-'} {option}\n" for option in options]:
            checks.check(words in text, f"ansible-doc {module}: no {words!r}")


def check_compile(checks, collection, scratch):
    files = sorted((collection / "plugins").rglob("*.py"))
    checks.check(len(files) >= 3, f"Python files of the collection: {files}")
    for path in files:
        try:
            py_compile.compile(str(path), cfile=str(scratch / "compiled" / f"{path.stem}.pyc"), doraise=True)
        except py_compile.PyCompileError as error:
            checks.fail(f"{path.name} does not compile: {error.msg}")


def check_lint(checks, environment, root):
    # ansible-lint loads the collections from the parent of the one path
    # it is given, and from the working directory when given none.
    environment = dict(environment, ANSIBLE_COLLECTIONS_PATH=str(root / "ansible_collections"))
    result = run(["ansible-lint", "-c", str(root / ".ansible-lint"), "--nocolor", "playbooks/"],
                 environment, timeout=180, cwd=str(root))
    output = result.stdout + result.stderr
    checks.check(result.returncode == 0, f"ansible-lint: status {result.returncode}:\n{output}")
    # The modules are loaded, so each task's options are checked against
    # their argument specs.
    for words in ("Unable to", "Ignored exception"):
        checks.check(words not in output, f"ansible-lint did not load the modules:\n{output}")


def check_archive(checks, environment, collection, scratch, version):
    galaxy = (collection / "galaxy.yml").read_text()
    checks.check(re.search(rf"^version: {re.escape(version)}$", galaxy, re.M),
                 f"galaxy.yml's version is not the project's {version}")
    output = scratch / "archive"
    result = run(["ansible-galaxy", "collection", "build", "--output-path", str(output), str(collection)],
                 environment, timeout=120)
    archive = output / f"kavro-board-{version}.tar.gz"
    if not checks.check(result.returncode == 0 and archive.is_file(),
                        f"collection build: status {result.returncode}: {result.stdout}{result.stderr}"):
        return
    with tarfile.open(archive) as tar:
        names = tar.getnames()
        manifest = json.load(tar.extractfile("MANIFEST.json"))
    for name in ARCHIVE_FILES:
        checks.check(name in names, f"the archive lacks {name}")
    checks.check(not [name for name in names if "__pycache__" in name or name.endswith(".pyc")],
                 "the archive holds compiled Python")
    checks.check(manifest["collection_info"]["license"] == ["Apache-2.0"], "the archive's licence")
    installed = scratch / "installed"
    result = run(["ansible-galaxy", "collection", "install", "--offline", "-p", str(installed), str(archive)],
                 environment, timeout=120)
    checks.check(result.returncode == 0, f"collection install: {result.stdout}{result.stderr}")
    from_archive = dict(environment, ANSIBLE_COLLECTIONS_PATH=str(installed))
    result = run(["ansible-doc", "kavro.board.kavro_gpio"], from_archive, timeout=60)
    checks.check(result.returncode == 0 and str(installed) in result.stdout,
                 f"ansible-doc from the installed archive: {result.stdout[:300]}{result.stderr}")


def ad_hoc(environment, module, arguments, **changes):
    """A module run on localhost: (failed, its result)."""
    # By its path: the PATH may be the board's, which lacks Ansible.
    result = run([shutil.which("ansible"), "localhost", "-c", "local", "-o", "-m", f"kavro.board.{module}", "-a", arguments,
                  "-e", "ansible_python_interpreter={{ ansible_playbook_python }}"],
                 dict(environment, ANSIBLE_LOCALHOST_WARNING="false", **changes), timeout=60)
    match = re.search(r"^localhost \| (\w+)!? => (\{.*\})$", result.stdout, re.M)
    return (match.group(1), json.loads(match.group(2))) if match else (result.stdout + result.stderr, {})


def check_missing_tool(checks, environment, scratch, tool):
    """kavroctl missing or not executable: the task fails and says so."""
    not_executable = scratch / "not-executable" / "kavroctl"
    not_executable.parent.mkdir()
    shutil.copy2(tool, not_executable)
    not_executable.chmod(stat.S_IRUSR | stat.S_IWUSR)
    empty_path = scratch / "empty-bin"
    empty_path.mkdir()
    # module, kavroctl option, PATH of the board, words the failure holds
    cases = [
        ("kavro_facts", str(scratch / "no-such" / "kavroctl"), None, "does not exist"),
        ("kavro_facts", str(not_executable), None, "is not executable"),
        ("kavro_facts", str(empty_path), None, "is not executable"),
        ("kavro_facts", "kavroctl", str(empty_path), "on the board's PATH"),
        ("kavro_gpio", str(not_executable), None, "is not executable"),
        ("kavro_gpio", "kavroctl", str(empty_path), "on the board's PATH"),
    ]
    board_path = f"{empty_path}:/usr/bin:/bin"
    for module, option, path, words in cases:
        if path and shutil.which("kavroctl", path=board_path):
            print(f"{module}: a kavroctl is installed in /usr/bin or /bin: not looked for on an empty PATH")
            continue
        changes = {"PATH": board_path} if path else {}
        arguments = f"kavroctl={option}" + (" pin=4 level=1" if module == "kavro_gpio" else "")
        status, result = ad_hoc(environment, module, arguments, **changes)
        checks.check(status == "FAILED" and words in result.get("msg", "") and "kavroctl" in result["msg"],
                     f"{module} with kavroctl={option}: {status} {result.get('msg')!r}")
    status, result = ad_hoc(environment, "kavro_facts", f"kavroctl={tool}",
                            KAVRO_SIM_STATE=str(scratch / "gpio-state"))
    checks.check(status == "SUCCESS" and result["ansible_facts"]["kavro"]["up"] is True,
                 f"kavro_facts with the build tree's kavroctl: {status} {result}")


# What a kavroctl prints and its status, whether kavro_facts succeeds, the
# facts it gives, and words its message holds: the library missing as the
# tool reports it itself, and as the loader does; a tool that prints no
# metrics document.
FACTS_CASES = [
    ('{"version":"1.0.0","up":false}\n', "kavroctl: board library not found: libKAVRO.so.2", 1,
     "SUCCESS", {"version": "1.0.0", "up": False}, "board library not up: kavroctl: board library not found"),
    ("", "kavroctl: error while loading shared libraries: libKAVRO.so.2: cannot open shared object file", 127,
     "SUCCESS", {"up": False}, "libKAVRO.so.2: cannot open shared object file"),
    ("unknown command, See 'kavroctl --help'.\n", "", 1,
     "FAILED", None, "printed no metrics document (status 1): unknown command"),
    ('["up"]\n', "", 0, "FAILED", None, "printed no metrics document"),
]


def check_facts_of_outputs(checks, environment, scratch):
    """kavro_facts over stand-ins for kavroctl that print what a board's
    kavroctl prints in each case."""
    for number, (out, err, status, outcome, facts, words) in enumerate(FACTS_CASES):
        stand_in = scratch / f"stand-in-{number}"
        stand_in.write_text(f"#!/bin/sh\nprintf '%s' '{out}'\nprintf '%s\\n' '{err}' >&2\nexit {status}\n")
        stand_in.chmod(0o755)
        got, result = ad_hoc(environment, "kavro_facts", f"kavroctl={stand_in}")
        checks.check(got == outcome and words in result.get("msg", "")
                     and (facts is None or result["ansible_facts"]["kavro"] == facts),
                     f"kavro_facts over a kavroctl printing {out!r} {err!r}, status {status}: {got} {result}")


# A kavroctl whose pin 3 is an input that reads low, and whose fourth
# call, the read of the level once the pin is an output, fails.
FAILING_REREAD = """#!/bin/sh
calls=$(cat "$0.calls" 2>/dev/null || echo 0)
echo $((calls + 1)) >"$0.calls"
case "$2" in
getdir) echo "gpio$3: direction 1" ;;
getval) if [ "$calls" -ge 3 ]; then echo "gpio$3: value -1"; exit 1; fi; echo "gpio$3: value 0" ;;
setdir) ;;
*) echo "unexpected: $*"; exit 2 ;;
esac
"""


def check_failure_after_write(checks, environment, scratch):
    """A task that fails after it wrote says what it wrote: changed."""
    stand_in = scratch / "failing-reread"
    stand_in.write_text(FAILING_REREAD)
    stand_in.chmod(0o755)
    status, result = ad_hoc(environment, "kavro_gpio", f"kavroctl={stand_in} pin=3 direction=output level=1")
    checks.check(status == "FAILED" and result.get("changed") is True and result.get("writes") == ["direction"]
                 and "reading pin 3's level failed: gpio3: value -1" in result.get("msg", ""),
                 f"kavro_gpio failing after a write: {status} {result}")


def check_guide_copy(checks, guide, playbook, root):
    """docs/fleet.md shows the playbook whole, in the block after its name."""
    name = playbook.relative_to(root.parent).as_posix()
    text = guide.read_text()
    match = re.search(rf"`{re.escape(name)}`[^\n]*\n(?:[^\n]*\n)*?\n```yaml\n(.*?)```\n", text, re.S)
    if checks.check(match, f"{guide.name} shows no yaml block after `{name}`"):
        checks.check(match.group(1) == playbook.read_text(),
                     f"the playbook in {guide.name} differs from {name}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kavroctl", required=True)
    parser.add_argument("--ansible-root", required=True, help="the directory holding ansible_collections")
    parser.add_argument("--guide", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    require("ansible", "ansible-doc", "ansible-galaxy", "ansible-lint")
    root = pathlib.Path(args.ansible_root).resolve()
    collection = root.joinpath(*COLLECTION)
    checks = Checks()
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="kavroctl-collection."))
    try:
        environment = ansible_environment(scratch, root)
        check_docs(checks, environment)
        check_compile(checks, collection, scratch)
        check_lint(checks, environment, root)
        check_archive(checks, environment, collection, scratch, args.version)
        check_missing_tool(checks, environment, scratch, pathlib.Path(args.kavroctl).resolve())
        check_facts_of_outputs(checks, environment, scratch)
        check_failure_after_write(checks, environment, scratch)
        check_guide_copy(checks, pathlib.Path(args.guide), root / "playbooks" / "kavro-pins.yml", root)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    checks.finish()


if __name__ == "__main__":
    main()
