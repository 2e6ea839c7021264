// The privacy overlay in headless Chromium: a test page that loads it at the end of its body,
// the stand-in shell's global API object, the page clock paused, and the test server as the
// AI service.
"use strict";

const assert = require("node:assert/strict");
const { after, before, describe, test } = require("node:test");
const {
  APP_USER_AGENT,
  SHELL_NAMES,
  launch,
  openPage,
  pageScript,
  startEngine,
  startServer,
} = require("./harness");

// The texts as written: without the program, the overlay speaks English.
const ON = "🔒 Privacy Mode on";
const OFF = "🔓 Privacy Mode off";
const hidden = (count) => `🔒 Hidden items: ${count}`;
const BLOCKED = "⚠ Privacy Mode: the text is not protected, the request was not sent";
const PROTECT_FAILED = "Privacy Mode could not protect the text; the request was not sent";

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
// The overlay's own commands: the guard's (the session's map, the exceptions) are not among
// them.
const OVERLAY_COMMANDS = ["model_exists", "download_model", "set_privacy_mode"];
const calls = (page, cmd) =>
  page.evaluate(
    ([c, own]) => window.__shellCalls.filter((x) => (c ? x.cmd === c : own.includes(x.cmd))),
    [cmd, OVERLAY_COMMANDS],
  );
const overlayCalls = (n) => [
  ([count, own]) => window.__shellCalls.filter((x) => own.includes(x.cmd)).length === count,
  [n, OVERLAY_COMMANDS],
];

// The overlay page in the app's user agent, with the shell's API object there from the start.
function openOverlay(options = {}) {
  return openPage(browser, server, {
    path: "/overlay",
    userAgent: APP_USER_AGENT,
    shell: { api: true },
    bridge: false,
    clock: true,
    ...options,
  });
}

// What the page shows of the overlay's button and badge.
const view = (page) =>
  page.evaluate(() => {
    const button = document.getElementById("zeb-app-btn");
    const badge = document.getElementById("zeb-badge");
    return {
      active: button.classList.contains("active"),
      label: document.getElementById("zeb-label").textContent,
      badge: getComputedStyle(badge).display === "none" ? null : badge.textContent,
    };
  });

// Finds the API object (first 50 ms tick) and switches privacy mode on with the model present.
async function switchOn(page) {
  await page.clock.runFor(50);
  await page.evaluate(() => {
    window.__shellAnswers.model_exists = () => true;
  });
  await page.click("#zeb-app-btn");
  await until(page, () => document.getElementById("zeb-app-btn").classList.contains("active"));
}

async function until(page, predicate, arg) {
  if (Array.isArray(predicate)) {
    [predicate, arg] = predicate;
  }
  for (let i = 0; i < 100; i++) {
    if (await page.evaluate(predicate, arg)) return;
    await sleep(50);
  }
  throw new Error("timed out waiting for " + predicate);
}

// Calls the page's fetch with a resource made in the page from `resource` ("url", "request" or
// "URL" object) and reports the outcome as the page sees it.
function pageFetch(page, url, init, resource = "url") {
  return page.evaluate(
    async ([u, i, kind]) => {
      // Bodies that JSON cannot carry: {blob: text, type}, {bytes: [...]}, {form: {k: v}}
      // (a value {file: [...bytes]} is a file), {params: {k: v}}.
      const b = i && i.body;
      if (b && b.blob !== undefined) i.body = new Blob([b.blob], { type: b.type || "" });
      if (b && b.bytes) i.body = new Uint8Array(b.bytes);
      if (b && b.params) i.body = new URLSearchParams(b.params);
      if (b && b.form) {
        i.body = new FormData();
        for (const [k, v] of Object.entries(b.form)) {
          if (typeof v === "string") i.body.append(k, v);
          else i.body.append(k, new File([new Uint8Array(v.file)], k + ".bin"), k + ".bin");
        }
      }
      const target =
        kind === "request" ? new Request(u) : kind === "URL" ? new URL(u, location.href) : u;
      try {
        const r = await window.fetch(target, i);
        return {
          status: r.status,
          statusText: r.statusText,
          header: r.headers.get("X-Test"),
          type: r.headers.get("Content-Type"),
          length: r.headers.get("Content-Length"),
          body: await r.text(),
        };
      } catch (err) {
        return { error: err.name, message: err.message };
      }
    },
    [url, init, resource],
  );
}

