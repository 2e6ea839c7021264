// The request guard's roads in headless Chromium, with the stand-in shell on the real privacy
// engine: the user's text is entered into the page's text field (or chosen as a file), and
// whatever road the page then sends it by — fetch, XMLHttpRequest, WebSocket, EventSource,
// beacons, forms, element addresses, workers, frames — the recording server must see none of
// its values, and the page's own identifiers unchanged.
"use strict";

const assert = require("node:assert/strict");
const http = require("node:http");
const { after, before, describe, test } = require("node:test");
const { WebSocketServer } = require("ws");
const { launch, openPage, startEngine } = require("./harness");
const { SECRETS, TEXT } = require("./chat-values");
const { seenValues } = require("./replicas/leaks");

const ALL = Object.keys(SECRETS);
const PROTECT_FAILED = "Privacy Mode could not protect the text; the request was not sent";

// Scripts the pages start as workers; each sends what it is given and answers with the reply.
const WORKERS = {
  "/worker.js":
    'importScripts("helper.js");\n' +
    "self.onmessage = async (e) => self.postMessage(await send('/from-worker', e.data));",
  "/helper.js":
    "self.send = async (path, body) => (await fetch(path, { method: 'POST', body })).text();",
  "/module-worker.js":
    "self.onmessage = async (e) => {\n" +
    "  const r = await fetch(new Request('/from-module-worker', { method: 'POST', body: e.data }));\n" +
    "  self.postMessage(await r.text());\n};",
  "/service-worker.js":
    "self.onmessage = (e) => e.waitUntil(fetch('/r/service-worker', { method: 'POST', body: JSON.stringify(e.data) }));",
  "/shared-worker.js":
    "self.onconnect = (c) => { const port = c.ports[0];\n" +
    "  port.onmessage = async (e) => {\n" +
    "    const r = await fetch('/from-shared-worker', { method: 'POST', body: e.data });\n" +
    "    port.postMessage(await r.text()); }; };",
};
const PAGE =
  '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>' +
  '<textarea id="entry"></textarea><div id="editor" contenteditable="true"></div></body></html>';

