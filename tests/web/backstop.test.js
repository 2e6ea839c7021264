// The guard's backstop in headless Chromium: a tag of the session that reaches the page's
// display is shown as its value, in text nodes (also cut between nodes, also in shadow roots)
// and in the title, alt, aria-label and placeholder attributes, while a page built with React
// from npm keeps rendering, updating and removing those very nodes; editable fields, what the
// user types and the program's own elements are left alone.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, describe, test } = require("node:test");
const { launch, openPage, openPageWithTags, startServer } = require("./harness");

// The session's tags, as the engine would hand them to the guard.
const PLACEHOLDERS = {
  "[EMAIL_1]": "ann@example.com",
  "[PASSWORD_2]": 'password="p\\"w\\d"',
  "[SSH_KEY_3]": "-----BEGIN X-----\nab\n-----END X-----",
};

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

function bundle(name) {
  const file = path.join(process.env.VANTORIC_WEB_BUNDLE_DIR || "", name);
  if (!fs.existsSync(file)) {
    throw new Error(`${file} is missing: run the web_bundle test (node bundle.js <folder>)`);
  }
  return file;
}

// Lets the observer run.
const settle = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));

describe("the page's display", () => {
  test("React renders, updates and removes nodes while their tags are shown as values", async () => {
    const page = await openPageWithTags(browser, server, PLACEHOLDERS);
    await page.addScriptTag({ path: bundle("page-clients.js") });
    const steps = await page.evaluate(async () => {
      const { React, createRoot, flushSync } = window.__pageClients;
      const h = React.createElement;
      let update;
      function Chat() {
        const [state, setState] = React.useState({ text: "", done: false, head: "[EMA" });
        update = setState;
        return h(
          "main",
          null,
          h("h1", { title: "about [EMAIL_1]" }, "Chat"),
          // Two text nodes side by side, a tag cut between them.
          h("p", { id: "split" }, state.head, "IL_1] wrote"),
          h("div", { id: "answer", "aria-label": "answer to [EMAIL_1]" }, state.text),
          state.done ? null : h("span", { id: "typing" }, "typing for [EMAIL_1]…"),
          h("img", { id: "avatar", alt: "[EMAIL_1]'s avatar" }),
          h("textarea", { id: "box", placeholder: "reply to [EMAIL_1]", defaultValue: "mine: [EMAIL_1]" }),
          h("div", { id: "editor", contentEditable: true, suppressContentEditableWarning: true }, "typed [EMAIL_1]"),
          h("div", { id: "zeb-receipt" }, "[EMAIL_1] was hidden"),
        );
      }
      const root = document.createElement("div");
      document.body.append(root);
      flushSync(() => createRoot(root).render(h(Chat)));
      const answer = "You wrote [EMAIL_1] and [PASSWORD_2]: [SSH_KEY_3]. [NOT_1]";
      const seen = [];
      for (let i = 1; i <= answer.length; i++) {
        flushSync(() => update((s) => ({ ...s, text: answer.slice(0, i) })));
        await new Promise((resolve) => setTimeout(resolve, 0));
        seen.push(document.getElementById("answer").textContent);
      }
      // The node before the cut loses its part of the tag: the node after shows its own text
      // again; then it gets it back.
      const split = document.getElementById("split");
      flushSync(() => update((s) => ({ ...s, head: "Bob " })));
      await new Promise((resolve) => setTimeout(resolve, 20));
      const apart = split.textContent;
      flushSync(() => update((s) => ({ ...s, done: true, head: "Ann, [EMA" })));
      await new Promise((resolve) => setTimeout(resolve, 20));
      return { seen, apart };
    });
    assert.equal(steps.apart, "Bob IL_1] wrote");
    // Whatever the stream showed at any moment had no whole tag in it.
    assert.deepEqual(steps.seen.filter((shown) => /\[(EMAIL|PASSWORD|SSH_KEY)_\d\]/.test(shown)), []);
    const shown = await page.evaluate(() => ({
      answer: document.getElementById("answer").textContent,
      split: document.getElementById("split").textContent,
      nodes: document.getElementById("split").childNodes.length,
      typing: document.getElementById("typing"),
      title: document.querySelector("h1").title,
      label: document.getElementById("answer").getAttribute("aria-label"),
      alt: document.getElementById("avatar").alt,
      placeholder: document.getElementById("box").placeholder,
      box: document.getElementById("box").value,
      editor: document.getElementById("editor").textContent,
      own: document.getElementById("zeb-receipt").textContent,
    }));
    assert.deepEqual(shown, {
      answer: 'You wrote ann@example.com and password="p\\"w\\d": -----BEGIN X-----\nab\n-----END X-----. [NOT_1]',
      split: "Ann, ann@example.com wrote",
      nodes: 2,
      typing: null,
      title: "about ann@example.com",
      label: "answer to ann@example.com",
      alt: "ann@example.com's avatar",
      placeholder: "reply to ann@example.com",
      box: "mine: [EMAIL_1]",
      editor: "typed [EMAIL_1]",
      own: "[EMAIL_1] was hidden",
    });
    assert.deepEqual(page.errors ?? [], []);
    assert.deepEqual(page.consoleErrors, []);
    await page.context().close();
  });

  test("shadow roots, open and closed, and what the page held before the tags were known", async () => {
    const page = await openPage(browser, server, { guard: server.url, bridge: false });
    await page.evaluate(() => {
      document.body.insertAdjacentHTML("beforeend", '<p id="early">loaded: [EMAIL_1]</p>');
      // A tag over three elements, as a renderer that wraps each token makes it.
      document.body.insertAdjacentHTML("beforeend", '<p id="tokens"><b>to [EM</b><b>AIL</b><b>_1] now</b></p>');
      for (const mode of ["open", "closed"]) {
        const host = document.createElement("div");
        host.id = mode;
        const shadow = host.attachShadow({ mode });
        shadow.innerHTML = "<span>in " + mode + " [EMAIL_1]</span>";
        window["__" + mode] = shadow;
        document.body.append(host);
      }
    });
    await page.evaluate(async (placeholders) => {
      window.__zebGuard.activate({ anonymize: (text) => Promise.resolve({ text, placeholders, count: 3 }) });
      await fetch("/api/chat", { method: "POST", body: JSON.stringify({ prompt: "hi" }) });
      // Known tags: what the page shows from now on is restored as it changes.
      window.__closed.querySelector("span").textContent = "later [PASSWORD_2]";
      // Streamed a token per element, one change at a time: the last piece begins with the
      // tag's end, the middle ones hold no bracket at all.
      const streamed = document.createElement("p");
      streamed.id = "streamed";
      document.body.append(streamed);
      for (const token of ["at [P", "ASS", "WOR", "D_2", "] ok"]) {
        streamed.append(Object.assign(document.createElement("i"), { textContent: token }));
        await null;
      }
    }, PLACEHOLDERS);
    await settle(page);
    const shown = await page.evaluate(() => [
      document.getElementById("early").textContent,
      [...document.getElementById("tokens").children].map((b) => b.textContent).join("|"),
      window.__open.textContent,
      window.__closed.textContent,
      document.getElementById("streamed").textContent,
    ]);
    assert.deepEqual(shown, [
      "loaded: ann@example.com",
      "to ann@example.com|| now",
      "in open ann@example.com",
      'later password="p\\"w\\d"',
      'at password="p\\"w\\d" ok',
    ]);
    await page.context().close();
  });

  test("after forgetting, tags are shown as they are", async () => {
    const page = await openPageWithTags(browser, server, PLACEHOLDERS);
    await page.evaluate(() => window.__zebGuard.forget());
    await page.evaluate(() => document.body.insertAdjacentHTML("beforeend", '<p id="after">[EMAIL_1]</p>'));
    await settle(page);
    assert.equal(await page.evaluate(() => document.getElementById("after").textContent), "[EMAIL_1]");
    await page.context().close();
  });
});
