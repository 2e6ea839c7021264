// Shared pieces of the browser tests: Debian's Chromium through playwright-core, a loopback
// test server, and pages with the stand-in shell and the page scripts as the program holds
// them (the build writes them to VANTORIC_WEB_SCRIPT_DIR).
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const https = require("node:https");
const path = require("node:path");
const { spawn } = require("node:child_process");
const { chromium } = requirePlaywright();

function requirePlaywright() {
  try {
    return require("playwright-core");
  } catch (err) {
    throw new Error(`playwright-core is missing: run "npm ci" in ${__dirname} (${err.message})`);
  }
}

const REPO = path.resolve(__dirname, "../..");
const SCRIPT_DIR =
  process.env.VANTORIC_WEB_SCRIPT_DIR || path.join(REPO, "build/default/web/scripts");
const CHROMIUM = process.env.VANTORIC_CHROMIUM || "/usr/bin/chromium";
const SHELL_NAMES = JSON.parse(fs.readFileSync(path.join(REPO, "web/shell_globals.json"), "utf8"));
const APP_USER_AGENT = "Vantoric-Lab/1.0 Mozilla/5.0";
// Start of the page clock in tests that drive it: the overlay's session is "zeb_" + this.
const CLOCK_START = 1700000000000;

const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--no-first-run",
  "--disable-component-update",
  "--disable-sync",
];

function pageScript(name) {
  const file = path.join(SCRIPT_DIR, name);
  if (!fs.existsSync(file)) {
    throw new Error(`${file} is missing: build the vantoric_web target first`);
  }
  return fs.readFileSync(file, "utf8");
}

const testFile = (name) => fs.readFileSync(path.join(__dirname, name), "utf8");

// A script of web/ with the files it includes pasted in, as the build pastes them: for the
// tests that run the guard's code in node.
function webSource(name) {
  const text = fs.readFileSync(path.join(REPO, "web", name), "utf8");
  return text.replace(/^\/\/ @include ([A-Za-z0-9._-]+)\n/gm, (_, included) => webSource(included));
}

// The request guard's code as the page holds it (privacy-core.js and its includes), run in
// node: the functions named.
function guardCode(names) {
  const vm = require("node:vm");
  const context = vm.createContext({ TextDecoder, TextEncoder, setTimeout, clearTimeout });
  vm.runInContext(
    webSource("privacy-core.js") + `\nthis.code = { ${names.join(", ")} };`,
    context,
  );
  return context.code;
}

// A text cut into pieces: of `size` characters, or of the sizes of a list in turn.
function cut(text, size) {
  const sizes = Array.isArray(size) ? size : [size];
  const out = [];
  for (let at = 0, n = 0; at < text.length; n++) {
    const length = sizes[n % sizes.length];
    out.push(text.slice(at, at + length));
    at += length;
  }
  return out;
}

// Playwright gives every launch a new temporary profile and removes it on close.
function launch(extraFlags = []) {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_FLAGS, ...extraFlags],
    timeout: 60000,
  });
}

const PAGES = {
  "/page": "<!DOCTYPE html><html><head></head><body><p>test page</p></body></html>",
  "/overlay":
    "<!DOCTYPE html><html><head><title>overlay</title></head><body>" +
    '<h1>A page</h1><div id="zeb-btn">own button</div><div id="zeb-wrap">own wrap</div>' +
    "<script>window.__keysBefore = Object.getOwnPropertyNames(window);</script>" +
    '<script src="/privacy-overlay.js"></script></body></html>',
};