// A loopback server that records every request and WebSocket message from the page, answers
// requests with "answer to: " and the body (text/plain), event sources with one event that
// holds their query's q, and echoes WebSocket messages back.
async function startRecorder() {
  const seen = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      const path = req.url.split("?")[0];
      res.setHeader("Connection", "close");
      if (path === "/page") {
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(PAGE);
        return;
      }
      if (WORKERS[path]) {
        res.writeHead(200, { "Content-Type": "text/javascript" }).end(WORKERS[path]);
        return;
      }
      if (path === "/favicon.ico") {
        res.writeHead(404).end();
        return;
      }
      seen.push({ kind: "http", method: req.method, url: req.url, headers: req.headers, body });
      if (path === "/events") {
        const q = new URL(req.url, "http://x").searchParams.get("q") || "";
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        res.end("data: " + JSON.stringify({ q }) + "\n\n");
        return;
      }
      if (path.startsWith("/form")) {
        res.writeHead(200, { "Content-Type": "text/html" }).end("<p>sent</p>");
        return;
      }
      res.writeHead(200, { "Content-Type": "text/plain; charset=utf-8" });
      res.end("answer to: " + body.toString("utf8"));
    });
  });
  const sockets = new WebSocketServer({ server });
  sockets.on("connection", (ws, req) => {
    ws.on("message", (data, binary) => {
      seen.push({ kind: "ws", from: "page", url: req.url, data: Buffer.from(data), binary });
      ws.send(data, { binary });
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    seen,
    leaked: (ids = []) => seenValues(seen, ids),
    wait: async (predicate, what) => {
      for (let i = 0; i < 200; i++) {
        const found = seen.find(predicate);
        if (found) return found;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      throw new Error("the server saw no " + what);
    },
    close: () =>
      new Promise((resolve) => {
        for (const ws of sockets.clients) ws.terminate();
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

let browser;
let engine;
let server;

before(async () => {
  engine = startEngine();
  browser = await launch();
  server = await startRecorder();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await engine?.close();
});

// A page of the recorder with the shell's guard from the document's start and privacy mode on.
async function guardedPage(on = server) {
  const page = await openPage(browser, on, {
    path: "/page",
    shell: { api: true },
    bridge: true,
    guard: on.url,
    engine,
  });
  await page.evaluate(async () => {
    await window.__zebInvoke("set_privacy_mode", { enabled: true });
    await window.__zebGuard.activate();
  });
  return page;
}

// The user's text into the page's text field, as the browser fills it; then the time the
// engine takes to scan it, as a user's next keystroke gives it.
async function enter(page, text = TEXT) {
  await page.fill("#entry", text);
  await page.evaluate(() => window.__zebGuard.scan());
}

// Runs `body` in the page with `text` (TEXT unless given); the page's errors come back as
// { error, message }.
function inPage(page, body, text = TEXT) {
  return page.evaluate(
    async ([source, value]) => {
      try {
        return await new Function("text", "return (async () => {" + source + "})();")(value);
      } catch (err) {
        return { error: err.name, message: err.message };
      }
    },
    [body, text],
  );
}

describe("every road carries the user's values as tags", () => {
  // [road, page code that sends `text`, how the server sees it (a record predicate)]
  const roads = [
    ["fetch", "await (await fetch('/r/fetch', { method: 'POST', body: text })).text();", "/r/fetch"],
    [
      "XMLHttpRequest",
      "const x = new XMLHttpRequest(); x.open('POST', '/r/xhr?q=' + encodeURIComponent(text));" +
        " x.setRequestHeader('x-prompt', encodeURIComponent(text));" +
        " await new Promise((r) => { x.onloadend = r; x.send(JSON.stringify({ t: text })); });",
      "/r/xhr",
    ],
    [
      "synchronous XMLHttpRequest",
      "const x = new XMLHttpRequest(); x.open('POST', '/r/sync', false); x.send(text); return x.responseText;",
      "/r/sync",
    ],
    [
      "WebSocket",
      "const ws = new WebSocket(location.origin.replace('http', 'ws') + '/ws');" +
        " await new Promise((r) => (ws.onopen = r));" +
        " ws.send(JSON.stringify({ t: text })); ws.send('\\x1e' + JSON.stringify({ t: text }) + '\\x1e');" +
        " ws.send('42' + JSON.stringify(['chat', { t: text }]));" +
        " ws.send(new TextEncoder().encode(text)); ws.send(new Blob([text]));" +
        " await new Promise((r) => { let n = 0; ws.onmessage = () => { if (++n === 5) r(); }; });",
      "/ws",
    ],
    [
      "EventSource address",
      "const s = new EventSource('/events?q=' + encodeURIComponent(text));" +
        " const data = await new Promise((r) => (s.onmessage = (e) => r(e.data))); s.close();" +
        " if (JSON.parse(data).q !== text) throw new Error('the event came back as ' + data);",
      "/events",
    ],
    [
      "sendBeacon",
      "navigator.sendBeacon('/r/beacon?q=' + encodeURIComponent(text), text);" +
        " navigator.sendBeacon('/r/beacon2', new URLSearchParams({ q: text }));",
      "/r/beacon2",
    ],
    ["image address", "const i = new Image(); i.src = '/r/img?q=' + encodeURIComponent(text); document.body.append(i);", "/r/img"],
    [
      "setAttribute of a script and a stylesheet link",
      "const s = document.createElement('script'); s.setAttribute('src', '/r/script?q=' + encodeURIComponent(text));" +
        " const l = document.createElement('link'); l.rel = 'stylesheet'; l.href = '/r/link?q=' + encodeURIComponent(text);" +
        " document.head.append(s, l);",
      "/r/link",
    ],
    [
      "worker, classic, its script's own relative imports",
      "const w = new Worker('/worker.js'); w.postMessage(text);" +
        " const answer = await new Promise((r) => (w.onmessage = (e) => r(e.data)));" +
        " if (answer !== 'answer to: ' + text) throw new Error('the worker got ' + answer);",
      "/from-worker",
    ],
    [
      "worker, module, a Request of a relative address",
      "const w = new Worker('/module-worker.js', { type: 'module' }); w.postMessage(text);" +
        " const answer = await new Promise((r) => (w.onmessage = (e) => r(e.data)));" +
        " if (answer !== 'answer to: ' + text) throw new Error('the worker got ' + answer);",
      "/from-module-worker",
    ],
    [
      "shared worker",
      "const w = new SharedWorker('/shared-worker.js'); w.port.postMessage(text);" +
        " const answer = await new Promise((r) => (w.port.onmessage = (e) => r(e.data)));" +
        " if (answer !== 'answer to: ' + text) throw new Error('the worker got ' + answer);",
      "/from-shared-worker",
    ],
    [
      "a fresh iframe's own fetch",
      "const f = document.createElement('iframe'); document.body.append(f);" +
        " const r = await f.contentWindow.fetch('/r/frame', { method: 'POST', body: text });" +
        " if ((await r.text()) !== 'answer to: ' + text) throw new Error('the frame got another answer');",
      "/r/frame",
    ],
    [
      "a srcdoc frame's own script",
      "const f = document.createElement('iframe');" +
        " f.srcdoc = '<script>fetch(\"/r/srcdoc\", { method: \"POST\", body: parent.document.getElementById(\"entry\").value });<\\/script>';" +
        " document.body.append(f);",
      "/r/srcdoc",
    ],
    [
      "a message to the service worker",
      "await navigator.serviceWorker.register('/service-worker.js');" +
        " const worker = (await navigator.serviceWorker.ready).active;" +
        " worker.postMessage({ t: [text], n: new Map([['k', text]]) });",
      "/r/service-worker",
    ],
    [
      "window.open",
      "const w = window.open('/r/open?q=' + encodeURIComponent(text), '_blank');" +
        " if (!w) throw new Error('no window');",
      "/r/open",
    ],
    [
      "the page's address, as the referrer",
      "history.replaceState(null, '', '/page?draft=' + encodeURIComponent(text));" +
        " await fetch('/r/referrer');",
      "/r/referrer",
    ],
    [
      "a cookie the page sets",
      "document.cookie = 'draft=' + encodeURIComponent(text.slice(0, 1500)) + '; path=/';" +
        " await fetch('/r/cookie');",
      "/r/cookie",
    ],
  ];
  for (const [road, code, path] of roads) {
    test(road, async () => {
      const page = await guardedPage();
      await enter(page);
      const before = server.seen.length;
      const outcome = await inPage(page, code);
      assert.equal(outcome && outcome.error, undefined, JSON.stringify(outcome));
      await server.wait((r) => r.url.split("?")[0] === path && server.seen.indexOf(r) >= before, path);
      const { values, parts } = seenValues(server.seen.slice(before));
      assert.deepEqual({ values, parts }, { values: [], parts: [] });
      await page.context().close();
    });
  }

  test("the same roads with privacy mode off carry the values (the check can fail)", async () => {
    const page = await openPage(browser, server, { path: "/page", shell: { api: true }, bridge: true, guard: server.url, engine });
    await page.evaluate(async () => {
      await window.__zebInvoke("set_privacy_mode", { enabled: false });
      window.__zebGuard.deactivate();
    });
    await page.fill("#entry", TEXT);
    const before = server.seen.length;
    await inPage(page, roads[0][1]);
    await inPage(page, roads[8][1]);
    assert.deepEqual(seenValues(server.seen.slice(before)).values, ALL);
    await page.context().close();
  });
});

describe("forms the browser submits", () => {
  // [how, the form's markup, what the page does]
  const forms = [
    ["POST by its button", '<form method="post" action="/form-post"><textarea name="msg"></textarea><button id="go">go</button></form>', "click"],
    ["GET by its button", '<form method="get" action="/form-get"><input name="q"><button id="go">go</button></form>', "click"],
    ["multipart with the user's text file", '<form method="post" enctype="multipart/form-data" action="/form-file"><input type="file" name="f"><textarea name="msg"></textarea><button id="go">go</button></form>', "click"],
    ["form.submit()", '<form method="post" action="/form-submit"><textarea name="msg"></textarea></form>', "submit"],
    ["requestSubmit()", '<form method="post" action="/form-request"><textarea name="msg"></textarea></form>', "requestSubmit"],
  ];
  for (const [how, markup, action] of forms) {
    test(how, async () => {
      const page = await guardedPage();
      await page.evaluate((html) => document.body.insertAdjacentHTML("beforeend", html), markup);
      const field = (await page.$("form textarea")) ? "form textarea" : "form input[name=q]";
      await page.fill(field, TEXT);
      if (await page.$("input[type=file]")) {
        await page.setInputFiles("input[type=file]", { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from(TEXT + "\n" + SECRETS.EMAIL) });
      }
      const before = server.seen.length;
      if (action === "click") {
        await page.click("#go");
      } else {
        await page.evaluate((a) => document.querySelector("form")[a](), action);
      }
      const path = new URL(markup.match(/action="([^"]+)"/)[1], server.url).pathname;
      await server.wait((r) => r.url.split("?")[0] === path && server.seen.indexOf(r) >= before, path);
      assert.deepEqual(seenValues(server.seen.slice(before)), { values: [], parts: [] });
      await page.context().close();
    });
  }

  test("a form the page handles itself stays the page's", async () => {
    const page = await guardedPage();
    await page.evaluate(() => {
      document.body.insertAdjacentHTML("beforeend", '<form method="post" action="/form-own"><textarea name="msg"></textarea><button id="go">go</button></form>');
      document.querySelector("form").addEventListener("submit", (e) => {
        e.preventDefault();
        window.__handled = true;
      });
    });
    await page.fill("form textarea", TEXT);
    const before = server.seen.length;
    await page.click("#go");
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__handled), true);
    assert.deepEqual(server.seen.slice(before), []);
    await page.context().close();
  });
});

describe("body shapes leave with the values replaced and the rest byte for byte", () => {
  const value = SECRETS.EMAIL;
  // [shape, body built in the page from `text`, the body expected at the server]
  const shapes = [
    ["one JSON string", "JSON.stringify(text)", `"mail [EMAIL_1]!"`],
    ["JSON at any depth", "JSON.stringify({ a: { b: [{ c: text }] }, n: 1 }).replace('1}', '12345678901234567891}')", `{"a":{"b":[{"c":"mail [EMAIL_1]!"}]},"n":12345678901234567891}`],
    ["JSON text inside a JSON string", "JSON.stringify({ p: JSON.stringify({ q: text }) })", `{"p":"{\\"q\\":\\"mail [EMAIL_1]!\\"}"}`],
    ["JSON inside a form field", "new URLSearchParams({ 'f.req': JSON.stringify([null, JSON.stringify([[text]])]), at: 'x' })", "f.req=%5Bnull%2C%22%5B%5B%5C%22mail+%5BEMAIL_1%5D%21%5C%22%5D%5D%22%5D&at=x"],
    ["form-urlencoded", "new URLSearchParams({ q: text, n: '1' })", "q=mail+%5BEMAIL_1%5D%21&n=1"],
    ["plain text", "text", "mail [EMAIL_1]!"],
    ["bytes of UTF-8 text", "new TextEncoder().encode(text + ' ё')", "mail [EMAIL_1]! ё"],
  ];
  const entered = "mail " + value + "!";
  let page;
  before(async () => {
    const own = await startRecorder();
    page = await guardedPage(own);
    page.recorder = own;
    await enter(page, entered);
  });
  after(async () => {
    await page?.context().close();
    await page?.recorder.close();
  });
  for (const [shape, build, expected] of shapes) {
    test(shape, async () => {
      const seen = page.recorder.seen;
      const before = seen.length;
      await inPage(page, `return (await fetch('/shape', { method: 'POST', body: ${build} })).text();`, entered);
      assert.equal(seen[before].body.toString("utf8"), expected);
    });
  }

  test("multipart: text fields and text files edited in place, the rest byte for byte", async () => {
    const seen = page.recorder.seen;
    const before = seen.length;
    await inPage(
      page,
      "const f = new FormData(); f.append('q', text); f.append('n', '1');" +
        " f.append('notes', new File([text + '\\n'], 'notes.txt', { type: 'text/plain' }));" +
        " f.append('png', new Blob([new Uint8Array([0x89, 0x50, 0xff])], { type: 'image/png' }), 'a.png');" +
        " return (await fetch('/multipart', { method: 'POST', body: f })).status;",
      entered,
    );
    const record = seen[before];
    const boundary = /boundary=(.+)$/.exec(record.headers["content-type"])[1];
    const parts = record.body.toString("latin1").split("--" + boundary).slice(1, -1);
    assert.equal(parts.length, 4);
    assert.match(parts[0], /name="q"\r\n\r\nmail \[EMAIL_1\]!\r\n$/);
    assert.match(parts[1], /name="n"\r\n\r\n1\r\n$/);
    assert.match(parts[2], /filename="notes.txt"\r\nContent-Type: text\/plain\r\n\r\nmail \[EMAIL_1\]!\n\r\n$/);
    assert.ok(parts[3].endsWith("\r\n\r\n\x89P\xff\r\n"), JSON.stringify(parts[3]));
  });

  test("a binary body goes as it is without a value and is stopped with one", async () => {
    const seen = page.recorder.seen;
    const before = seen.length;
    const plain = await inPage(page, "return (await fetch('/bin', { method: 'POST', body: new Uint8Array([0xff, 0xfe, 1, 2]) })).status;");
    assert.equal(plain, 200);
    assert.deepEqual([...seen[before].body], [0xff, 0xfe, 1, 2]);
    // Bytes that are no UTF-8 text (a value among them), made without the page's TextEncoder.
    const withValue = await inPage(page, "const b = Uint8Array.from(text + '\\u00ff', (c) => c.charCodeAt(0));" + " return (await fetch('/bin', { method: 'POST', body: b })).status;", entered);
    assert.deepEqual(withValue, { error: "TypeError", message: PROTECT_FAILED });
    const gzip = await inPage(page, "const s = new Blob([text]).stream().pipeThrough(new CompressionStream('gzip'));" + " const b = new Uint8Array(await new Response(s).arrayBuffer());" + " return (await fetch('/bin', { method: 'POST', body: b })).status;", entered);
    assert.deepEqual(gzip, { error: "TypeError", message: PROTECT_FAILED });
    assert.equal(seen.length, before + 1);
  });

  test("identifiers the user did not enter leave unchanged; the same shapes entered are replaced", async () => {
    const uuid = "00000000-0000-4000-8000-000000000000";
    const hash = "5a7bfc9ce3b4e456cd05a537cfa27096f08417593b8d9b53f57587f3b7b63e99";
    const body = JSON.stringify({ parent: uuid, extensions: { hash } });
    const seen = page.recorder.seen;
    let before = seen.length;
    await inPage(page, `await fetch('/ids', { method: 'POST', body: ${JSON.stringify(body)} });`);
    assert.equal(seen[before].body.toString("utf8"), body);
    await enter(page, `my ids: ${uuid} and ${hash}`);
    before = seen.length;
    await inPage(page, `await fetch('/ids', { method: 'POST', body: ${JSON.stringify(body)} });`);
    const sent = JSON.parse(seen[before].body.toString("utf8"));
    assert.match(sent.parent, /^00000000-0000-4000-\[PHONE_\d+\]00000$/);
    assert.match(sent.extensions.hash, /^\[CRYPTO_KEY_\d+\]$/);
  });
});

describe("fail closed: nothing leaves when the engine cannot scan what was entered", () => {
  test("fetch rejects, XMLHttpRequest errs, a WebSocket closes, a beacon and a form stay", async () => {
    const own = await startRecorder();
    const page = await guardedPage(own);
    const socketOpen = inPage(page, "window.ws = new WebSocket(location.origin.replace('http', 'ws') + '/ws'); await new Promise((r) => (ws.onopen = r));");
    await socketOpen;
    await page.evaluate(() => window.__engineCall("fail_scans", { enabled: true }));
    try {
      await page.fill("#entry", TEXT);
      const outcome = await inPage(
        page,
        "const out = {};" +
          " try { await fetch('/f', { method: 'POST', body: text }); out.fetch = 'sent'; } catch (e) { out.fetch = e.message; }" +
          " const x = new XMLHttpRequest(); x.open('POST', '/x');" +
          " out.xhr = await new Promise((r) => { x.onerror = () => r('error'); x.onload = () => r('load'); x.send(text); });" +
          " out.ws = await new Promise((r) => { ws.onerror = () => {}; ws.onclose = (e) => r(e.code); ws.send(text); });" +
          " navigator.sendBeacon('/b', text);" +
          " document.body.insertAdjacentHTML('beforeend', '<form method=post action=/form-failed><input name=q></form>');" +
          " document.querySelector('form input').value = text; document.querySelector('form').submit();" +
          " await new Promise((r) => setTimeout(r, 300)); return out;",
      );
      assert.deepEqual(outcome, { fetch: PROTECT_FAILED, xhr: "error", ws: 4000 });
      assert.deepEqual(own.seen.filter((r) => r.kind === "ws" || r.method !== "GET"), []);
      const receipt = await page.evaluate(() => window.__zebGuard.records().map((r) => r.road + ": " + r.stopped));
      assert.ok(receipt.length >= 5, receipt.join("\n"));
      assert.ok(receipt.every((line) => /could not scan/.test(line)), receipt.join("\n"));
    } finally {
      await page.evaluate(() => window.__engineCall("fail_scans", { enabled: false }));
      await page.context().close();
      await own.close();
    }
  });

  test("a synchronous road sent while the entered text is being scanned: stopped, or held", async () => {
    const page = await guardedPage();
    const outcome = await inPage(
      page,
      "const box = document.getElementById('entry'); box.value = text;" +
        " box.dispatchEvent(new Event('input', { bubbles: true }));" +
        " const s = new EventSource('/events?q=' + encodeURIComponent(text));" +
        " const data = new Promise((r) => (s.onmessage = (e) => r(e.data)));" +
        " const x = new XMLHttpRequest(); x.open('POST', '/r/sync-early', false);" +
        " try { x.send(text); } catch (e) { return [e.name, e.message, JSON.parse(await data).q]; }",
    );
    assert.deepEqual(outcome, ["NetworkError", PROTECT_FAILED, TEXT]);
    await page.context().close();
  });
});

describe("addresses the user lets have the text in clear", () => {
  test("an address added gets the values as they are; removed, it gets tags again", async () => {
    const page = await guardedPage();
    await enter(page);
    const send = () => inPage(page, "return (await fetch('/clear/me?x=1', { method: 'POST', body: text })).text();");
    const address = server.url + "/clear/me";
    let before = server.seen.length;
    await send();
    assert.deepEqual(seenValues(server.seen.slice(before)).values, []);
    assert.deepEqual(await page.evaluate((a) => window.__zebGuard.addException(a), address), [address]);
    before = server.seen.length;
    await send();
    assert.deepEqual(seenValues(server.seen.slice(before)).values, ALL);
    const receipt = await page.evaluate(() => window.__zebGuard.records()[0]);
    assert.deepEqual([receipt.road, receipt.address, receipt.clear], ["fetch", address, true]);
    // Another path of the same origin is not in the exception.
    before = server.seen.length;
    await inPage(page, "await fetch('/clear/other', { method: 'POST', body: text });");
    assert.deepEqual(seenValues(server.seen.slice(before)).values, []);
    assert.deepEqual(await page.evaluate((a) => window.__zebGuard.removeException(a), address), []);
    before = server.seen.length;
    await send();
    assert.deepEqual(seenValues(server.seen.slice(before)).values, []);
    await page.context().close();
  });
});
