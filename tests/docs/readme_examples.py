#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs the examples of Markdown documents and compares their output.

An example is a code block (indented or fenced) with lines that start with
"$ ": each such line is a command, and the lines after it, up to the next
command or the end of the block, are its standard output. A table whose
first two header cells are "Command" and "Output" is read the same way:
each row is a command and the one line it prints. A row's cells are code
spans.

Each document runs in order in a fresh state of its own: an empty working
directory, a home directory of its own (so the simulated board's GPIO state
file starts missing), no KAVRO_SIM_* variables, and the directories given
with --path ahead of the system's in PATH. Every command runs in bash, with
the variables that earlier commands exported and the directory they left.

Standard output is compared byte for byte, and standard error must stay
empty; the exit status is not compared (an example shows it with
`echo "status $?"` where it matters). A "$" at the very end of an output
is the next prompt, following an output without a final newline.

An HTML comment on the lines before a block changes how it is read:
  <!-- file: NAME -->            the block is the content of the file NAME,
                                 written into the working directory there;
  <!-- example: pattern -->      "…" in the output matches any text in its
                                 line, and a line of "…" alone any lines;
  <!-- example: illustration --> the block is not run, only listed.

Usage: readme_examples.py [--path DIR]... [--timeout SECONDS] DOCUMENT...
Exits 1 when an example fails, 2 when a document cannot be read.
"""
import argparse
import dataclasses
import difflib
import os
import pathlib
import re
import shlex
import signal
import subprocess
import sys
import tempfile

ELLIPSIS = "…"
MARKER = re.compile(r"^\s*<!--\s*(example|file)\s*:\s*(.*?)\s*-->\s*$")
EXAMPLE_KINDS = ("pattern", "illustration")
FENCE = re.compile(r"^(```+|~~~+)")
TABLE_ROW = re.compile(r"^\s*\|(.*)\|\s*$")
CODE_SPAN = re.compile(r"^`([^`]+)`$")


class DocumentError(Exception):
    """The document breaks the example conventions."""


@dataclasses.dataclass
class Command:
    line: int             # of the document, 1-based
    text: str             # as given to bash
    expected: str         # standard output, or a pattern of it
    pattern: bool = False


@dataclasses.dataclass
class FileContent:
    line: int
    name: str
    content: str


@dataclasses.dataclass
class Illustration:
    line: int


# --- reading a document ------------------------------------------------------

def code_blocks(lines):
    """(first line number, lines of the block) for each code block."""
    i = 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if fence:
            end = i + 1
            while end < len(lines) and not lines[end].startswith(fence.group(1)):
                end += 1
            yield i + 2, lines[i + 1:end]
            i = end + 1
        elif lines[i].startswith("    ") and (i == 0 or not lines[i - 1].strip()):
            end = i
            while end < len(lines) and (lines[end].startswith("    ") or not lines[end].strip()):
                end += 1
            while not lines[end - 1].strip():
                end -= 1
            yield i + 1, [line[4:] for line in lines[i:end]]
            i = end
        else:
            yield i + 1, None
            i += 1


def is_complete(command):
    """Whether bash would read the text as a whole command line."""
    if command.endswith("\\"):
        return False
    try:
        shlex.split(command, comments=True)
    except ValueError:  # an open quote
        return False
    return True


def expected_output(lines, pattern):
    text = "\n".join(lines)
    if text.endswith("$"):
        return text[:-1]
    return text + "\n" if lines else ""


def session_commands(first_line, block, pattern):
    """The commands of a block, each with the output shown after it."""
    commands, i = [], 0
    if block and not block[0].startswith("$ "):
        raise DocumentError(f"line {first_line}: the example's first line is not a command")
    while i < len(block):
        start, text = i, block[i][2:]
        i += 1
        while not is_complete(text) and i < len(block):
            text += "\n" + block[i]
            i += 1
        output_start = i
        while i < len(block) and not block[i].startswith("$ "):
            i += 1
        commands.append(Command(first_line + start, text,
                                expected_output(block[output_start:i], pattern), pattern))
    return commands


def table_cells(line):
    return [cell.strip() for cell in TABLE_ROW.match(line).group(1).split("|")]


def table_commands(lines, start):
    """The commands of a Command/Output table starting at index start."""
    commands, i = [], start + 2
    while i < len(lines) and TABLE_ROW.match(lines[i]):
        cells = table_cells(lines[i])
        spans = [CODE_SPAN.match(cell) for cell in cells[:2]]
        if not all(spans):
            raise DocumentError(f"line {i + 1}: a Command/Output row must hold two code spans")
        commands.append(Command(i + 1, spans[0].group(1), spans[1].group(1) + "\n"))
        i += 1
    return commands


def is_command_table(lines, i):
    return (TABLE_ROW.match(lines[i]) is not None and table_cells(lines[i])[:2] == ["Command", "Output"]
            and i + 1 < len(lines) and TABLE_ROW.match(lines[i + 1]) is not None)


def read_document(text):
    """The document's steps in order: commands, files to write, illustrations."""
    lines = text.split("\n")
    steps, marker = [], None
    for first_line, block in code_blocks(lines):
        if block is None:
            line = lines[first_line - 1]
            found = MARKER.match(line)
            if found:
                if marker:
                    raise DocumentError(f"line {marker[0]}: a marker with no code block after it")
                marker = (first_line, found.group(1), found.group(2))
                if marker[1] == "example" and marker[2] not in EXAMPLE_KINDS:
                    raise DocumentError(f"line {first_line}: unknown example kind '{marker[2]}'"
                                        f" (one of: {', '.join(EXAMPLE_KINDS)})")
            elif line.strip() and marker:
                raise DocumentError(f"line {marker[0]}: a marker with no code block after it")
            elif is_command_table(lines, first_line - 1):
                steps.extend(table_commands(lines, first_line - 1))
            continue
        steps.extend(block_steps(first_line, block, marker))
        marker = None
    if marker:
        raise DocumentError(f"line {marker[0]}: a marker with no code block after it")
    return steps


