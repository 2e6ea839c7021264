"""End-to-end tests of the privacy overlay in the program's window: its texts in the user's
language, its way to the settings, and its switch as the program's privacy mode is at start."""
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from support import wait_until  # noqa: E402
from program_case import (ASSET_ORIGIN, OPTIONS, ProgramTestCase, locale, page_html,  # noqa: E402
                          read_catalogues, translator)

MODEL_SIZE = "986 MB"  # as the dialog names the download


class OverlayTests(ProgramTestCase):
    """The overlay the program adds to the AI web application's pages (the settings file's
    "inject_overlay"), and the one a page loads itself from the program's asset origin."""

    start_program = False
    with_tray = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.catalogues = read_catalogues()
        own = page_html(cls.names, OPTIONS.port,
                        f'<script src="{ASSET_ORIGIN}/privacy-overlay.js"></script>')
        cls.site.pages["/own-overlay.html"] = ("text/html; charset=utf-8", own.encode())

    def tearDown(self):
        self.stop_program()

    def start_with(self, settings, language="en"):
        path = self.workdir / "config" / "vantoric-lab" / "settings.json"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps({"inject_overlay": True, **settings}))
        self.start(env_extra=locale(language))
        self.wait_for_overlay()

    def wait_for_overlay(self):
        wait_until(lambda: self.program.eval("return !!document.getElementById('zeb-app-btn');"),
                   "the overlay's button")

    def shown(self, selector):
        return self.program.eval(f"const e = document.querySelector({json.dumps(selector)});"
                                 " return e && e.textContent;")

    def click(self, selector):
        self.program.eval(f"document.querySelector({json.dumps(selector)}).click(); return null;")

    def settled_switch(self):
        """The switch once the request guard knows the program's privacy mode: a request of the
        page waits for that."""
        self.program.eval("await fetch('/report', { method: 'POST', body: '{\"event\":\"settle\"}' });"
                          " return null;")
        return self.program.eval(
            "const b = document.getElementById('zeb-app-btn');"
            " return [b.classList.contains('active'), b.textContent];")

    def test_texts_in_each_language(self):
        for language, catalogue in self.catalogues.items():
            with self.subTest(language=language):
                tr = translator(self, catalogue, language)
                self.start_with({}, language)
                self.assertEqual(self.settled_switch(), [False, tr("privacy_mode")])
                self.assertEqual(self.program.eval(
                    "return document.getElementById('zeb-app-btn').lang;"), language)

                # The panel, reached with privacy mode off and no request yet.
                self.assertEqual(self.shown("#zeb-receipt-btn"), "🧾 0")
                self.click("#zeb-receipt-btn")
                self.assertEqual(
                    [self.shown("#zeb-receipt h4"), self.shown("#zeb-settings")],
                    [tr("Privacy receipt"), tr("Settings…")])

                # The dialog: no model here. A click before the overlay found the shell's
                # functions does nothing, so it is clicked until the dialog opens.
                wait_until(lambda: self.program.eval(
                    "document.getElementById('zeb-app-btn').click();"
                    " await new Promise(r => setTimeout(r, 200));"
                    " return !!document.getElementById('zeb-modal');"), "the dialog", interval=0.3)
                self.assertEqual(
                    [self.shown("#zeb-modal-box p"), self.shown("#zeb-modal-box p strong"),
                     self.shown("#zeb-dl-btn"), self.shown("#zeb-cancel")],
                    [tr("Privacy mode needs a local AI model to be downloaded. It anonymises your "
                        "data {emphasis} to the cloud.", emphasis=tr("before it is sent")),
                     tr("before it is sent"),
                     "⬇  " + tr("Download the model ({size})", size=MODEL_SIZE), tr("Cancel")])
                self.click("#zeb-patterns-btn")
                wait_until(lambda: self.shown("#zeb-badge") == "🔒 " + tr("Privacy Mode on"),
                           "the badge")
                self.assertEqual(self.settled_switch(), [True, tr("privacy: ON")])

                # A page that loads the overlay itself gets it in the same language.
                self.navigate("load", "/own-overlay.html")
                self.wait_for_overlay()
                self.assertEqual(self.settled_switch(), [True, tr("privacy: ON")])

    def test_settings_from_the_panel(self):
        self.start_with({})
        self.click("#zeb-receipt-btn")
        self.click("#zeb-settings")
        wait_until(lambda: self.program.state()["uri"] == f"{ASSET_ORIGIN}/settings.html",
                   "the settings page")
        wait_until(lambda: self.program.eval(
            "return document.readyState === 'complete' && document.getElementById('zeb-save')"
            " !== null;"), "the settings page loaded")

    def test_switch_on_from_the_start_with_privacy_at_start(self):
        self.start_with({"privacy_at_start": True})
        self.assertEqual(self.settled_switch(), [True, "privacy: ON"])
        self.assertEqual(self.invoke("get_privacy_mode", road="page"), {"ok": True, "value": True})
