#!/usr/bin/env python3
"""Takes the picture of the main window for the documentation: the test build of the program
on a chat-like local page that loads the privacy overlay from the program's asset origin,
with the overlay's download dialog open. The picture is the web view's own rendering of the
window's content (the virtual X server has no window manager to draw a title bar, and a grab of
its screen misses the web view's composited layers).

    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        /usr/bin/python3 tests/e2e/screenshot.py --build build/default --out docs/window.png
"""
import argparse
import pathlib
import shutil
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from support import Program, Site, program_environment, wait_until  # noqa: E402

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Assistant</title><style>
body { margin: 0; font-family: 'DejaVu Sans', sans-serif; background: #111116; color: #e4e4e7; }
header { padding: 14px 24px; border-bottom: 1px solid #27272a; font-weight: 600; }
main { max-width: 760px; margin: 0 auto; padding: 24px; }
.msg { padding: 12px 16px; border-radius: 12px; margin: 12px 0; line-height: 1.5; }
.me { background: #27272a; margin-left: 120px; }
.ai { background: #18181b; border: 1px solid #27272a; margin-right: 120px; }
footer { position: fixed; bottom: 0; left: 0; right: 0; padding: 18px; background: #111116; }
footer div { max-width: 760px; margin: 0 auto; border: 1px solid #3f3f46; border-radius: 12px;
             padding: 14px; color: #71717a; }
</style></head><body>
<header>Assistant</header>
<main>
<div class="msg me">Draft a reply to jane.doe@example.com about the server at 10.0.4.17.</div>
<div class="msg ai">Sure. Here is a short reply you can send to [EMAIL_1] about [IPV4_1]&hellip;</div>
</main>
<footer><div>Message the assistant&hellip;</div></footer>
<script>
window.addEventListener('load', function () {
  fetch('/report', { method: 'POST', body: JSON.stringify({ event: 'shown' }) });
});
</script></body></html>"""


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--port", type=int, default=28443)
    options = parser.parse_args()
    e2e = pathlib.Path(options.build).resolve() / "tests" / "e2e"
    site = Site(options.port, str(e2e / "cert.pem"), str(e2e / "key.pem"))
    site.pages["/"] = ("text/html; charset=utf-8", PAGE.encode())
    workdir = tempfile.mkdtemp(prefix="vantoric-shot-")
    shutil.rmtree(e2e / "models", ignore_errors=True)
    env, _, _ = program_environment(workdir)
    program = Program(str(e2e / "vantoric-lab-e2e"), env, workdir)
    try:
        program.wait_ready()
        site.wait_report(lambda r: r.get("event") == "shown", what="the page")
        program.eval("const s = document.createElement('script');"
                     " s.src = 'vantoric://localhost/privacy-overlay.js';"
                     " document.body.appendChild(s); return null;")
        wait_until(lambda: program.eval(
            "const b = document.getElementById('zeb-app-btn'); if (b) b.click();"
            " await new Promise(r => setTimeout(r, 300));"
            " return !!document.getElementById('zeb-modal');"), "the overlay's dialog", interval=0.3)
        time.sleep(1.0)  # let the dialog's animation end
        program.call("snapshot", path=str(pathlib.Path(options.out).resolve()))
    finally:
        program.stop()
        site.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