def block_steps(first_line, block, marker):
    is_example = any(line.startswith("$ ") for line in block)
    kind = marker[1:] if marker else None
    if kind and kind[0] == "file":
        name = kind[1]
        if not name or os.path.isabs(name) or ".." in pathlib.PurePath(name).parts:
            raise DocumentError(f"line {marker[0]}: a file name inside the working directory, not '{name}'")
        return [FileContent(first_line, name, "\n".join(block) + "\n")]
    if kind and not is_example:
        raise DocumentError(f"line {marker[0]}: '{kind[1]}' marks a block without commands")
    if not is_example:
        return []
    if kind == ("example", "illustration"):
        return [Illustration(first_line)]
    return session_commands(first_line, block, kind == ("example", "pattern"))


# --- running it --------------------------------------------------------------

def pattern_regex(expected):
    """A regular expression for an output shown with "…" in it."""
    def within_line(text):
        return "[^\n]*".join(re.escape(piece) for piece in text.split(ELLIPSIS))
    # The last element is what follows the final newline: "" when there is one.
    *lines, last = expected.split("\n")
    regex = "".join(r"(?:[^\n]*\n)*" if line == ELLIPSIS else within_line(line) + r"\n"
                    for line in lines)
    return regex + within_line(last)


def output_matches(command, actual):
    if command.pattern:
        return re.fullmatch(pattern_regex(command.expected), actual) is not None
    return actual == command.expected


