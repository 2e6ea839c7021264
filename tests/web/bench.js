// Prints timing figures of the page scripts in headless Chromium, in real time (no page clock),
// with the stand-in shell and the loopback test server:
// - a bridge command's round trip when the shell is there (one 30 ms look first);
// - the rejection when no shell ever comes (101 looks);
// - an intercepted AI request with privacy mode on, beside the same request passed through
//   (for streaming figures see bench-chat.js).
//
//   node tests/web/bench.js
"use strict";

const { APP_USER_AGENT, launch, openPage, startServer } = require("./harness");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => ms.toFixed(1) + " ms";

async function main() {
  const browser = await launch();
  const server = await startServer();
  try {
    const bridge = await openPage(browser, server);
    const roundTrips = await bridge.evaluate(async () => {
      const times = [];
      for (let i = 0; i < 30; i++) {
        const t0 = performance.now();
        await window.__zebInvoke("get_privacy_mode");
        times.push(performance.now() - t0);
      }
      return times;
    });
    console.log(`bridge command round trip, shell present: median ${fmt(median(roundTrips))}`);
    await bridge.context().close();

    const none = await openPage(browser, server, { shell: false });
    const rejection = await none.evaluate(async () => {
      const t0 = performance.now();
      await window.__zebInvoke("get_privacy_mode").catch(() => {});
      return performance.now() - t0;
    });
    console.log(`bridge command rejection, no shell: ${fmt(rejection)}`);
    await none.context().close();

    const overlay = await openPage(browser, server, {
      path: "/overlay",
      userAgent: APP_USER_AGENT,
      shell: { api: true },
      bridge: false,
    });
    await overlay.evaluate(() => {
      window.__shellAnswers.model_exists = () => true;
    });
    await overlay.waitForFunction(() => window.__shellCalls !== undefined);
    await overlay.waitForTimeout(200); // the overlay finds the API object
    await overlay.click("#zeb-app-btn");
    await overlay.waitForSelector("#zeb-app-btn.active");
    // Privacy mode on; the same request to an AI path and to a path the overlay lets through,
    // taken in turns so that both see the same load.
    const [ai, plain] = await overlay.evaluate(async () => {
      const messages = [];
      for (let i = 0; i < 20; i++) {
        messages.push({ role: "user", content: `message ${i} from ann${i}@example.com` });
      }
      const body = JSON.stringify({ messages, prompt: "bob@example.org" });
      const times = { "/api/chat": [], "/plain/chat": [] };
      for (let i = 0; i < 25; i++) {
        for (const url of Object.keys(times)) {
          const t0 = performance.now();
          await (await window.fetch(url, { method: "POST", body })).text();
          if (i >= 5) times[url].push(performance.now() - t0);
        }
      }
      return Object.values(times);
    });
    console.log(
      `request with 21 texts, privacy mode on: intercepted (21 anonymise calls, restored in the page) ` +
        `median ${fmt(median(ai))}, passed through median ${fmt(median(plain))}`,
    );
    await overlay.context().close();
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
