#!/usr/bin/env python3
"""Privacy on a chat page in the real program (its test build), under a virtual X server and a
private D-Bus session: the AI stand-in of the browser tests (tests/web/ai-stand-in.js) serves
the AI origin over https, the page loads the client bundle from npm, the overlay from the
program's asset origin and the shared page-side cases (tests/web/chat-checks.js), and the
program injects the request guard at the document's start.

    xvfb-run -a dbus-run-session -- python3 chat_e2e.py --program ... [--figures]

With --figures it prints the streaming latency figures instead of running the tests.
"""
import argparse
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from support import Program, program_environment, wait_until  # noqa: E402

OPTIONS = None
ASSET_ORIGIN = "vantoric://localhost"
CHAT_PAGE = f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>chat</title></head>
<body><script src="/clients.js"></script><script src="/chat-values.js"></script>
<script src="/chat-checks.js"></script>
<script src="{ASSET_ORIGIN}/privacy-overlay.js"></script></body></html>"""


class StandIn:
    """The AI stand-in as a node process serving https on the AI origin's port."""

    def __init__(self, workdir):
        page = pathlib.Path(workdir) / "chat.html"
        page.write_text(CHAT_PAGE)
        web = pathlib.Path(OPTIONS.web_tests)
        self.proc = subprocess.Popen(
            [OPTIONS.node, str(web / "ai-stand-in.js"), "--port", str(OPTIONS.port),
             "--cert", OPTIONS.cert, "--key", OPTIONS.key,
             "--serve", f"/={page}", "--serve", f"/chat.html={page}",
             "--serve", f"/clients.js={pathlib.Path(OPTIONS.bundle) / 'clients.js'}",
             "--serve", f"/chat-values.js={web / 'chat-values.js'}",
             "--serve", f"/chat-checks.js={web / 'chat-checks.js'}"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("listening"):
            raise AssertionError(f"the AI stand-in did not start: {line}{self.proc.stdout.read(2000)}")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()


class ChatSession:
    """The program with the chat page of the stand-in loaded."""

    def __init__(self):
        self.workdir = pathlib.Path(tempfile.mkdtemp(prefix="vantoric-chat-"))
        self.stand_in = StandIn(self.workdir)
        env, _, _ = program_environment(self.workdir)
        self.program = Program(OPTIONS.program, env, self.workdir)
        self.program.wait_ready()
        self.wait_page("https://localhost")

    def wait_page(self, origin):
        wait_until(lambda: self.program.eval(
            "return location.origin.startsWith(" + json.dumps(origin) + ") &&"
            " document.readyState === 'complete' && !!window.__vantoricChatChecks;"),
            f"the chat page of {origin}")

    def close(self):
        self.program.stop()
        self.stand_in.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)


class ChatPrivacyTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = ChatSession()
        cls.program = cls.session.program

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def test_1_every_case_with_privacy_on_through_the_dialog(self):
        self.assertEqual(self.program.eval("return '__zebGuard' in window;"), True)
        self.program.eval("await window.__vantoricChatSwitchOn(); return null;")
        outcome = self.program.eval("return await window.__vantoricChatChecks();", timeout=300)
        failed = [f"{r['name']}: {r['detail']}" for r in outcome["results"] if not r["ok"]]
        self.assertEqual(failed, [])
        print("\n".join("  passed: " + r["name"] for r in outcome["results"]), file=sys.stderr)

    def test_2_a_failed_download_shows_the_reason_only(self):
        # No model file server listens: the download fails, and the shell's bridge rejects
        # with an Error, whose message alone follows the overlay's text.
        self.program.eval(
            "const button = document.getElementById('zeb-app-btn');"
            " if (button.classList.contains('active')) button.click();"
            " while (!document.getElementById('zeb-modal')) {"
            "   button.click(); await new Promise(r => setTimeout(r, 200)); }"
            " document.getElementById('zeb-dl-btn').click(); return null;")
        text = wait_until(lambda: self.program.eval(
            "const t = document.getElementById('zeb-progress-text').textContent;"
            " return t.startsWith('⚠') ? t : null;"), "the download's failure")
        self.assertRegex(text, r"^⚠ Error: .")
        self.assertEqual(text.count("Error:"), 1, text)
        self.program.eval("document.getElementById('zeb-cancel').click(); return null;")

    def test_3_no_guard_for_another_origin(self):
        origin = f"https://127.0.0.1:{OPTIONS.port}"
        self.program.call("load", url=origin + "/chat.html")
        self.session.wait_page(origin)
        # The shell's guard stays out of a document of another origin. (The chat page loads the
        # overlay itself, whose own guard passes everything through while privacy mode is off,
        # and the program refuses that origin its commands.)
        self.assertEqual(self.program.eval(
            "const invoke = window.__zebInvoke;"
            " const answer = typeof invoke !== 'function' ? 'refused' :"
            " await invoke('get_privacy_mode').then(() => 'answered', () => 'refused');"
            " return ['__zebGuard' in window, answer];"),
            [False, "refused"])


def print_figures(events=100, rounds=5):
    """Streaming latency with privacy off and on, in the program (WebKitGTK)."""
    session = ChatSession()
    try:
        figures = session.program.eval(
            f"return await window.__vantoricChatFigures({events}, {rounds});", timeout=300)
        for mode in ("off", "on"):
            print(f"program (WebKitGTK), privacy {mode:3}: first text {figures[mode]['first']:.2f} ms"
                  f" after the stand-in's write, then {figures[mode]['perEvent']:.2f} ms per event"
                  f" (medians of {rounds} streams of {events} events)")
    finally:
        session.close()


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--web-tests", required=True, help="tests/web: the stand-in and checks")
    parser.add_argument("--bundle", required=True, help="the folder of the client bundle")
    parser.add_argument("--figures", action="store_true")
    OPTIONS, rest = parser.parse_known_args()
    if OPTIONS.figures:
        print_figures()
        return
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
