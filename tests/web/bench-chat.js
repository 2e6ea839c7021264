// Prints the streaming figures of a chat page in headless Chromium, in real time: an event
// stream from the AI stand-in, for each event the time from the stand-in's write to the
// page's text, with privacy mode off and on (the shell's request guard, the real engine).
//
//   VANTORIC_WEB_BUNDLE_DIR=... VANTORIC_ENGINE_STAND_IN=... node tests/web/bench-chat.js
"use strict";

const { chatFiles, launch, openChatPage, startEngine } = require("./harness");
const { startAiStandIn } = require("./ai-stand-in");

const EVENTS = 100;
const ROUNDS = 5;

// One line per mode, as the desktop figures print them too (tests/e2e/chat_e2e.py).
function describe(engineName, figures) {
  return ["off", "on"]
    .map(
      (mode) =>
        `${engineName}, privacy ${mode.padEnd(3)}: first text ${figures[mode].first.toFixed(2)} ms ` +
        `after the stand-in's write, then ${figures[mode].perEvent.toFixed(2)} ms per event ` +
        `(medians of ${ROUNDS} streams of ${EVENTS} events)`,
    )
    .join("\n");
}

async function main() {
  const engine = startEngine();
  const browser = await launch();
  const standIn = await startAiStandIn({ files: chatFiles() });
  try {
    const page = await openChatPage(browser, standIn, engine, true);
    const figures = await page.evaluate(
      ([n, r]) => window.__vantoricChatFigures(n, r),
      [EVENTS, ROUNDS],
    );
    console.log(describe("Chromium", figures));
    await page.context().close();
  } finally {
    await browser.close();
    await standIn.close();
    await engine.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
