"""The Debian package: made with cpack from the build, checked by lintian, unpacked with dpkg-deb
and run from the unpacked tree."""
import argparse
import gzip
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

OPTIONS = None
TIMEOUT = 300

PO_DIR = pathlib.Path(__file__).resolve().parents[2] / "po"
sys.path.insert(0, str(PO_DIR))
import catalogues  # noqa: E402

LANGUAGES = catalogues.languages()

# Every file of the package with its mode; directories are 0755.
EXPECTED_FILES = {
    "usr/bin/vantoric-lab": 0o755,
    "usr/bin/vantoric-redact": 0o755,
    "usr/bin/vantoric-control-server": 0o755,
    "usr/share/applications/com.vantoric.lab.desktop": 0o644,
    "usr/share/metainfo/com.vantoric.lab.metainfo.xml": 0o644,
    "usr/share/doc/vantoric-lab/copyright": 0o644,
    "usr/share/doc/vantoric-lab/changelog.gz": 0o644,
    **{f"usr/share/man/man1/{program}.1.gz": 0o644
       for program in ("vantoric-lab", "vantoric-redact", "vantoric-control-server")},
    **{f"usr/share/icons/hicolor/{size}/apps/com.vantoric.lab.png": 0o644
       for size in ("16x16", "32x32", "48x48", "64x64", "128x128", "256x256")},
    "usr/share/icons/hicolor/scalable/apps/com.vantoric.lab.svg": 0o644,
    **{f"usr/share/locale/{language}/LC_MESSAGES/vantoric-lab.mo": 0o644 for language in LANGUAGES},
    **{f"usr/share/man/{language}/man1/vantoric-lab.1.gz": 0o644 for language in LANGUAGES},
}
# The libraries the programs link, which the computed Depends must name.
LINKED_PACKAGES = ["libc6", "libstdc++6", "libpcre2-8-0", "libcurl4", "libgtk-3-0",
                   "libwebkit2gtk-4.1-0", "libayatana-appindicator3-1"]
TRAY_ICON = "usr/share/icons/hicolor/256x256/apps/com.vantoric.lab.png"


def run(args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, timeout=TIMEOUT, **kwargs)


