#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Seeds the fuzz corpora from the tests.

Every brace list of string literals in tests/*.cpp (an argument vector, as
the tests pass it to kavroctl) becomes a cmdline seed: the arguments, each
ended by a zero byte. Every run of adjacent string literals whose text holds
a board-file directive at the start of a line becomes a boardfile seed, as
do the board-file examples of simboard/README.md. Seeds are named by the
SHA-1 of their content, as libFuzzer names its own, so running this again
adds only what is new.

Usage: scripts/fuzz-seeds.py
"""
import hashlib
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
LITERAL = r'"(?:[^"\\\n]|\\.)*"'
ARGUMENT_LIST = re.compile(r"\{\s*(" + LITERAL + r"(?:\s*,\s*" + LITERAL + r")*)\s*,?\s*\}")
LITERAL_RUN = re.compile(LITERAL + r"(?:\s*" + LITERAL + r")*")
DIRECTIVE = re.compile(rb"^\s*(string|value|backlight|gpio|fault|defaults)\s", re.MULTILINE)
SIMPLE_ESCAPES = {"n": 10, "t": 9, "r": 13, "0": 0, "\\": 92, '"': 34, "'": 39, "a": 7,
                  "b": 8, "f": 12, "v": 11, "?": 63}


def decode(literal):
    """The bytes of one C++ string literal, quotes included in `literal`."""
    body, out, i = literal[1:-1], bytearray(), 0
    while i < len(body):
        c = body[i]
        i += 1
        if c != "\\":
            out += c.encode()
            continue
        e = body[i]
        i += 1
        if e == "x":
            digits = re.match(r"[0-9a-fA-F]+", body[i:]).group(0)
            out.append(int(digits, 16) & 0xFF)
            i += len(digits)
        elif e in "01234567":
            digits = re.match(r"[0-7]{0,2}", body[i:]).group(0)
            out.append(int(e + digits, 8) & 0xFF)
            i += len(digits)
        else:
            out.append(SIMPLE_ESCAPES.get(e, ord(e)))
    return bytes(out)


def literals(text):
    return [decode(m.group(0)) for m in re.finditer(LITERAL, text)]


def argument_vectors(source):
    for match in ARGUMENT_LIST.finditer(source):
        yield b"".join(arg + b"\0" for arg in literals(match.group(1)))


def board_texts(source):
    for match in LITERAL_RUN.finditer(source):
        text = b"".join(literals(match.group(0)))
        if DIRECTIVE.search(text):
            yield text


def readme_board_texts(readme):
    for block in re.findall(r"```[^\n]*\n(.*?)```", readme, re.DOTALL):
        if DIRECTIVE.search(block.encode()):
            yield block.encode()


def write_seeds(target, seeds):
    folder = ROOT / "fuzz" / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    added = 0
    for seed in set(seeds):
        path = folder / hashlib.sha1(seed).hexdigest()
        if not path.exists():
            path.write_bytes(seed)
            added += 1
    print(f"{target}: {added} new seeds")


def main():
    test_files = sorted((ROOT / "tests").glob("*.cpp")) + sorted((ROOT / "simboard" / "tests").glob("*.cpp"))
    sources = [p.read_text(errors="replace") for p in test_files]
    write_seeds("cmdline", [v for s in sources for v in argument_vectors(s)])
    boards = [t for s in sources for t in board_texts(s)]
    readme = ROOT / "simboard" / "README.md"
    if readme.exists():
        boards += list(readme_board_texts(readme.read_text(errors="replace")))
    write_seeds("boardfile", boards)


if __name__ == "__main__":
    main()
