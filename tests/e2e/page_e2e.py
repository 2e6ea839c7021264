"""End-to-end tests of the page: what the program's pages and the AI application's pages get
(the bridge, the scripts, permissions), the offline page and recovery after a page's process
ended."""
import json
import os
import pathlib
import signal
import sys
import socket
import time
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from support import NetworkManager, Site, wait_until  # noqa: E402
from program_case import ASSET_ORIGIN, OPTIONS, USER_AGENT, ProgramTestCase, page_html  # noqa: E402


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
            # As built, with its texts filled in for the program's language (English here).
            english = json.dumps({"language": "en", "texts": {}}, separators=(",", ":"))
            self.assertEqual(files["/privacy-overlay.js"][2],
                             (web / "privacy-overlay.js").read_bytes().decode().replace(
                                 '"@texts@"', '"' + english.replace('"', '\\"') + '"'))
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