const post = (body) => ({ method: "POST", body });

describe("start", () => {
  test("runs in the app's user agent or beside the shell's API object, else adds nothing", async () => {
    const cases = [
      { userAgent: APP_USER_AGENT, shell: false, runs: true },
      { userAgent: undefined, shell: { api: true }, runs: true },
      { userAgent: APP_USER_AGENT, shell: { api: true }, runs: true },
      { userAgent: undefined, shell: false, runs: false },
      // The internal bridge object alone does not count.
      { userAgent: undefined, shell: { bridge: true }, runs: false },
    ];
    for (const c of cases) {
      const page = await openOverlay(c);
      const seen = await page.evaluate(() => ({
        styles: document.head.querySelectorAll("style").length,
        button: document.getElementById("zeb-app-btn")?.outerHTML ?? null,
        badge: document.getElementById("zeb-badge")?.outerHTML ?? null,
        receipt: document.getElementById("zeb-receipt-btn")?.textContent ?? null,
        pageFetch: window.fetch === window.__pageFetch,
        globals: Object.getOwnPropertyNames(window).filter(
          (k) => !window.__keysBefore.includes(k) && k !== "__keysBefore",
        ),
      }));
      const expected = c.runs
        ? {
            styles: 1,
            button:
              '<button id="zeb-app-btn" type="button" lang="en"><span class="zeb-dot"></span>' +
              '<span id="zeb-label">privacy_mode</span></button>',
            badge: '<div id="zeb-badge" lang="en"></div>',
            receipt: "🧾 0",
            // The overlay's own guard takes the place of fetch from its start.
            pageFetch: false,
            globals: [],
          }
        : { styles: 0, button: null, badge: null, receipt: null, pageFetch: true, globals: [] };
      assert.deepEqual(seen, expected, JSON.stringify(c));
      if (c.runs) {
        assert.equal((await view(page)).badge, null);
      }
      assert.deepEqual(page.errors ?? [], []);
      await page.context().close();
    }
  });

  test("finds a late API object on the next 50 ms tick and hides the page's own elements", async () => {
    const page = await openOverlay({ shell: false });
    const hidden = () =>
      page.evaluate(() =>
        ["zeb-btn", "zeb-wrap"].map((id) => document.getElementById(id).style.display),
      );
    await page.clock.runFor(2000);
    await page.evaluate(() => window.__installShell({ api: true }));
    await page.clock.runFor(49);
    assert.deepEqual(await hidden(), ["", ""]);
    await page.click("#zeb-app-btn");
    assert.deepEqual(await calls(page), [], "a click before the API is found does nothing");
    await page.clock.runFor(1);
    assert.deepEqual(await hidden(), ["none", "none"]);
    await page.click("#zeb-app-btn");
    await until(page, () => window.__shellCalls.length > 0);
    const [call] = await calls(page);
    assert.deepEqual([call.cmd, call.road, call.self], ["model_exists", "core", "undefined"]);
    await page.context().close();
  });

  test("gives up after the 101st tick: the button then does nothing", async () => {
    const page = await openOverlay({ shell: false });
    await page.evaluate((names) => {
      window.__looks = 0;
      Object.defineProperty(window, names.apiObject, {
        configurable: true,
        get() {
          window.__looks += 1;
          return undefined;
        },
      });
    }, SHELL_NAMES);
    await page.clock.runFor(5050);
    assert.equal(await page.evaluate(() => window.__looks), 101);
    await page.evaluate((names) => {
      delete window[names.apiObject];
      window.__installShell({ api: true });
    }, SHELL_NAMES);
    await page.clock.runFor(1000);
    await page.click("#zeb-app-btn");
    await sleep(100);
    assert.deepEqual(await calls(page), []);
    await page.context().close();
  });
});

