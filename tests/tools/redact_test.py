"""Black-box tests of the vantoric-redact command-line tool."""
import json
import os
import random
import shlex
import stat
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else "vantoric-redact"
if os.sep in TOOL:
    TOOL = os.path.abspath(TOOL)  # the tests run it from folders of their own
PO_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "po")
LOCALE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")


def run(*args, stdin=b"", cwd=None, locale=None):
    """Runs the tool with the texts as written, or in the language of `locale` (variables)."""
    env = {k: v for k, v in os.environ.items() if k not in LOCALE_VARIABLES}
    env.update(locale or {"LANG": "C"})
    return subprocess.run([TOOL, *args], input=stdin, capture_output=True, timeout=60, cwd=cwd,
                          env=env)


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_json(path):
    return json.loads(read_bytes(path))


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


class OwnTermsAndPatterns(unittest.TestCase):
    def test_from_terms_patterns_and_settings_files(self):
        text = "ACME  Corp sent CUST-123456 to ann@example.org; orion"
        pattern = [{"category": "CUSTOMER_ID", "pattern": "CUST-\\d{6}"}]
        cases = [
            ({"t.txt": "Acme Corp\nOrion\n"}, ["--terms", "t.txt"],
             "[TERM_2] sent CUST-123456 to [EMAIL_1]; [TERM_3]"),
            ({"t.json": json.dumps(["Orion", {"term": "Acme Corp", "category": "CLIENT"}])},
             ["--terms", "t.json"], "[CLIENT_2] sent CUST-123456 to [EMAIL_1]; [TERM_3]"),
            ({"p.json": json.dumps(pattern)}, ["--patterns", "p.json"],
             "ACME  Corp sent [CUSTOMER_ID_2] to [EMAIL_1]; orion"),
            ({"s.json": json.dumps({"ai_origin": "https://x.example", "private_patterns": pattern,
                                    "private_terms": [{"term": "acme corp", "category": "CLIENT"}]})},
             ["--settings", "s.json"], "[CLIENT_3] sent [CUSTOMER_ID_2] to [EMAIL_1]; orion"),
            ({"s.json": json.dumps({"private_terms": ["Orion"]}), "t.txt": "Acme Corp"},
             ["--settings", "s.json", "--terms", "t.txt", "--fallback"],
             "[TERM] sent CUST-123456 to [EMAIL]; [TERM]"),
        ]
        for files, args, expected in cases:
            with self.subTest(args=args), tempfile.TemporaryDirectory() as d:
                for name, content in files.items():
                    write(os.path.join(d, name), content)
                r = run(*args, stdin=text.encode(), cwd=d)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.decode(), expected)

    def test_bad_files_are_refused_with_the_reason(self):
        cases = [
            ("--terms", "missing.txt", None, 1, "cannot read --terms file missing.txt"),
            ("--terms", "t.txt", "ok\n!!!\n", 2, "term 2 holds no letter or digit"),
            ("--terms", "t.txt", '["a", 3]', 2, "--terms file t.txt: item 2 must be a string"),
            ("--patterns", "p.json", "CUST-\\d{6}", 2, "--patterns file p.json: not valid JSON"),
            ("--patterns", "p.json", '[{"category": "ID", "pattern": "x*"}]', 2,
             "pattern 1 (ID) can match an empty text"),
            ("--patterns", "p.json", '[{"category": "ID", "pattern": "(x"}]', 2,
             "pattern 1 (ID) is not a valid regular expression: a parenthesis is not closed"),
            ("--patterns", "p.json", '[{"category": "EMAIL", "pattern": "x"}]', 2,
             "pattern 1: the category EMAIL is a built-in detector's"),
            ("--settings", "s.json", '{"private_terms": "Acme"}', 2,
             '--settings file s.json: "private_terms": must be a list of terms'),
            ("--settings", "s.json", "[]", 2, "--settings file s.json: not a JSON object"),
        ]
        for option, name, content, status, message in cases:
            with self.subTest(option=option, content=content), tempfile.TemporaryDirectory() as d:
                if content is not None:
                    write(os.path.join(d, name), content)
                r = run(option, name, stdin=b"Acme ann@example.org", cwd=d)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr.decode())
                self.assertEqual(r.stdout, b"")

    def test_reasons_in_the_users_language(self):
        sys.path.insert(0, PO_DIR)
        import catalogues
        for language in catalogues.languages():
            texts = {e["msgid"]: e["msgstr"] for e in catalogues.read_po(os.path.join(PO_DIR, f"{language}.po"))
                     if e["msgid"] and e["msgstr"] and "fuzzy" not in e["flags"]}

            def tr(msgid, **values):
                self.assertIn(msgid, texts, f"{language} has no translation")
                shown = texts[msgid]
                for name, value in values.items():
                    shown = shown.replace("{" + name + "}", value)
                return shown
            cases = [
                ("--patterns", '[{"category": "ID", "pattern": "(x"}]', tr(
                    "own terms and patterns refused: {reason}", reason=tr(
                        "pattern {number} ({category}) is not a valid regular expression: {reason}",
                        number="1", category="ID", reason=tr("a parenthesis is not closed")))),
                ("--terms", '["a", 3]', tr(
                    "{option} file {file}: {reason}", option="--terms", file="rules", reason=tr(
                        'item {number} must be a string or an object with a string "term"', number="2"))),
            ]
            for option, content, message in cases:
                with self.subTest(language=language, option=option), tempfile.TemporaryDirectory() as d:
                    write(os.path.join(d, "rules"), content)
                    r = run(option, "rules", stdin=b"Acme", cwd=d,
                            locale={"LANG": f"{language}_{language.upper()}.UTF-8", "LANGUAGE": language})
                    self.assertEqual((r.returncode, r.stderr.decode()), (2, f"vantoric-redact: {message}\n"))


