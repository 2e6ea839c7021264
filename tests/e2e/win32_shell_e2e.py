#!/usr/bin/env python3
"""End-to-end tests of the Windows program under wine and a virtual X server: its window and
tray driven with xdotool, a second start, Quit, a taskbar that is not ready at the start, the
runtime found through stand-in registry entries, and the start failures the user is shown.

    xvfb-run -a python3 win32_shell_e2e.py --wine-run ... --desktop-prefix ... --program ...

ctest passes the options (see CMakeLists.txt). The wine prefix is the tests' own (its system
tray lives on this display); its wineserver is stopped at the end.
"""
import argparse
import glob
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

OPTIONS = None
TITLE = "Vantoric Lab"
WAIT = 20  # seconds for a window to change
FIRST_START = 180  # the prefix's first start makes it


def wait_until(condition, limit=WAIT, step=0.2):
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def xdotool(*args):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    return done.stdout.strip() if done.returncode == 0 else ""


def visible_windows(name):
    return [w for w in xdotool("search", "--onlyvisible", "--name", name).split() if w]


def geometry(window):
    values = {}
    for line in xdotool("getwindowgeometry", "--shell", window).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values


def wine(program, *args, **kwargs):
    return subprocess.Popen([*OPTIONS.wine_run, OPTIONS.desktop_prefix, str(program), *args],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            start_new_session=True, **kwargs)


def temp_directories():
    """The Windows temporary directories of the tests' prefix."""
    users = pathlib.Path(OPTIONS.desktop_prefix) / "drive_c" / "users"
    return [pathlib.Path(p) for pattern in ("*/Temp", "*/AppData/Local/Temp")
            for p in glob.glob(str(users / pattern))]


def crash_log():
    for directory in temp_directories():
        log = directory / "vantoric-crash.log"
        if log.exists():
            return log.read_text(encoding="utf-8", errors="replace")
    return ""


def clear_crash_log():
    for directory in temp_directories():
        (directory / "vantoric-crash.log").unlink(missing_ok=True)


RUNTIME_KEY = r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
INSTALLER_URL = "https://go.microsoft.com/fwlink/p/?LinkId=2124703"


def windows_path(path):
    """A path of this machine as the programs under wine see it: the root is drive Z:."""
    return "Z:" + str(path).replace("/", "\\")


def reg(*args):
    return subprocess.run([*OPTIONS.wine_run, OPTIONS.desktop_prefix, "reg", *args],
                          capture_output=True, text=True, timeout=120)


def diagnostic_log():
    return "".join(
        (directory / "vantoric-server.log").read_text(encoding="utf-8", errors="replace")
        for directory in temp_directories() if (directory / "vantoric-server.log").exists())


def message_box():
    """The program's message box (told from its main window by its size)."""
    return [w for w in visible_windows(f"^{TITLE}$") if geometry(w).get("WIDTH", 0) < 1000]


def answer_message_box(process):
    """Waits for the program's message box, answers it with Enter and returns how the program
    ended."""
    box = wait_until(message_box, FIRST_START)
    if not box:
        process.kill()
        output, _ = process.communicate(timeout=30)
        raise AssertionError(f"no message box; the program said: {output}")
    xdotool("windowfocus", "--sync", box[0])
    xdotool("key", "--clearmodifiers", "Return")
    output, _ = process.communicate(timeout=WAIT)
    return process.returncode, output


