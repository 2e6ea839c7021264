// The privacy overlay in headless Chromium: a test page that loads it at the end of its body,
// the stand-in shell's global API object, the page clock paused, and the test server as the
// AI service.
"use strict";

const assert = require("node:assert/strict");
const { after, before, describe, test } = require("node:test");
const {
  APP_USER_AGENT,
  CLOCK_START,
  SHELL_NAMES,
  launch,
  openPage,
  startServer,
} = require("./harness");

const SESSION = "zeb_" + CLOCK_START;
const ON = "🔒 Privacy Mode включён";
const OFF = "🔓 Privacy Mode выключен";
const HIDDEN = "🔒 Скрыто элементов: ";
const BLOCKED = "⚠ Privacy Mode: текст не защищён, запрос не отправлен";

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
const calls = (page, cmd) =>
  page.evaluate((c) => window.__shellCalls.filter((x) => !c || x.cmd === c), cmd);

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
      pageFetch: window.fetch === window.__pageFetch,
    };
  });

// Finds the API object (first 50 ms tick) and switches privacy mode on with the model present.
async function switchOn(page) {
  await page.clock.runFor(50);
  await page.evaluate(() => {
    window.__shellAnswers.model_exists = () => true;
  });
  await page.click("#zeb-app-btn");
  await until(page, () => window.fetch !== window.__pageFetch);
}

async function until(page, predicate, arg) {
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
        pageFetch: window.fetch === window.__pageFetch,
        globals: Object.getOwnPropertyNames(window).filter(
          (k) => !window.__keysBefore.includes(k) && k !== "__keysBefore",
        ),
      }));
      const expected = c.runs
        ? {
            styles: 1,
            button:
              '<button id="zeb-app-btn" type="button"><span class="zeb-dot"></span>' +
              '<span id="zeb-label">privacy_mode</span></button>',
            badge: '<div id="zeb-badge"></div>',
            pageFetch: true,
            globals: [],
          }
        : { styles: 0, button: null, badge: null, pageFetch: true, globals: [] };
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
    assert.deepEqual(await view(page), {
      active: true,
      label: "privacy: ON",
      badge: ON,
      pageFetch: false,
    });
    await page.click("#zeb-app-btn");
    await until(page, () => window.__shellCalls.length === 3);
    assert.deepEqual(await view(page), {
      active: false,
      label: "privacy_mode",
      badge: OFF,
      pageFetch: true,
    });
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
    assert.deepEqual(await view(page), {
      active: false,
      label: "privacy_mode",
      badge: null,
      pageFetch: true,
    });
    assert.equal(await page.evaluate(() => document.getElementById("zeb-modal")), null);
    await page.context().close();
  });

  test("the badge shows its last message for 3500 ms", async () => {
    const page = await openOverlay();
    await switchOn(page); // badge "on" at t = 50
    await page.clock.runFor(2000);
    await page.click("#zeb-app-btn"); // badge "off" at t = 2050
    await until(page, () => window.__shellCalls.length === 3);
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
    assert.deepEqual(await view(page), {
      active: true,
      label: "privacy: ON",
      badge: ON,
      pageFetch: false,
    });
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
          "Для работы приватного режима необходимо скачать локальную AI-модель. " +
            "Она анонимизирует ваши данные до отправки в облако.",
        ],
        [
          "UL",
          "",
          "✓ Qwen 2.5 1.5B Q4 — 986 MB✓ Работает на CPU, без GPU✓ Скачивается один раз" +
            "✓ Ключи и пароли не утекают",
        ],
        ["BUTTON", "zeb-dl-btn", "⬇  Скачать модель (986 MB)"],
        ["BUTTON", "zeb-patterns-btn", "Включить без модели: только встроенные шаблоны"],
        ["DIV", "zeb-progress", ""],
        ["DIV", "zeb-progress-text", ""],
        ["BUTTON", "zeb-cancel", "Отмена"],
      ],
      items: [
        "<span>✓</span> Qwen 2.5 1.5B Q4 — 986 MB",
        "<span>✓</span> Работает на CPU, без GPU",
        "<span>✓</span> Скачивается один раз",
        "<span>✓</span> Ключи и пароли не утекают",
      ],
      strongColour: "rgb(228, 228, 231)",
    });
    assert.deepEqual(await dialog(page), {
      open: true,
      button: "⬇  Скачать модель (986 MB)",
      disabled: false,
      track: false,
      text: null,
      bar: "",
      barColour: "rgb(163, 230, 53)",
    });

    await page.click("#zeb-app-btn");
    await until(page, () => window.__shellCalls.length === 2);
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
      button: "Скачиваю...",
      disabled: true,
      track: true,
      text: "Подключение...",
      bar: "",
      barColour: "rgb(163, 230, 53)",
    });
    const progress = [
      [42, "downloading", "42%", "Скачано 42%"],
      [99.5, "", "99.5%", "Скачано 99.5%"],
      [100, "Done", "100%", "Скачано 100%"],
      [100, "done", "100%", "✓ Готово!"],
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
          button: "⬇  Повторить попытку",
          disabled: false,
          track: true,
          text: "⚠ Ошибка: disk full",
          bar: "",
          barColour: "rgb(239, 68, 68)",
        },
        reason,
      );
    }
    await page.click("#zeb-dl-btn");
    const seen = await dialog(page);
    assert.deepEqual([seen.button, seen.disabled], ["Скачиваю...", true]);
    assert.equal((await calls(page, "download_model")).length, 3);
    assert.equal((await view(page)).active, false);
    await page.context().close();
  });

  test("the patterns button switches privacy mode on without the download", async () => {
    const page = await openDialog();
    await page.click("#zeb-patterns-btn");
    await until(page, () => window.__shellCalls.length === 2);
    await assertClosedAndOn(page, ["model_exists", "set_privacy_mode"]);
    await page.context().close();
  });
});