class TagMapFiles(unittest.TestCase):
    def test_save_load_and_restore(self):
        with tempfile.TemporaryDirectory() as d:
            m = os.path.join(d, "m.json")
            prompt = "ann@example.org: pwd=sk-abcdefghijklmnopqrstuvwx at 10.0.0.1, CUST-000001"
            write(os.path.join(d, "p.json"), '[{"category": "CUSTOMER_ID", "pattern": "CUST-\\\\d{6}"}]')
            r = run("--patterns", "p.json", "--save-map", m, stdin=prompt.encode(), cwd=d)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.decode(),
                             "[EMAIL_3]: [PASSWORD_2] at [IP_ADDR_4], [CUSTOMER_ID_5]")
            self.assertEqual(stat.S_IMODE(os.stat(m).st_mode), 0o600)
            saved = read_json(m)
            self.assertEqual(saved["count"], 5)
            self.assertEqual(saved["placeholders"]["[PASSWORD_2]"], "pwd=[API_KEY_1]")
            self.assertEqual(saved["placeholders"]["[CUSTOMER_ID_5]"], "CUST-000001")

            # The answer comes back with the values, the key inside the password included.
            answer = "Re: [CUSTOMER_ID_5] from [EMAIL_3] ([IP_ADDR_4], [PASSWORD_2]) [EMAIL_9]"
            r = run("--load-map", m, "--restore", stdin=answer.encode())
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.decode(), "Re: CUST-000001 from ann@example.org "
                             "(10.0.0.1, pwd=sk-abcdefghijklmnopqrstuvwx) [EMAIL_9]")

            # Saving over the map is refused, the map untouched; --force replaces it.
            before = read_bytes(m)
            r = run("--save-map", m, stdin=b"bob@example.org")
            self.assertEqual(r.returncode, 2)
            self.assertIn(b"exists; --force replaces it", r.stderr)
            self.assertEqual(r.stdout, b"")
            self.assertEqual(read_bytes(m), before)

            # A map that cannot be written leaves no text either.
            r = run("--save-map", os.path.join(d, "no", "m.json"), stdin=b"bob@example.org")
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"cannot write map file", r.stderr)
            self.assertEqual(r.stdout, b"")

            # Going on with the session: known values keep their tags, new ones get the
            # next numbers; the map saved again holds both.
            r = run("--load-map", m, "--save-map", m, "--force",
                    stdin=b"bob@example.org ann@example.org")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.decode(), "[EMAIL_6] [EMAIL_3]")
            self.assertEqual(read_json(m)["count"], 6)
            self.assertEqual(stat.S_IMODE(os.stat(m).st_mode), 0o600)

    def test_the_round_trip_as_one_pipeline(self):
        with tempfile.TemporaryDirectory() as d:
            tool = shlex.quote(TOOL)
            # The restoring end reads the map only once its input has ended, after the
            # first end has saved it (the input comes late, so that the map cannot be there
            # when the restoring end starts).
            script = (f"{{ sleep 1; cat; }} | {tool} --save-map m.json | sed 's/^/AI: /' | "
                      f"{tool} --load-map m.json --restore")
            r = subprocess.run(["sh", "-c", script], input=b"ann@example.org\n10.0.0.1\n",
                               capture_output=True, timeout=60, cwd=d)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, b"AI: ann@example.org\nAI: 10.0.0.1\n")

    def test_bad_map_files_are_refused(self):
        cases = [
            ("no file", None, 1, "cannot read map file"),
            ("not JSON", "[EMAIL_1]=a", 2, "is not a tag map: not JSON"),
            ("a list", "[]", 2, "not a JSON object"),
            ("no placeholders", '{"count": 1}', 2, 'it has no "placeholders" object'),
            ("count of the wrong type", '{"count": "1", "placeholders": {}}', 2,
             '"count" must be a number'),
            ("value not a string", '{"placeholders": {"[EMAIL_1]": 5}}', 2,
             'the value of "[EMAIL_1]" must be a non-empty string'),
            ("no brackets", '{"placeholders": {"EMAIL_1": "a"}}', 2,
             '"EMAIL_1" is not a tag such as [EMAIL_1]'),
            ("no number", '{"placeholders": {"[EMAIL]": "a"}}', 2, '"[EMAIL]" is not a tag'),
            ("lower case", '{"placeholders": {"[email_1]": "a"}}', 2, "is not a tag"),
            ("leading zero", '{"placeholders": {"[EMAIL_01]": "a"}}', 2, "is not a tag"),
            ("number 0", '{"placeholders": {"[EMAIL_0]": "a"}}', 2, "is not a tag"),
            ("number too high", '{"placeholders": {"[EMAIL_10000001]": "a"}}', 2,
             "is above 10000000"),
            ("same number", '{"placeholders": {"[EMAIL_1]": "a", "[IP_ADDR_1]": "b"}}', 2,
             "two tags have the number 1"),
            ("same value", '{"placeholders": {"[EMAIL_1]": "a", "[EMAIL_2]": "a"}}', 2,
             "has the same value as another tag"),
        ]
        for what, content, status, message in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                if content is not None:
                    write(os.path.join(d, "m.json"), content)
                for args in (["--restore"], []):
                    r = run("--load-map", "m.json", *args, stdin=b"[EMAIL_1] x@y.org", cwd=d)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(message, r.stderr.decode())
                    self.assertEqual(r.stdout, b"")
        # The highest number allowed is a tag.
        with tempfile.TemporaryDirectory() as d:
            write(os.path.join(d, "m.json"), '{"placeholders": {"[EMAIL_10000000]": "a"}}')
            r = run("--load-map", "m.json", "--restore", stdin=b"[EMAIL_10000000]", cwd=d)
            self.assertEqual((r.returncode, r.stdout), (0, b"a"), r.stderr)

    def test_option_combinations(self):
        cases = [
            (["--restore"], "--restore needs --load-map FILE"),
            (["--load-map", "m", "--restore", "--json"], "not with --json"),
            (["--load-map", "m", "--restore", "--save-map", "n"], "not with --json, --fallback or --save-map"),
            (["--fallback", "--save-map", "m"], "no map to save or load"),
            (["--fallback", "--load-map", "m"], "no map to save or load"),
            (["--force"], "--force goes with --save-map"),
            (["--terms"], "--terms needs a FILE"),
            (["--save-map"], "--save-map needs a FILE"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(*args, stdin=b"x")
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr.decode())
                self.assertEqual(r.stdout, b"")
        usage = run("--help").stdout.decode()
        for option in ("--terms FILE", "--patterns FILE", "--settings FILE", "--save-map FILE",
                       "--force", "--load-map FILE", "--restore"):
            self.assertIn(option, usage)


class Sharding(unittest.TestCase):
    """The data set split into shards with GNU parallel, one map per shard."""

    def test_gnu_parallel_round_trip(self):
        rng = random.Random(7)
        names = ["Acme Corp", "Orion", "Вектор"]
        lines = []
        for i in range(4000):
            lines.append(" ".join([
                f"line {i}:", rng.choice(["mail", "письмо", "ping"]),
                f"user{rng.randrange(300)}@example.org",
                rng.choice(names + ["nobody"]),
                f"10.0.{rng.randrange(256)}.{rng.randrange(256)}",
            ]))
        corpus = ("\n".join(lines) + "\n").encode()
        tool = shlex.quote(TOOL)
        with tempfile.TemporaryDirectory() as d:
            write(os.path.join(d, "terms.txt"), "\n".join(names))
            env = dict(os.environ, HOME=d, TMPDIR=d)
            parallel = ["parallel", "--will-cite", "--pipe", "--keep-order", "--block", "32k"]
            # The whole round trip per shard, an AI stand-in in the middle.
            os.mkdir(os.path.join(d, "maps"))
            r = subprocess.run(
                parallel + [f"{tool} --terms terms.txt --save-map maps/{{#}}.json | "
                            f"sed 's/^/AI: /' | {tool} --load-map maps/{{#}}.json --restore"],
                input=corpus, capture_output=True, timeout=120, cwd=d, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, b"".join(b"AI: " + l + b"\n" for l in corpus.splitlines()))
            maps = os.listdir(os.path.join(d, "maps"))
            self.assertGreater(len(maps), 3)

            # Shards kept on disk: nothing of the values in them, and each restored with its
            # own map.
            r = subprocess.run(
                parallel + [f"{tool} --terms terms.txt --save-map shard{{#}}.json > shard{{#}}.txt"],
                input=corpus, capture_output=True, timeout=120, cwd=d, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            shards = sorted((int(n[5:-4]) for n in os.listdir(d)
                             if n.startswith("shard") and n.endswith(".txt")))
            self.assertEqual(shards, list(range(1, len(shards) + 1)))
            restored = b""
            for n in shards:
                redacted = read_bytes(os.path.join(d, f"shard{n}.txt"))
                for value in (b"@example.org", b"Acme", b"Orion", "Вектор".encode(), b"10.0."):
                    self.assertNotIn(value, redacted)
                r = run("--load-map", f"shard{n}.json", "--restore", stdin=redacted, cwd=d)
                self.assertEqual(r.returncode, 0, r.stderr)
                restored += r.stdout
            self.assertEqual(restored, corpus)


if __name__ == "__main__":
    unittest.main(verbosity=2)