class StartFailureTests(unittest.TestCase):
    """A start that fails says so in a message box as well, since a program started from the
    Start menu has nowhere else to say it: without the WebView2 runtime (a crash report and
    status 101, the box naming Microsoft's installer) and with a settings file that cannot be
    used (status 2)."""

    def test_without_the_web_view_runtime(self):
        reg("delete", RUNTIME_KEY, "/f")
        with tempfile.TemporaryDirectory(dir=OPTIONS.work_dir) as folder:
            program = pathlib.Path(folder) / "vantoric-lab.exe"
            shutil.copy(OPTIONS.release_program, program)
            clear_crash_log()
            status, output = answer_message_box(wine(program))
        self.assertEqual(status, 101, output)
        log = crash_log()
        self.assertTrue(log.startswith("PANIC: panicked at app/program.cpp:"), log)
        self.assertIn(":\nweb-view shell: the WebView2 runtime is not installed; Microsoft's "
                      f"installer of the runtime: {INSTALLER_URL}\n", log)
        self.assertIn("the WebView2 runtime is not installed", output)

    def test_with_a_settings_file_that_cannot_be_used(self):
        # The user's roaming application data of the tests' prefix (wine sets %APPDATA%).
        users = pathlib.Path(OPTIONS.desktop_prefix) / "drive_c" / "users"
        roaming = [p for p in users.glob("*/AppData/Roaming") if p.parent.parent.name != "Public"]
        self.assertTrue(roaming)
        settings = roaming[0] / "vantoric-lab" / "settings.json"
        settings.parent.mkdir(exist_ok=True)
        settings.write_text("{")
        try:
            status, output = answer_message_box(wine(OPTIONS.release_program))
        finally:
            shutil.rmtree(settings.parent)
        self.assertEqual(status, 2, output)
        self.assertIn("settings.json: not valid JSON", output)


