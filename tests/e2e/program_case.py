"""The end-to-end tests' program case: the local site, the model servers, a tray host and
the real program under test, and the options the harness (shell_e2e.py) is given."""
import argparse
import json
import pathlib
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from support import ModelFiles, ModelServer, Program, Site, TrayHost, program_environment, wait_until  # noqa: E402

OPTIONS = argparse.Namespace()  # filled in by main()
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


def read_catalogues():
    """What each language shows for each English text: "en" nothing but the texts as
    written, each language of po/LINGUAS its catalogue's translations (po/<language>.po)."""
    sys.path.insert(0, OPTIONS.po_dir)
    import catalogues
    found = {"en": {}}
    for language in catalogues.languages():
        entries = catalogues.read_po(pathlib.Path(OPTIONS.po_dir) / f"{language}.po")
        found[language] = {e["msgid"]: e["msgstr"] for e in entries
                           if e["msgid"] and e["msgstr"] and "fuzzy" not in e["flags"]}
    return found


def locale(language):
    """The environment that chooses the language."""
    return {"LANG": "en_US.UTF-8" if language == "en" else f"{language}_{language.upper()}.UTF-8"}


def translator(case, catalogue, language):
    """tr(msgid, **values): what the text is shown as in the language. A language's text must
    not be the English one (the test would pass without a catalogue)."""
    def tr(msgid, **values):
        shown = catalogue.get(msgid, msgid)
        if language != "en":
            case.assertNotEqual(shown, msgid, f"{language} has no translation of {msgid!r}")
        for name, value in values.items():
            shown = shown.replace("{" + name + "}", value)
        return shown
    return tr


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


def main():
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
    parsed, rest = parser.parse_known_args()
    vars(OPTIONS).update(vars(parsed))
    unittest.main(argv=[sys.argv[0], "-v"] + rest)