describe("switch and badge", () => {
  test("a click with the model present switches on; the next click switches off", async () => {
    const page = await openOverlay();
    await switchOn(page);
    assert.deepEqual(await view(page), { active: true, label: "privacy: ON", badge: ON });
    await page.click("#zeb-app-btn");
    await until(page, overlayCalls(3));
    assert.deepEqual(await view(page), { active: false, label: "privacy_mode", badge: OFF });
    assert.deepEqual(
      (await calls(page)).map((c) => [c.cmd, c.args]),
      [
        ["model_exists", {}],
        ["set_privacy_mode", { enabled: true }],
        ["set_privacy_mode", { enabled: false }],
      ],
    );
    await page.context().close();
  });

  test("model_exists rejected: nothing changes", async () => {
    const page = await openOverlay();
    await page.clock.runFor(50);
    await page.evaluate(() => {
      window.__shellAnswers.model_exists = () => {
        throw new Error("unknown command model_exists");
      };
    });
    await page.click("#zeb-app-btn");
    await sleep(100);
    assert.deepEqual(await view(page), { active: false, label: "privacy_mode", badge: null });
    assert.equal(await page.evaluate(() => document.getElementById("zeb-modal")), null);
    await page.context().close();
  });

  test("the badge shows its last message for 3500 ms", async () => {
    const page = await openOverlay();
    await switchOn(page); // badge "on" at t = 50
    await page.clock.runFor(2000);
    await page.click("#zeb-app-btn"); // badge "off" at t = 2050
    await until(page, overlayCalls(3));
    await page.clock.runFor(3499);
    assert.equal((await view(page)).badge, OFF);
    await page.clock.runFor(1);
    assert.equal((await view(page)).badge, null);
    await page.context().close();
  });
});

