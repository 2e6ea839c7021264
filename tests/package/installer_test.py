"""The Windows installer: made with cpack's NSIS generator from the build, its contents listed
with 7z, then installed and uninstalled silently under wine in a prefix of its own (in a
temporary folder, never the user's), which must hold afterwards what it held before."""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

OPTIONS = None
TIMEOUT = 180

PROGRAMS = ["vantoric-lab.exe", "vantoric-redact.exe", "vantoric-control-server.exe",
            "vantoric-model-launcher.exe"]
# What the installer writes into the install folder (the uninstaller comes on top).
INSTALLED_FILES = sorted(PROGRAMS + ["vantoric-lab.ico", "copyright.txt"])
PRODUCT = "Vantoric Lab"
UNINSTALL_KEY = r"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.vantoric.lab"
RUN_KEY = r"Software\\Microsoft\\Windows\\CurrentVersion\\Run"
TASK_PREFIX = "ZEBLlama-"


def run(args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True,
                          timeout=TIMEOUT, **kwargs)


def checked(args, **kwargs):
    result = run(args, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({result.returncode}):\n"
                             f"{result.stdout}\n{result.stderr}")
    return result


class Prefix:
    """A wine prefix of the test's own; every program it starts is waited for."""

    def __init__(self, path):
        self.path = path
        # No menu entries for the build machine's desktop (winemenubuilder off), and a home of
        # the test's own in case something writes there all the same.
        self.home = path.parent / "home"
        self.home.mkdir(exist_ok=True)
        self.env = dict(os.environ, WINEPREFIX=str(path), WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                        HOME=str(self.home))
        for name in ("DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            self.env.pop(name, None)
        self.wine = shutil.which("wine64") or shutil.which("wine")
        self.wineserver = (shutil.which("wineserver") or "/usr/lib/wine/wineserver64")

    def start(self):
        checked([self.wine, "wineboot", "--init"], env=self.env)
        self.wait()

    def run(self, *args):
        result = run([self.wine, *args], env=self.env)
        self.wait()  # an uninstaller goes on in a copy of itself
        return result

    def wait(self):
        run([self.wineserver, "-w"], env=self.env)

    def stop(self):
        run([self.wineserver, "-k"], env=self.env)

    def user_folder(self):
        users = [p for p in (self.path / "drive_c" / "users").iterdir()
                 if p.name != "Public" and (p / "AppData").is_dir()]
        assert len(users) == 1, users
        return users[0]

    def files(self):
        """Every file and folder of drive C but the temporary folders, and the registry's
        keys and values of the user and the machine, for a comparison before and after."""
        drive = self.path / "drive_c"
        paths = set()
        for path in drive.rglob("*"):
            relative = path.relative_to(drive).as_posix()
            if "/Temp/" in relative + "/" or relative.startswith("windows/temp"):
                continue
            paths.add(relative)
        return paths

    def registry(self, hive):
        """The lines of a registry file that name the product, its programs or its task (wine
        rewrites other entries of its own, of the display for one, at every start)."""
        text = (self.path / hive).read_text(encoding="utf-8", errors="replace")
        return {re.sub(r"\] \d+.*$", "]", line) for line in text.splitlines()
                if re.search(r"(?i)vantoric|ZEBLlama", line)}


class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = pathlib.Path(tempfile.mkdtemp(prefix="vantoric-installer-"))
        checked([OPTIONS.cpack, "-G", "NSIS", "--config", OPTIONS.config, "-B", cls.dir / "out"])
        found = list((cls.dir / "out").glob("*-setup.exe"))
        assert len(found) == 1, found
        cls.installer = found[0]
        print(f"installer: {cls.installer.stat().st_size} bytes", file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_contents(self):
        listing = checked([OPTIONS.seven_zip, "l", "-slt", self.installer]).stdout
        paths = re.findall(r"^Path = (.*)$", listing, re.M)[1:]  # the first is the archive
        files = sorted(p for p in paths if not p.startswith("$") and not p.startswith("["))
        self.assertEqual(files, sorted(INSTALLED_FILES + ["Uninstall.exe"]), listing)
        # The programs are stripped: no symbol table, no debugging sections.
        unpacked = self.dir / "unpacked"
        checked([OPTIONS.seven_zip, "x", "-y", f"-o{unpacked}", self.installer, *PROGRAMS])
        for program in PROGRAMS:
            with self.subTest(program=program):
                symbols = run([OPTIONS.nm, unpacked / program])
                self.assertIn("no symbols", symbols.stderr)
                sections = checked([OPTIONS.objdump, "-h", unpacked / program]).stdout
                self.assertNotIn(".debug", sections)
        # The script asks for no administrator rights.
        script = next((p for p in paths if p.startswith("[NSIS]")), None)
        if script is not None:
            checked([OPTIONS.seven_zip, "x", "-y", f"-o{unpacked}", self.installer, script])
            text = (unpacked / script).read_text(encoding="utf-8", errors="replace")
            self.assertIn("RequestExecutionLevel user", text)

    def test_silent_install_and_uninstall(self):
        prefix = Prefix(self.dir / "prefix")
        try:
            prefix.start()
            self.install_and_uninstall(prefix)
        finally:
            prefix.stop()

    def install_and_uninstall(self, prefix):
        before = prefix.files()
        self.assertEqual(prefix.registry("user.reg") | prefix.registry("system.reg"), set())

        result = prefix.run(self.installer, "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        user = prefix.user_folder()
        folder = user / "AppData" / "Local" / "Programs" / PRODUCT
        self.assertTrue(folder.is_dir(), sorted(prefix.files() - before))
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         sorted(INSTALLED_FILES + ["Uninstall.exe"]))
        shortcut = (user / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" /
                    "Programs" / f"{PRODUCT}.lnk")
        self.assertTrue(shortcut.is_file())
        self.assertIn(b"vantoric-lab.exe", shortcut.read_bytes())
        user_reg = "\n".join(sorted(prefix.registry("user.reg")))
        self.assertIn(f"[{UNINSTALL_KEY}]", user_reg)
        self.assertRegex(user_reg, rf"(?m)^\"{PRODUCT}\"=\".*vantoric-lab\.exe")  # at logon
        # Only the user's own folders and registry: nothing of the machine's.
        self.assertEqual(prefix.registry("system.reg"), set())
        self.assertEqual({p for p in prefix.files() - before
                          if not p.startswith(user.relative_to(prefix.path / "drive_c")
                                              .as_posix())}, set())
        figures = sum(p.stat().st_size for p in folder.iterdir())
        print(f"installed: {figures} bytes", file=sys.stderr)

        # The model server's task of this user, as the program registers it; the uninstaller
        # deletes it.
        sid = self.user_sid(prefix)
        task = prefix.path / "task.xml"
        task.write_text(TASK_XML.format(program=f"C:\\{folder.relative_to(prefix.path / 'drive_c')}"
                                        .replace("/", "\\") + "\\vantoric-model-launcher.exe"),
                        encoding="utf-16")
        created = prefix.run("schtasks", "/Create", "/TN", TASK_PREFIX + sid, "/XML",
                             "Z:" + str(task).replace("/", "\\"), "/F")
        self.assertEqual(created.returncode, 0, created.stdout + created.stderr)
        tasks = prefix.path / "drive_c" / "windows" / "system32" / "tasks"
        self.assertTrue((tasks / (TASK_PREFIX + sid)).is_file())
        task.unlink()

        result = prefix.run(folder / "Uninstall.exe", "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse((tasks / (TASK_PREFIX + sid)).exists())
        self.assertFalse(folder.exists())
        self.assertFalse(shortcut.exists())
        # %LOCALAPPDATA%\Programs, the user's folder of programs that Windows knows, may stay.
        programs = folder.parent.relative_to(prefix.path / "drive_c").as_posix()
        self.assertEqual(sorted((prefix.files() ^ before) - {programs}), [])
        self.assertEqual(sorted(prefix.registry("user.reg") | prefix.registry("system.reg")), [])
        self.assertEqual([p for p in prefix.home.rglob("*") if "antoric" in p.name], [])

    @staticmethod
    def user_sid(prefix):
        listing = prefix.run("reg", "query",
                             r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList")
        sids = re.findall(r"ProfileList\\(S-1-5-21-[\d-]+)", listing.stdout)
        assert len(sids) == 1, listing.stdout
        return sids[0]


TASK_XML = """<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Settings>
    <Hidden>true</Hidden>
    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>
  </Settings>
  <Actions>
    <Exec>
      <Command>{program}</Command>
    </Exec>
  </Actions>
</Task>
"""


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("cpack", "config", "seven-zip", "nm", "objdump"):
        parser.add_argument("--" + option, required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
