#!/usr/bin/env python3
"""End-to-end tests of the desktop program: the real program (its test build, whose AI
origin is the local https stand-in), under a virtual X server and a private D-Bus session.

    xvfb-run -a dbus-run-session -- python3 shell_e2e.py --program ... [TestClass ...]

ctest passes the options (see CMakeLists.txt). Tests bind 127.0.0.1:7788 through the
program's control server, so they run one at a time (ctest RESOURCE_LOCK).
"""
import argparse
import json
import os
import pathlib
import shutil
import signal
import sys
import tempfile
import socket
import subprocess
import time
import unittest
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from support import (WAIT, ModelFiles, ModelServer, NetworkManager, Program, Site,  # noqa: E402
                     TrayHost, XEmbedTray, accepts_connections, post_in_background, program_environment,
                     wait_until)

OPTIONS = None
USER_AGENT = "Vantoric-Lab/1.0 Mozilla/5.0"
ASSET_ORIGIN = "vantoric://localhost"
CHANNEL = "vantoric"  # the shell's message channel, as pages see it under window.webkit


def page_html(names, port, body):
    """A test page whose first script records what the page saw before its own scripts ran
    and reports it to the site."""
    return f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>Test page</title>
<script>
(function () {{
  'use strict';
  var names = {json.dumps(names)};
  var bridge = window[names.bridgeObject];
  var api = window[names.apiObject];
  var seen = {{
    event: 'load', page: location.pathname, origin: location.origin, ua: navigator.userAgent,
    zebApp: window.__ZEB_APP__ === true, invoke: typeof window.__zebInvoke,
    setPrivacy: typeof window.__zebSetPrivacy, privacyActive: window.__zebPrivacyActive,
    bridge: typeof (bridge && bridge[names.bridgeInvoke]),
    api: typeof (api && api[names.apiCore] && api[names.apiCore][names.apiInvoke]),
    loadedAt: Date.now()
  }};
  window.__seenAtStart = seen;
  fetch('/report', {{ method: 'POST', body: JSON.stringify(seen) }});
}})();
</script></head><body style="font-family: sans-serif; background: #f4f4f5; margin: 0">
{body}
</body></html>"""


def frame_html(names):
    """A frame that reports what it can see and, asked by the top page, tries to call the
    shell's channel directly (without the top frame's token)."""
    return f"""<!DOCTYPE html><html><body><script>
(function () {{
  'use strict';
  var names = {json.dumps(names)};
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['{CHANNEL}'];
  fetch('/report', {{ method: 'POST', body: JSON.stringify({{
    event: 'frame', which: location.search.slice(1), origin: location.origin,
    invoke: typeof window.__zebInvoke, bridge: typeof window[names.bridgeObject],
    api: typeof window[names.apiObject], channel: typeof (channel && channel.postMessage)
  }}) }});
  window.addEventListener('message', function (event) {{
    if (event.data !== 'probe') return;
    var calls = [
      {{ cmd: 'restore_text', args: {{ text: '[EMAIL_1]', sessionId: 'victim' }} }},
      {{ token: '00000000000000000000000000000000', cmd: 'restore_text',
         args: {{ text: '[EMAIL_1]', sessionId: 'victim' }} }},
      {{ token: '', page: '{ASSET_ORIGIN}/index.html', cmd: 'opener.open',
         args: {{ url: 'https://example.invalid/from-frame' }} }}
    ];
    Promise.all(calls.map(function (call) {{
      return channel.postMessage(call).then(
        function (value) {{ return {{ ok: true, value: value }}; }},
        function (error) {{ return {{ ok: false, error: String(error && error.message || error) }}; }});
    }})).then(function (results) {{ event.source.postMessage({{ probe: results }}, '*'); }});
  }});
}})();
</script></body></html>"""


class ProgramTestCase(unittest.TestCase):
    """Starts the local site, the model file server and (unless told not to) a tray host,
    then one program for the whole class."""

    with_tray = True
    start_program = True

    @classmethod
    def setUpClass(cls):
        cls.names = json.loads(pathlib.Path(OPTIONS.shell_globals).read_text())
        cls.workdir = pathlib.Path(tempfile.mkdtemp(prefix="vantoric-e2e-"))
        cls.site = Site(OPTIONS.port, OPTIONS.cert, OPTIONS.key)
        cls.model_files = ModelFiles(OPTIONS.model_port)
        cls.model_server = ModelServer(OPTIONS.model_server_port)
        cls.tray = TrayHost() if cls.with_tray else None
        # A model beside the program would be used in place of the data folder's.
        shutil.rmtree(pathlib.Path(OPTIONS.program).parent / "models", ignore_errors=True)
        cls.add_pages()
        cls.program = None
        if cls.start_program:
            cls.program = cls.launch()

    @classmethod
    def launch(cls, with_display=True, args=(), env_extra=None, start_page="/", first_run=False):
        """Starts the program; with a start page, waits until the site reports it loaded."""
        env, cls.dirs, cls.opened = program_environment(cls.workdir, with_display, first_run)
        env.update(env_extra or {})
        cls.env = env
        cls.model_dir = cls.dirs["data"] / "vantoric-lab" / "models"
        # Each program starts with logs of its own.
        for name in ("vantoric-server.log", "vantoric-crash.log"):
            (cls.dirs["tmp"] / name).unlink(missing_ok=True)
        after = cls.site.report_count()
        program = Program(OPTIONS.program, env, cls.workdir, args)
        if with_display:
            program.wait_ready()
        if with_display and start_page:
            cls.site.wait_report(lambda r: r.get("event") == "load" and r["page"] == start_page,
                                 after=after, what="the start page")
        return program

    @classmethod
    def tearDownClass(cls):
        if cls.program is not None:
            cls.program.stop()
        if cls.tray is not None:
            cls.tray.stop()
        cls.model_files.close()
        cls.model_server.close()
        cls.site.close()
        shutil.rmtree(cls.workdir, ignore_errors=True)

    @classmethod
    def add_pages(cls):
        port = OPTIONS.port
        html = "text/html; charset=utf-8"
        start = f"""<h1 id="title">Test page</h1>
<iframe id="same" src="/frame.html?same" width="200" height="60"></iframe>
<iframe id="cross" src="https://127.0.0.1:{port}/frame.html?cross" width="200" height="60"></iframe>
<p><a id="blank" href="https://example.invalid/from-page" target="_blank">new-window link</a></p>"""
        cls.site.pages.update({
            "/": (html, page_html(cls.names, port, start).encode()),
            "/page.html": (html, page_html(cls.names, port, start).encode()),
            "/second.html": (html, page_html(cls.names, port, "<h1>Second page</h1>").encode()),
            "/frame.html": (html, frame_html(cls.names).encode()),
            "/page-checks.js": ("text/javascript", pathlib.Path(OPTIONS.page_checks).read_bytes()),
        })

    # --- helpers ------------------------------------------------------------------------------

    def start(self, **launch):
        """Starts the program in place of the one running (see launch)."""
        self.stop_program()
        type(self).program = self.launch(**launch)

    def stop_program(self):
        if self.program is not None:
            self.program.stop()
            type(self).program = None

    def navigate(self, how, page, origin=None):
        """Navigates the main window (how: 'load' from outside, 'assign' by the page itself,
        'reload') and returns the new document's report."""
        after = self.site.report_count()
        url = (origin or self.site.origin()) + page
        if how == "load":
            self.program.call("load", url=url)
        elif how == "assign":
            self.program.eval(f"location.assign({json.dumps(url)}); return null;")
        else:
            self.program.eval("location.reload(); return null;")
        return self.site.wait_report(
            lambda r: r.get("event") == "load" and r["page"] == page, after=after,
            what=f"{page} after {how}")

    def invoke(self, cmd, args=None, road="api"):
        """Calls a command through the shell's core invoke ('api'), its internal bridge object
        ('bridge') or the page bridge script ('page')."""
        n = self.names
        target = {
            "api": f"window.{n['apiObject']}.{n['apiCore']}.{n['apiInvoke']}",
            "bridge": f"window.{n['bridgeObject']}.{n['bridgeInvoke']}",
            "page": "window.__zebInvoke",
        }[road]
        arguments = json.dumps(cmd) + ("" if args is None else ", " + json.dumps(args))
        return self.program.settle(f"{target}({arguments})")

    def assert_rejected(self, outcome, *words):
        self.assertFalse(outcome["ok"], f"expected a rejection, got {outcome}")
        for word in words:
            self.assertIn(word, outcome["error"])

    def log(self):
        path = self.dirs["tmp"] / "vantoric-server.log"
        return path.read_text() if path.exists() else ""

    @classmethod
    def wait_for_tray(cls):
        """Waits until the program sees its tray icon shown (Quit is reached through it)."""
        log = cls.dirs["tmp"] / "vantoric-server.log"

        def shown():
            if cls.program.proc.poll() is not None:
                raise AssertionError(f"the program ended with status {cls.program.proc.poll()}; "
                                     f"stderr: {cls.program.stderr()}")
            return log.exists() and "tray: icon shown" in log.read_text()
        try:
            wait_until(shown, "the program to see its tray icon shown")
        except AssertionError as error:
            raise AssertionError(f"{error}; items registered: {cls.tray.items}; log: "
                                 f"{log.read_text() if log.exists() else ''}") from None