describe("download dialog", () => {
  // Opens the dialog: the model is missing. download_model waits for the test.
  async function openDialog() {
    const page = await openOverlay();
    await page.clock.runFor(50);
    await page.evaluate(() => {
      window.__shellAnswers.model_exists = () => false;
      window.__shellAnswers.download_model = () =>
        new Promise((resolve, reject) => {
          window.__download = { resolve, reject };
        });
    });
    await page.click("#zeb-app-btn");
    await until(page, () => document.getElementById("zeb-modal") !== null);
    return page;
  }

  // The dialog is gone and privacy mode on, after these commands (set_privacy_mode with
  // `enabled` true, the others with no arguments).
  async function assertClosedAndOn(page, commands) {
    assert.equal(await page.evaluate(() => document.getElementById("zeb-modal")), null);
    assert.deepEqual(await view(page), { active: true, label: "privacy: ON", badge: ON });
    assert.deepEqual(
      (await calls(page)).map((c) => [c.cmd, c.args]),
      commands.map((cmd) => [cmd, cmd === "set_privacy_mode" ? { enabled: true } : {}]),
    );
  }

  const dialog = (page) =>
    page.evaluate(() => {
      const byId = (id) => document.getElementById(id);
      const shown = (id) => getComputedStyle(byId(id)).display !== "none";
      return {
        open: byId("zeb-modal") !== null,
        button: byId("zeb-dl-btn").textContent,
        disabled: byId("zeb-dl-btn").disabled,
        track: shown("zeb-progress"),
        text: shown("zeb-progress-text") ? byId("zeb-progress-text").textContent : null,
        bar: byId("zeb-progress-bar").style.width,
        barColour: getComputedStyle(byId("zeb-progress-bar")).backgroundColor,
      };
    });

  test("opens once, with its texts in order; cancel removes it", async () => {
    const page = await openDialog();
    const structure = await page.evaluate(() => {
      const modal = document.getElementById("zeb-modal");
      modal.dataset.first = "yes";
      const box = modal.firstElementChild;
      const strong = box.querySelector("p strong");
      return {
        modalChildren: modal.children.length,
        box: box.id,
        parts: [...box.children].map((e) => [e.tagName, e.id || e.className, e.textContent]),
        items: [...box.querySelectorAll("li")].map((li) => li.innerHTML),
        strong: strong.textContent,
        strongColour: getComputedStyle(strong).color,
      };
    });
    assert.deepEqual(structure, {
      modalChildren: 1,
      box: "zeb-modal-box",
      parts: [
        ["H3", "", "🔒 Privacy Mode"],
        ["DIV", "zeb-sub", "// local AI model required"],
        [
          "P",
          "",
          "Privacy mode needs a local AI model to be downloaded. " +
            "It anonymises your data before it is sent to the cloud.",
        ],
        [
          "UL",
          "",
          "✓ Qwen 2.5 1.5B Q4 — 986 MB✓ Runs on the CPU, no GPU needed✓ Downloaded once" +
            "✓ Keys and passwords do not leak",
        ],
        ["BUTTON", "zeb-dl-btn", "⬇  Download the model (986 MB)"],
        ["BUTTON", "zeb-patterns-btn", "Switch on without the model: built-in patterns only"],
        ["DIV", "zeb-progress", ""],
        ["DIV", "zeb-progress-text", ""],
        ["BUTTON", "zeb-cancel", "Cancel"],
      ],
      items: [
        "<span>✓</span> Qwen 2.5 1.5B Q4 — 986 MB",
        "<span>✓</span> Runs on the CPU, no GPU needed",
        "<span>✓</span> Downloaded once",
        "<span>✓</span> Keys and passwords do not leak",
      ],
      strong: "before it is sent",
      strongColour: "rgb(228, 228, 231)",
    });
    assert.deepEqual(await dialog(page), {
      open: true,
      button: "⬇  Download the model (986 MB)",
      disabled: false,
      track: false,
      text: null,
      bar: "",
      barColour: "rgb(163, 230, 53)",
    });

    await page.click("#zeb-app-btn");
    await until(page, overlayCalls(2));
    assert.deepEqual(
      await page.evaluate(() => [
        document.querySelectorAll("#zeb-modal").length,
        document.getElementById("zeb-modal").dataset.first,
      ]),
      [1, "yes"],
    );
    await page.click("#zeb-cancel");
    assert.equal(await page.evaluate(() => document.getElementById("zeb-modal")), null);
    await page.context().close();
  });

  test("download: progress, then privacy mode on 800 ms after it finished", async () => {
    const page = await openDialog();
    await page.click("#zeb-dl-btn");
    assert.deepEqual(await dialog(page), {
      open: true,
      button: "Downloading...",
      disabled: true,
      track: true,
      text: "Connecting...",
      bar: "",
      barColour: "rgb(163, 230, 53)",
    });
    const progress = [
      [42, "downloading", "42%", "Downloaded 42%"],
      [99.5, "", "99.5%", "Downloaded 99.5%"],
      [100, "Done", "100%", "Downloaded 100%"],
      [100, "done", "100%", "✓ Done!"],
    ];
    for (const [pct, status, width, text] of progress) {
      await page.evaluate(([p, s]) => window.__zebProgress(p, s), [pct, status]);
      const seen = await dialog(page);
      assert.deepEqual([seen.bar, seen.text], [width, text]);
    }
    await page.evaluate(() => window.__download.resolve(true));
    await page.clock.runFor(799);
    assert.equal((await dialog(page)).open, true);
    assert.equal((await view(page)).active, false);
    await page.clock.runFor(1);
    await assertClosedAndOn(page, ["model_exists", "download_model", "set_privacy_mode"]);
    await page.context().close();
  });

  test("a failed download shows the error's message and offers a new attempt", async () => {
    const page = await openDialog();
    // An Error (as the shell's bridge rejects) and a plain text both show the message only.
    for (const reason of ["new Error('disk full')", "'disk full'"]) {
      await page.click("#zeb-dl-btn");
      await page.evaluate((r) => window.__download.reject(eval(r)), reason);
      assert.deepEqual(
        await dialog(page),
        {
          open: true,
          button: "⬇  Try the download again",
          disabled: false,
          track: true,
          text: "⚠ Error: disk full",
          bar: "",
          barColour: "rgb(239, 68, 68)",
        },
        reason,
      );
    }
    await page.click("#zeb-dl-btn");
    const seen = await dialog(page);
    assert.deepEqual([seen.button, seen.disabled], ["Downloading...", true]);
    assert.equal((await calls(page, "download_model")).length, 3);
    assert.equal((await view(page)).active, false);
    await page.context().close();
  });

  test("the patterns button switches privacy mode on without the download", async () => {
    const page = await openDialog();
    await page.click("#zeb-patterns-btn");
    await until(page, overlayCalls(2));
    await assertClosedAndOn(page, ["model_exists", "set_privacy_mode"]);
    await page.context().close();
  });
});

