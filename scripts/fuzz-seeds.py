#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Seeds the fuzz corpora from the tests.

Every brace list of string literals in tests/*.cpp (an argument vector, as
the tests pass it to kavroctl) becomes a cmdline seed: the arguments, each
ended by a zero byte. Every run of adjacent string literals whose text holds
a board-file directive at the start of a line becomes a boardfile seed, as
do the board-file examples of simboard/README.md; each such board file also
becomes a renderers seed: what one pass over that board reads, in the
layout that fuzz/renderers_fuzz.cpp describes. Seeds are named by the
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


# The board items in report order: the string ids, then the library version.
BOARD_STRING_IDS = [0, 1, 7, 3, 4, 5]
LIBRARY_VERSION_ID = 0x10001
# The sensors in report order: the value ids, then the backlight.
SENSOR_VALUE_IDS = [0x20000, 0x20001, 0x2100C, 0x21010, 0x21014, 0x2101C, 0x21004, 0x21020,
                    0x22000, 0x22001]
GPIO_WORDS = ["direction", "level", "inputcaps", "outputcaps"]
OK, FAILED, UNSUPPORTED = 0, 1, 2
BUFFER_SIZE = 100
UNSUPPORTED_STATUS = 0xFFFFFCFF
STRING_LINE = re.compile(rb'^\s*string\s+(\S+)\s+"((?:[^"\\]|\\.)*)"')
BOARD_ESCAPES = {b"n": b"\n", b"t": b"\t", b"r": b"\r", b'"': b'"', b"\\": b"\\"}


def board_number(token):
    try:
        return int(token, 16) if token.lower().startswith(b"0x") else int(token)
    except ValueError:
        return None


def board_string(quoted):
    """The bytes of a board-file string, its escapes read."""
    out, i = bytearray(), 0
    while i < len(quoted):
        if quoted[i:i + 1] != b"\\":
            out += quoted[i:i + 1]
            i += 1
        elif quoted[i + 1:i + 2] == b"x" and re.fullmatch(rb"[0-9a-fA-F]{2}", quoted[i + 2:i + 4]):
            out.append(int(quoted[i + 2:i + 4], 16))
            i += 4
        else:
            out += BOARD_ESCAPES.get(quoted[i + 1:i + 2], b"")
            i += 2
    return bytes(out)


class Snapshot:
    """What one pass over a board reads, as the renderers target takes it."""

    def __init__(self):
        self.up = True
        self.board = [OK] * 7
        self.sensors = [OK] * 11
        self.gpio = [OK] * 3
        self.words = [0] * 11 + [0] * 4
        self.texts = [b""] * 7

    def item_reads(self, function, item_id):
        """The (outcome list, index) of the reads a call with that id makes."""
        reads = []
        if function == b"EApiBoardGetStringA":
            reads = [(self.board, i) for i, sid in enumerate(BOARD_STRING_IDS) if item_id in (None, sid)]
        elif function == b"EApiBoardGetValue":
            if item_id in (None, LIBRARY_VERSION_ID):
                reads.append((self.board, 6))
            reads += [(self.sensors, i) for i, vid in enumerate(SENSOR_VALUE_IDS) if item_id in (None, vid)]
        elif function == b"EApiVgaGetBacklightBrightness" and item_id in (None, 0):
            reads.append((self.sensors, 10))
        else:
            gpio = {b"EApiGPIOGetDirection": 0, b"EApiGPIOGetLevel": 1, b"EApiGPIOGetDirectionCaps": 2}
            if function in gpio:
                reads.append((self.gpio, gpio[function]))
        return reads

    def directive(self, line):
        words = line.split()
        if not words:
            return
        match = STRING_LINE.match(line)
        if match and board_number(match.group(1)) in BOARD_STRING_IDS:
            self.texts[BOARD_STRING_IDS.index(board_number(match.group(1)))] = board_string(match.group(2))
        elif words[0] in (b"string", b"value", b"backlight") and len(words) >= 3:
            function = {b"string": b"EApiBoardGetStringA", b"value": b"EApiBoardGetValue",
                        b"backlight": b"EApiVgaGetBacklightBrightness"}[words[0]]
            number = board_number(words[2])
            for outcomes, i in self.item_reads(function, board_number(words[1])):
                if words[2] == b"unsupported":
                    outcomes[i] = UNSUPPORTED
                elif number is None:
                    continue
                elif outcomes is self.sensors:
                    self.words[i] = number & 0xFFFFFFFF
                else:  # the library version, as the board report shows it
                    self.texts[i] = b"%d.%d.%d" % (number >> 24 & 0xFF, number >> 16 & 0xFF, number & 0xFFFF)
        elif words[0] == b"gpio" and len(words) >= 3 and words[1].decode(errors="replace") in GPIO_WORDS:
            number = board_number(words[2])
            if number is not None:
                self.words[11 + GPIO_WORDS.index(words[1].decode())] = number & 0xFFFFFFFF
        elif words[0] == b"fault" and len(words) >= 3:
            self.fault(words)

    def fault(self, words):
        function = words[1]
        if function == b"EApiLibInitialize":
            self.up = False
            return
        if len(words) < 4:
            return
        item_id = None if words[2] == b"*" else board_number(words[2])
        kind = words[3]
        for outcomes, i in self.item_reads(function, item_id):
            if kind == b"status" and len(words) >= 5:
                outcomes[i] = UNSUPPORTED if board_number(words[4]) == UNSUPPORTED_STATUS else FAILED
            elif kind == b"unterminated" and outcomes is self.board and i < 6 and self.texts[i]:
                self.texts[i] = (self.texts[i] * BUFFER_SIZE)[:BUFFER_SIZE]
            elif kind == b"truncate" and outcomes is self.board and i < 6:
                self.texts[i] = self.texts[i][:BUFFER_SIZE - 1]

    def seed(self):
        header = bytes([0 if self.up else 1] + self.board + self.sensors + self.gpio)
        words = b"".join(w.to_bytes(4, "little") for w in self.words)
        texts = b"\0".join(t.split(b"\0")[0][:BUFFER_SIZE] for t in self.texts)
        return header + words + texts


def renderer_seed(board_text):
    snapshot = Snapshot()
    for line in board_text.split(b"\n"):
        snapshot.directive(line)
    return snapshot.seed()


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
    write_seeds("renderers", [renderer_seed(b) for b in boards])


if __name__ == "__main__":
    main()