class PageTests(ProgramTestCase):
    """The main window's page: user agent, injected scripts, the command bridge, the HTTP road
    to the control server, the overlay's model commands."""

    def setUp(self):
        if self.program.state()["uri"] != self.site.origin() + "/":
            self.navigate("load", "/")

    def test_user_agent_in_requests_and_page(self):
        requests = self.site.requests_for("/")
        self.assertTrue(requests)
        for _, _, headers in requests:
            self.assertEqual(headers.get("User-Agent"), USER_AGENT)
        self.assertEqual(self.program.eval("return navigator.userAgent;"), USER_AGENT)

    def test_scripts_run_before_the_page_on_every_document_and_not_in_frames(self):
        expected = {"zebApp": True, "invoke": "function", "setPrivacy": "function",
                    "privacyActive": False, "bridge": "function", "api": "function",
                    "ua": USER_AGENT}
        self.assertTrue(self.invoke("set_privacy_mode", {"enabled": True}, road="page")["ok"])
        try:
            for how, page, origin in [("assign", "/second.html", None),
                                      ("reload", "/second.html", None),
                                      ("assign", "/page.html", self.site.origin("127.0.0.1")),
                                      ("load", "/", None)]:
                with self.subTest(how=how, page=page, origin=origin):
                    seen = self.navigate(how, page, origin)
                    self.assertEqual({k: seen[k] for k in expected}, expected)
        finally:
            self.invoke("set_privacy_mode", {"enabled": False}, road="page")
        # The start page's frames, same site and another site, got none of the globals (both
        # still see the channel itself, which is what the token is for).
        frames = {}
        for which in ("same", "cross"):
            frames[which] = self.site.wait_report(
                lambda r, w=which: r.get("event") == "frame" and r["which"] == w,
                what=f"the {which}-site frame")
        self.assertEqual(frames["cross"]["origin"], self.site.origin("127.0.0.1"))
        for which, seen in frames.items():
            with self.subTest(frame=which):
                self.assertEqual((seen["invoke"], seen["bridge"], seen["api"], seen["channel"]),
                                 ("undefined", "undefined", "undefined", "function"))

    def test_page_checks_of_the_bridge_script(self):
        result = self.program.eval(
            "await new Promise((resolve, reject) => { const s = document.createElement('script');"
            " s.src = '/page-checks.js'; s.onload = resolve; s.onerror = reject;"
            " document.head.appendChild(s); });"
            f" return await window.__vantoricPageChecks({{ names: {json.dumps(self.names)},"
            " http: true, fresh: false });")
        failed = [r for r in result["results"] if not r["ok"]]
        self.assertTrue(result["ok"], f"failed page checks: {failed}")
        self.assertIn("control server road", [r["name"] for r in result["results"]])

    def test_commands_and_their_argument_errors(self):
        cases = [
            # (road, command, args, resolves with | None, words of the rejection)
            ("api", "set_privacy_mode", {"enabled": "true"}, None, ["set_privacy_mode", "enabled"]),
            ("api", "set_privacy_mode", {"enabled": 1}, None, ["set_privacy_mode", "enabled"]),
            ("api", "set_privacy_mode", {}, None, ["set_privacy_mode", "enabled"]),
            ("api", "anonymize_text", {"text": "a@b.co"}, None, ["anonymize_text", "sessionId"]),
            ("api", "restore_text", {"sessionId": "s"}, None, ["restore_text", "text"]),
            ("api", "clear_session", {"sessionId": 5}, None, ["clear_session", "sessionId"]),
            ("api", "get_privacy_mode", {"extra": 1}, False, []),
            ("bridge", "show_window", {"app": 1}, None, []),
            ("api", "show_window", None, None, []),
            ("bridge", "check_model", {}, None, ["unknown command", "check_model"]),
            ("api", "set_privacy", {"enabled": True}, None, ["unknown command", "set_privacy"]),
            ("api", "", {}, None, ["unknown command"]),
            # The page bridge script sends every other name to the control server.
            ("page", "check_model", None, {"exists": False, "size": 0}, []),
            ("page", "get_privacy_mode", None, False, []),
        ]
        for road, cmd, args, value, words in cases:
            with self.subTest(road=road, cmd=cmd, args=args):
                outcome = self.invoke(cmd, args, road)
                if words:
                    self.assert_rejected(outcome, *words)
                else:
                    self.assertEqual(outcome, {"ok": True, "value": value})

    def test_privacy_flags_of_bridge_and_control_server_are_independent(self):
        server = ("fetch('http://127.0.0.1:7788/get_privacy_mode', { method: 'POST',"
                  " headers: { 'Content-Type': 'application/json' }, body: '{}' })"
                  ".then(r => r.json())")
        self.assertTrue(self.invoke("set_privacy_mode", {"enabled": True}, road="page")["ok"])
        try:
            self.assertEqual(self.program.settle(server)["value"], {"enabled": False})
        finally:
            self.invoke("set_privacy_mode", {"enabled": False}, road="page")

    def test_a_frame_without_the_token_is_refused(self):
        self.assertTrue(self.invoke("set_privacy_mode", {"enabled": True})["ok"])
        try:
            made = self.invoke("anonymize_text", {"text": "mail ann@example.com", "sessionId": "victim"})
            self.assertEqual(made["value"]["text"], "mail [EMAIL_1]")
            for frame in ("cross", "same"):
                with self.subTest(frame=frame):
                    # The frame listens once its own script has run (it reports then).
                    page_loaded = self.site.last_report(
                        lambda r: r.get("event") == "load" and r["page"] == "/")
                    self.site.wait_report(
                        lambda r, f=frame: r.get("event") == "frame" and r["which"] == f,
                        after=page_loaded, what=f"the {frame}-site frame")
                    results = self.program.eval(
                        "const frame = document.getElementById(" + json.dumps(frame) + ").contentWindow;"
                        " return await new Promise((resolve, reject) => {"
                        "  const timer = setTimeout(() => reject(new Error('no answer from the frame')), 20000);"
                        "  window.addEventListener('message', function answer(event) {"
                        "    if (!event.data || !event.data.probe) return;"
                        "    clearTimeout(timer); window.removeEventListener('message', answer);"
                        "    resolve(event.data.probe); });"
                        "  frame.postMessage('probe', '*'); });")
                    self.assertEqual(len(results), 3)
                    for result in results:
                        self.assert_rejected(result, "refused")
            # The session was there to be read: the top frame still gets the value back.
            self.assertEqual(self.invoke("restore_text", {"text": "[EMAIL_1]", "sessionId": "victim"}),
                             {"ok": True, "value": "ann@example.com"})
            self.assertFalse(self.opened.exists())
        finally:
            self.invoke("clear_session", {"sessionId": "victim"})
            self.invoke("set_privacy_mode", {"enabled": False})

    def test_model_commands_of_the_overlay(self):
        model = self.model_dir / "model.gguf"
        progress = ("window.__calls = []; window.__zebProgress = function (pct, status) {"
                    " window.__calls.push([pct, status]); }; return null;")
        self.assertEqual(self.invoke(cmd="model_exists"), {"ok": True, "value": False})

        self.model_files.size = None  # the server answers 404
        self.program.eval(progress)
        failed = self.invoke("download_model")
        self.assertFalse(failed["ok"])
        self.assertTrue(failed["error"])
        self.assertFalse(model.exists())
        self.assertEqual(self.program.eval("return window.__calls;"), [])

        self.model_files.size = 200_000
        self.program.eval(progress)
        self.assertEqual(self.invoke("download_model"), {"ok": True, "value": None})
        self.assertEqual(model.stat().st_size, 200_000)
        calls = wait_until(lambda: (lambda c: c if c and c[-1] == [100, "done"] else None)(
            self.program.eval("return window.__calls;")), "the final progress call")
        self.assertTrue(all(status == "progress" for _, status in calls[:-1]), calls)
        self.assertEqual(self.invoke("model_exists"), {"ok": True, "value": True})
        model.unlink()

    def test_overlay_from_the_asset_origin_downloads_and_switches_on(self):
        self.model_files.size = 100_000
        self.program.eval(
            f"const s = document.createElement('script'); s.src = '{ASSET_ORIGIN}/privacy-overlay.js';"
            " document.body.appendChild(s); return null;")
        wait_until(lambda: self.program.eval("return !!document.getElementById('zeb-app-btn');"),
                   "the overlay's button")
        # The overlay finds the global API object within a few ticks; click until the dialog
        # opens (a click before that has no effect).
        wait_until(lambda: self.program.eval(
            "document.getElementById('zeb-app-btn').click();"
            " await new Promise(r => setTimeout(r, 200));"
            " return !!document.getElementById('zeb-modal');"), "the download dialog", interval=0.3)
        self.program.eval("document.getElementById('zeb-dl-btn').click(); return null;")
        wait_until(lambda: self.program.eval(
            "return !document.getElementById('zeb-modal') &&"
            " document.getElementById('zeb-app-btn').classList.contains('active');"),
            "the dialog to close with privacy mode on")
        self.assertEqual(self.invoke("get_privacy_mode"), {"ok": True, "value": True})
        if OPTIONS.screenshot:
            self.program.call("snapshot", path=OPTIONS.screenshot)
        self.program.eval("document.getElementById('zeb-app-btn').click(); return null;")
        wait_until(lambda: self.invoke("get_privacy_mode") == {"ok": True, "value": False},
                   "privacy mode off")
        (self.model_dir / "model.gguf").unlink()


