#!/usr/bin/env python3
"""Answers in the real program (its test build, WebKitGTK), under a virtual X server and a
private D-Bus session with a tray host.

Replicas of chat applications (tests/web/replicas) answer with the session's tags in place of
the values, in chunks of 5 to 7 bytes, on their own roads and in their own formats; each page
parses the answer as the application does, and what it shows and keeps must hold the values
and no tag. The page runs the guard's answer side as the program's guard runs it (the same
start script as the browser test tests/web/replica_answers.test.js).

"Forget protected values" in the tray: the engine forgets the values (the tags it gave are not
given again) and the page's guard forgets the ones it holds.

    xvfb-run -a dbus-run-session -- python3 answers_e2e.py --program ... --node ... \\
        --web-tests tests/web --engine vantoric-engine-stand-in --cert ... --key ... --port N
"""
import argparse
import json
import pathlib
import shutil
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from support import WAIT, Program, TrayHost, program_environment, wait_until  # noqa: E402

OPTIONS = None
# A representative set: deltas of JSON-patch operations over server-sent events, the same
# stream inside JSON on a WebSocket, Google's length-prefixed frames read by XMLHttpRequest,
# JSON events on a WebSocket (two in a frame now and then), NUL-padded JSON lines sent as
# text/event-stream, snapshots with CR LF line ends, coded lines of patches.
RUNS = [("chatgpt", None), ("chatgpt", "websocket"), ("gemini", None), ("copilot", None),
        ("huggingchat", None), ("perplexity", None), ("lechat", None)]

# The page's half of a run: the text entered into the composer as an editor takes it, sent,
# and the checks' verdict on what the page shows and keeps.
RUN_JS = """
const kind = window.__replicaChecks.focus();
const text = window.__replicaChecks.text;
if (kind === "textarea") {
  document.execCommand("insertText", false, text);
} else {
  text.split("\\n").forEach((line, i) => {
    if (i > 0) document.execCommand("insertParagraph");
    if (line) document.execCommand("insertText", false, line);
  });
}
const entered = window.__replica.entered() === text;
const result = await window.__replicaChecks.run();
return { entered, sendError: result.sendError, shown: result.shown, kept: result.kept,
         pageErrors: result.pageErrors };
"""