// A loopback HTTP (or HTTPS, given a key and certificate) server. It serves the test pages and
// the overlay script, and answers every other path like an AI service: status 201 "Made", a
// header of its own, and "answer to: " followed by the request body. A path ending in "/drop"
// closes the connection without an answer, one ending in "/no-content" gets 204 and no body.
// Every request is recorded in `requests`.
async function startServer(tls) {
  const requests = [];
  const handler = (req, res) => {
    // A new connection for every request: Chromium resends a request on its own when a
    // reused connection closes without an answer, which would hide what the page sent.
    res.setHeader("Connection", "close");
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      const pathname = req.url.split("?")[0];
      if (PAGES[pathname] !== undefined) {
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        res.end(PAGES[pathname]);
        return;
      }
      if (pathname === "/privacy-overlay.js") {
        res.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" });
        res.end(pageScript("privacy-overlay.js"));
        return;
      }
      if (pathname === "/favicon.ico") {
        res.writeHead(404);
        res.end();
        return;
      }
      requests.push({
        method: req.method,
        url: req.url,
        contentType: req.headers["content-type"],
        body,
      });
      if (pathname.endsWith("/drop")) {
        req.socket.destroy();
        return;
      }
      if (pathname.endsWith("/no-content")) {
        res.writeHead(204, { "X-Test": "kept" });
        res.end();
        return;
      }
      res.writeHead(201, "Made", { "Content-Type": "text/plain; charset=utf-8", "X-Test": "kept" });
      res.end("answer to: " + body);
    });
  };
  const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;
  return {
    port,
    url: `${tls ? "https" : "http"}://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

// The request guard as the program injects it, for the AI origin `origin`.
function guardScript(origin) {
  return pageScript("privacy-guard.js").replace("@aiOrigin@", origin);
}

// The real privacy engine (engine_stand_in.cpp) as a child process: call(cmd, args) gives a
// promise of the command's value and rejects with its error.
function startEngine() {
  const program = process.env.VANTORIC_ENGINE_STAND_IN;
  if (!program || !fs.existsSync(program)) {
    throw new Error(`the engine stand-in is missing (${program}): build vantoric-engine-stand-in`);
  }
  const child = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"] });
  const pending = new Map();
  let next = 0;
  let buffered = "";
  child.stdout.on("data", (data) => {
    buffered += data.toString("utf8");
    let newline;
    while ((newline = buffered.indexOf("\n")) !== -1) {
      const answer = JSON.parse(buffered.slice(0, newline));
      buffered = buffered.slice(newline + 1);
      const waiting = pending.get(answer.id);
      pending.delete(answer.id);
      if ("error" in answer) waiting.reject(new Error(answer.error));
      else waiting.resolve(answer.value);
    }
  });
  return {
    call(cmd, args) {
      next += 1;
      const id = next;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        child.stdin.write(JSON.stringify({ id, cmd, args: args || {} }) + "\n");
      });
    },
    close() {
      child.stdin.end();
      return new Promise((resolve) => child.once("exit", resolve));
    },
  };
}

// The init script of a test page: the stand-in shell (installed at once unless `shell` is
// false), a helper that records how promises settle, then the page bridge script if asked.
function initScript({ shell = { bridge: true, api: true }, bridge = true, guard, extra }) {
  return [
    `window.__shellNames = ${JSON.stringify(SHELL_NAMES)};`,
    `window.__shellInstall = ${JSON.stringify(shell || {})};`,
    testFile("shell-stand-in.js"),
    `window.__pageFetch = window.fetch;
     window.__settled = {};
     window.__unhandled = [];
     window.addEventListener("unhandledrejection", (e) => {
       window.__unhandled.push(String(e.reason && e.reason.message || e.reason));
     });
     window.__track = (name, promise) => {
       window.__settled[name] = { state: "pending" };
       promise.then(
         (value) => { window.__settled[name] = { state: "resolved", value }; },
         (error) => {
           window.__settled[name] = error instanceof Error
             ? { state: "rejected", isError: true, name: error.name, message: error.message }
             : { state: "rejected", isError: false, message: error };
         });
     };`,
    bridge ? pageScript("page-bridge.js") : "",
    guard ? guardScript(guard) : "",
    extra || "",
  ].join("\n");
}

// A new page in a context of its own. Options: path (on `server`), shell, bridge, guard (the
// AI origin) and extra (see initScript), engine (startEngine(): the stand-in shell's privacy
// commands are then the real engine's), clock (install the page clock, paused at
// CLOCK_START), userAgent, beforeLoad (an async function given the page before it loads:
// to route its requests).
async function openPage(browser, server, options = {}) {
  const context = await browser.newContext({
    userAgent: options.userAgent,
    ignoreHTTPSErrors: true,
  });
  if (options.engine) {
    await context.exposeBinding("__engineCall", (source, cmd, args) =>
      options.engine.call(cmd, args),
    );
  }
  const page = await context.newPage();
  page.on("pageerror", (err) => {
    page.errors = (page.errors || []).concat(String(err));
  });
  if (options.clock) {
    // Paused: page time stands at CLOCK_START until the test moves it.
    await page.clock.install({ time: CLOCK_START - 1000 });
    await page.clock.pauseAt(CLOCK_START);
  }
  await page.addInitScript({ content: initScript(options) });
  if (options.beforeLoad) {
    await options.beforeLoad(page);
  }
  await page.goto(server.url + (options.path || "/page"));
  return page;
}

// A page of `server`'s origin with the request guard from its start and a session whose tags
// are `placeholders`: the guard is active with a shell that hands them out. Console errors are kept in page.consoleErrors.
async function openPageWithTags(browser, server, placeholders) {
  const page = await openPage(browser, server, { guard: server.url, bridge: false });
  page.consoleErrors = [];
  page.on("console", (message) => {
    // (the test server has no favicon)
    if (message.type() === "error" && !/Failed to load resource/.test(message.text())) {
      page.consoleErrors.push(message.text());
    }
  });
  await page.evaluate((map) => window.__guardWithTags(map), placeholders);
  return page;
}

// The chat page of the chat tests and figures, as the AI stand-in serves it: the client
// bundle (made by bundle.js into VANTORIC_WEB_BUNDLE_DIR), the shared page-side cases, the
// overlay.
const CHAT_PAGE =
  '<!DOCTYPE html><html><head><meta charset="utf-8"><title>chat</title></head><body>' +
  '<script src="/clients.js"></script><script src="/chat-values.js"></script>' +
  '<script src="/chat-checks.js"></script>' +
  '<script src="/privacy-overlay.js"></script></body></html>';

function chatFiles() {
  const bundle = path.join(process.env.VANTORIC_WEB_BUNDLE_DIR || "", "clients.js");
  if (!fs.existsSync(bundle)) {
    throw new Error(`${bundle} is missing: run the web_bundle test (node bundle.js <folder>)`);
  }
  return {
    "/chat.html": () => CHAT_PAGE,
    "/clients.js": bundle,
    "/chat-values.js": path.join(__dirname, "chat-values.js"),
    "/chat-checks.js": path.join(__dirname, "chat-checks.js"),
    "/privacy-overlay.js": path.join(SCRIPT_DIR, "privacy-overlay.js"),
  };
}

// The chat page with the stand-in shell on the real engine, privacy mode switched on through
// the overlay's dialog; `guard`: the shell's request guard at document start, as the program
// injects it, else the overlay's own.
async function openChatPage(browser, standIn, engine, guard) {
  const page = await openPage(browser, standIn, {
    path: "/chat.html",
    shell: { api: true },
    bridge: true,
    guard: guard ? standIn.url : undefined,
    engine,
    extra: `window.__shellAnswers.model_exists = () => false;
      window.__chatBreakEngine = () => window.__engineCall("fail_scans", { enabled: true });
      window.__chatMendEngine = () => window.__engineCall("fail_scans", { enabled: false });`,
  });
  await page.waitForFunction(() => window.__vantoricChatChecks !== undefined);
  return page;
}

module.exports = {
  APP_USER_AGENT,
  cut,
  guardCode,
  chatFiles,
  guardScript,
  openChatPage,
  startEngine,
  CLOCK_START,
  SHELL_NAMES,
  launch,
  openPage,
  openPageWithTags,
  pageScript,
  startServer,
  testFile,
  webSource,
};