class PermissionTests(ProgramTestCase):
    """Shell operations by kind of page, the opener, and the asset origin's files."""

    def operations(self):
        return [
            ("app.name", None, "Vantoric Lab"),
            ("app.version", None, "1.0.0"),
            ("app.identifier", None, "com.vantoric.lab"),
            ("window.title", None, "Vantoric Lab"),
            ("window.is_visible", None, True),
            ("window.is_maximized", None, False),
            ("window.inner_size", None, {"height": 820, "width": 1280}),
        ]

    def opened_addresses(self):
        return self.opened.read_text().split() if self.opened.exists() else []

    def test_remote_page_gets_core_operations_but_not_the_opener(self):
        for op, args, value in self.operations():
            with self.subTest(op=op):
                self.assertEqual(self.invoke(op, args), {"ok": True, "value": value})
        self.assert_rejected(self.invoke("opener.open", {"url": "https://example.invalid/x"}),
                             "opener.open", "not allowed")
        # The link opener takes over the click, the shell refuses to open: nothing opens.
        prevented = self.program.eval(
            "const link = document.getElementById('blank'); let prevented = null;"
            " document.addEventListener('click', e => { prevented = e.defaultPrevented; }, { once: true });"
            " link.click(); return prevented;")
        self.assertTrue(prevented)
        # Own commands pass for every page.
        self.assertTrue(self.invoke("get_privacy_mode")["ok"])

    def test_other_origin_gets_no_operation_and_no_command(self):
        # A page the window reached by a link: the shell's operations, the program's own
        # commands and the overlay's model commands are all refused, by every road.
        self.assertTrue(self.invoke("set_privacy_mode", {"enabled": True})["ok"])
        made = self.invoke("anonymize_text", {"text": "mail ann@example.com", "sessionId": "victim"})
        self.assertEqual(made["value"]["text"], "mail [EMAIL_1]")
        self.navigate("load", "/page.html", self.site.origin("127.0.0.1"))
        try:
            calls = self.operations() + [
                ("opener.open", {"url": "https://example.invalid/"}, None),
                ("get_privacy_mode", None, None),
                ("set_privacy_mode", {"enabled": False}, None),
                ("anonymize_text", {"text": "x", "sessionId": "victim"}, None),
                ("restore_text", {"text": "[EMAIL_1]", "sessionId": "victim"}, None),
                ("clear_session", {"sessionId": "victim"}, None),
                ("show_window", None, None),
                ("model_exists", None, None),
                ("download_model", None, None),
            ]
            for op, args, _ in calls:
                for road in ("api", "bridge"):
                    with self.subTest(op=op, road=road):
                        self.assert_rejected(self.invoke(op, args, road), op + " not allowed on this page")
            self.assert_rejected(self.invoke("restore_text", {"text": "[EMAIL_1]", "sessionId": "victim"},
                                             "page"), "restore_text not allowed on this page")
            self.assertFalse(self.model_dir.exists(), "no download was started")
        finally:
            self.navigate("load", "/")
        # The session is still there for the AI web application's page.
        try:
            self.assertEqual(self.invoke("restore_text", {"text": "[EMAIL_1]", "sessionId": "victim"}),
                             {"ok": True, "value": "ann@example.com"})
        finally:
            self.invoke("clear_session", {"sessionId": "victim"})
            self.invoke("set_privacy_mode", {"enabled": False})

    def test_own_pages_get_the_opener_and_the_built_in_files(self):
        web = pathlib.Path(OPTIONS.web_dir)
        self.program.call("load", url=ASSET_ORIGIN + "/index.html")
        try:
            wait_until(lambda: self.program.eval("return [location.href, document.readyState];")
                       == [ASSET_ORIGIN + "/index.html", "complete"],
                       "the start page at the asset origin")
            self.assertEqual(self.program.eval(
                "return [document.title, document.head.children.length,"
                " document.body.children.length, document.body.textContent.trim()];"),
                ["", 0, 0, ""])
            files = self.program.eval(
                "const out = {};"
                " for (const path of ['/index.html', '/', '/privacy-overlay.js', '/missing.js']) {"
                "   const r = await fetch(path);"
                "   out[path] = [r.status, r.headers.get('Content-Type'), await r.text()]; }"
                " return out;")
            self.assertEqual(files["/index.html"][0], 200)
            self.assertIn("text/html", files["/index.html"][1])
            self.assertEqual(files["/index.html"][2], (web / "index.html").read_bytes().decode())
            self.assertEqual(files["/"][2], files["/index.html"][2])
            self.assertEqual(files["/privacy-overlay.js"][0], 200)
            self.assertIn("javascript", files["/privacy-overlay.js"][1])
            self.assertEqual(files["/privacy-overlay.js"][2],
                             (web / "privacy-overlay.js").read_bytes().decode())
            self.assertEqual(files["/missing.js"][0], 404)

            for op, args, value in self.operations():
                with self.subTest(op=op):
                    self.assertEqual(self.invoke(op, args), {"ok": True, "value": value})
            cases = [
                ("https://example.invalid/called", True),
                ("mailto:ann@example.com", True),
                ("file:///etc/passwd", False),
                ("https://", False),
                ("javascript:alert(1)", False),
            ]
            for url, allowed in cases:
                with self.subTest(url=url):
                    outcome = self.invoke("opener.open", {"url": url})
                    if allowed:
                        self.assertEqual(outcome, {"ok": True, "value": None})
                    else:
                        self.assert_rejected(outcome, "opener.open")
            self.assert_rejected(self.invoke("opener.open", {"url": 5}), "opener.open", "url")
            self.program.eval(
                "const a = document.createElement('a'); a.href = 'https://example.invalid/clicked';"
                " a.target = '_blank'; a.textContent = 'x'; document.body.appendChild(a); a.click();"
                " return null;")
            wait_until(lambda: "https://example.invalid/clicked" in self.opened_addresses(),
                       "the clicked link to be opened")
            self.assertEqual(sorted(self.opened_addresses()),
                             ["https://example.invalid/called", "https://example.invalid/clicked",
                              "mailto:ann@example.com"])
        finally:
            self.navigate("load", "/")


    def test_requests_of_the_ai_page_are_asked_once_and_other_pages_denied(self):
        media = ("navigator.mediaDevices.getUserMedia({ audio: true }).then(s => {"
                 " s.getTracks().forEach(t => t.stop()); return 'granted'; }, e => e.name)")
        cases = [
            # (what the page asks for, the question's end, the user's button, what the page gets)
            ("Notification.requestPermission()", "show notifications", "Allow", "granted"),
            (media, "use your microphone", "Deny", "NotAllowedError"),
        ]
        for request, asked, button, outcome in cases:
            with self.subTest(asked=asked):
                self.program.eval(f"window.__asked = {request}; return null;")
                dialog = wait_until(lambda: self.program.call("dialog"), "the question")
                self.assertEqual(dialog, {
                    "title": "Vantoric Lab", "text": f"localhost:{OPTIONS.port} wants to {asked}",
                    "detail": "Your answer holds until you quit Vantoric Lab.", "modal": True,
                    "buttons": ["Deny", "Allow"]})
                self.program.call("click", label=button)
                self.assertEqual(self.program.eval("return await window.__asked;"), outcome)
                self.assertIsNone(self.program.call("dialog"))
                # Asked again (also after a reload): the same answer, and no question.
                self.navigate("reload", "/")
                self.assertEqual(self.program.eval(f"return await {request};"), outcome)
                self.assertIsNone(self.program.call("dialog"))
        # A page of another origin is denied without a question.
        self.navigate("load", "/page.html", self.site.origin("127.0.0.1"))
        try:
            for request, asked, _, _ in cases:
                with self.subTest(asked=asked, origin="other"):
                    self.assertIn(self.program.eval(f"return await {request};"),
                                  ("denied", "NotAllowedError"))
                    self.assertIsNone(self.program.call("dialog"))
        finally:
            self.navigate("load", "/")
        log = self.log()
        for line in ("permission: notifications allowed (the user's answer)",
                     "permission: microphone denied (the user's answer)",
                     "permission: notifications denied (not the AI web application's page)"):
            self.assertIn(line, log)


