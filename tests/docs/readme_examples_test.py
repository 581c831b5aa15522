#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The README-examples runner, driven as CTest drives it, on small documents
that each show one way a guide goes wrong or one convention it relies on."""
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

RUNNER = pathlib.Path(__file__).resolve().parent / "readme_examples.py"


def run(*documents, timeout="10"):
    """(exit status, stdout) of the runner on the documents' texts."""
    with tempfile.TemporaryDirectory() as directory:
        paths = []
        for number, text in enumerate(documents):
            path = pathlib.Path(directory) / f"doc{number}.md"
            path.write_text(textwrap.dedent(text), encoding="utf-8")
            paths.append(str(path))
        result = subprocess.run([sys.executable, str(RUNNER), "--timeout", timeout, *paths],
                                capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout + result.stderr


# Name, document, whether it passes.
CASES = [
    ("a literal output", """
        Text.

            $ echo hello
            hello
        """, True),
    ("a wrong output", """
        Guide.

            $ echo hello
            goodbye
        """, False),
    ("a write that prints nothing, then its read", """
        Guide.

            $ echo 1 > pin
            $ cat pin
            1
        """, True),
    ("an unexpected extra line", """
        Guide.

            $ printf 'a\\nb\\n'
            a
        """, False),
    ("no final newline, shown with the prompt after it", """
        Guide.

            $ printf 'report'
            report$
            $ echo next
            next
        """, True),
    ("no final newline, shown as if there were one", """
        Guide.

            $ printf 'report'
            report
        """, False),
    ("a final newline, shown as if there were none", """
        Guide.

            $ echo report
            report$
        """, False),
    ("a fenced block", """
        Guide.

        ```
        $ echo fenced
        fenced
        ```
        """, True),
    ("a command over several lines", """
        Guide.

            $ printf '%s\\n' 'one
            two'
            one
            two
        """, True),
    ("output on standard error", """
        Guide.

            $ echo oops >&2
        """, False),
    ("a shortened output, unmarked", """
        Guide.

            $ seq 5
            1
            …
        """, False),
    ("a shortened output, marked as a pattern", """
        Guide.

        <!-- example: pattern -->

            $ seq 5
            1
            …
            5
        """, True),
    ("a pattern whose fixed part is wrong", """
        Guide.

        <!-- example: pattern -->

            $ seq 5
            2
            …
        """, False),
    ("a pattern for a time in a line", """
        Guide.

        <!-- example: pattern -->

            $ echo "$(date +%s).125 gpio3: value 1"
            … gpio3: value 1
        """, True),
    ("a pattern that spans lines only where it stands alone", """
        Guide.

        <!-- example: pattern -->

            $ printf 'a\\nb\\nc\\n'
            a…c
        """, False),
    ("an illustration is not run", """
        Guide.

        <!-- example: illustration -->

            $ command-that-does-not-exist
            whatever it prints
        """, True),
    ("a file written from the text", """
        Guide.

        <!-- file: board.txt -->

            string 5 "C2"

            $ cat board.txt
            string 5 "C2"
        """, True),
    ("exported variables and the directory carry over", """
        Guide.

            $ export GREETING=hi; mkdir sub; cd sub
            $ echo "$GREETING from $(basename "$PWD")"
            hi from sub
        """, True),
    ("the state starts empty", """
        Guide.

            $ ls -A; ls -A "$HOME"; echo "${KAVRO_SIM_STATE-unset}"
            unset
        """, True),
    ("a Command/Output table", """
        Guide.

        | Command | Output | Form |
        | --- | --- | --- |
        | `echo 45.50` | `45.50` | two decimals |
        """, True),
    ("a wrong row of a Command/Output table", """
        Guide.

        | Command | Output |
        | --- | --- |
        | `echo 45.50` | `45.5` |
        """, False),
    ("a command that hangs", """
        Guide.

            $ sleep 30
        """, False),
]


class Runner(unittest.TestCase):
    def test_cases(self):
        for name, document, passes in CASES:
            with self.subTest(name):
                status, output = run(document, timeout="2")
                self.assertEqual(status, 0 if passes else 1, output)

    def test_a_failure_names_the_example_and_the_difference(self):
        status, output = run("""
            Intro.

                $ echo actual
                shown
            """)
        self.assertEqual(status, 1)
        self.assertIn("doc0.md:4: $ echo actual", output)
        self.assertIn("-shown\n+actual", output)

    def test_the_examples_run_and_the_illustrations_are_counted(self):
        status, output = run("""
            Guide.

                $ echo a
                a
                $ echo b
                b
            <!-- example: illustration -->

                $ needs-another-process
            """, """
            Guide.

            | Command | Output |
            | --- | --- |
            | `echo c` | `c` |
            """)
        self.assertEqual(status, 0, output)
        self.assertIn("doc0.md:10: illustration, not run", output)
        self.assertTrue(output.endswith(
            "3 examples run (doc0.md 2, doc1.md 1), 1 illustrations, 0 failed\n"), output)

    def test_each_document_starts_afresh(self):
        status, output = run("""
            Guide.

                $ export MARK=set; touch left-over
            """, """
            Guide.

                $ ls; echo "${MARK-unset}"
                unset
            """)
        self.assertEqual(status, 0, output)

    def test_a_document_that_breaks_the_conventions_is_refused(self):
        for name, document in [
            ("an unknown kind", "<!-- example: ilustration -->\n\n    $ true\n"),
            ("a marker with no block", "<!-- example: pattern -->\n\nText.\n"),
            ("a marker before a table", "<!-- example: illustration -->\n\n"
                                        "| Command | Output |\n| --- | --- |\n| `true` | `x` |\n"),
            ("a pattern marker on a block without commands", "<!-- example: pattern -->\n\n    text\n"),
            ("a file outside the directory", "<!-- file: ../board.txt -->\n\n    text\n"),
            ("output before any command", "Guide.\n\n    shown\n    $ true\n"),
        ]:
            with self.subTest(name):
                status, output = run(document)
                self.assertEqual(status, 2, output)


if __name__ == "__main__":
    unittest.main()