def check(args, **kwargs):
    result = run(args, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{args[0]} failed with status {result.returncode}:\n"
                             f"{result.stdout.decode(errors='replace')}\n"
                             f"{result.stderr.decode(errors='replace')}")
    return result.stdout.decode()


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = pathlib.Path(tempfile.mkdtemp(prefix="vantoric-package-"))
        try:
            # A umask that lets the group write: the package's modes must not follow it.
            check([OPTIONS.cpack, "--config", OPTIONS.config, "-G", "DEB",
                   "-B", cls.workdir / "out"], preexec_fn=lambda: os.umask(0o002))
            (cls.deb,) = (cls.workdir / "out").glob("*.deb")
            print(f"\npackage {cls.deb.name}: {cls.deb.stat().st_size} bytes", file=sys.stderr)
            # lintian takes longest: it runs while the other checks do.
            cls.lintian = subprocess.Popen(
                [OPTIONS.lintian, "--fail-on", "error,warning", "--display-info",
                 "--tag-display-limit", "0", cls.deb],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            cls.root = cls.workdir / "root"
            check(["dpkg-deb", "-x", cls.deb, cls.root])
        except BaseException:
            shutil.rmtree(cls.workdir, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.lintian.poll() is None:
            cls.lintian.kill()
        cls.lintian.communicate()
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def field(self, name):
        return check(["dpkg-deb", "-f", self.deb, name]).strip()

    def no_display_environment(self):
        """No display, no session bus, and a home, configuration, data and temporary folders
        of its own, which the caller checks are left empty."""
        dirs = {name: self.workdir / "user" / name for name in ("home", "config", "data",
                                                                "cache", "tmp")}
        for path in dirs.values():
            path.mkdir(parents=True, exist_ok=True)
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                              "LANGUAGE", "LC_ALL", "LC_MESSAGES")}
        env.update({"HOME": dirs["home"], "XDG_CONFIG_HOME": dirs["config"],
                    "XDG_DATA_HOME": dirs["data"], "XDG_CACHE_HOME": dirs["cache"],
                    "TMPDIR": dirs["tmp"], "LANG": "C.UTF-8"})
        return {key: str(value) for key, value in env.items()}, dirs

    def test_lintian_reports_no_errors_or_warnings(self):
        output, _ = self.lintian.communicate(timeout=TIMEOUT)
        output = output.decode(errors="replace")
        print(f"\nlintian:\n{output}", file=sys.stderr)
        tags = [line for line in output.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(tags, [])
        self.assertEqual(self.lintian.returncode, 0, output)

    def test_files_and_modes(self):
        listing = check(["dpkg-deb", "--contents", self.deb])
        files = {}
        for line in listing.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            path = path.removeprefix("./")
            self.assertEqual(owner, "root/root", line)
            if mode.startswith("d"):
                self.assertEqual(mode, "drwxr-xr-x", line)
            else:
                files[path] = mode
        expected = {path: "-" + "".join(
            "rwx"[i % 3] if mode & (0o400 >> i) else "-" for i in range(9))
            for path, mode in EXPECTED_FILES.items()}
        self.assertEqual(files, expected)

    def test_control_fields_and_one_version_everywhere(self):
        self.assertEqual(self.field("Package"), "vantoric-lab")
        version = self.field("Version")
        depends = self.field("Depends")
        for package in LINKED_PACKAGES:
            self.assertRegex(depends, rf"(^|, ){re.escape(package)}( |,|$)")

        env, _ = self.no_display_environment()
        program = check([self.root / "usr/bin/vantoric-lab", "--version"], env=env)
        self.assertEqual(program, f"Vantoric Lab {version}\n")
        with gzip.open(self.root / "usr/share/doc/vantoric-lab/changelog.gz", "rt") as f:
            self.assertRegex(f.readline(), rf"^vantoric-lab \({re.escape(version)}\) ")
        metainfo = ElementTree.parse(self.root / "usr/share/metainfo/com.vantoric.lab.metainfo.xml")
        self.assertEqual(metainfo.find("releases/release").get("version"), version)

    def test_metainfo_is_valid(self):
        if not OPTIONS.appstreamcli:
            self.skipTest("appstreamcli is not installed")
        check([OPTIONS.appstreamcli, "validate", "--no-net", "--strict",
               self.root / "usr/share/metainfo/com.vantoric.lab.metainfo.xml"])

    def test_unpacked_redactor(self):
        redact = self.root / "usr/bin/vantoric-redact"
        result = run([redact], input=b"mail ann@example.org from 10.0.0.1\nann@example.org\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode(), "mail [EMAIL_1] from [IP_ADDR_2]\n[EMAIL_1]\n")
        self.assertEqual(result.stderr, b"")

    def test_unpacked_program_answers_without_display_or_traces(self):
        program = self.root / "usr/bin/vantoric-lab"
        cases = [
            (["--version"], 0, r"\AVantoric Lab \S+\n\Z", r"\A\Z"),
            (["--help"], 0, r"\AUsage: vantoric-lab \[OPTION\]\.\.\.\n(.*\n)*  -h, --help ", r"\A\Z"),
            (["--bogus"], 2, r"\A\Z",
             r"\Avantoric-lab: unknown option '--bogus'\nTry 'vantoric-lab --help'"),
            (["extra"], 2, r"\A\Z", r"\Avantoric-lab: unexpected argument 'extra'\n"),
        ]
        env, dirs = self.no_display_environment()
        for args, status, stdout, stderr in cases:
            result = run([program, *args], env=env)
            self.assertEqual(result.returncode, status, args)
            self.assertRegex(result.stdout.decode(), stdout, args)
            self.assertRegex(result.stderr.decode(), stderr, args)
        for name, path in dirs.items():
            self.assertEqual(list(path.iterdir()), [], f"the program left files in {name}")

    def test_texts_in_each_language(self):
        """The installed program speaks each language from its installed catalogue; the
        desktop entry, the AppStream metadata and the manual page carry the language's name
        and summary."""
        entry = (self.root / "usr/share/applications/com.vantoric.lab.desktop").read_text()
        metainfo = ElementTree.parse(self.root / "usr/share/metainfo/com.vantoric.lab.metainfo.xml")
        lang_attribute = "{http://www.w3.org/XML/1998/namespace}lang"
        env, _ = self.no_display_environment()
        for language in LANGUAGES:
            with self.subTest(language=language):
                texts = {e["msgid"]: e["msgstr"]
                         for e in catalogues.read_po(PO_DIR / f"{language}.po")}
                usage = run([self.root / "usr/bin/vantoric-lab", "--help"],
                            env={**env, "LANG": f"{language}_{language.upper()}.UTF-8"})
                self.assertEqual(usage.stdout.decode().splitlines()[0],
                                 texts["Usage: {program} [OPTION]..."].replace("{program}",
                                                                               "vantoric-lab"))
                for key, english in (("Name", "Vantoric Lab"),
                                     ("GenericName", "AI assistant with a privacy layer"),
                                     ("Comment", "Vantoric Lab Desktop")):
                    self.assertIn(f"\n{key}[{language}]={texts[english]}\n", entry)
                for tag, english in (("name", "Vantoric Lab"),
                                     ("summary", "AI web application client with a local privacy layer")):
                    shown = [e.text for e in metainfo.findall(tag) if e.get(lang_attribute) == language]
                    self.assertEqual(shown, [texts[english]])
                page = self.root / f"usr/share/man/{language}/man1/vantoric-lab.1.gz"
                whatis = check(["lexgrog", page]) if shutil.which("lexgrog") else None
                if whatis is not None:
                    name = texts["vantoric-lab - AI web application client with a local privacy layer"]
                    self.assertEqual(whatis.strip(), f'{page}: "{name}"')

    def test_program_in_the_installed_layout_finds_its_tray_icon(self):
        """The program placed where the package puts it finds its tray icon in the package's
        icon folder. (The test build of the program, whose pages come from loopback.)"""
        if not OPTIONS.e2e_program:
            self.skipTest("the end-to-end test program is not built")
        sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "e2e"))
        from support import Program, TrayHost, program_environment

        program_file = self.root / "usr/bin" / pathlib.Path(OPTIONS.e2e_program).name
        shutil.copy2(OPTIONS.e2e_program, program_file)
        work = self.workdir / "tray"
        work.mkdir()
        tray = TrayHost()
        env, _, _ = program_environment(work)
        program = Program(program_file, env, work)
        try:
            program.wait_ready()
            self.assertEqual(tray.properties()["IconName"], str((self.root / TRAY_ICON).resolve()))
        finally:
            program.stop()
            tray.stop()
            program_file.unlink()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True, help="CPackConfig.cmake of the build")
    parser.add_argument("--lintian", required=True)
    parser.add_argument("--appstreamcli", default="")
    parser.add_argument("--e2e-program", default="")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
