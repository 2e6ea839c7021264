// Privacy on a chat page in headless Chromium: real client code from npm (the OpenAI and
// Anthropic SDKs, the deep-chat component) against the AI stand-in, with the stand-in shell
// whose privacy commands are the real engine's. The page-side cases are chat-checks.js,
// shared with the desktop end-to-end tests.
"use strict";

const assert = require("node:assert/strict");
const { after, before, describe, test } = require("node:test");
const { chatFiles, launch, openChatPage, startEngine } = require("./harness");
const { startAiStandIn } = require("./ai-stand-in");

let browser;
let standIn;
let engine;

before(async () => {
  engine = startEngine();
  browser = await launch();
  standIn = await startAiStandIn({ files: chatFiles() });
});

after(async () => {
  await browser?.close();
  await standIn?.close();
  await engine?.close();
});

async function openChat(guard) {
  const page = await openChatPage(browser, standIn, engine, guard);
  await page.evaluate(() => window.__vantoricChatSwitchOn());
  return page;
}

function assertPassed(outcome) {
  const failed = outcome.results.filter((r) => !r.ok);
  assert.deepEqual(
    failed,
    [],
    "failed cases:\n" + failed.map((r) => r.name + ": " + r.detail).join("\n"),
  );
}

describe("chat page with privacy on", () => {
  test("the shell's guard from the document's start: every case", async () => {
    const page = await openChat(true);
    const outcome = await page.evaluate(() => window.__vantoricChatChecks());
    assertPassed(outcome);
    assert.deepEqual(page.errors ?? [], []);
    await page.context().close();
  });

  test("the overlay's own guard (a plain browser): clients made after the switch", async () => {
    const page = await openChat(false);
    const outcome = await page.evaluate(() => window.__vantoricChatChecks({ remakeClients: true }));
    assertPassed(outcome);
    assert.deepEqual(page.errors ?? [], []);
    await page.context().close();
  });
});