class RuntimeDiscoveryTests(unittest.TestCase):
    """The runtime is found through its registry entry (here a stand-in one, installed for
    the user) and its client library (a stand-in that makes no environment) is asked for the
    environment: only by the program's one instance, once it has its window."""

    VERSION = "120.0.2210.91"

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(dir=OPTIONS.work_dir)
        root = pathlib.Path(self.folder.name)
        library = root / self.VERSION / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll"
        library.parent.mkdir(parents=True)
        shutil.copy(OPTIONS.client_stand_in, library)
        self.client_call = library.parent / "client-call.json"
        for name, value in [("pv", self.VERSION), ("location", windows_path(root))]:
            done = reg("add", RUNTIME_KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f")
            self.assertEqual(done.returncode, 0, done.stderr)

    def tearDown(self):
        reg("delete", RUNTIME_KEY, "/f")
        self.folder.cleanup()

    def test_the_client_library_makes_the_environment(self):
        clear_crash_log()
        status, output = answer_message_box(wine(OPTIONS.release_program))
        self.assertEqual(status, 101, output)
        self.assertIn(":\nweb-view shell: the WebView2 environment could not start: ", crash_log())
        call = json.loads(self.client_call.read_text())
        self.assertEqual(call["runtime_type"], 0)
        self.assertTrue(call["check_running_instance"])
        self.assertTrue(call["user_data_folder"].endswith("\\vantoric-lab"), call)
        self.assertEqual(call["options"]["schemes"],
                         [{"name": "vantoric", "secure": True, "authority": True, "origins": []}])

    def test_a_second_start_makes_no_environment(self):
        first = wine(OPTIONS.program)  # the same program's instance, without a web view
        try:
            self.assertTrue(wait_until(lambda: visible_windows(f"^{TITLE}$"), FIRST_START))
            second = wine(OPTIONS.release_program)
            output, _ = second.communicate(timeout=120)
            self.assertEqual(second.returncode, 0, output)
            self.assertFalse(self.client_call.exists(), "the second start made an environment")
        finally:
            os.killpg(first.pid, signal.SIGKILL)
            first.communicate(timeout=30)


class CommandLineTests(unittest.TestCase):
    """--version and a bad option are answered without a window."""

    def test_answers(self):
        for args, status, text in [(["--version"], 0, "Vantoric Lab "),
                                   (["--no-such-option"], 2, "unknown option '--no-such-option'")]:
            with self.subTest(args=args):
                process = wine(OPTIONS.release_program, *args)
                output, _ = process.communicate(timeout=FIRST_START)
                self.assertEqual(process.returncode, status, output)
                self.assertIn(text, output)
                self.assertFalse(visible_windows(f"^{TITLE}$"))


class WindowTrayTests(unittest.TestCase):
    """The main window and the tray icon: the window appears centred with its size, closing
    hides it, the tray's left click shows it, a second start shows it and ends, the tray
    menu's Quit ends the program with status 0."""

    def setUp(self):
        started = time.monotonic()
        self.program = wine(OPTIONS.program)
        self.window = wait_until(lambda: visible_windows(f"^{TITLE}$"), FIRST_START)
        self.startup_seconds = time.monotonic() - started
        self.assertTrue(self.window, "the main window did not appear")
        self.window = self.window[0]
        print(f"window shown {self.startup_seconds:.2f} s after the start", file=sys.stderr)

    def tearDown(self):
        if self.program.poll() is None:
            # The runner script and the program it started.
            os.killpg(self.program.pid, signal.SIGKILL)
            self.program.communicate(timeout=30)

    def shown(self):
        return self.window in visible_windows(f"^{TITLE}$")

    def close_window(self):
        xdotool("windowfocus", "--sync", self.window)
        xdotool("key", "--clearmodifiers", "alt+F4")
        self.assertTrue(wait_until(lambda: not self.shown()), "closing did not hide the window")
        self.assertIsNone(self.program.poll(), "closing ended the program")

    def tray(self):
        trays = visible_windows("^Wine System Tray$")
        self.assertTrue(trays, "no system tray shows the icon")
        return trays[0]

    def click_tray(self, button):
        # The program's icon is the tray's first, in its top-left corner.
        xdotool("mousemove", "--window", self.tray(), "8", "8", "click", button)

    def test_close_hides_tray_and_second_start_show_quit_ends(self):
        screen = geometry(self.window)
        self.assertEqual((screen["WIDTH"], screen["HEIGHT"]), (1280, 820))
        # Centred in the 1600 x 1000 screen's work area.
        self.assertAlmostEqual(screen["X"], (1600 - 1280) // 2, delta=2)
        self.assertAlmostEqual(screen["Y"] + 820 // 2, 1000 // 2, delta=40)

        self.close_window()
        self.click_tray("1")
        self.assertTrue(wait_until(self.shown), "a left click on the tray icon did not show it")

        self.close_window()
        second = wine(OPTIONS.program)
        output, _ = second.communicate(timeout=120)
        self.assertEqual(second.returncode, 0, output)
        self.assertTrue(wait_until(self.shown), "a second start did not show the window")
        self.assertIsNone(self.program.poll(), "the first program ended")
        self.assertEqual(visible_windows(f"^{TITLE}$"), [self.window], "two windows")

        before = set(visible_windows(".*"))
        self.click_tray("3")
        menu = wait_until(lambda: [w for w in visible_windows(".*") if w not in before])
        self.assertTrue(menu, "a right click on the tray icon opened no menu")
        box = geometry(menu[0])
        # Quit is the last item, under Open, Settings..., Forget protected values and Clear
        # browsing data.
        xdotool("mousemove", "--window", menu[0], str(box["WIDTH"] // 2),
                str(box["HEIGHT"] * 9 // 10), "click", "1")
        output, _ = self.program.communicate(timeout=WAIT)
        self.assertEqual(self.program.returncode, 0, output)


    def test_a_close_message_to_the_host_window_quits(self):
        # As the uninstaller asks the program to end.
        closer = wine(OPTIONS.close_program, "vantoric-lab.host")
        output, _ = closer.communicate(timeout=120)
        self.assertEqual(closer.returncode, 0, output)
        output, _ = self.program.communicate(timeout=WAIT)
        self.assertEqual(self.program.returncode, 0, output)


class TaskbarNotReadyTests(unittest.TestCase):
    """At logon the program may start before the taskbar: the notification area refuses the
    icon, the program runs on without it, and the icon comes when the taskbar announces
    itself (the broadcast message "TaskbarCreated")."""

    def test_the_icon_comes_with_the_taskbar(self):
        with tempfile.TemporaryDirectory(dir=OPTIONS.work_dir) as folder:
            folder = pathlib.Path(folder)
            taskbar = wine(OPTIONS.taskbar_stand_in, windows_path(folder))
            program = None
            try:
                self.assertTrue(wait_until(lambda: (folder / "ready").exists(), FIRST_START),
                                "the stand-in taskbar did not start")
                program = wine(OPTIONS.program)
                window = wait_until(lambda: visible_windows(f"^{TITLE}$"), FIRST_START)
                self.assertTrue(window, "the main window did not appear")
                self.assertTrue(wait_until(lambda: (folder / "refused").exists()),
                                "the program did not ask for its icon")
                self.assertIsNone(program.poll(), "the program ended without a taskbar")

                (folder / "start").touch()
                self.assertTrue(wait_until(lambda: (folder / "started").exists()))
                self.assertTrue(wait_until(
                    lambda: "tray: icon added to the taskbar that started" in diagnostic_log()),
                    "the icon was not added when the taskbar started")
                # Closing hides the window (with no icon it would quit); the icon shows it.
                xdotool("windowfocus", "--sync", window[0])
                xdotool("key", "--clearmodifiers", "alt+F4")
                self.assertTrue(wait_until(lambda: window[0] not in visible_windows(f"^{TITLE}$")))
                self.assertIsNone(program.poll(), "closing ended the program")
                tray = visible_windows("^Wine System Tray$")
                self.assertTrue(tray, "no system tray shows the icon")
                xdotool("mousemove", "--window", tray[0], "8", "8", "click", "1")
                self.assertTrue(wait_until(lambda: window[0] in visible_windows(f"^{TITLE}$")),
                                "the icon does not show the window")
            finally:
                for process in (program, taskbar):
                    if process is not None and process.poll() is None:
                        os.killpg(process.pid, signal.SIGKILL)
                        process.communicate(timeout=30)


class QuestionTests(unittest.TestCase):
    """A question over the main window (as a page's permission request asks it): Enter
    takes the first answer, the second button the other, closing it (Alt+F4) gives none."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(dir=OPTIONS.work_dir)
        self.answers = pathlib.Path(self.folder.name) / "answers.txt"
        # The file as the program sees it: the host's root is drive Z: in wine.
        answers = "Z:" + str(self.answers).replace("/", "\\")
        environment = dict(os.environ, VANTORIC_E2E_ANSWERS=answers)
        self.program = wine(OPTIONS.program, env=environment)
        # The main window, told from the question by its size.
        self.window = wait_until(lambda: [w for w in visible_windows(f"^{TITLE}$")
                                          if geometry(w).get("WIDTH") == 1280], FIRST_START)
        self.assertTrue(self.window, "the main window did not appear")
        self.window = self.window[0]

    def tearDown(self):
        if self.program.poll() is None:
            os.killpg(self.program.pid, signal.SIGKILL)
            self.program.communicate(timeout=30)
        self.folder.cleanup()

    def dialog(self):
        dialogs = wait_until(lambda: [w for w in visible_windows(f"^{TITLE}$") if w != self.window])
        self.assertTrue(dialogs, "no question over the window")
        return dialogs[0]

    def answers_given(self):
        return self.answers.read_text().split() if self.answers.exists() else []

    def test_answers(self):
        expected = []
        for keys, answer in [(["Return"], "accepted"), (["Tab", "Return"], "rejected"),
                             (["alt+F4"], "closed")]:
            with self.subTest(keys=keys):
                dialog = self.dialog()
                xdotool("windowfocus", "--sync", dialog)
                xdotool("key", "--clearmodifiers", *keys)
                expected.append(answer)
                wait_until(lambda: self.answers_given() == expected)
                self.assertEqual(self.answers_given(), expected)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True, nargs="+")
    parser.add_argument("--desktop-prefix", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--release-program", required=True)
    parser.add_argument("--client-stand-in", required=True)
    parser.add_argument("--taskbar-stand-in", required=True)
    parser.add_argument("--close-program", required=True)
    OPTIONS, rest = parser.parse_known_args()
    # wine-run's own first argument (the shared prefix) gives way to the tests' prefix.
    OPTIONS.wine_run = OPTIONS.wine_run[:1]
    OPTIONS.work_dir = str(pathlib.Path(OPTIONS.desktop_prefix).parent)
    try:
        result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    finally:
        subprocess.run([*OPTIONS.wine_run, OPTIONS.desktop_prefix, "--stop"], timeout=60)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