class WindowTrayTests(ProgramTestCase):
    """The tray icon and its menu, closing to the tray, showing again, Quit."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Closing hides the window only once the tray shows the icon.
        cls.wait_for_tray()

    def visible(self):
        return self.program.state()["visible"]

    def hide_by_close(self):
        self.program.call("close")
        wait_until(lambda: not self.visible(), "the window to hide")
        self.assertIsNone(self.program.proc.poll())

    def test_tray_icon_and_menu(self):
        props = self.tray.properties()
        self.assertEqual(props["Title"], "Vantoric Lab")
        self.assertEqual(props["Status"], "Active")
        icon = pathlib.Path(props["IconName"])
        self.assertTrue(icon.is_absolute() and icon.read_bytes().startswith(b"\x89PNG"), props)
        labels = [p.get("label") for _, p in self.tray.menu() if p.get("type") != "separator"]
        self.assertEqual(labels, ["Open", "Settings…", "Forget protected values", "Clear browsing data", "Quit"])
        self.assertEqual(len(set(self.tray.items)), 1, "one tray icon only")

    def test_close_hides_and_every_way_back_shows_the_same_page(self):
        self.program.eval("window.__kept = 42; return null;")
        loads = len(self.site.requests_for("/"))
        ways = [
            ("menu Open", lambda: self.tray.choose("Open")),
            ("secondary activation", self.tray.secondary_activate),
            ("show_window", lambda: self.invoke("show_window")),
        ]
        for name, show in ways:
            with self.subTest(way=name):
                self.hide_by_close()
                show()
                wait_until(self.visible, f"the window to show after {name}")
        self.assertEqual(self.program.eval("return window.__kept;"), 42)
        self.assertEqual(len(self.site.requests_for("/")), loads)
        # Open on a shown window only brings it to the front.
        self.tray.choose("Open")
        self.assertTrue(self.visible())

    def test_zz_quit_ends_the_program_with_status_0(self):
        self.hide_by_close()
        self.tray.choose("Quit")
        self.assertEqual(self.program.wait_exit(), 0)


class StartExitTests(ProgramTestCase):
    """Without a tray at start, and without a display."""

    with_tray = False
    start_program = False

    def tearDown(self):
        self.stop_program()

    def test_without_a_tray_closing_the_window_quits_with_status_0(self):
        type(self).program = self.launch()
        self.program.call("close")
        self.assertEqual(self.program.wait_exit(), 0)
        log = (self.dirs["tmp"] / "vantoric-server.log").read_text()
        self.assertIn("no tray", log)

    def test_a_tray_that_appears_later_shows_the_icon_and_closing_then_hides(self):
        type(self).program = self.launch()
        tray = TrayHost()
        try:
            log = self.dirs["tmp"] / "vantoric-server.log"
            wait_until(lambda: "tray: icon shown" in log.read_text(), "the icon to be shown")
            self.assertEqual(tray.properties()["Title"], "Vantoric Lab")
            self.program.call("close")
            wait_until(lambda: not self.program.state()["visible"], "the window to hide")
            self.assertIsNone(self.program.proc.poll())
        finally:
            tray.stop()

    def test_an_icon_embedded_in_an_older_tray_counts_as_a_tray(self):
        # No tray on the bus: the icon falls back to the X display, where an older tray embeds it.
        xembed = XEmbedTray(OPTIONS.xembed_tray)
        try:
            type(self).program = self.launch()
            wait_until(lambda: "tray: icon shown by the desktop (embedded in a tray)" in self.log(),
                       "the icon to be embedded")
            wait_until(lambda: len(xembed.docked) == 1, "one icon in the tray")
            self.program.call("close")
            wait_until(lambda: not self.program.state()["visible"], "the window to hide")
            self.assertIsNone(self.program.proc.poll())
        finally:
            xembed.stop()

    def test_without_a_display_start_up_fails_with_status_101(self):
        type(self).program = self.launch(with_display=False)
        self.assertEqual(self.program.wait_exit(), 101)
        report = (self.dirs["tmp"] / "vantoric-crash.log").read_text()
        self.assertTrue(report.startswith("PANIC: panicked at "), report)
        self.assertIn("web-view shell", report)
        self.assertIn("display", self.program.stderr())


class PageRecoveryTests(ProgramTestCase):
    """The process that runs the page ends (here: it is killed)."""

    def kill_web_process(self):
        pids = wait_until(lambda: (lambda found: found if len(found) == 1 else None)(
            self.program.web_processes()), "one web process")
        os.kill(pids[0], signal.SIGKILL)

    def page_value(self, js):
        """The value of a script in the page, or None while the window has no page to run it."""
        try:
            return self.program.eval(js)
        except AssertionError:
            return None

    def test_the_page_is_reloaded_once_then_the_error_page_offers_reload(self):
        after = self.site.report_count()
        self.kill_web_process()
        self.site.wait_report(lambda r: r.get("event") == "load" and r["page"] == "/", after=after,
                              what="the page loaded again")
        self.assertEqual(self.program.state()["uri"], self.site.origin() + "/")

        # Ended again within a minute: the built-in error page, in place of the page.
        after = self.site.report_count()
        loads = len(self.site.requests_for("/"))
        self.kill_web_process()
        shown = wait_until(lambda: self.page_value(
            "const b = document.getElementById('reload');"
            " return b && [document.querySelector('h1').textContent, b.textContent];"),
            "the error page", interval=0.3)
        self.assertEqual(shown, ["This page stopped working", "Reload"])
        self.assertEqual(len(self.site.requests_for("/")), loads, "the page was not loaded again")
        self.assertEqual(self.program.state()["uri"], self.site.origin() + "/")

        self.program.eval("document.getElementById('reload').click(); return null;")
        self.site.wait_report(lambda r: r.get("event") == "load" and r["page"] == "/", after=after,
                              what="the page loaded by the Reload button")
        log = self.log()
        self.assertEqual(log.count("shell: the web process of window main ended (crashed)"), 2)
        self.assertEqual(log.count("shell: reloading the page of window main"), 1)
        self.assertIn("showing the error page", log)


class QuitTests(ProgramTestCase):
    """Quit while the program still works: the download is cancelled, the control server stops
    taking connections and finishes what it runs, within a limit."""

    start_program = False

    def setUp(self):
        type(self).program = self.launch()
        self.wait_for_tray()

    def tearDown(self):
        self.model_server.release()
        self.program.stop()
        type(self).program = None

    def assert_ended_cleanly(self):
        self.assertEqual(self.program.wait_exit(), 0, self.program.stderr())
        self.assertFalse((self.dirs["tmp"] / "vantoric-crash.log").exists())
        self.assertNotIn("runtime error", self.program.stderr())

    def test_quit_during_a_download_cancels_it(self):
        self.model_files.size = 986_000_000
        self.model_files.chunk = 64 * 1024  # far too slow to end by itself
        try:
            n = self.names
            self.program.eval(f"window.{n['apiObject']}.{n['apiCore']}.{n['apiInvoke']}"
                              "('download_model', {}).catch(() => {}); return null;")
            part = self.model_dir / "model.gguf.part"
            wait_until(lambda: part.exists() and part.stat().st_size > 0, "the download to write")
            self.tray.choose("Quit")
            self.assert_ended_cleanly()
            self.assertFalse(part.exists())
            self.assertFalse((self.model_dir / "model.gguf").exists())
            self.assertIn("Download failed: cancelled", self.log())
        finally:
            self.model_files.chunk = None

    def start_held_request(self):
        """A request to the control server that waits for the model server, held back."""
        self.model_server.hold()
        before = self.model_server.requests
        answer = post_in_background(7788, "/anonymize", b'{"text":"mail ann@example.com"}')
        wait_until(lambda: self.model_server.requests > before, "the model request")
        return answer

    def test_quit_finishes_the_requests_being_run_and_takes_no_new_one(self):
        answer = self.start_held_request()
        self.tray.choose("Quit")
        wait_until(lambda: not accepts_connections(7788), "the control server to stop listening")
        self.model_server.release()
        reply = answer()
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 "), reply)
        self.assertIn(b'{"ok":true,"text":"mail [EMAIL]"}', reply)
        self.assert_ended_cleanly()
        self.assertNotIn("ending without waiting", self.log())

    def test_quit_does_not_wait_for_a_request_past_its_limit(self):
        answer = self.start_held_request()
        self.tray.choose("Quit")
        self.assert_ended_cleanly()  # while the model server still holds its answer
        self.assertEqual(answer(), b"")
        self.assertIn("quit: requests or the model download still running after 5 s;"
                      " ending without waiting for them", self.log())


class SingleInstanceTests(ProgramTestCase):
    """A second start of the program while it runs."""

    def test_a_second_start_shows_the_first_window_and_ends_with_status_0(self):
        self.wait_for_tray()
        for shown_before in (False, True):
            with self.subTest(shown_before=shown_before):
                if not shown_before:
                    self.program.call("close")
                    wait_until(lambda: not self.program.state()["visible"], "the window to hide")
                started = time.monotonic()
                second = Program(OPTIONS.program, self.env, self.workdir, name="second")
                try:
                    wait_until(lambda: self.program.state()["visible"], "the first window shown",
                               interval=0.01)
                    presented = time.monotonic()
                    self.assertEqual(second.wait_exit(), 0, second.stderr())
                    ended = time.monotonic()
                    self.assertFalse(second.was_ready(), "the second start made no window")
                finally:
                    second.stop()
                print(f"\nsecond start: first window presented after {(presented - started) * 1000:.0f} ms,"
                      f" second process ended after {(ended - started) * 1000:.0f} ms", file=sys.stderr)
        log = self.log()
        # One listener: the second start never tried to bind the control server's port.
        self.assertNotIn("Failed to bind", log)
        self.assertEqual(log.count("another instance of the program runs"), 2)
        self.assertEqual(log.count("shell: another start of the program: showing this instance"), 2)
        self.assertTrue(accepts_connections(7788))
        self.assertIsNone(self.program.proc.poll())


class OfflinePageTests(ProgramTestCase):
    """The AI web application cannot be reached: the built-in page says why and retries."""

    start_program = False
    with_tray = False
    CLOSED_PORT = OFFLINE_PORT = 28444
    SILENT_PORT = 28445

    def tearDown(self):
        self.stop_program()

    def offline_page(self):
        """What the offline page shows, once the window shows it."""
        def shown():
            if self.program.proc.poll() is not None:
                raise AssertionError(f"the program ended: {self.program.stderr()}")
            if not self.program.state()["uri"].startswith(ASSET_ORIGIN + "/offline.html?"):
                return None
            try:  # a script sent while the page is being replaced gets no answer
                return self.page_script(
                "const b = document.getElementById('zeb-retry');"
                " return b && { title: document.querySelector('h1').textContent,"
                " address: document.getElementById('zeb-address').textContent,"
                " reason: document.getElementById('zeb-reason').textContent,"
                " button: b.textContent, enabled: !b.disabled,"
                " font: getComputedStyle(b).fontFamily, background: getComputedStyle(b).backgroundColor };")
            except AssertionError:
                return None
        return wait_until(shown, "the offline page", interval=0.2)

    def page_script(self, js):
        return self.program.eval(js, timeout=5)

    def test_each_reason_is_told_in_plain_words(self):
        silent = socket.socket()
        silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        silent.bind(("127.0.0.1", self.SILENT_PORT))
        silent.listen(8)  # accepts, never answers
        # The same certificate on an address it was not made for, and that the program does not trust.
        untrusted = Site(OPTIONS.port, OPTIONS.cert, OPTIONS.key, host="127.0.0.2")
        cases = [
            ("refused", f"https://localhost:{self.CLOSED_PORT}", {}, "refused the connection"),
            ("dns", "https://nowhere.invalid", {}, "name could not be found"),
            ("certificate", f"https://127.0.0.2:{OPTIONS.port}", {}, "certificate could not be verified"),
            ("timeout", f"https://localhost:{self.SILENT_PORT}",
             {"VANTORIC_E2E_LOAD_TIMEOUT_MS": "1500"}, "took too long to answer"),
        ]
        try:
            for reason, origin, env, words in cases:
                with self.subTest(reason=reason):
                    self.start(args=["--ai-origin", origin], env_extra=env, start_page=None)
                    page = self.offline_page()
                    self.assertEqual(page["title"], "The AI web application cannot be reached")
                    self.assertEqual(page["address"], origin + "/")
                    self.assertIn(words, page["reason"])
                    self.assertEqual((page["button"], page["enabled"]), ("Try again", True))
                    self.assertIn("JetBrains Mono", page["font"])  # the overlay's look
                    self.assertEqual(page["background"], "rgb(163, 230, 53)")
                    self.assertIn(f"cannot be reached ({reason}); showing the offline page", self.log())
                    if reason == "certificate":
                        self.assertEqual(untrusted.requests, [], "never loaded past the certificate")
        finally:
            silent.close()
            untrusted.close()

    def test_try_again_loads_the_page_once_its_server_answers(self):
        origin = f"https://localhost:{self.CLOSED_PORT}"
        self.start(args=["--ai-origin", origin], start_page=None)
        self.offline_page()
        later = Site(self.CLOSED_PORT, OPTIONS.cert, OPTIONS.key)
        try:
            later.pages["/"] = ("text/html; charset=utf-8",
                                page_html(self.names, self.CLOSED_PORT, "<h1>Back</h1>").encode())
            self.program.eval("document.getElementById('zeb-retry').click(); return null;")
            report = later.wait_report(lambda r: r.get("event") == "load", what="the page loaded")
            self.assertEqual(report["origin"], origin)
            self.assertTrue(report["zebApp"], "the page bridge runs in the page")
            self.assertEqual(self.program.state()["uri"], origin + "/")
        finally:
            later.close()

    def test_tried_again_by_itself_when_the_network_comes_back(self):
        origin = f"https://localhost:{self.CLOSED_PORT}"
        network = NetworkManager()
        later = None
        try:
            self.start(args=["--ai-origin", origin], env_extra=network.environment(), start_page=None)
            self.offline_page()
            later = Site(self.CLOSED_PORT, OPTIONS.cert, OPTIONS.key)
            later.pages["/"] = ("text/html; charset=utf-8",
                                page_html(self.names, self.CLOSED_PORT, "<h1>Back</h1>").encode())
            time.sleep(0.5)
            self.assertEqual(later.requests, [], "not tried again while offline")
            network.go_online()
            report = later.wait_report(lambda r: r.get("event") == "load",
                                       what=f"the page loaded; log: {self.log()}")
            self.assertEqual(report["origin"], origin)
            self.assertIn("shell: the network is back; loading the AI web application again", self.log())
        finally:
            if later is not None:
                later.close()
            network.stop()

    def test_the_offline_page_is_refused_foreign_addresses(self):
        # Opened with an address that is not https, the page offers nothing to go to.
        self.start(args=["--ai-origin", f"https://localhost:{self.CLOSED_PORT}"], start_page=None)
        self.offline_page()
        for address in ("javascript:alert(1)", "http://example.invalid/", ""):
            with self.subTest(address=address):
                url = (ASSET_ORIGIN + "/offline.html?reason=dns&address="
                       + urllib.parse.quote(address, safe=""))
                self.program.call("load", url=url)
                wait_until(lambda: self.program.state()["uri"] == url, "the page loaded")
                page = wait_until(lambda: (lambda p: p if "name could not be found" in p["reason"]
                                           else None)(self.offline_page()), "the page's reason")
                self.assertEqual((page["address"], page["enabled"]), ("", False))


class AiOriginTests(ProgramTestCase):
    """The AI web application of the user's choice: settings file and options."""

    start_program = False
    with_tray = False

    def tearDown(self):
        self.stop_program()
        (self.workdir / "config" / "vantoric-lab" / "settings.json").unlink(missing_ok=True)

    def write_settings(self, text):
        path = self.workdir / "config" / "vantoric-lab" / "settings.json"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    def control_server_ping(self):
        return self.program.settle("fetch('http://127.0.0.1:7788/get_privacy_mode', { method: 'POST',"
                                   " headers: { 'Content-Type': 'application/json' }, body: '{}' })"
                                   ".then(r => r.json())")

    def test_origin_from_the_settings_file_and_the_option_over_it(self):
        chosen = self.site.origin("127.0.0.1")
        # Written as browsers also read it (127.0.0.1), and compared as the page reports it; an
        # unknown member is named in a warning, escaped.
        self.write_settings(json.dumps({"ai_origin": self.site.origin("0x7f.1") + "/",
                                        "\x1b[2Jtheme": 1}))
        for args, origin in (([], chosen), (["--ai-origin", self.site.origin()], self.site.origin())):
            other = self.site.origin() if origin == chosen else chosen
            with self.subTest(args=args):
                after = self.site.report_count()
                self.start(args=args, start_page=None)
                self.assertIn('unknown setting "\\x1b[2Jtheme" ignored', self.program.stderr())
                self.assertNotIn("\x1b", self.program.stderr())
                report = self.site.wait_report(lambda r: r.get("event") == "load", after=after,
                                               what="the start page")
                self.assertEqual(report["origin"], origin)
                self.assertEqual(self.program.state()["uri"], origin + "/")
                # Everything that trusts the AI origin follows it ...
                self.assertEqual(self.invoke("get_privacy_mode", road="page"), {"ok": True, "value": False})
                self.assertEqual(self.invoke("app.name")["ok"], True)
                self.assertEqual(self.control_server_ping(), {"ok": True, "value": {"enabled": False}})
                # ... and no longer the other origin.
                self.navigate("load", "/page.html", other)
                self.assert_rejected(self.invoke("get_privacy_mode", road="page"), "not allowed on this page")
                self.assertFalse(self.control_server_ping()["ok"])

    def test_overlay_injected_where_the_page_does_not_load_it(self):
        overlay_page = page_html(self.names, OPTIONS.port,
                                 f'<script src="{ASSET_ORIGIN}/privacy-overlay.js"></script>')
        self.site.pages["/own-overlay.html"] = ("text/html; charset=utf-8", overlay_page.encode())
        count = "return document.querySelectorAll('#zeb-app-btn').length;"
        for how in ("option", "settings", "off"):
            with self.subTest(how=how):
                args = ["--inject-overlay"] if how == "option" else []
                if how == "settings":
                    self.write_settings('{"inject_overlay": true}')
                self.start(args=args)
                expected = 0 if how == "off" else 1
                if expected:
                    wait_until(lambda: self.program.eval(count) == 1, "the overlay's button")
                    # The overlay works: its switch asks the shell for the model, and without
                    # one offers the download.
                    self.program.eval("document.getElementById('zeb-app-btn').click(); return null;")
                    wait_until(lambda: self.program.eval("return !!document.getElementById('zeb-modal');"),
                               "the download dialog")
                self.assertEqual(self.program.eval(count), expected)
                # A page that loads the overlay itself has it once.
                self.navigate("load", "/own-overlay.html")
                wait_until(lambda: self.program.eval(count) == 1, "the page's own overlay")
                time.sleep(0.3)
                self.assertEqual(self.program.eval(count), 1)
                # Never on other origins.
                self.navigate("load", "/page.html", self.site.origin("127.0.0.1"))
                time.sleep(0.3)
                self.assertEqual(self.program.eval(count), 0)
                (self.workdir / "config" / "vantoric-lab" / "settings.json").unlink(missing_ok=True)

    def test_bad_origin_or_settings_end_with_status_2_and_say_why(self):
        path = self.workdir / "config" / "vantoric-lab" / "settings.json"
        cases = [
            (["--ai-origin", "http://chat.example.com"], None,
             "option '--ai-origin': 'http://chat.example.com' is not an AI web application origin"),
            (["--ai-origin", "https://chat.example.com/c/1"], None, "path, query or fragment"),
            ([], '{"ai_origin": "https://chat.example.com",', f"settings file {path}: not valid JSON"),
            ([], '{"ai_origin": 443}', '"ai_origin" must be a string'),
            ([], '{"inject_overlay": "yes"}', '"inject_overlay" must be true or false'),
            # A bad file is refused even when the option would choose the origin.
            (["--ai-origin", self.site.origin()], '{"ai_origin": "ftp://x"}', "must begin with https://"),
            (["--ai-origin", "https://example.123"], None, "not a valid IPv4 address"),
            (["--ai-origin", "https://[::ffff:1.2.3.4.5]"], None, "not an IPv6 address"),
            # What the user wrote is shown escaped: no control sequence reaches the terminal.
            (["--ai-origin", "https://\x1b[2J\x1b]0;x\x07"], None, "'https://\\x1b[2J\\x1b]0;x\\x07'"),
            ([], '{"ai_origin": "http://\\u001b[31m"}', "'http://\\x1b[31m' is not"),
            ([], '{"ai_origin": "ftp://x", "ai_origin": "https://chat.example.com"}',
             '"ai_origin" is given more than once'),
            # A link that leads nowhere is no missing file: the user chose settings.
            ([], self.workdir / "gone.json",
             f"settings file {path}: cannot be opened: No such file or directory"),
        ]
        for args, settings, words in cases:
            with self.subTest(args=args, settings=settings):
                path.unlink(missing_ok=True)
                if isinstance(settings, pathlib.Path):
                    path.parent.mkdir(parents=True, exist_ok=True)
                    path.symlink_to(settings)
                elif settings is not None:
                    self.write_settings(settings)
                program = self.launch(args=args, start_page=None, with_display=False)
                try:
                    self.assertEqual(program.wait_exit(), 2)
                    self.assertIn(words, program.stderr())
                    self.assertNotIn("\x1b", program.stderr())
                finally:
                    program.stop()