describe("request guard, badge and receipt", () => {
  // Pages in both kinds: the shell's guard from the document's start, or the overlay's own.
  const KINDS = [
    { name: "shell's guard", options: { guard: "self" } },
    { name: "overlay's own", options: {} },
  ];
  async function openKind(kind, options = {}) {
    const guard = kind.options.guard ? server.url : undefined;
    const page = await openOverlay({ ...options, guard });
    await switchOn(page);
    return page;
  }
  const sent = (before) => server.requests.slice(before).map((r) => r.body);
  // The user's text into a field of the page.
  const enter = (page, text) =>
    page.evaluate((t) => {
      const field = document.createElement("textarea");
      document.body.appendChild(field);
      field.value = t;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    }, text);
  const receipt = (page) =>
    page.evaluate(() => {
      const panel = document.getElementById("zeb-receipt");
      if (getComputedStyle(panel).display === "none") {
        document.getElementById("zeb-receipt-btn").click();
      }
      return Array.from(panel.querySelectorAll(".zeb-row")).map((row) => row.innerText.replace(/\s+/g, " ").trim());
    });

  test("entered values leave as tags to any address; the badge counts each request", async () => {
    for (const kind of KINDS) {
      const page = await openKind(kind);
      await enter(page, "mail ann@example.com and bob@example.org");
      const before = server.requests.length;
      const body = "to ann@example.com, bob@example.org; carol@example.net";
      const answer = await pageFetch(page, "/anything/at/all?x=1", post(body));
      assert.deepEqual(sent(before), ["to [EMAIL_1], [EMAIL_2]; carol@example.net"], kind.name);
      assert.equal(answer.body, "answer to: " + body, kind.name);
      assert.equal((await view(page)).badge, hidden(2), kind.name);
      await pageFetch(page, "/other", post("only bob@example.org"));
      assert.equal((await view(page)).badge, hidden(1), kind.name);
      const scans = await calls(page, "anonymize_texts");
      assert.deepEqual(
        scans.map((c) => c.args),
        [
          { texts: [], sessionId: "zeb_" + server.url },
          { texts: ["mail ann@example.com and bob@example.org"], sessionId: "zeb_" + server.url },
        ],
        kind.name,
      );
      await page.context().close();
    }
  });

  test("fails closed: nothing is sent, fetch rejects, the badge and the receipt say why", async () => {
    for (const kind of KINDS) {
      const page = await openKind(kind);
      await page.evaluate(() => {
        window.__shellAnswers.anonymize_texts = () => {
          throw new Error("the text could not be scanned");
        };
      });
      await enter(page, "mail ann@example.com");
      const before = server.requests.length;
      const answer = await pageFetch(page, "/api/chat", post("mail ann@example.com"));
      assert.deepEqual(sent(before), [], kind.name);
      assert.deepEqual(answer, { error: "TypeError", message: PROTECT_FAILED }, kind.name);
      assert.equal((await view(page)).badge, BLOCKED, kind.name);
      assert.deepEqual(
        await receipt(page),
        [`fetch → ${server.url}/api/chat stopped: the engine could not scan the text`],
        kind.name,
      );
      await page.context().close();
    }
  });

  test("the receipt gives the guard's reasons in the user's language, the place named too", async () => {
    const texts = {
      "stopped: {reason}": "остановлен: {reason}",
      "the engine could not scan the text": "программа не смогла проверить текст",
      "a {where} that is not text holds a value ({category})": "нетекстовые данные (место: {where}) содержат значение ({category})",
      body: "тело запроса",
    };
    const script = pageScript("privacy-overlay.js").replace(
      '"@texts@"',
      JSON.stringify(JSON.stringify({ language: "ru", texts })),
    );
    const beforeLoad = (page) =>
      page.route("**/privacy-overlay.js", (route) => route.fulfill({ contentType: "text/javascript", body: script }));
    for (const kind of KINDS) {
      const page = await openKind(kind, { beforeLoad });
      await enter(page, "mail ann@example.com");
      // Bytes that are no UTF-8 text, a value among them.
      const bytes = Array.from("ann@example.com\u00ff", (c) => c.charCodeAt(0));
      await pageFetch(page, "/api/bytes", { method: "POST", body: { bytes } });
      await page.evaluate(() => {
        window.__shellAnswers.anonymize_texts = () => {
          throw new Error("the text could not be scanned");
        };
      });
      await enter(page, "mail bob@example.org");
      await pageFetch(page, "/api/chat", post("mail bob@example.org"));
      assert.deepEqual(
        await receipt(page),
        [
          `fetch → ${server.url}/api/chat остановлен: программа не смогла проверить текст`,
          `fetch → ${server.url}/api/bytes остановлен: нетекстовые данные (место: тело запроса) содержат значение (EMAIL)`,
        ],
        kind.name,
      );
      await page.context().close();
    }
  });

  test("the receipt lists the requests; an address put in clear is listed and can be removed", async () => {
    const page = await openKind(KINDS[0]);
    await enter(page, "mail ann@example.com, bob@example.org");
    await pageFetch(page, "/profile", post("ann@example.com ann@example.com bob@example.org"));
    const address = server.url + "/profile";
    assert.deepEqual(await receipt(page), [
      `fetch → ${address} EMAIL ×3 send to this address in clear from now on`,
    ]);
    await page.evaluate(() => document.querySelector("#zeb-receipt .zeb-row button").click());
    await until(page, () => window.__shellCalls.some((c) => c.cmd === "add_exception"));
    assert.deepEqual((await calls(page, "add_exception")).map((c) => c.args), [{ address }]);
    let before = server.requests.length;
    await pageFetch(page, "/profile?again=1", post("ann@example.com"));
    assert.deepEqual(sent(before), ["ann@example.com"]);
    const rows = await receipt(page);
    assert.equal(rows[0], `fetch → ${address} sent in clear (an address you chose)`);
    assert.equal(rows.at(-1), `${address} remove`);
    await page.evaluate(() => Array.from(document.querySelectorAll("#zeb-receipt button")).find((b) => b.textContent === "remove").click());
    await until(page, () => window.__shellCalls.some((c) => c.cmd === "remove_exception"));
    before = server.requests.length;
    await pageFetch(page, "/profile", post("ann@example.com"));
    assert.deepEqual(sent(before), ["[EMAIL_1]"]);
    await page.context().close();
  });

  test("switched off: both kinds pass everything through", async () => {
    for (const kind of KINDS) {
      const page = await openKind(kind);
      await enter(page, "mail ann@example.com");
      await page.click("#zeb-app-btn");
      await until(page, overlayCalls(3));
      const before = server.requests.length;
      const answer = await pageFetch(page, "/api/chat", post("mail ann@example.com"));
      assert.deepEqual(sent(before), ["mail ann@example.com"], kind.name);
      assert.equal(answer.body, "answer to: mail ann@example.com", kind.name);
      await page.context().close();
    }
  });

  test("privacy mode stays on across a reload, with the values entered before it", async () => {
    const engine = startEngine();
    try {
      const page = await openOverlay({ guard: server.url, engine });
      await switchOn(page);
      await enter(page, "mail ann@example.com");
      await pageFetch(page, "/first", post("ann@example.com"));
      await page.reload();
      await until(page, () => document.getElementById("zeb-app-btn").classList.contains("active"));
      assert.equal((await view(page)).label, "privacy: ON");
      const before = server.requests.length;
      await pageFetch(page, "/after/reload", post("still ann@example.com"));
      assert.deepEqual(sent(before), ["still [EMAIL_1]"]);
      await page.context().close();
    } finally {
      await engine.close();
    }
  });

  test("while the program is asked whether privacy mode is on, the switch does not say it is", async () => {
    for (const on of [false, true]) {
      const page = await openOverlay({
        guard: server.url,
        extra: `window.__labels = [];
          window.__shellAnswers.get_privacy_mode = () => new Promise((resolve) => { window.__answerMode = resolve; });
          new MutationObserver(() => {
            const label = document.getElementById("zeb-label");
            if (label && window.__labels.at(-1) !== label.textContent) window.__labels.push(label.textContent);
          }).observe(document, { subtree: true, childList: true, characterData: true });`,
      });
      await until(page, () => typeof window.__answerMode === "function" && document.getElementById("zeb-label"));
      assert.equal((await view(page)).active, false, "shown on before the program answered");
      await page.evaluate((mode) => window.__answerMode(mode), on);
      await until(page, (mode) => document.getElementById("zeb-app-btn").classList.contains("active") === mode, on);
      assert.deepEqual(await page.evaluate(() => window.__labels), on ? ["privacy_mode", "privacy: ON"] : ["privacy_mode"]);
      await page.context().close();
    }
  });

  test("the shell's guard: a fetch kept before the overlay ran is protected; other origins get none", async () => {
    const page = await openOverlay({ guard: server.url });
    await page.evaluate(() => {
      window.__early = window.fetch;
    });
    await switchOn(page);
    await enter(page, "ann@example.com");
    await page.evaluate(() => window.__early("/api/chat", { method: "POST", body: '{"prompt":"ann@example.com"}' }));
    assert.equal(server.requests.at(-1).body, '{"prompt":"[EMAIL_1]"}');
    await page.context().close();

    const other = await openOverlay({ guard: "https://elsewhere.example" });
    assert.deepEqual(await other.evaluate(() => "__zebGuard" in window), false);
    await other.context().close();
  });

  test("a second run of the overlay in the document does nothing", async () => {
    for (const kind of KINDS) {
      const page = await openKind(kind);
      await page.evaluate(() => {
        window.__fetchBefore = window.fetch;
      });
      await page.addScriptTag({ url: "/privacy-overlay.js" });
      const seen = await page.evaluate(() => ({
        buttons: document.querySelectorAll("#zeb-app-btn").length,
        styles: document.head.querySelectorAll("style").length,
        sameFetch: window.fetch === window.__fetchBefore,
      }));
      assert.deepEqual(seen, { buttons: 1, styles: 1, sameFetch: true }, kind.name);
      await enter(page, "ann@example.com");
      const before = server.requests.length;
      await pageFetch(page, "/api/chat", post('{"prompt":"ann@example.com"}'));
      assert.deepEqual(sent(before), ['{"prompt":"[EMAIL_1]"}'], kind.name);
      assert.equal((await calls(page, "anonymize_texts")).length, 2, kind.name);
      await page.context().close();
    }
  });
});

describe("panel", () => {
  test("Settings… opens the program's settings, with privacy mode off and no request yet", async () => {
    const page = await openOverlay();
    await page.clock.runFor(50);
    // Playwright clicks only what is shown and not covered.
    await page.click("#zeb-receipt-btn");
    await page.click("#zeb-settings");
    await until(page, () => window.__shellCalls.some((c) => c.cmd === "open_settings"));
    assert.deepEqual(
      (await calls(page, "open_settings")).map((c) => [c.args, c.road]),
      [[{}, "core"]],
    );
    assert.deepEqual(await view(page), { active: false, label: "privacy_mode", badge: null });
    // Refused by the program: the badge tells why.
    await page.evaluate(() => {
      window.__shellAnswers.open_settings = () => {
        throw new Error("open_settings not allowed on this page");
      };
    });
    await page.click("#zeb-settings");
    await until(page, () => document.getElementById("zeb-badge").textContent !== "");
    assert.equal((await view(page)).badge, "⚠ Error: open_settings not allowed on this page");
    await page.context().close();
  });
});
