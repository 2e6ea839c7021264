"""End-to-end tests of the window and the program: the tray, start and exit, Quit, one
instance, clearing the browsing data."""
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from support import Program, TrayHost, XEmbedTray, accepts_connections, post_in_background, wait_until  # noqa: E402
from program_case import OPTIONS, ProgramTestCase  # noqa: E402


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