class SettingsPageTests(ProgramTestCase):
    """The first-run page (no settings file yet) and the settings page from the tray: the
    choice checked, written to the settings file and applied without a restart."""

    start_program = False

    def tearDown(self):
        self.stop_program()

    @property
    def settings_path(self):
        return self.workdir / "config" / "vantoric-lab" / "settings.json"

    def page_ready(self, path):
        """Waits for the built-in page at `path` with its choices drawn."""
        def ready():
            if self.program.state()["uri"] != ASSET_ORIGIN + path:
                return False
            try:
                return self.program.eval("return document.querySelectorAll('#zeb-apps input').length;",
                                         timeout=5) > 0
            except AssertionError:  # a script sent while the page is replaced gets no answer
                return False
        wait_until(ready, f"the page {path}", interval=0.2)

    def choose_other(self, address):
        self.program.eval("document.querySelector('#zeb-apps input[value=other]').click();"
                          f" document.getElementById('zeb-other').value = {json.dumps(address)};"
                          " return null;")

    def save_and_wait_for(self, origin):
        """Saves the page's choice and returns the report of the AI page that opens."""
        after = self.site.report_count()
        self.program.eval("document.getElementById('zeb-save').click(); return null;")
        return self.site.wait_report(lambda r: r.get("event") == "load" and r["origin"] == origin,
                                     after=after, what=f"the AI web application at {origin}")

    def error_shown(self, field):
        return wait_until(lambda: self.program.eval(
            f"return document.getElementById('zeb-{field}-error').textContent || null;"),
            f"the reason under {field}")

    def control_server_ping(self):
        return self.program.settle("fetch('http://127.0.0.1:7788/get_privacy_mode', { method: 'POST',"
                                   " headers: { 'Content-Type': 'application/json' }, body: '{}' })"
                                   ".then(r => r.json())")

    def test_first_start_asks_refuses_bad_addresses_writes_and_opens_the_choice(self):
        self.start(first_run=True, start_page=None)
        self.page_ready("/settings.html?first")
        # The build's application is offered and nothing is chosen yet.
        offered = self.program.eval("return Array.from(document.querySelectorAll('#zeb-apps input'),"
                                    " i => [i.value, i.checked]);")
        self.assertIn([self.site.origin(), False], offered)
        self.assertEqual(offered[-1], ["other", False])
        refused = [
            ("http://chat.example.com", "it must use https, not http"),
            ("https://chat.example.com/c/1", "it must not hold a path, query or fragment"),
            ("https://example.123", "the host is not a valid IPv4 address"),
        ]
        for address, reason in refused:
            with self.subTest(address=address):
                self.choose_other(address)
                self.program.eval("document.getElementById('zeb-save').click(); return null;")
                self.assertEqual(self.error_shown("ai_origin"),
                                 f"'{address}' is not an AI web application origin (https://host or "
                                 f"https://host:port): {reason}")
                self.assertFalse(self.settings_path.exists())
        # Another application than the build's: the privacy switch is offered for it.
        chosen = self.site.origin("127.0.0.1")
        self.choose_other(chosen + "/")
        self.assertTrue(self.program.eval("return document.getElementById('zeb-inject').checked;"))
        report = self.save_and_wait_for(chosen)
        self.assertEqual(report["page"], "/")
        self.assertEqual(json.loads(self.settings_path.read_text()),
                         {"ai_origin": chosen, "inject_overlay": True, "privacy_at_start": False})
        # The chosen application's pages get the commands, the control server and the overlay.
        self.assertEqual(self.invoke("get_privacy_mode", road="page"), {"ok": True, "value": False})
        self.assertEqual(self.control_server_ping(), {"ok": True, "value": {"enabled": False}})
        wait_until(lambda: self.program.eval("return !!document.getElementById('zeb-app-btn');"),
                   "the overlay's button")
        # Asked once: the next start opens the choice (here with privacy mode on at start).
        self.settings_path.write_text(json.dumps({"ai_origin": chosen, "privacy_at_start": True}))
        after = self.site.report_count()
        self.start(start_page=None)
        self.site.wait_report(lambda r: r.get("event") == "load" and r["origin"] == chosen,
                              after=after, what="the chosen application at the next start")
        self.assertEqual(self.invoke("get_privacy_mode", road="page"), {"ok": True, "value": True})

    def test_settings_from_the_tray_change_the_origin_without_a_restart(self):
        old, new = self.site.origin(), self.site.origin("127.0.0.1")
        self.settings_path.parent.mkdir(parents=True, exist_ok=True)
        self.settings_path.write_text(json.dumps({"ai_origin": old, "newer_member": {"kept": [1, 2]},
                                                  "private_terms": ["Acme Corp"]}))
        self.start()
        self.wait_for_tray()
        pid = self.program.proc.pid
        # The AI web application's pages may not read or change the settings.
        for cmd in ("get_settings", "save_settings"):
            self.assert_rejected(self.invoke(cmd, {"ai_origin": new, "inject_overlay": False}),
                                 "not allowed on this page")
        self.tray.choose("Settings…")
        self.page_ready("/settings.html")
        shown = self.program.eval(
            "return [document.querySelector('#zeb-apps input:checked').value,"
            " Array.from(document.querySelectorAll('#zeb-terms input'), i => i.value)];")
        self.assertEqual(shown, [old, ["Acme Corp", ""]])
        # A pattern the engine refuses is shown with its reason and nothing is written.
        before = self.settings_path.stat()
        self.choose_other(new)
        self.program.eval("document.getElementById('zeb-add-pattern').click();"
                          " const row = document.querySelector('#zeb-patterns .zeb-row:last-child');"
                          " const [category, pattern] = row.querySelectorAll('input');"
                          " category.value = 'ORDER'; pattern.value = 'ORD-(';"
                          " document.getElementById('zeb-save').click(); return null;")
        self.assertIn("pattern", self.error_shown("private_patterns"))
        self.assertEqual(self.settings_path.stat().st_mtime_ns, before.st_mtime_ns)
        self.program.eval("document.querySelector('#zeb-patterns .zeb-row:last-child input:last-of-type')"
                          ".value = 'ORD-[0-9]+'; return null;")
        self.save_and_wait_for(new)
        self.assertEqual(self.program.proc.pid, pid)
        self.assertIsNone(self.program.proc.poll())
        # Written whole in place of the old file (a new file, the user's alone), members of a
        # newer version kept, nothing left beside it.
        after = self.settings_path.stat()
        self.assertNotEqual(after.st_ino, before.st_ino)
        self.assertEqual(after.st_mode & 0o777, 0o600)
        self.assertEqual(json.loads(self.settings_path.read_text()), {
            "ai_origin": new, "newer_member": {"kept": [1, 2]}, "private_terms": ["Acme Corp"],
            "inject_overlay": False, "privacy_at_start": False,
            "private_patterns": [{"category": "ORDER", "pattern": "ORD-[0-9]+"}]})
        self.assertEqual(sorted(p.name for p in self.settings_path.parent.iterdir()), ["settings.json"])
        # The new origin's pages get the commands and the control server; the old one's no longer.
        self.assertEqual(self.invoke("get_privacy_mode", road="page"), {"ok": True, "value": False})
        self.assertEqual(self.control_server_ping(), {"ok": True, "value": {"enabled": False}})
        self.invoke("set_privacy_mode", {"enabled": True}, road="page")
        self.assertEqual(self.invoke("anonymize_text", {"text": "Order ORD-42", "sessionId": "s"},
                                     road="page")["value"]["text"], "Order [ORDER_1]")
        self.navigate("load", "/page.html", old)
        self.assert_rejected(self.invoke("get_privacy_mode", road="page"), "not allowed on this page")
        self.assertFalse(self.control_server_ping()["ok"])


