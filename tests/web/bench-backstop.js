// Prints what the guard's backstop costs a page in headless Chromium: the time from a change
// of the page to the end of the observers' turn after it (no rendering, no timers), on a page
// of 5,000 text nodes (a tenth of them with a tag) put in at once, and gone through whole
// when the session's tags become known; and on an answer of 10,000 events streamed into the
// page, each event one more token in the answer's text node, or one more element per token;
// beside the same pages without the guard. Medians of 5 rounds.
//
//   node tests/web/bench-backstop.js
"use strict";

const { launch, openPage, startServer } = require("./harness");
const { SECRETS } = require("./chat-values");

const ROUNDS = 5;
const EVENTS = 10000;
const PLACEHOLDERS = Object.fromEntries(Object.keys(SECRETS).map((name, i) => [`[${name}_${i + 1}]`, SECRETS[name]]));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// One round in a new page; `guarded`: the guard active with the session's tags.
async function round(browser, server, guarded) {
  const page = await openPage(browser, server, { bridge: false, guard: guarded ? server.url : undefined });
  const out = await page.evaluate(
    async ({ placeholders, guarded, events }) => {
      const tags = Object.keys(placeholders);
      const out = {};
      const makePage = () => {
        const box = document.createElement("div");
        for (let i = 0; i < 5000; i++) {
          const p = document.createElement("p");
          p.textContent = i % 10 === 0 ? `line ${i} for ${tags[i % tags.length]}` : `line ${i} of the page`;
          box.append(p);
        }
        return box;
      };
      // Shown before the tags are known; gone through when they are.
      const early = makePage();
      document.body.append(early);
      if (guarded) {
        const engine = { anonymize: (text) => Promise.resolve({ text, placeholders, count: 1 }) };
        window.__zebGuard.activate(engine);
        await fetch("/api/chat", { method: "POST", body: JSON.stringify({ prompt: "x" }) });
        window.__zebGuard.deactivate();
        const t0 = performance.now();
        window.__zebGuard.activate(engine);
        out.rescan = performance.now() - t0;
      }
      early.remove();
      await null;

      let t0 = performance.now();
      document.body.append(makePage());
      await null; // the observers' turn
      out.page = performance.now() - t0;

      let text = "";
      for (let i = 0; text.length < events * 3; i++) text += i % 20 === 0 ? ` ${tags[i % tags.length]} ` : "word ";
      for (const kind of ["node", "elements"]) {
        const answer = document.createElement("div");
        document.body.append(answer);
        const node = document.createTextNode("");
        answer.append(node);
        t0 = performance.now();
        for (let i = 0; i < events; i++) {
          const token = text.slice(i * 3, i * 3 + 3);
          if (kind === "node") node.data += token;
          else answer.append(Object.assign(document.createElement("span"), { textContent: token }));
          await null;
        }
        out[kind] = performance.now() - t0;
        out[kind + "Tags"] = /\[[A-Z_]+_\d+\]/.test(answer.textContent);
        answer.remove();
      }
      return out;
    },
    { placeholders: PLACEHOLDERS, guarded, events: EVENTS },
  );
  await page.context().close();
  return out;
}

async function figures(browser, server, guarded) {
  const rounds = [];
  for (let i = 0; i < ROUNDS; i++) rounds.push(await round(browser, server, guarded));
  const pick = (key) => median(rounds.map((r) => r[key]));
  return { rescan: guarded && pick("rescan"), page: pick("page"), node: pick("node"), elements: pick("elements"), tags: rounds.some((r) => r.nodeTags || r.elementsTags) };
}

async function main() {
  const browser = await launch();
  const server = await startServer();
  try {
    const without = await figures(browser, server, false);
    const withTags = await figures(browser, server, true);
    const ms = (x) => x.toFixed(1) + " ms";
    const us = (x) => ((x * 1000) / EVENTS).toFixed(1) + " µs";
    console.log(`5,000 text nodes put in at once: ${ms(withTags.page)} with the backstop, ${ms(without.page)} without`);
    console.log(`5,000 text nodes gone through when the tags become known: ${ms(withTags.rescan)}`);
    console.log(`${EVENTS}-event answer into one text node: ${us(withTags.node)} per event with the backstop, ${us(without.node)} without`);
    console.log(`${EVENTS}-event answer, an element per token: ${us(withTags.elements)} per event with the backstop, ${us(without.elements)} without`);
    if (withTags.tags) console.log("(tags were left on the page)");
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