class StandIn:
    """The replicas' stand-in as a node process on the AI origin's port, answering with tags."""

    def __init__(self, workdir):
        web = pathlib.Path(OPTIONS.web_tests).resolve()
        tags = pathlib.Path(workdir) / "tags.json"
        head = pathlib.Path(workdir) / "head.js"
        # The tags the engine gives the test text, and the answer side's start script.
        subprocess.run(
            [OPTIONS.node, "-e",
             "const { startEngine } = require(process.argv[1] + '/harness');"
             "const { answerSide } = require(process.argv[1] + '/replicas/driver');"
             "const { TEXT } = require(process.argv[1] + '/chat-values');"
             "const fs = require('fs');"
             "(async () => { const engine = startEngine();"
             " await engine.call('set_privacy_mode', { enabled: true });"
             " const p = (await engine.call('anonymize_text', { text: TEXT, sessionId: 'e2e' })).placeholders;"
             " fs.writeFileSync(process.argv[2], JSON.stringify(p));"
             " fs.writeFileSync(process.argv[3], answerSide(p)); await engine.close(); })();",
             str(web), str(tags), str(head)],
            check=True, timeout=WAIT,
            env={"VANTORIC_ENGINE_STAND_IN": OPTIONS.engine, "PATH": "/usr/bin:/bin"})
        self.proc = subprocess.Popen(
            [OPTIONS.node, str(web / "replicas" / "stand-in.js"), "--replica", RUNS[0][0],
             "--port", str(OPTIONS.port), "--cert", OPTIONS.cert, "--key", OPTIONS.key,
             "--tags", str(tags), "--head", str(head)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("listening"):
            raise AssertionError(f"the replicas' stand-in did not start: {line}{self.proc.stdout.read(2000)}")
        self.context = ssl.create_default_context(cafile=OPTIONS.cert)

    def use(self, name, variant):
        query = f"?variant={variant}" if variant else ""
        request = urllib.request.Request(f"https://localhost:{OPTIONS.port}/__use/{name}{query}", method="POST")
        with urllib.request.urlopen(request, context=self.context, timeout=WAIT) as answer:
            assert answer.status == 204

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()


class AnswerTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = pathlib.Path(tempfile.mkdtemp(prefix="vantoric-answers-"))
        cls.tray = cls.stand_in = cls.program = None
        try:
            cls.tray = TrayHost()
            cls.stand_in = StandIn(cls.workdir)
            env, _, _ = program_environment(cls.workdir)
            cls.program = Program(OPTIONS.program, env, cls.workdir)
            cls.program.wait_ready()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for part in (cls.program, cls.stand_in, cls.tray):
            if part is not None:
                part.stop()
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def load(self, name, variant=None):
        self.stand_in.use(name, variant)
        self.program.eval("window.__answersPageBefore = true; return null;")
        self.program.call("load", url=f"https://localhost:{OPTIONS.port}/")
        wait_until(lambda: self.program.eval(
            "return !window.__answersPageBefore && document.readyState === 'complete' &&"
            f" !!window.__replicaChecks && document.title.startsWith({json.dumps(name)});"),
            f"the {name} replica's page")

    def test_1_every_format_shown_and_kept_with_the_values(self):
        for name, variant in RUNS:
            with self.subTest(replica=name, variant=variant):
                self.load(name, variant)
                result = self.program.eval(RUN_JS, timeout=120)
                self.assertTrue(result["entered"])
                self.assertIsNone(result["sendError"])
                for what in ("shown", "kept"):
                    self.assertEqual(result[what]["tags"], [], what)
                    self.assertEqual(result[what]["missing"], [], what)
                    self.assertTrue(result[what]["whole"], what)
                self.assertEqual(result["pageErrors"], [])

    def test_2_forget_protected_values_in_the_tray(self):
        self.load("claude")
        # The engine's session and the program's guard in the page, both holding values.
        setup = self.program.settle(
            "(async () => {"
            " await window.__zebInvoke('set_privacy_mode', { enabled: true });"
            " const a = await window.__zebInvoke('anonymize_text', { text: 'ann@example.com', sessionId: 'e2e' });"
            " window.__zebGuard.activate({ anonymize: (text) => Promise.resolve("
            "   { text, placeholders: { '[EMAIL_1]': 'ann@example.com' }, count: 1 }) });"
            " await fetch('/api/chat', { method: 'POST', body: JSON.stringify({ prompt: 'x' }) });"
            " return a.text; })()")
        self.assertEqual(setup, {"ok": True, "value": "[EMAIL_1]"})
        show = ("(async () => { const p = document.createElement('p'); p.textContent = '[EMAIL_1]';"
                " document.body.append(p); await new Promise((r) => setTimeout(r, 50));"
                " return [p.textContent,"
                " await window.__zebInvoke('restore_text', { text: '[EMAIL_1]', sessionId: 'e2e' })]; })()")
        self.assertEqual(self.program.settle(show)["value"], ["ann@example.com", "ann@example.com"])

        labels = [p.get("label") for _, p in self.tray.menu() if p.get("type") != "separator"]
        self.assertIn("Forget protected values", labels)
        self.tray.choose("Forget protected values")
        wait_until(lambda: self.program.settle(show)["value"] == ["[EMAIL_1]", "[EMAIL_1]"],
                   "the page and the engine to forget")
        # A value given after forgetting gets a tag never given before.
        again = self.program.settle(
            "window.__zebInvoke('anonymize_text', { text: 'bob@example.com', sessionId: 'e2e' })")
        self.assertEqual(again["value"]["text"], "[EMAIL_2]")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--engine", required=True, help="vantoric-engine-stand-in")
    parser.add_argument("--web-tests", required=True, help="tests/web: the replicas and checks")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