class LanguageTests(ProgramTestCase):
    """The program's texts in the user's language, English and each language of po/LINGUAS
    chosen by the locale: the command line, the tray menu, the questions and the built-in
    pages. What each place must show is the language's catalogue's text (po/<language>.po)."""

    start_program = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        sys.path.insert(0, OPTIONS.po_dir)
        import catalogues
        cls.catalogues = {"en": {}}
        for language in catalogues.languages():
            entries = catalogues.read_po(pathlib.Path(OPTIONS.po_dir) / f"{language}.po")
            cls.catalogues[language] = {e["msgid"]: e["msgstr"] for e in entries
                                        if e["msgid"] and e["msgstr"] and "fuzzy" not in e["flags"]}

    def tearDown(self):
        self.stop_program()

    @staticmethod
    def locale(language):
        return {"LANG": "en_US.UTF-8" if language == "en" else f"{language}_{language.upper()}.UTF-8"}

    def texts(self, language):
        """What a text is shown as in the language; a language's text must not be the English
        one (the test would pass without a catalogue)."""
        catalogue = self.catalogues[language]

        def tr(msgid, **values):
            shown = catalogue.get(msgid, msgid)
            if language != "en":
                self.assertNotEqual(shown, msgid, f"{language} has no translation of {msgid!r}")
            for name, value in values.items():
                shown = shown.replace("{" + name + "}", value)
            return shown
        return tr

    def command_line(self, args, env):
        env = {**self.env_for_command_line(), **env}
        return subprocess.run([OPTIONS.program, *args], env=env, capture_output=True, text=True,
                              timeout=WAIT)

    def env_for_command_line(self):
        env, _, _ = program_environment(self.workdir, with_display=False)
        return env

    def test_command_line_in_each_language(self):
        cases = [(language, self.locale(language)) for language in self.catalogues]
        # LANGUAGE lists the languages to try in turn; a language without a catalogue gives
        # the texts as written.
        cases += [(language, {"LANG": "de_DE.UTF-8", "LANGUAGE": f"fr:{language}"})
                  for language in self.catalogues if language != "en"]
        cases += [("en", {"LANG": "de_DE.UTF-8"}), ("en", {"LC_ALL": "C", "LANGUAGE": "ru"})]
        for language, env in cases:
            with self.subTest(env=env):
                tr = self.texts(language)
                shown = self.command_line(["--help"], env)
                self.assertEqual(shown.returncode, 0)
                self.assertEqual(shown.stdout.splitlines()[0],
                                 tr("Usage: {program} [OPTION]...", program="vantoric-lab"))
                self.assertIn(tr("show this help and exit"), shown.stdout)
                refused = self.command_line(["--ai-origin", "http://chat.example.com"], env)
                self.assertEqual(refused.returncode, 2)
                reason = tr("'{text}' is not an AI web application origin (https://host or "
                            "https://host:port): {reason}", text="http://chat.example.com",
                            reason=tr("it must use https, not http"))
                self.assertEqual(refused.stderr.splitlines()[-2:], [
                    "vantoric-lab: " + tr("option {option}: {reason}", option="'--ai-origin'",
                                          reason=reason),
                    tr("Try '{program} --help' for more information.", program="vantoric-lab")])

    def test_tray_questions_and_pages_in_each_language(self):
        for language in self.catalogues:
            with self.subTest(language=language):
                tr = self.texts(language)
                self.start(env_extra=self.locale(language))
                self.wait_for_tray()
                labels = [p.get("label") for _, p in self.tray.menu() if p.get("type") != "separator"]
                self.assertEqual(labels, [tr("Open"), tr("Settings…"), tr("Forget protected values"),
                                          tr("Clear browsing data"), tr("Quit")])

                # The questions: clearing the browsing data, a page's request.
                self.tray.choose(tr("Clear browsing data"))
                dialog = wait_until(lambda: self.program.call("dialog"), "the question")
                self.assertEqual((dialog["text"], sorted(dialog["buttons"])),
                                 (tr("Clear browsing data?"), sorted([tr("Clear"), tr("Cancel")])))
                self.program.call("click", label=tr("Cancel"))
                wait_until(lambda: self.program.call("dialog") is None, "the question to close")
                self.program.eval("window.__asked = Notification.requestPermission(); return null;")
                dialog = wait_until(lambda: self.program.call("dialog"), "the permission question")
                self.assertEqual(dialog["text"], tr("{host} wants to show notifications",
                                                    host=f"localhost:{OPTIONS.port}"))
                self.assertEqual(dialog["detail"], tr("Your answer holds until you quit {program}.",
                                                      program="Vantoric Lab"))
                self.program.call("click", label=tr("Deny"))
                self.assertEqual(self.program.eval("return await window.__asked;"), "denied")

                # The offline page, as the window shows it for a server that refused.
                address = self.site.origin() + "/"
                self.program.call("load", url=f"{ASSET_ORIGIN}/offline.html?address="
                                  f"{urllib.parse.quote(address, safe='')}&reason=refused")
                offline = self.page_texts("zeb-retry", "zeb-reason")
                self.assertEqual(offline, [language, tr("The AI web application cannot be reached"),
                                           tr("Try again"), tr(
                    "Its server refused the connection: it may be down, or not accepting "
                    "connections at this address.")])

                # The page shown when the page's process ends twice within a minute.
                self.navigate("load", "/")
                for _ in range(2):
                    after = self.site.report_count()
                    pids = wait_until(lambda: (lambda found: found if len(found) == 1 else None)(
                        self.program.web_processes()), "one web process")
                    os.kill(pids[0], signal.SIGKILL)
                    if _ == 0:
                        self.site.wait_report(lambda r: r.get("event") == "load", after=after,
                                              what="the page loaded again")
                ended = self.page_texts("reload", "zeb-ended-text")
                self.assertEqual(ended, [language, tr("This page stopped working"), tr("Reload"),
                                         tr("It ended unexpectedly twice within a minute, so it "
                                            "was not loaded again on its own.")])

                # The first-run page and the settings page.
                for query, title, button in (("?first", "Which AI web application should open?", "Continue"),
                                             ("", "Settings", "Save")):
                    self.program.call("load", url=f"{ASSET_ORIGIN}/settings.html{query}")
                    expected = [language, tr(title), tr(button), tr("AI web application")]
                    wait_until(lambda: self.page_texts("zeb-save", "zeb-app-heading") == expected,
                               f"the page {expected}")

    def page_texts(self, button, text):
        """The language, heading, button and text of the built-in page the window shows."""
        def shown():
            try:
                return self.program.eval(
                    f"const b = document.getElementById('{button}');"
                    " return b && b.textContent ? [document.documentElement.lang,"
                    " document.querySelector('h1').textContent, b.textContent,"
                    f" document.getElementById('{text}').textContent] : null;", timeout=5)
            except AssertionError:  # a script sent while the page is replaced gets no answer
                return None
        return wait_until(shown, "the built-in page", interval=0.2)


