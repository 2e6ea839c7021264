"""Stand-ins and drivers for the desktop end-to-end tests.

Site: the AI web application's stand-in, an https server on loopback that serves the test
pages, records every request and collects the reports that the pages POST to /report.
ModelFiles: a plain-http file server for the model download.
ModelServer: the local model server's stand-in, whose answers the tests can hold back.
TrayHost: a StatusNotifierWatcher on the session bus that reads the program's tray icon and
clicks its menu through com.canonical.dbusmenu.
XEmbedTray: an older tray on the X display, which embeds the program's fallback icon.
Program: the program under test, driven through the test driver on its standard input.
Every wait is bounded.
"""
import json
import os
import pathlib
import signal
import socket
import ssl
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

# Bound of every wait; the sanitizer build starts slowly.
WAIT = 60.0


def wait_until(predicate, what, timeout=WAIT, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f}s waiting for {what}")
        time.sleep(interval)


class _Quiet:
    def log_message(self, *args):
        pass


class Site:
    """The https stand-in of the AI web application."""

    def __init__(self, port, cert, key, host="127.0.0.1"):
        self.port = port
        self.pages = {}  # path -> (content type, bytes)
        self.requests = []  # (method, path, headers)
        self.reports = []
        self._lock = threading.Condition()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        site = self

        class Handler(_Quiet, BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _record(self):
                with site._lock:
                    site.requests.append((self.command, self.path, dict(self.headers.items())))

            def do_GET(self):
                self._record()
                page = site.pages.get(self.path.split("?")[0])
                if page is None:
                    self._send(404, "text/plain", b"not found")
                else:
                    self._send(200, *page)

            def do_POST(self):
                self._record()
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                if self.path == "/report":
                    with site._lock:
                        site.reports.append(json.loads(body or b"null"))
                        site._lock.notify_all()
                self._send(204, "text/plain", b"")

            def _send(self, status, content_type, body):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def finish_request(self, request, client_address):
                # The handshake runs on the connection's own thread.
                try:
                    secure = context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                try:
                    super().finish_request(secure, client_address)
                finally:
                    secure.close()

            def handle_error(self, request, client_address):
                pass

        self._server = Server((host, port), Handler)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def origin(self, host="localhost"):
        return f"https://{host}:{self.port}"

    def report_count(self):
        with self._lock:
            return len(self.reports)

    def wait_report(self, predicate, after=0, what="a page report", timeout=WAIT):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for report in self.reports[after:]:
                    if predicate(report):
                        return report
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}; reports: {self.reports[after:]}")
                self._lock.wait(left)

    def last_report(self, predicate):
        """Index of the latest report that matches (-1 when none does)."""
        with self._lock:
            return max((i for i, r in enumerate(self.reports) if predicate(r)), default=-1)

    def requests_for(self, path):
        with self._lock:
            return [r for r in self.requests if r[1].split("?")[0] == path]

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class ModelFiles:
    """Serves /model.gguf over plain http: 404 while `size` is None, else `size` bytes, in
    `chunk`-byte pieces (a quarter of the file when None) 0.1 s apart."""

    def __init__(self, port):
        self.size = None
        self.chunk = None
        files = self

        class Handler(_Quiet, BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path != "/model.gguf" or files.size is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(files.size))
                self.end_headers()
                sent = 0
                while sent < files.size:  # a few chunks, so that progress is seen
                    chunk = min(files.size - sent, files.chunk or max(1, files.size // 4))
                    try:
                        self.wfile.write(b"\0" * chunk)
                        self.wfile.flush()
                    except OSError:
                        return  # the program went away
                    sent += chunk
                    time.sleep(0.1)

        ThreadingHTTPServer.daemon_threads = True
        self._server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class ModelServer:
    """The model server's stand-in on plain http: records each chat request and, while held,
    answers it only once released (with a body that is not the model's JSON)."""

    def __init__(self, port):
        self.requests = 0
        self._released = threading.Event()
        self._released.set()
        server = self

        class Handler(_Quiet, BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                server.requests += 1
                server._released.wait(WAIT)
                body = b"not the model's answer"
                try:
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass

        self._server = Server(("127.0.0.1", port), Handler)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def hold(self):
        self._released.clear()

    def release(self):
        self._released.set()

    def close(self):
        self.release()
        self._server.shutdown()
        self._server.server_close()


def post_in_background(port, path, body):
    """Sends one POST to 127.0.0.1:port on a thread of its own; the returned function waits
    for the whole answer (empty when the connection ended without one)."""
    result = {}

    def run():
        data = b""
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as conn:
                conn.sendall(f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                             "Content-Type: application/json\r\n"
                             f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
                while True:
                    piece = conn.recv(65536)
                    if not piece:
                        break
                    data += piece
        except OSError:
            pass
        result["answer"] = data

    thread = threading.Thread(target=run, daemon=True)
    thread.start()

    def answer():
        thread.join(WAIT)
        if thread.is_alive():
            raise AssertionError(f"no end of the answer to {path} within {WAIT:.0f}s")
        return result["answer"]

    return answer


def accepts_connections(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            return True
    except OSError:
        return False


class XEmbedTray:
    """An older tray on the X display (tests/e2e/xembed_tray.cpp), which embeds the icons
    that ask it to."""

    def __init__(self, program):
        self.docked = []  # the icons embedded now
        self._ready = threading.Event()
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()
        if not self._ready.wait(WAIT):
            self.stop()
            raise AssertionError("the XEmbed tray did not start")

    def _read(self):
        for line in self.proc.stdout:
            words = line.decode().split()
            if words == ["ready"]:
                self._ready.set()
            elif words and words[0] == "docked":
                self.docked.append(words[1])
            elif words and words[0] == "undocked" and words[1] in self.docked:
                self.docked.remove(words[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()  # it ends when its input does
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class TrayHost:
    """A desktop tray as the program sees it: a StatusNotifierWatcher with a host."""

    def __init__(self):
        self.items = []  # (bus name, object path)
        self._ready = threading.Event()
        self._lock = threading.Lock()
        self._loop = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(WAIT):
            raise AssertionError("the tray host did not start")
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def _run(self):
        context = GLib.MainContext()
        context.push_thread_default()
        self._loop = GLib.MainLoop(context)
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        registration = bus.register_object("/StatusNotifierWatcher", info, self._on_call,
                                           self._on_property, None)
        owner = Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                                               Gio.BusNameOwnerFlags.NONE,
                                               lambda *a: self._ready.set(), None)
        self._loop.run()
        # Gone from the bus, as a desktop tray that ends.
        Gio.bus_unown_name(owner)
        bus.unregister_object(registration)
        bus.flush_sync(None)
        context.pop_thread_default()

    def _on_call(self, bus, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = parameters.unpack()
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            with self._lock:
                self.items.append(item)
            bus.emit_signal(None, path, interface, "StatusNotifierItemRegistered",
                            GLib.Variant("(s)", (item[0] + item[1],)))
        invocation.return_value(None)

    def _on_property(self, bus, sender, path, interface, name):
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        with self._lock:
            return GLib.Variant("as", [a + b for a, b in self.items])

    def stop(self):
        if self._loop is not None:
            self._loop.quit()
            self._thread.join(WAIT)

    # --- what a tray reads and does -------------------------------------------------------

    def item(self):
        with self._lock:
            items = list(self.items)
        return items[-1] if items else None

    def _call(self, name, path, interface, method, args, reply_type):
        result = self.bus.call_sync(name, path, interface, method, args,
                                    GLib.VariantType(reply_type) if reply_type else None,
                                    Gio.DBusCallFlags.NONE, int(WAIT * 1000), None)
        return result.unpack() if result is not None else None

    def properties(self):
        name, path = wait_until(self.item, "the tray icon to register")
        (props,) = self._call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                              GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")
        return props

    def menu(self):
        """The menu's items as (id, properties), top to bottom."""
        name, _ = self.item()
        menu_path = self.properties()["Menu"]
        _, layout = self._call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(child[0], child[1]) for child in layout[2]]

    def choose(self, label):
        name, _ = self.item()
        menu_path = self.properties()["Menu"]
        ids = [item_id for item_id, props in self.menu() if props.get("label") == label]
        if not ids:
            raise AssertionError(f"no menu item labelled {label!r}")
        self._call(name, menu_path, "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("s", ""), 0)), None)

    def secondary_activate(self):
        name, path = self.item()
        self._call(name, path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                   GLib.Variant("(ii)", (0, 0)), None)


NETWORK_MANAGER_XML = """
<node>
  <interface name="org.freedesktop.NetworkManager">
    <property name="State" type="u" access="read"/>
    <property name="Connectivity" type="u" access="read"/>
    <property name="Metered" type="u" access="read"/>
  </interface>
</node>
"""


class NetworkManager:
    """The network state as GLib's network monitor reads it from the system's network manager
    (started with GIO_USE_NETWORK_MONITOR=networkmanager and the system bus address pointed at
    this session bus): offline or online, switched by the test."""

    OFFLINE = {"State": 20, "Connectivity": 1}  # disconnected, no connectivity
    ONLINE = {"State": 70, "Connectivity": 4}  # connected to the internet, full connectivity

    def __init__(self):
        self.state = dict(self.OFFLINE)
        self._ready = threading.Event()
        self._loop = None
        self._context = None
        self._bus = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(WAIT):
            raise AssertionError("the network manager stand-in did not start")

    def _run(self):
        self._context = GLib.MainContext()
        self._context.push_thread_default()
        self._loop = GLib.MainLoop(self._context)
        self._bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(NETWORK_MANAGER_XML).interfaces[0]
        registration = self._bus.register_object(
            "/org/freedesktop/NetworkManager", info, None,
            lambda bus, sender, path, interface, name: GLib.Variant(
                "u", self.state.get(name, 4)), None)
        owner = Gio.bus_own_name_on_connection(self._bus, "org.freedesktop.NetworkManager",
                                               Gio.BusNameOwnerFlags.NONE,
                                               lambda *a: self._ready.set(), None)
        self._loop.run()
        Gio.bus_unown_name(owner)
        self._bus.unregister_object(registration)
        self._context.pop_thread_default()

    def go_online(self):
        def change(*_):
            self.state = dict(self.ONLINE)
            self._bus.emit_signal(None, "/org/freedesktop/NetworkManager",
                                  "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  GLib.Variant("(sa{sv}as)", ("org.freedesktop.NetworkManager", {
                                      name: GLib.Variant("u", value)
                                      for name, value in self.ONLINE.items()}, [])))
            return False
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, change)

    def environment(self):
        """What the program needs to read the network state from here."""
        return {"GIO_USE_NETWORK_MONITOR": "networkmanager",
                "DBUS_SYSTEM_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"]}

    def stop(self):
        if self._loop is not None:
            self._loop.quit()
            self._thread.join(WAIT)


class Program:
    """The program under test, driven through its test driver."""

    def __init__(self, program, env, workdir, args=(), name="program"):
        self._answers = {}
        self._cond = threading.Condition()
        self._next = 0
        self.stderr_path = pathlib.Path(workdir) / f"{name}.stderr"
        with open(self.stderr_path, "wb") as stderr:
            self.proc = subprocess.Popen([program, *args], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=stderr, env=env,
                                         cwd=workdir)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            if not line.startswith(b"@e2e "):
                continue
            answer = json.loads(line[5:])
            with self._cond:
                self._answers[answer.get("id")] = answer
                self._cond.notify_all()

    def _answer(self, key, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while key not in self._answers:
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise AssertionError(f"no answer from the program to command {key} "
                                         f"(exit status {self.proc.poll()}); stderr: {self.stderr()}")
                self._cond.wait(min(left, 0.2))
            return self._answers[key] if key is None else self._answers.pop(key)

    def stderr(self):
        try:
            return self.stderr_path.read_text(errors="replace")[-20000:]
        except OSError:
            return ""

    def wait_ready(self, timeout=WAIT):
        """Waits until the setup step has created the window and the tray."""
        self._answer(None, timeout)

    def was_ready(self):
        """Whether the setup step ran (the driver said so)."""
        with self._cond:
            return None in self._answers

    def call(self, op, timeout=WAIT, **fields):
        with self._cond:
            self._next += 1
            key = self._next
        self.proc.stdin.write((json.dumps({"id": key, "op": op, **fields}) + "\n").encode())
        self.proc.stdin.flush()
        answer = self._answer(key, timeout)
        if "error" in answer:
            raise AssertionError(f"driver command {op} failed: {answer['error']}")
        return answer.get("value")

    def eval(self, js, timeout=WAIT):
        """Runs an async function body in the main window's page and returns its result."""
        return self.call("eval", timeout=timeout, js=js)

    def settle(self, expression, timeout=WAIT):
        """Awaits a promise in the page: {"ok": true, "value": ...} or {"ok": false, "error": text}."""
        return self.eval("try { return { ok: true, value: await (" + expression + ") }; }"
                         " catch (e) { return { ok: false, error: String(e && e.message !== undefined"
                         " ? e.message : e) }; }", timeout)

    def state(self):
        return self.call("state")

    def web_processes(self):
        """Process ids of the program's web processes that are still running."""
        found = []
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                command = (entry / "cmdline").read_bytes().split(b"\0")[0]
            except OSError:
                continue
            if int(fields[1]) == self.proc.pid and fields[0] != "Z" and \
                    command.endswith(b"WebKitWebProcess"):
                found.append(int(entry.name))
        return found

    def wait_exit(self, timeout=WAIT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout:.0f}s") from None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass


def program_environment(workdir, with_display=True, first_run=False):
    """A private home for the program: profile, caches, temporary directory, and a default
    handler for web and mail addresses that records what it was asked to open. A settings
    file (an empty one unless the test wrote its own) keeps the program from showing the
    first-run page; with first_run there is none."""
    work = pathlib.Path(workdir)
    dirs = {name: work / name for name in ("home", "config", "data", "cache", "runtime", "tmp")}
    for path in dirs.values():
        path.mkdir(parents=True, exist_ok=True)
    os.chmod(dirs["runtime"], 0o700)
    settings = dirs["config"] / "vantoric-lab" / "settings.json"
    if first_run:
        settings.unlink(missing_ok=True)
    elif not settings.exists() and not settings.is_symlink():
        settings.parent.mkdir(exist_ok=True)
        settings.write_text("{}")
    opened = work / "opened.txt"
    opener = work / "opener.sh"
    opener.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
    opener.chmod(0o755)
    applications = dirs["data"] / "applications"
    applications.mkdir(exist_ok=True)
    schemes = ["http", "https", "mailto", "tel"]
    (applications / "e2e-opener.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Address recorder\nNoDisplay=true\n"
        f"Exec={opener} %u\nMimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    (dirs["config"] / "mimeapps.list").write_text(
        "[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=e2e-opener.desktop\n" for s in schemes))
    suppressions = work / "lsan.supp"
    # Memory the toolkit and the web engine keep until the process ends is theirs.
    suppressions.write_text("".join(f"leak:{lib}\n" for lib in (
        "libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libglib-2.0",
        "libgobject-2.0", "libgio-2.0", "libfontconfig", "libpango", "libcairo", "libharfbuzz",
        "libayatana", "libdbusmenu", "libgdk_pixbuf", "libsoup", "libatk", "libX11", "libepoxy",
        "libxkbcommon", "libgmodule", "libffi", "libdbus")))

    # The program exports the sanitizer-checked copies of the standard library's inline
    # shared-pointer functions, and the web engine's JavaScript library binds its own calls to
    # them; the type check then cannot see that library's hidden types and reports objects that
    # are fine. That one check on that one type is switched off.
    ubsan_suppressions = work / "ubsan.supp"
    ubsan_suppressions.write_text("vptr_check:_Sp_counted_base\n")
    ubsan = os.environ.get("UBSAN_OPTIONS", "")

    env = dict(os.environ)
    env.update({
        "HOME": str(dirs["home"]),
        "XDG_CONFIG_HOME": str(dirs["config"]),
        "XDG_DATA_HOME": str(dirs["data"]),
        "XDG_CACHE_HOME": str(dirs["cache"]),
        "XDG_RUNTIME_DIR": str(dirs["runtime"]),
        "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
        "TMPDIR": str(dirs["tmp"]),
        "NO_AT_BRIDGE": "1",
        "GDK_BACKEND": "x11",
        "LSAN_OPTIONS": f"suppressions={suppressions}:print_suppressions=0",
        "UBSAN_OPTIONS": (ubsan + ":" if ubsan else "") + f"suppressions={ubsan_suppressions}",
    })
    env.pop("WAYLAND_DISPLAY", None)
    # The texts as written (English), unless a test chooses a language.
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        env.pop(name, None)
    env["LANG"] = "C.UTF-8"
    if not with_display:
        env.pop("DISPLAY", None)
    return env, dirs, opened
