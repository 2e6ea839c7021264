// The answer side on the chat applications' replicas in headless Chromium: each service
// answers with the session's tags in place of the values (as it answers a text that reached
// it anonymised), in chunks of 5 to 7 bytes, on its own road and in its own stream format;
// the page parses it as the application does, and what it shows and what it keeps must hold
// the values and no tag.
//
// The page runs the guard's answer side as the program runs it: every fetch and
// XMLHttpRequest answer goes through the guard (whatever its address), and a stand-in of the
// WebSocket wrapper hands every incoming message through restoreMessage. The requests leave
// as the page wrote them; what leaves is the replicas test's concern.
"use strict";

const assert = require("node:assert/strict");
const { after, before, describe, test } = require("node:test");
const { launch, startEngine } = require("./harness");
const { NAMES } = require("./replicas/stand-in");
const { answerSide, runReplica, runs } = require("./replicas/driver");
const { TEXT } = require("./chat-values");

const PARALLEL_PAGES = 3;

let browser;
let engine;
let placeholders;

before(async () => {
  engine = startEngine();
  browser = await launch();
  // The tags the engine gives the test text in a session of its own.
  await engine.call("set_privacy_mode", { enabled: true });
  placeholders = (await engine.call("anonymize_text", { text: TEXT, sessionId: "replica-answers" })).placeholders;
});

after(async () => {
  await browser?.close();
  await engine?.close();
});

describe("replicas answered with tags: the page shows and keeps the values", { concurrency: PARALLEL_PAGES }, () => {
  for (const run of runs(NAMES, "paste")) {
    test(run.label, async () => {
      const result = await runReplica(run, browser, { engine, tags: placeholders, script: answerSide(placeholders) });
      assert.equal(result.sendError, null);
      for (const what of ["shown", "kept"]) {
        assert.deepEqual(result[what].tags, [], `tags in what the page ${what === "shown" ? "shows" : "keeps"}`);
        assert.deepEqual(result[what].missing, [], `values missing from what the page ${what === "shown" ? "shows" : "keeps"}`);
        assert.equal(result[what].whole, true, `the text is not whole in what the page ${what === "shown" ? "shows" : "keeps"}`);
      }
      assert.deepEqual(result.pageErrors, []);
    });
  }
});