describe("request guard", () => {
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
  const guardedPage = () => openKind(KINDS[0]);
  const sent = (before) => server.requests.slice(before).map((r) => r.body);

  test("only AI URLs are intercepted, whatever their case or resource", async () => {
    const cases = [
      ["/api/chat", "url", true],
      ["/API/Chat", "url", true],
      ["/v1/messages", "url", true],
      ["/api/chatbot", "url", true],
      ["/x/V1/Generate?q=1", "url", true],
      ["/v1/completions", "request", true],
      ["/api/conversation/7", "url", true],
      ["/api/chat", "URL", true], // a URL object counts by its address
      ["/api2/chat", "url", false],
      ["/apiv1/chat", "url", false],
      ["/v2/chat", "url", false],
      ["/api/", "url", false],
      ["/chat?u=/api/", "url", false],
    ];
    for (const kind of KINDS) {
      const page = await openKind(kind);
      for (const [url, resource, ai] of cases) {
        const before = server.requests.length;
        const body = '{"prompt":"ann@example.com","n":1}';
        const answer = await pageFetch(page, url, post(body), resource);
        const tagged = '{"prompt":"[EMAIL_1]","n":1}';
        const what = `${kind.name}: ${url} (${resource})`;
        assert.deepEqual(sent(before), [ai ? tagged : body], what);
        // The answer echoes what was sent: restored when intercepted.
        assert.equal(answer.body, "answer to: " + body, what);
        const anonymized = (await calls(page, "anonymize_text")).length;
        assert.equal(anonymized, ai ? 1 : 0, what);
        await page.evaluate(() => window.__shellCalls.splice(0));
      }
      assert.deepEqual(await calls(page, "restore_text"), [], "restored in the page");
      await page.context().close();
    }
  });

  test("anonymises message texts, then the text fields in order, one call at a time", async () => {
    const page = await guardedPage();
    await page.evaluate(() => {
      window.__shellAnswers.anonymize_text = (args) => ({
        text: `<${args.text}>`,
        placeholders: {},
        count: 1,
      });
      window.__shellStats.maxInFlight = 0;
    });
    // Everything but the texts stays byte for byte: spacing, member order, big numbers.
    const body =
      '{ "instructions":"h", "system":[{"type":"text","text":"s"}], "input":"i", "text":"t",' +
      ' "other":"o", "prompt":"p", "content":"c", "message":"g", "seed": 12345678901234567891,' +
      ' "messages":[{"content":"m1"},{"content":5},null,{"role":"r"},' +
      '{"role":"u","content":[{"type":"text","text":"m2"},{"type":"image_url","image_url":{"url":"x"}}]},' +
      '{"text":"m3"},{"parts":[{"type":"text","text":"m4"}]}] }';
    const answer = await pageFetch(page, "/api/chat", post(body));
    const expected = body.replace(/"(h|s|i|t|p|c|g|m1|m2|m3|m4)"/g, '"<$1>"');
    assert.equal(server.requests.at(-1).body, expected);
    assert.deepEqual(
      (await calls(page, "anonymize_text")).map((c) => c.args.text),
      ["m1", "m2", "m3", "m4", "g", "c", "p", "t", "i", "s", "h"],
    );
    assert.equal(await page.evaluate(() => window.__shellStats.maxInFlight), 1);
    assert.equal(answer.body, "answer to: " + expected);
    assert.equal((await view(page)).badge, HIDDEN + 11);
    await page.context().close();
  });

  test("the answer keeps its status and headers, loses its length; the badge adds up", async () => {
    const page = await guardedPage();
    const first = await pageFetch(
      page,
      "/v1/messages",
      post(JSON.stringify({ messages: [{ content: "ann@example.com, bob@example.org" }] })),
    );
    assert.equal(
      server.requests.at(-1).body,
      JSON.stringify({ messages: [{ content: "[EMAIL_1], [EMAIL_2]" }] }),
    );
    assert.deepEqual(first, {
      status: 201,
      statusText: "Made",
      header: "kept",
      type: "text/plain; charset=utf-8",
      length: null,
      body: 'answer to: {"messages":[{"content":"ann@example.com, bob@example.org"}]}',
    });
    assert.equal((await view(page)).badge, HIDDEN + 2);
    // Nothing new in two fields: each call reports the map's two entries.
    await pageFetch(page, "/v1/messages", post('{"prompt":"hello","input":"again"}'));
    assert.equal((await view(page)).badge, HIDDEN + 4);
    await page.context().close();
  });

  test("bodies that are not JSON: text anonymised whole, forms field by field", async () => {
    const page = await guardedPage();
    const cases = [
      ["text", "write to ann@example.com", "write to [EMAIL_1]"],
      ["JSON null", "null", "null"],
      ["JSON blob", { blob: '{"prompt":"ann@example.com"}' }, '{"prompt":"[EMAIL_1]"}'],
      ["bytes", { bytes: [...Buffer.from("to bob@example.org")] }, "to [EMAIL_2]"],
      ["URL-encoded", { params: { q: "ann@example.com", n: "1" } }, "q=%5BEMAIL_1%5D&n=1"],
    ];
    for (const [name, body, expected] of cases) {
      const before = server.requests.length;
      const answer = await pageFetch(page, "/api/chat", post(body));
      assert.deepEqual(sent(before), [expected], name);
      assert.equal(answer.status, 201, name);
    }
    const before = server.requests.length;
    await pageFetch(
      page,
      "/api/chat",
      post({ form: { q: "ann@example.com\nx", f: { file: [97] } } }),
    );
    const form = sent(before)[0];
    assert.match(form, /name="q"\r\n\r\n\[EMAIL_1\]\r\nx\r\n/);
    assert.match(form, /filename="f\.bin"\r\nContent-Type: application\/octet-stream\r\n\r\na\r\n/);
    await page.context().close();
  });

  test("fails closed: nothing is sent, the page's fetch rejects, the badge says so", async () => {
    const cases = [
      { name: "anonymize_text rejects", reject: true, body: '{"prompt":"ann@example.com"}' },
      { name: "native privacy mode off", off: true, body: '{"prompt":"ann@example.com"}' },
      { name: "binary bytes", body: { bytes: [0x89, 0x50, 0xff, 0x00] } },
      { name: "binary file in a form", body: { form: { q: "hi", f: { file: [0xff, 0xfe] } } } },
    ];
    for (const kind of KINDS) {
      const page = await openKind(kind);
      for (const c of cases) {
        await page.evaluate(
          ([reject, off]) => {
            document.getElementById("zeb-badge").style.display = "none";
            delete window.__shellAnswers.anonymize_text;
            if (reject) {
              window.__shellAnswers.anonymize_text = () => {
                throw new Error("the text could not be scanned");
              };
            }
            if (off) {
              window.__shellAnswers.anonymize_text = (args) => ({
                text: args.text,
                placeholders: {},
              });
            }
          },
          [c.reject, c.off],
        );
        const before = server.requests.length;
        const answer = await pageFetch(page, "/api/chat", post(c.body));
        const what = `${kind.name}: ${c.name}`;
        assert.deepEqual(sent(before), [], what);
        assert.deepEqual(
          answer,
          {
            error: "TypeError",
            message: "Privacy Mode could not protect the text; the request was not sent",
          },
          what,
        );
        assert.equal((await view(page)).badge, BLOCKED, what);
      }
      await page.context().close();
    }
  });

  test("XMLHttpRequest: protected like fetch, an error event when it cannot be", async () => {
    for (const kind of KINDS) {
      const page = await openKind(kind);
      const run = (body) =>
        page.evaluate(
          (b) =>
            new Promise((resolve) => {
              const xhr = new XMLHttpRequest();
              const events = [];
              ["readystatechange", "load", "error", "loadend"].forEach((type) =>
                xhr.addEventListener(type, () => {
                  events.push(type + ":" + xhr.readyState);
                  if (type === "loadend") {
                    resolve({
                      events: events.filter((e, i) => e !== events[i - 1]),
                      status: xhr.status,
                      text: xhr.responseText,
                    });
                  }
                }),
              );
              xhr.open("POST", "/api/chat");
              xhr.send(b);
            }),
          body,
        );
      const before = server.requests.length;
      const ok = await run('{"prompt":"ann@example.com"}');
      assert.deepEqual(sent(before), ['{"prompt":"[EMAIL_1]"}'], kind.name);
      assert.deepEqual(
        ok,
        {
          events: [
            "readystatechange:1",
            "readystatechange:2",
            "readystatechange:3",
            "readystatechange:4",
            "load:4",
            "loadend:4",
          ],
          status: 201,
          text: 'answer to: {"prompt":"ann@example.com"}',
        },
        kind.name,
      );
      await page.evaluate(() => {
        window.__shellAnswers.anonymize_text = () => {
          throw new Error("refused");
        };
      });
      const failed = await run('{"prompt":"ann@example.com"}');
      assert.deepEqual(sent(before).length, 1, kind.name);
      assert.deepEqual(
        failed,
        {
          events: ["readystatechange:1", "readystatechange:4", "error:4", "loadend:4"],
          status: 0,
          text: "",
        },
        kind.name,
      );
      await page.context().close();
    }
  });

  test("after the send nothing is sent again: a dropped connection, an empty answer", async () => {
    const cases = [
      { url: "/api/chat/no-content", expected: { status: 204, header: "kept", body: "" } },
      {
        url: "/api/chat/drop",
        expected: { error: "TypeError", message: "Failed to fetch" },
      },
    ];
    const page = await guardedPage();
    for (const c of cases) {
      const before = server.requests.length;
      const answer = await pageFetch(page, c.url, post('{"prompt":"ann@example.com"}'));
      assert.deepEqual(sent(before), ['{"prompt":"[EMAIL_1]"}'], c.url);
      const seen = answer.error
        ? answer
        : { status: answer.status, header: answer.header, body: answer.body };
      assert.deepEqual(seen, c.expected, c.url);
    }
    await page.context().close();
  });

  test("switched off: the shell's guard passes through, the overlay's own gives fetch back", async () => {
    for (const kind of KINDS) {
      const page = await openKind(kind);
      await page.evaluate(() => {
        window.__kept = window.fetch;
        window.__keptSend = XMLHttpRequest.prototype.send;
      });
      await page.click("#zeb-app-btn");
      await until(page, () => window.__shellCalls.length === 3);
      const restored = await page.evaluate(() => [
        window.fetch === window.__pageFetch,
        XMLHttpRequest.prototype.send === window.__keptSend,
      ]);
      assert.deepEqual(restored, kind.options.guard ? [false, true] : [true, false], kind.name);
      const answer = await page.evaluate(async () => {
        const r = await window.__kept("/api/chat", {
          method: "POST",
          body: '{"prompt":"ann@example.com"}',
        });
        return r.text();
      });
      assert.equal(answer, 'answer to: {"prompt":"ann@example.com"}', kind.name);
      assert.equal(server.requests.at(-1).body, '{"prompt":"ann@example.com"}', kind.name);
      assert.deepEqual(await calls(page, "anonymize_text"), [], kind.name);
      await page.context().close();
    }
  });

  test("the shell's guard: a fetch kept before the overlay ran is protected; other origins get none", async () => {
    const page = await openOverlay({ guard: server.url });
    await page.evaluate(() => {
      window.__early = window.fetch;
    });
    await switchOn(page);
    await page.evaluate(() =>
      window.__early("/api/chat", { method: "POST", body: '{"prompt":"ann@example.com"}' }),
    );
    assert.equal(server.requests.at(-1).body, '{"prompt":"[EMAIL_1]"}');
    await page.context().close();

    const other = await openOverlay({ guard: "https://elsewhere.example" });
    assert.deepEqual(
      await other.evaluate(() => [window.fetch === window.__pageFetch, "__zebGuard" in window]),
      [true, false],
    );
    await other.context().close();
  });

  test("a second run of the overlay in the document does nothing", async () => {
    for (const kind of KINDS) {
      const page = await openKind(kind);
      const fetchBefore = await page.evaluate(() => {
        window.__fetchBefore = window.fetch;
        return null;
      });
      assert.equal(fetchBefore, null);
      await page.addScriptTag({ url: "/privacy-overlay.js" });
      const seen = await page.evaluate(() => ({
        buttons: document.querySelectorAll("#zeb-app-btn").length,
        styles: document.head.querySelectorAll("style").length,
        sameFetch: window.fetch === window.__fetchBefore,
      }));
      assert.deepEqual(seen, { buttons: 1, styles: 1, sameFetch: true }, kind.name);
      const before = server.requests.length;
      await pageFetch(page, "/api/chat", post('{"prompt":"ann@example.com"}'));
      assert.deepEqual(sent(before), ['{"prompt":"[EMAIL_1]"}'], kind.name);
      assert.equal((await calls(page, "anonymize_text")).length, 1, kind.name);
      await page.context().close();
    }
  });
});
