// The bridge's HTTP road against the real control server on 127.0.0.1:7788, from a page at the
// AI web application's https origin (mapped to a local https test server with a self-signed
// certificate), so that Chromium really sends the CORS preflight for the JSON request.
"use strict";

const assert = require("node:assert/strict");
const { execFileSync, spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { after, before, describe, test } = require("node:test");
const { SHELL_NAMES, launch, openPage, startServer, testFile } = require("./harness");

const CONTROL_SERVER =
  process.env.VANTORIC_CONTROL_SERVER ||
  path.resolve(__dirname, "../../build/default/server/vantoric-control-server");
const AI_ORIGIN = new URL(process.env.VANTORIC_AI_ORIGIN || "https://lab.vantoric.com").origin;
const FOREIGN_HOST = "elsewhere.test";
const CONTROL_URL = "http://127.0.0.1:7788";

const missing = !fs.existsSync(CONTROL_SERVER);
if (missing) {
  console.log(`SKIP: vantoric-control-server not built at ${CONTROL_SERVER}`);
}

// A self-signed certificate for the AI host and the foreign host.
function makeCertificate(dir) {
  const host = new URL(AI_ORIGIN).hostname;
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "rsa:2048",
      "-nodes",
      "-days",
      "1",
      "-subj",
      `/CN=${host}`,
      "-addext",
      `subjectAltName=DNS:${host},DNS:${FOREIGN_HOST}`,
      "-keyout",
      path.join(dir, "key.pem"),
      "-out",
      path.join(dir, "cert.pem"),
    ],
    { stdio: "ignore", timeout: 30000 },
  );
  return {
    key: fs.readFileSync(path.join(dir, "key.pem")),
    cert: fs.readFileSync(path.join(dir, "cert.pem")),
  };
}

// Starts the control server on 7788 and waits (bounded) for the port it prints once listening.
function startControlServer(programDir) {
  // The model folder and the diagnostic log in test folders, never the user's own.
  const child = spawn(CONTROL_SERVER, ["--port", "7788", "--program-dir", programDir], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, XDG_DATA_HOME: path.join(programDir, "data"), TMPDIR: programDir },
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("control server did not report its port within 20 s: " + stderr));
    }, 20000);
    child.stdout.once("data", (chunk) => {
      clearTimeout(timer);
      const port = Number(String(chunk).trim().split("\n")[0]);
      if (port !== 7788) {
        child.kill("SIGKILL");
        reject(new Error(`control server printed ${chunk}`));
        return;
      }
      resolve(child);
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`control server ended with ${code}: ${stderr}`));
    });
  });
}

// Records the requests Chromium sends to the control server, CORS preflights included, with
// the answers it got, through the DevTools protocol.
async function recordNetwork(page) {
  const cdp = await page.context().newCDPSession(page);
  const byId = new Map();
  const extra = new Map();
  cdp.on("Network.requestWillBeSent", (e) => {
    if (e.request.url.startsWith(CONTROL_URL)) {
      byId.set(e.requestId, {
        type: e.type,
        method: e.request.method,
        url: e.request.url,
        headers: e.request.headers,
      });
    }
  });
  // The headers as the network stack sent them (Origin included) come in an event of their own.
  cdp.on("Network.requestWillBeSentExtraInfo", (e) => {
    extra.set(e.requestId, e.headers);
  });
  cdp.on("Network.responseReceived", (e) => {
    const request = byId.get(e.requestId);
    if (request) {
      request.status = e.response.status;
      request.responseHeaders = e.response.headers;
    }
  });
  await cdp.send("Network.enable");
  return () =>
    [...byId.entries()].map(([id, r]) => ({ ...r, headers: { ...r.headers, ...extra.get(id) } }));
}

const header = (headers, name) =>
  Object.entries(headers || {}).find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1];

describe("HTTP road with the control server", { skip: missing }, () => {
  let dir;
  let web;
  let control;
  let browser;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "vantoric-web-"));
    web = await startServer(makeCertificate(dir));
    control = await startControlServer(dir);
    process.once("exit", () => control.kill("SIGKILL"));
    const mapped = [new URL(AI_ORIGIN).hostname, FOREIGN_HOST]
      .map((host) => `MAP ${host} 127.0.0.1:${web.port}`)
      .join(",");
    browser = await launch([`--host-resolver-rules=${mapped}`]);
  });

  after(async () => {
    await browser?.close();
    control?.kill("SIGTERM");
    await web?.close();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test("a JSON request from the AI origin is preflighted and answered", async () => {
    const page = await openPage(browser, { url: AI_ORIGIN });
    assert.equal(await page.evaluate(() => location.origin), AI_ORIGIN);
    const network = await recordNetwork(page);

    assert.deepEqual(await page.evaluate(() => window.__zebInvoke("ping")), { ok: true });
    assert.deepEqual(await page.evaluate(() => window.__zebInvoke("Ping", { a: 1 })), {
      error: "not found",
    });
    const model = await page.evaluate(() => window.__zebInvoke("check_model"));
    assert.equal(model.exists, false);

    const ping = network().filter((r) => r.url === CONTROL_URL + "/ping");
    const preflight = ping.find((r) => r.method === "OPTIONS");
    const request = ping.find((r) => r.method === "POST");
    assert.ok(preflight, "no preflight seen: " + JSON.stringify(network()));
    assert.deepEqual(
      [
        header(preflight.headers, "Origin"),
        header(preflight.headers, "Access-Control-Request-Method"),
        header(preflight.headers, "Access-Control-Request-Headers"),
        preflight.status,
        header(preflight.responseHeaders, "Access-Control-Allow-Origin"),
      ],
      [AI_ORIGIN, "POST", "content-type", 200, AI_ORIGIN],
    );
    assert.deepEqual(
      [
        header(request.headers, "Origin"),
        header(request.headers, "Content-Type"),
        request.status,
        header(request.responseHeaders, "Access-Control-Allow-Origin"),
      ],
      [AI_ORIGIN, "application/json", 200, AI_ORIGIN],
    );
    await page.context().close();
  });

  test("page checks pass with the control server road", async () => {
    const page = await openPage(browser, { url: AI_ORIGIN });
    await page.addScriptTag({ content: testFile("page-checks.js") });
    const report = await page.evaluate(
      (names) => window.__vantoricPageChecks({ names, http: true, fresh: true }),
      SHELL_NAMES,
    );
    assert.ok(report.ok, JSON.stringify(report.results, null, 2));
    await page.context().close();
  });

  test("a page of another origin is refused at the preflight", async () => {
    const page = await openPage(browser, { url: `https://${FOREIGN_HOST}` });
    const network = await recordNetwork(page);
    const outcome = await page.evaluate(() =>
      window.__zebInvoke("set_privacy_mode_http_check").then(
        (value) => ({ value }),
        (err) => ({ error: err.name }),
      ),
    );
    assert.deepEqual(outcome, { error: "TypeError" });
    // Refused at the preflight: the request itself never left.
    assert.deepEqual(
      network()
        .map((r) => [r.method, r.status])
        .sort(),
      [
        ["OPTIONS", 403],
        ["POST", undefined],
      ],
    );
    await page.context().close();
  });
});