class Shell:
    """Runs commands one by one, carrying exported variables and the
    working directory from one to the next."""

    def __init__(self, root, paths, timeout):
        self.timeout = timeout
        self.work = root / "work"
        home = root / "home"
        tmp = root / "tmp"
        for directory in (self.work, home, tmp):
            directory.mkdir()
        self.env_file = root / "environment"
        self.cwd_file = root / "directory"
        self.env_file.write_text("")
        self.cwd_file.write_text(str(self.work))
        self.base_env = {
            "PATH": os.pathsep.join([*paths, "/usr/local/bin", "/usr/bin", "/bin"]),
            "HOME": str(home), "TMPDIR": str(tmp), "LC_ALL": "C.UTF-8", "TERM": "dumb",
        }

    def directory(self):
        return pathlib.Path(self.cwd_file.read_text().strip())

    def run(self, text):
        """(stdout, stderr) of one command; stdout as bytes."""
        env_file, cwd_file = shlex.quote(str(self.env_file)), shlex.quote(str(self.cwd_file))
        script = (f"cd -- \"$(cat {cwd_file})\" || exit 1\n"
                  f"source {env_file}\n"
                  f"trap 'export -p >{env_file}; pwd >{cwd_file}' EXIT\n"
                  f"{text}\n")
        process = subprocess.Popen(["bash", "--noprofile", "--norc", "-c", script],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.base_env, start_new_session=True)
        try:
            stdout, stderr = process.communicate(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            stdout, stderr = process.communicate()
            stderr += f"(killed after {self.timeout} s)\n".encode()
        return stdout, stderr


def shown(text):
    """Lines for a diff, with a missing final newline made visible."""
    lines = text.splitlines(keepends=True)
    if lines and not lines[-1].endswith("\n"):
        lines[-1] += "\n\\ no newline at end of output\n"
    return lines


def check_command(shell, command, where):
    """A description of the failure, or None."""
    stdout, stderr = shell.run(command.text)
    actual = stdout.decode("utf-8", errors="backslashreplace")
    problems = []
    if not output_matches(command, actual):
        kind = "pattern" if command.pattern else "expected"
        diff = difflib.unified_diff(shown(command.expected), shown(actual), f"{kind} ({where})", "actual")
        problems.append("".join(diff).rstrip("\n"))
        if ELLIPSIS in command.expected and not command.pattern:
            problems.append(f"(the output holds '{ELLIPSIS}': mark the block <!-- example: pattern -->)")
    if stderr:
        problems.append("standard error:\n" + stderr.decode("utf-8", errors="backslashreplace").rstrip("\n"))
    if not problems:
        return None
    return f"{where}: $ {command.text}\n" + "\n".join(problems)


def run_document(path, name, paths, timeout):
    """(commands run, illustrations, failures) of one document."""
    steps = read_document(path.read_text(encoding="utf-8"))
    ran, illustrations, failures = 0, [], []
    with tempfile.TemporaryDirectory(prefix="readme-examples.") as root:
        shell = Shell(pathlib.Path(root), paths, timeout)
        for step in steps:
            where = f"{name}:{step.line}"
            if isinstance(step, Illustration):
                illustrations.append(where)
            elif isinstance(step, FileContent):
                (shell.directory() / step.name).write_text(step.content, encoding="utf-8")
            else:
                ran += 1
                failure = check_command(shell, step, where)
                if failure:
                    failures.append(failure)
    return ran, illustrations, failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--path", action="append", default=[], help="a directory put ahead in PATH")
    parser.add_argument("--timeout", type=float, default=10, help="seconds per command")
    parser.add_argument("documents", nargs="+", type=pathlib.Path)
    options = parser.parse_args()
    paths = [str(pathlib.Path(p).resolve()) for p in options.path]

    # Documents are named relative to the directory that holds them all.
    top = os.path.commonpath([document.resolve().parent for document in options.documents])
    counts, all_illustrations, all_failures = [], [], []
    for document in options.documents:
        name = os.path.relpath(document.resolve(), top)
        try:
            ran, illustrations, failures = run_document(document, name, paths, options.timeout)
        except (OSError, UnicodeDecodeError, DocumentError) as error:
            print(f"{name}: {error}", file=sys.stderr)
            return 2
        counts.append(f"{name} {ran}")
        all_illustrations += illustrations
        all_failures += failures

    for failure in all_failures:
        print(failure + "\n")
    for where in all_illustrations:
        print(f"{where}: illustration, not run")
    total = sum(int(count.rsplit(" ", 1)[1]) for count in counts)
    print(f"{total} examples run ({', '.join(counts)}), {len(all_illustrations)} illustrations,"
          f" {len(all_failures)} failed")
    return 1 if all_failures else 0


if __name__ == "__main__":
    sys.exit(main())
