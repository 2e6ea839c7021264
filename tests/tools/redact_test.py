"""Black-box tests of the vantoric-redact command-line tool."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else "vantoric-redact"


def run(*args, stdin=b""):
    return subprocess.run([TOOL, *args], input=stdin, capture_output=True, timeout=60)


class RedactTool(unittest.TestCase):
    def test_standard_input_to_standard_output(self):
        r = run(stdin="mail ann@example.org from 10.0.0.1\n".encode())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(), "mail [EMAIL_1] from [IP_ADDR_2]\n")
        self.assertEqual(r.stderr, b"")

    def test_json_answers_like_the_anonymise_command(self):
        r = run("--json", stdin=b"ann@example.org ann@example.org")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(
            r.stdout.decode(),
            '{"count":1,"placeholders":{"[EMAIL_1]":"ann@example.org"},'
            '"text":"[EMAIL_1] [EMAIL_1]"}\n',
        )

    def test_json_output_is_what_the_help_describes(self):
        usage = run("--help").stdout.decode()
        cases = [
            ((), '{"count":…,"placeholders":{tag:value…},"text":…}', {"count", "placeholders", "text"}),
            (("--fallback",), 'with --fallback only {"text":…}', {"text"}),
        ]
        for args, described, keys in cases:
            with self.subTest(args=args):
                self.assertIn(described, usage)
                r = run("--json", *args, stdin=b"ann@example.org 10.0.0.1")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(set(json.loads(r.stdout)), keys)

    def test_files_share_one_session(self):
        with tempfile.TemporaryDirectory() as d:
            a, b = os.path.join(d, "a.log"), os.path.join(d, "b.log")
            with open(a, "w") as f:
                f.write("ann@example.org\n")
            with open(b, "w") as f:
                f.write("bob@example.org ann@example.org\n")
            r = run(a, b)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.decode(), "[EMAIL_1]\n[EMAIL_2] [EMAIL_1]\n")

    def test_fallback_list_uses_unnumbered_tags(self):
        r = run("--fallback", stdin=b"ann@example.org 999.999.999.999 pwd=x")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(), "[EMAIL] [IP] pwd=x")

    def test_invalid_utf8_is_still_scanned(self):
        r = run(stdin=b"\xff\xfe ann@example.org \xc3")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"\xff\xfe [EMAIL_1] \xc3")
        r = run("--json", stdin=b"\xff ann@example.org")
        self.assertEqual(json.loads(r.stdout)["text"], "\ufffd [EMAIL_1]")

    def test_unreadable_input_fails_with_nothing_written(self):
        with tempfile.TemporaryDirectory() as d:
            good = os.path.join(d, "good.txt")
            with open(good, "w") as f:
                f.write("ann@example.org")
            r = run(good, os.path.join(d, "missing.txt"))
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout, b"")
            self.assertIn(b"cannot read", r.stderr)
            self.assertIn(b"missing.txt", r.stderr)
            r = run(d)  # a directory
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout, b"")

    def test_usage(self):
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"Usage: vantoric-redact", r.stdout)
        r = run("--bogus")
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"unknown option --bogus", r.stderr)
        self.assertEqual(r.stdout, b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
