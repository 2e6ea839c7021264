// The page bridge script in headless Chromium, with the stand-in shell and the control server's
// address answered by Playwright's request routing.
"use strict";

const assert = require("node:assert/strict");
const { after, before, describe, test } = require("node:test");
const { SHELL_NAMES, launch, openPage, startServer, testFile } = require("./harness");

const BRIDGE_COMMANDS = [
  "set_privacy_mode",
  "get_privacy_mode",
  "anonymize_text",
  "anonymize_texts",
  "restore_text",
  "clear_session",
  "show_window",
  "get_exceptions",
  "add_exception",
  "remove_exception",
];
const GLOBALS = ["__ZEB_APP__", "__zebInvoke", "__zebPrivacyActive", "__zebSetPrivacy"];

let browser;
let server;

before(async () => {
  browser = await launch();
  server = await startServer();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits (bounded) until `predicate` holds in the page; works with the page clock installed.
async function until(page, predicate) {
  for (let i = 0; i < 100; i++) {
    if (await page.evaluate(predicate)) return;
    await sleep(50);
  }
  throw new Error("timed out waiting for " + predicate);
}

const calls = (page) => page.evaluate(() => window.__shellCalls);
const settled = (page) => page.evaluate(() => window.__settled);

// Answers every request to the control server's address with `answer(request)` (status and
// body) and records the requests.
async function routeControlServer(page, answer = () => ({ status: 200, body: '{"ok":true}' })) {
  const seen = [];
  await page.route("http://127.0.0.1:7788/**", async (route) => {
    const request = route.request();
    seen.push({
      method: request.method(),
      url: request.url(),
      contentType: request.headers()["content-type"],
      body: request.postData(),
    });
    const { status, body } = answer(request);
    if (status === undefined) {
      await route.abort("connectionrefused");
      return;
    }
    await route.fulfill({
      status,
      body,
      headers: { "Access-Control-Allow-Origin": "*", "Content-Type": "application/json" },
    });
  });
  return seen;
}

describe("page globals", () => {
  test("adds exactly its four globals, fresh on every document", async () => {
    const keys = (page) => page.evaluate(() => Object.getOwnPropertyNames(window));
    const without = await openPage(browser, server, { bridge: false });
    const withBridge = await openPage(browser, server);
    const before = new Set(await keys(without));
    const added = (await keys(withBridge)).filter((k) => !before.has(k)).sort();
    assert.deepEqual(added, GLOBALS);

    const values = () => withBridge.evaluate(() => [window.__ZEB_APP__, window.__zebPrivacyActive]);
    assert.deepEqual(await values(), [true, false]);
    await withBridge.evaluate(() => window.__zebSetPrivacy(true));
    assert.deepEqual(await values(), [true, true]);
    await withBridge.reload();
    assert.deepEqual(await values(), [true, false]);
    await without.context().close();
    await withBridge.context().close();
  });

  test("page checks pass against the stand-in shell", async () => {
    const page = await openPage(browser, server);
    await page.addScriptTag({ content: testFile("page-checks.js") });
    const report = await page.evaluate(
      (names) => window.__vantoricPageChecks({ names, fresh: true }),
      SHELL_NAMES,
    );
    assert.ok(report.ok, JSON.stringify(report.results, null, 2));
    assert.ok(report.results.length > 0);
    await page.context().close();
  });
});

describe("bridge road", () => {
  test("first look after one 30 ms tick; each call has its own timer", async () => {
    const page = await openPage(browser, server, { clock: true });
    await page.evaluate(() => {
      window.__track("a", window.__zebInvoke("get_privacy_mode"));
    });
    await page.clock.runFor(10);
    await page.evaluate(() => {
      window.__track("b", window.__zebInvoke("show_window", { extra: 1 }));
    });
    await page.clock.runFor(19); // t = 29
    assert.deepEqual(await calls(page), []);
    await page.clock.runFor(1); // t = 30
    assert.deepEqual(
      (await calls(page)).map((c) => [c.cmd, c.args, c.road]),
      [["get_privacy_mode", {}, "bridge"]],
    );
    await page.clock.runFor(10); // t = 40
    assert.deepEqual(
      (await calls(page)).map((c) => [c.cmd, c.args]),
      [
        ["get_privacy_mode", {}],
        ["show_window", { extra: 1 }],
      ],
    );
    assert.deepEqual(await settled(page), {
      a: { state: "resolved", value: false },
      b: { state: "resolved", value: null },
    });
    await page.context().close();
  });

  test("each name takes its road: only the bridge commands' exact names use the bridge", async () => {
    const page = await openPage(browser, server, { clock: true });
    const http = await routeControlServer(page);
    const names = [
      ...BRIDGE_COMMANDS,
      "set_privacy",
      "Get_Privacy_Mode",
      "get_privacy_mode ",
      "show_window\n",
      "anonymize",
      "check_model",
      "",
    ];
    await page.evaluate((list) => {
      list.forEach((name, i) => window.__track(String(i), window.__zebInvoke(name, { n: i })));
    }, names);
    await page.clock.runFor(30);
    await until(page, () => Object.values(window.__settled).every((s) => s.state !== "pending"));
    assert.deepEqual(
      (await calls(page)).map((c) => c.cmd),
      BRIDGE_COMMANDS,
    );
    const expectedPaths = names.slice(BRIDGE_COMMANDS.length).map((n) => "/" + n);
    assert.deepEqual(
      http.map((r) => new URL(r.url).pathname).sort(),
      expectedPaths.map((p) => new URL("http://127.0.0.1:7788" + p).pathname).sort(),
    );
    await page.context().close();
  });

  test("look-up order and binding of the invoke function", async () => {
    const cases = [
      { shell: { bridge: true, api: true }, road: "bridge", self: "bridge" },
      { shell: { bridge: true }, road: "bridge", self: "bridge" },
      { shell: { api: true }, road: "core", self: "core" },
      // A bridge object without an invoke function does not count.
      { shell: { api: true }, brokenBridge: true, road: "core", self: "core" },
    ];
    for (const c of cases) {
      const page = await openPage(browser, server, { shell: c.shell, clock: true });
      if (c.brokenBridge) {
        await page.evaluate((names) => {
          window[names.bridgeObject] = { [names.bridgeInvoke]: "not a function" };
        }, SHELL_NAMES);
      }
      await page.evaluate(() => window.__track("x", window.__zebInvoke("get_privacy_mode")));
      await page.clock.runFor(30);
      const [call] = await calls(page);
      assert.deepEqual([call.road, call.self], [c.road, c.self], JSON.stringify(c));
      assert.equal((await settled(page)).x.state, "resolved");
      await page.context().close();
    }
  });

  test("the command's result and rejection reach the caller unchanged", async () => {
    const page = await openPage(browser, server, { clock: true });
    await page.evaluate(() => {
      window.__shellAnswers.anonymize_text = () => ({ text: "t", nested: [1, { a: null }] });
      window.__shellAnswers.restore_text = () => {
        throw { code: 7, reason: "not an Error" };
      };
      window.__track("ok", window.__zebInvoke("anonymize_text", { text: "x", sessionId: "s" }));
      window.__track("bad", window.__zebInvoke("restore_text", { text: "x", sessionId: "s" }));
    });
    await page.clock.runFor(30);
    assert.deepEqual(await settled(page), {
      ok: { state: "resolved", value: { text: "t", nested: [1, { a: null }] } },
      bad: { state: "rejected", isError: false, message: { code: 7, reason: "not an Error" } },
    });
    await page.context().close();
  });

  test("no shell: rejects on the 101st look, about 3.03 s after the call, and stops looking", async () => {
    const page = await openPage(browser, server, { shell: false, clock: true });
    // Count the looks through a getter on the bridge object's global name.
    await page.evaluate((names) => {
      window.__looks = 0;
      Object.defineProperty(window, names.bridgeObject, {
        configurable: true,
        get() {
          window.__looks += 1;
          return undefined;
        },
      });
      window.__track("x", window.__zebInvoke("get_privacy_mode"));
    }, SHELL_NAMES);
    await page.clock.runFor(3029);
    assert.deepEqual(await settled(page), { x: { state: "pending" } });
    assert.equal(await page.evaluate(() => window.__looks), 100);
    await page.clock.runFor(1);
    assert.deepEqual(await settled(page), {
      x: { state: "rejected", isError: true, name: "Error", message: "Wevra not available" },
    });
    await page.clock.runFor(1000);
    assert.equal(await page.evaluate(() => window.__looks), 101);
    await page.context().close();
  });

  test("a shell that arrives after a second takes the pending call on the next tick", async () => {
    const page = await openPage(browser, server, { shell: false, clock: true });
    await page.evaluate(() => window.__track("x", window.__zebInvoke("get_privacy_mode")));
    await page.clock.runFor(1000);
    await page.evaluate(() => window.__installShell({ api: true }));
    await page.clock.runFor(19); // t = 1019: no tick yet
    assert.deepEqual(await calls(page), []);
    await page.clock.runFor(1); // t = 1020: the 34th tick
    const [call] = await calls(page);
    assert.deepEqual(
      [call.cmd, call.road, call.time - 1700000000000],
      ["get_privacy_mode", "core", 1020],
    );
    assert.deepEqual(await settled(page), { x: { state: "resolved", value: false } });
    await page.context().close();
  });
});

describe("HTTP road", () => {
  test("POSTs JSON to the control server and resolves with the parsed answer", async () => {
    const cases = [
      { cmd: "check_model", args: undefined, path: "/check_model", body: "{}" },
      { cmd: "anonymize", args: null, path: "/anonymize", body: "{}" },
      { cmd: "anonymize", args: { text: "é ✓" }, path: "/anonymize", body: '{"text":"é ✓"}' },
      { cmd: "a/b", args: {}, path: "/a/b", body: "{}" },
      { cmd: "x?y=1", args: {}, path: "/x?y=1", body: "{}" },
    ];
    const page = await openPage(browser, server);
    const seen = await routeControlServer(page, (request) => ({
      status: 200,
      body: JSON.stringify({ path: new URL(request.url()).pathname }),
    }));
    for (const c of cases) {
      const value = await page.evaluate(
        ([cmd, args]) => window.__zebInvoke(cmd, args === "(undefined)" ? undefined : args),
        [c.cmd, c.args === undefined ? "(undefined)" : c.args],
      );
      const request = seen.at(-1);
      const url = new URL(request.url);
      assert.deepEqual(
        [request.method, url.origin, url.pathname + url.search, request.contentType, request.body],
        ["POST", "http://127.0.0.1:7788", c.path, "application/json", c.body],
        c.cmd,
      );
      assert.deepEqual(value, { path: url.pathname }, c.cmd);
    }
    assert.equal(seen.length, cases.length);
    await page.context().close();
  });

  test("status is not looked at; a body that is not JSON and a failed request reject", async () => {
    const page = await openPage(browser, server);
    await routeControlServer(page, (request) => {
      const name = new URL(request.url()).pathname;
      if (name === "/missing") return { status: 404, body: '{"error":"not found"}' };
      if (name === "/text") return { status: 200, body: "plain text" };
      return {}; // connection refused
    });
    const outcome = (cmd) =>
      page.evaluate((c) => {
        return window.__zebInvoke(c).then(
          (value) => ({ value }),
          (err) => ({ error: err.name }),
        );
      }, cmd);
    assert.deepEqual(await outcome("missing"), { value: { error: "not found" } });
    assert.deepEqual(await outcome("text"), { error: "SyntaxError" });
    assert.deepEqual(await outcome("refused"), { error: "TypeError" });
    await page.context().close();
  });

  test("uses the fetch the page holds at the time of the call", async () => {
    const page = await openPage(browser, server);
    const result = await page.evaluate(async () => {
      const seen = [];
      window.fetch = (url, init) => {
        seen.push({ url, init });
        return Promise.resolve(new Response('{"from":"page fetch"}'));
      };
      const value = await window.__zebInvoke("ping");
      return { seen, value };
    });
    assert.deepEqual(result, {
      seen: [
        {
          url: "http://127.0.0.1:7788/ping",
          init: { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" },
        },
      ],
      value: { from: "page fetch" },
    });
    await page.context().close();
  });
});

describe("__zebSetPrivacy", () => {
  test("takes its argument by truthiness, sets the flag at once and returns nothing", async () => {
    const values = ["1", "undefined", '""', '"0"', "0", "null", "({})", "[]", "NaN", "true"];
    const page = await openPage(browser, server, { clock: true });
    const seen = await page.evaluate((list) => {
      return list.map((source) => {
        const returned = window.__zebSetPrivacy(eval(source));
        return { returned: String(returned), flag: window.__zebPrivacyActive };
      });
    }, values);
    await page.clock.runFor(30);
    const expected = [true, false, false, true, false, false, true, true, false, true];
    assert.deepEqual(
      seen,
      expected.map((flag) => ({ returned: "undefined", flag })),
    );
    assert.deepEqual(
      (await calls(page)).map((c) => [c.cmd, c.args]),
      expected.map((enabled) => ["set_privacy_mode", { enabled }]),
    );
    await page.context().close();
  });

  test("calls the page's current __zebInvoke", async () => {
    const page = await openPage(browser, server);
    const seen = await page.evaluate(() => {
      const seen = [];
      window.__zebInvoke = (cmd, args) => {
        seen.push([cmd, args]);
        return Promise.resolve(true);
      };
      window.__zebSetPrivacy("yes");
      return seen;
    });
    assert.deepEqual(seen, [["set_privacy_mode", { enabled: true }]]);
    await page.context().close();
  });

  test("swallows rejections: no shell, and a shell that refuses", async () => {
    for (const shell of [false, { bridge: true }]) {
      const page = await openPage(browser, server, { shell, clock: true });
      await page.evaluate(() => {
        window.__shellAnswers.set_privacy_mode = () => {
          throw new Error("refused");
        };
        window.__zebSetPrivacy(true);
      });
      await page.clock.runFor(3100);
      // Unhandled rejections are reported in a task of their own, after the microtasks.
      await sleep(200);
      assert.deepEqual(await page.evaluate(() => [window.__zebPrivacyActive, window.__unhandled]), [
        true,
        [],
      ]);
      assert.equal((await calls(page)).length, shell ? 1 : 0);
      await page.context().close();
    }
  });
});
