// Prints timing figures of the page scripts in headless Chromium, in real time (no page clock),
// with the stand-in shell and the loopback test server:
// - a bridge command's round trip when the shell is there (one 30 ms look first);
// - the rejection when no shell ever comes (101 looks).
// For requests with privacy mode on see bench-requests.js, for streaming bench-chat.js.
//
//   node tests/web/bench.js
"use strict";

const { launch, openPage, startServer } = require("./harness");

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

  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
