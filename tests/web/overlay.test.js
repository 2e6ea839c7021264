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
      if (i && i.body && i.body.blob !== undefined) i.body = new Blob([i.body.blob]);
      const target =
        kind === "request" ? new Request(u) : kind === "URL" ? new URL(u, location.href) : u;
      try {
        const r = await window.fetch(target, i);
        return {
          status: r.status,
          statusText: r.statusText,
          header: r.headers.get("X-Test"),
          type: r.headers.get("Content-Type"),
          body: await r.text(),
        };
      } catch (err) {
        return { error: err.name };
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
          "✓ Qwen 2.5 3B Q4 — ~2 GB✓ Работает на CPU, без GPU✓ Скачивается один раз" +
            "✓ Ключи и пароли не утекают",
        ],
        ["BUTTON", "zeb-dl-btn", "⬇  Скачать модель (~2 GB)"],
        ["DIV", "zeb-progress", ""],
        ["DIV", "zeb-progress-text", ""],
        ["BUTTON", "zeb-cancel", "Отмена"],
      ],
      items: [
        "<span>✓</span> Qwen 2.5 3B Q4 — ~2 GB",
        "<span>✓</span> Работает на CPU, без GPU",
        "<span>✓</span> Скачивается один раз",
        "<span>✓</span> Ключи и пароли не утекают",
      ],
      strongColour: "rgb(228, 228, 231)",
    });
    assert.deepEqual(await dialog(page), {
      open: true,
      button: "⬇  Скачать модель (~2 GB)",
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
    assert.equal(await page.evaluate(() => document.getElementById("zeb-modal")), null);
    assert.deepEqual(await view(page), {
      active: true,
      label: "privacy: ON",
      badge: ON,
      pageFetch: false,
    });
    assert.deepEqual(
      (await calls(page)).map((c) => [c.cmd, c.args]),
      [
        ["model_exists", {}],
        ["download_model", {}],
        ["set_privacy_mode", { enabled: true }],
      ],
    );
    await page.context().close();
  });

  test("a failed download shows the error and offers a new attempt", async () => {
    const page = await openDialog();
    await page.click("#zeb-dl-btn");
    await page.evaluate(() => window.__download.reject(new Error("disk full")));
    assert.deepEqual(await dialog(page), {
      open: true,
      button: "⬇  Повторить попытку",
      disabled: false,
      track: true,
      text: "⚠ Ошибка: Error: disk full",
      bar: "",
      barColour: "rgb(239, 68, 68)",
    });
    await page.click("#zeb-dl-btn");
    const seen = await dialog(page);
    assert.deepEqual([seen.button, seen.disabled], ["Скачиваю...", true]);
    assert.equal((await calls(page, "download_model")).length, 2);
    assert.equal((await view(page)).active, false);
    await page.context().close();
  });
});

