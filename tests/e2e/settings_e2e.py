"""End-to-end tests of the user's choices: the AI origin, the first-run and settings page, the
language."""
import json
import os
import pathlib
import signal
import sys
import subprocess
import time
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from support import WAIT, program_environment, wait_until  # noqa: E402
from program_case import (ASSET_ORIGIN, OPTIONS, ProgramTestCase, locale, page_html,  # noqa: E402
                          read_catalogues, translator)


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
        self.settings_path.unlink(missing_ok=True)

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

    def clear_addresses_shown(self):
        return self.program.eval("return Array.from(document.querySelectorAll('#zeb-clear input'),"
                                 " i => i.value);")

    def add_clear_address(self, address):
        self.program.eval("document.getElementById('zeb-add-clear').click();"
                          " const inputs = document.querySelectorAll('#zeb-clear input');"
                          f" inputs[inputs.length - 1].value = {json.dumps(address)}; return null;")

    def test_addresses_in_clear_listed_removed_and_added_without_a_restart(self):
        ai, other = self.site.origin(), self.site.origin("127.0.0.1")
        removed, kept = ai + "/api/v1/me", "wss" + ai[len("https"):] + "/socket"
        self.settings_path.parent.mkdir(parents=True, exist_ok=True)
        self.settings_path.write_text(json.dumps({"ai_origin": ai, "send_in_clear": {
            ai: [removed, kept], other: [other + "/x"]}}))
        self.start()
        self.wait_for_tray()
        pid = self.program.proc.pid
        self.assertEqual(self.invoke("get_exceptions", road="page"), {"ok": True, "value": [removed, kept]})
        self.tray.choose("Settings…")
        self.page_ready("/settings.html")
        self.assertEqual(self.clear_addresses_shown(), [removed, kept])
        self.program.eval("document.querySelector('#zeb-clear .zeb-row button').click(); return null;")
        # Each application's list is shown while it is chosen, and the changes to one are kept
        # while another is.
        self.choose_other(other)
        self.program.eval("document.getElementById('zeb-other').dispatchEvent(new Event('change'));"
                          " return null;")
        self.assertEqual(self.clear_addresses_shown(), [other + "/x"])
        self.program.eval(f"document.querySelector('#zeb-apps input[value=\"{ai}\"]').click(); return null;")
        self.assertEqual(self.clear_addresses_shown(), [kept])
        # An address added that is refused with the reason: nothing is written.
        before = self.settings_path.stat()
        refused = ai + "/v1/chat?key=1"
        self.add_clear_address(refused)
        self.program.eval("document.getElementById('zeb-save').click(); return null;")
        self.assertEqual(self.error_shown("send_in_clear"),
                         f"'{refused}' is not an address of an origin and a path (no query, fragment, "
                         "space or control character)")
        self.assertEqual(self.settings_path.stat().st_mtime_ns, before.st_mtime_ns)
        self.program.eval("const inputs = document.querySelectorAll('#zeb-clear input');"
                          f" inputs[inputs.length - 1].value = {json.dumps(ai.upper() + '/v1/chat')};"
                          " return null;")
        self.save_and_wait_for(ai)
        added = ai + "/v1/chat"
        self.assertEqual(json.loads(self.settings_path.read_text())["send_in_clear"],
                         {ai: [kept, added], other: [other + "/x"]})
        # The running program follows: the request guard of the page loads the new list.
        self.assertEqual(self.program.proc.pid, pid)
        self.assertEqual(self.invoke("get_exceptions", road="page"), {"ok": True, "value": [kept, added]})

    def test_reasons_in_the_users_language(self):
        language = "ru"
        tr = translator(self, read_catalogues()[language], language)
        self.start(env_extra={"LANG": "ru_RU.UTF-8", "LANGUAGE": language})
        self.program.call("load", url=f"{ASSET_ORIGIN}/settings.html")
        self.page_ready("/settings.html")
        self.program.eval("document.getElementById('zeb-add-pattern').click();"
                          " const [category, pattern] = document.querySelectorAll('#zeb-patterns input');"
                          " category.value = 'ORDER'; pattern.value = 'ORD-(';"
                          " document.getElementById('zeb-save').click(); return null;")
        self.assertEqual(self.error_shown("private_patterns"), tr(
            "pattern {number} ({category}) is not a valid regular expression: {reason}",
            number="1", category="ORDER", reason=tr("a parenthesis is not closed")))
        self.program.eval("document.querySelector('#zeb-patterns .zeb-row button').click(); return null;")
        self.add_clear_address("https://api.example.com")
        self.program.eval("document.getElementById('zeb-save').click(); return null;")
        self.assertEqual(self.error_shown("send_in_clear"), tr(
            "'{address}' is not an address of an origin and a path (https://host/path)",
            address="https://api.example.com"))


class LanguageTests(ProgramTestCase):
    """The program's texts in the user's language, English and each language of po/LINGUAS
    chosen by the locale: the command line, the tray menu, the questions and the built-in
    pages. What each place must show is the language's catalogue's text (po/<language>.po)."""

    start_program = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.catalogues = read_catalogues()

    def tearDown(self):
        self.stop_program()

    locale = staticmethod(locale)

    def texts(self, language):
        return translator(self, self.catalogues[language], language)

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