class ClearBrowsingDataTests(ProgramTestCase):
    """The tray's Clear browsing data, with its question."""

    def stored(self):
        return self.program.eval("return [localStorage.getItem('chat'), document.cookie];")

    def test_clear_after_confirmation_only(self):
        self.wait_for_tray()
        self.program.eval("localStorage.setItem('chat', 'kept'); document.cookie ="
                          " 'session=1; max-age=3600; Secure'; return null;")
        self.assertEqual(self.stored(), ["kept", "session=1"])

        self.tray.choose("Clear browsing data")
        dialog = wait_until(lambda: self.program.call("dialog"), "the question")
        self.assertEqual(dialog["text"], "Clear browsing data?")
        self.assertIn("chats kept on this computer are lost", dialog["detail"])
        self.assertEqual(sorted(dialog["buttons"]), ["Cancel", "Clear"])
        self.program.call("click", label="Cancel")
        wait_until(lambda: self.program.call("dialog") is None, "the question to close")
        self.navigate("reload", "/")
        self.assertEqual(self.stored(), ["kept", "session=1"])
        self.assertEqual(self.site.requests_for("/")[-1][2].get("Cookie"), "session=1")

        after = self.site.report_count()
        self.tray.choose("Clear browsing data")
        wait_until(lambda: self.program.call("dialog"), "the question")
        self.program.call("click", label="Clear")
        self.site.wait_report(lambda r: r.get("event") == "load" and r["page"] == "/", after=after,
                              what="the page loaded afresh")
        self.assertEqual(self.stored(), [None, ""])
        self.assertIsNone(self.site.requests_for("/")[-1][2].get("Cookie"))
        self.assertIn("browsing data cleared", self.log())


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--model-port", type=int, required=True)
    parser.add_argument("--model-server-port", type=int, required=True)
    parser.add_argument("--xembed-tray", required=True, help="the older tray's program")
    parser.add_argument("--web-dir", required=True, help="the page scripts as the program holds them")
    parser.add_argument("--page-checks", required=True)
    parser.add_argument("--shell-globals", required=True)
    parser.add_argument("--po-dir", required=True, help="the translations (po/)")
    parser.add_argument("--screenshot", help="save a picture of the page with the overlay here")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