describe("fetch replacement", () => {
  test("only AI URLs are intercepted, whatever their case", async () => {
    const cases = [
      ["/api/chat", "url", true],
      ["/API/Chat", "url", true],
      ["/v1/messages", "url", true],
      ["/api/chatbot", "url", true],
      ["/x/V1/Generate?q=1", "url", true],
      ["/v1/completions", "request", true],
      ["/api/conversation/7", "url", true],
      ["/api2/chat", "url", false],
      ["/apiv1/chat", "url", false],
      ["/v2/chat", "url", false],
      ["/api/", "url", false],
      ["/chat?u=/api/", "url", false],
      ["/api/chat", "URL", false], // a URL object counts as the empty string
    ];
    const page = await openOverlay();
    await switchOn(page);
    for (const [url, kind, ai] of cases) {
      const before = server.requests.length;
      const body = '{"prompt":"p","n":1}';
      const answer = await pageFetch(page, url, post(body), kind);
      const anonymized = (await calls(page, "anonymize_text")).length;
      const restored = (await calls(page, "restore_text")).length;
      assert.deepEqual(
        [server.requests.length - before, server.requests.at(-1).body, answer.body],
        [1, body, "answer to: " + body],
        url,
      );
      assert.deepEqual([anonymized, restored], ai ? [1, 1] : [0, 0], `${url} (${kind})`);
      await page.evaluate(() => window.__shellCalls.splice(0));
    }
    await page.context().close();
  });

  test("anonymises message contents, then top-level fields, one call at a time", async () => {
    const page = await openOverlay();
    await switchOn(page);
    await page.evaluate(() => {
      window.__shellAnswers.anonymize_text = (args) => ({ text: `<${args.text}>`, count: 1 });
      window.__shellAnswers.restore_text = (args) => args.text.toUpperCase();
      window.__shellStats.maxInFlight = 0;
    });
    const body = {
      input: "i",
      text: "t",
      other: "o",
      prompt: "p",
      content: "c",
      message: "g",
      messages: [{ content: "m1" }, { content: 5 }, { role: "r" }, { content: "m2", role: "u" }],
    };
    const answer = await pageFetch(page, "/api/chat", post(JSON.stringify(body)));
    const sent = {
      input: "<i>",
      text: "<t>",
      other: "o",
      prompt: "<p>",
      content: "<c>",
      message: "<g>",
      messages: [
        { content: "<m1>" },
        { content: 5 },
        { role: "r" },
        { content: "<m2>", role: "u" },
      ],
    };
    assert.equal(server.requests.at(-1).body, JSON.stringify(sent));
    assert.deepEqual(
      (await calls(page, "anonymize_text")).map((c) => c.args),
      ["m1", "m2", "g", "c", "p", "t", "i"].map((text) => ({ text, sessionId: SESSION })),
    );
    assert.equal(await page.evaluate(() => window.__shellStats.maxInFlight), 1);
    assert.deepEqual(await calls(page, "restore_text").then((c) => c.map((x) => x.args)), [
      { text: "answer to: " + JSON.stringify(sent), sessionId: SESSION },
    ]);
    assert.equal(answer.body, ("answer to: " + JSON.stringify(sent)).toUpperCase());
    assert.equal((await view(page)).badge, HIDDEN + 7);
    await page.context().close();
  });

  test("restores the answer with its status and headers; the badge adds up the counts", async () => {
    const page = await openOverlay();
    await switchOn(page);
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
      body: 'answer to: {"messages":[{"content":"ann@example.com, bob@example.org"}]}',
    });
    assert.equal((await view(page)).badge, HIDDEN + 2);

    // Nothing new in two fields: each call reports the map's two entries.
    await pageFetch(page, "/v1/messages", post('{"prompt":"hello","input":"again"}'));
    assert.equal((await view(page)).badge, HIDDEN + 4);

    // Nothing found at all: no badge for this request.
    await page.clock.runFor(3500);
    assert.equal((await view(page)).badge, null);
    await page.evaluate(() => {
      window.__shellAnswers.anonymize_text = (args) => ({ text: args.text });
    });
    await pageFetch(page, "/v1/messages", post('{"prompt":"plain"}'));
    assert.equal((await view(page)).badge, null);
    await page.context().close();
  });

  test("a body that is not a string goes out unchanged, its answer still restored", async () => {
    const page = await openOverlay();
    await switchOn(page);
    await pageFetch(page, "/api/chat", post('{"prompt":"ann@example.com"}'));
    const answer = await pageFetch(page, "/api/chat", post({ blob: "[EMAIL_1] as a blob" }));
    assert.equal(server.requests.at(-1).body, "[EMAIL_1] as a blob");
    assert.equal(answer.body, "answer to: ann@example.com as a blob");
    assert.equal((await calls(page, "anonymize_text")).length, 1);
    await page.context().close();
  });

  test("a failure before the send sends the page's own request once, unrestored", async () => {
    const cases = [
      { name: "not JSON", body: "not json" },
      { name: "null element", body: '{"messages":[null],"prompt":"ann@example.com"}' },
      { name: "null body", body: "null" },
      { name: "anonymize_text rejects", body: '{"prompt":"ann@example.com"}', reject: true },
    ];
    for (const c of cases) {
      const page = await openOverlay();
      await switchOn(page);
      if (c.reject) {
        await page.evaluate(() => {
          window.__shellAnswers.anonymize_text = () => {
            throw new Error("refused");
          };
        });
      }
      const before = server.requests.length;
      const answer = await pageFetch(page, "/api/chat", post(c.body));
      assert.deepEqual(
        server.requests.slice(before).map((r) => r.body),
        [c.body],
        c.name,
      );
      assert.equal(answer.body, "answer to: " + c.body, c.name);
      assert.equal(answer.status, 201, c.name);
      assert.equal((await calls(page, "restore_text")).length, 0, c.name);
      await page.context().close();
    }
  });

  test("a failure after the send never sends again", async () => {
    const cases = [
      {
        name: "restore_text rejects",
        url: "/api/chat",
        restore: () => {
          throw new Error("refused");
        },
        expected: { status: 201, header: "kept", body: 'answer to: {"prompt":"[EMAIL_1]"}' },
      },
      {
        name: "restore_text gives no text",
        url: "/api/chat",
        restore: () => null,
        expected: { status: 201, header: "kept", body: 'answer to: {"prompt":"[EMAIL_1]"}' },
      },
      {
        name: "answer that cannot carry a body",
        url: "/api/chat/no-content",
        expected: { status: 204, header: "kept", body: "" },
      },
      { name: "connection dropped", url: "/api/chat/drop", expected: { error: "TypeError" } },
    ];
    for (const c of cases) {
      const page = await openOverlay();
      await switchOn(page);
      if (c.restore) {
        await page.evaluate((source) => {
          window.__shellAnswers.restore_text = eval(source);
        }, c.restore.toString());
      }
      const before = server.requests.length;
      const answer = await pageFetch(page, c.url, post('{"prompt":"ann@example.com"}'));
      assert.deepEqual(
        server.requests.slice(before).map((r) => r.body),
        ['{"prompt":"[EMAIL_1]"}'],
        c.name,
      );
      const seen = answer.error
        ? answer
        : { status: answer.status, header: answer.header, body: answer.body };
      assert.deepEqual(seen, c.expected, c.name);
      await page.context().close();
    }
  });

  test("switched off: the page's fetch is back and a kept replacement passes through", async () => {
    const page = await openOverlay();
    await switchOn(page);
    await page.evaluate(() => {
      window.__kept = window.fetch;
    });
    await page.click("#zeb-app-btn");
    await until(page, () => window.fetch === window.__pageFetch);
    const answer = await page.evaluate(async () => {
      const r = await window.__kept("/api/chat", {
        method: "POST",
        body: '{"prompt":"ann@example.com"}',
      });
      return r.text();
    });
    assert.equal(answer, 'answer to: {"prompt":"ann@example.com"}');
    assert.equal(server.requests.at(-1).body, '{"prompt":"ann@example.com"}');
    assert.deepEqual(await calls(page, "anonymize_text"), []);
    await page.context().close();
  });
});
