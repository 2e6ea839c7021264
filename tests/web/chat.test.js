// Privacy on a chat page in headless Chromium: real client code from npm (the OpenAI and
// Anthropic SDKs, the deep-chat component) against the AI stand-in, with the stand-in shell
// whose privacy commands are the real engine's. The page-side cases are chat-checks.js,
// shared with the desktop end-to-end tests.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, describe, test } = require("node:test");
const { SCRIPT_DIR, launch, openPage, startEngine } = require("./harness");
const { startAiStandIn } = require("./ai-stand-in");

const BUNDLE_DIR = process.env.VANTORIC_WEB_BUNDLE_DIR;

const CHAT_PAGE =
  '<!DOCTYPE html><html><head><meta charset="utf-8"><title>chat</title></head><body>' +
  '<script src="/clients.js"></script><script src="/chat-checks.js"></script>' +
  '<script src="/privacy-overlay.js"></script></body></html>';

let browser;
let standIn;
let engine;

before(async () => {
  const bundle = path.join(BUNDLE_DIR || "", "clients.js");
  if (!BUNDLE_DIR || !fs.existsSync(bundle)) {
    throw new Error(`${bundle} is missing: run the web_bundle test (node bundle.js <folder>)`);
  }
  engine = startEngine();
  browser = await launch();
  standIn = await startAiStandIn({
    files: {
      "/chat.html": () => CHAT_PAGE,
      "/clients.js": bundle,
      "/chat-checks.js": path.join(__dirname, "chat-checks.js"),
      "/privacy-overlay.js": path.join(SCRIPT_DIR, "privacy-overlay.js"),
    },
  });
});

after(async () => {
  await browser?.close();
  await standIn?.close();
  await engine?.close();
});

// The chat page with the stand-in shell on the real engine; `guard`: the shell's request
// guard at document start, as the program injects it, else the overlay's own.
async function openChat(guard) {
  const page = await openPage(browser, standIn, {
    path: "/chat.html",
    shell: { api: true },
    bridge: true,
    guard: guard ? standIn.url : undefined,
    engine,
    extra: `window.__shellAnswers.model_exists = () => false;
      window.__chatBreakEngine = () => window.__engineCall("fail_scans", { enabled: true });
      window.__chatMendEngine = () => window.__engineCall("fail_scans", { enabled: false });`,
  });
  await page.waitForFunction(() => window.__vantoricChatChecks !== undefined);
  await page.evaluate(() => window.__vantoricChatSwitchOn());
  return page;
}

function assertPassed(outcome) {
  const failed = outcome.results.filter((r) => !r.ok);
  assert.deepEqual(failed, [], "failed cases:\n" + failed.map((r) => r.name + ": " + r.detail).join("\n"));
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
    const outcome = await page.evaluate(() =>
      window.__vantoricChatChecks({ remakeClients: true }),
    );
    assertPassed(outcome);
    assert.deepEqual(page.errors ?? [], []);
    await page.context().close();
  });
});
