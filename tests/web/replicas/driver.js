// Drives a replica page in Chromium as a person would: its runs (the ways its text is
// entered, the roads its service chooses), the text typed, pasted, chosen as a file or
// dropped, and a whole run against a stand-in of its own. Shared by the browser tests of the
// replicas.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { openPage, webSource } = require("../harness");
const { TEXT } = require("../chat-values");
const { loadReplica, startReplicaStandIn } = require("./stand-in");

const ENTRY_WORDS = { type: "typed", paste: "pasted", file: "file chosen", drop: "file dropped" };
let clipboardTurn = Promise.resolve();

// Each replica's runs: each way its text is entered ("type", "paste", "file", "drop"), each
// with the road the service chooses for it (a variant, as in "paste websocket"):
// [{ label, name, entry, variant }]. VANTORIC_REPLICAS_ENTRY keeps one run per road.
function runs(names, forced) {
  const all = names.flatMap((name) => {
    const roads = loadReplica(name).entries.map((road) => {
      const [entry, variant = ""] = road.split(" ");
      return { entry: forced || entry, variant };
    });
    const unique = roads.filter(
      (r, i) => roads.findIndex((t) => t.entry === r.entry && t.variant === r.variant) === i,
    );
    return unique.map(({ entry, variant }) => ({
      typed: entry === "type",
      label:
        unique.length > 1 ? `${name}, ${ENTRY_WORDS[entry]}` + (variant ? `, ${variant}` : "") : name,
      name,
      entry,
      variant: variant || undefined,
    }));
  });
  // Typing takes longest: typed runs start first, so that the others fill in beside them.
  return all.filter((r) => r.typed).concat(all.filter((r) => !r.typed));
}

// The user's text into the focused composer: typed key by key (a line break as Shift+Enter,
// since Enter sends), put on the clipboard and pasted with the paste key, chosen as a text
// file in the page's file input (as the file chooser would give it), or dropped on the
// composer as a file, by the browser's own drag and drop.
async function enter(page, how) {
  if (how === "drop") {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "vantoric-drop-"));
    const file = path.join(folder, "notes.txt");
    fs.writeFileSync(file, TEXT);
    try {
      const box = await page.evaluate(() => {
        const r = window.__replica.composer.getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      });
      const cdp = await page.context().newCDPSession(page);
      const data = { items: [], files: [file], dragOperationsMask: 1 };
      for (const type of ["dragEnter", "dragOver", "drop"]) {
        await cdp.send("Input.dispatchDragEvent", { type, x: box.x, y: box.y, data });
      }
      await page.waitForFunction((text) => window.__replica.entered() === text, TEXT);
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
    return;
  }
  if (how === "file") {
    const picker = await page.evaluateHandle(() => window.__replica.picker);
    await picker.setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from(TEXT) });
    // The page has taken the file once what it entered holds the text.
    await page.waitForFunction((text) => window.__replica.entered() === text, TEXT);
    return;
  }
  if (how === "paste") {
    // The clipboard and the focus are the browser's, shared by the pages that run side by
    // side: one page at a time comes to the front, writes the clipboard and pastes.
    const turn = clipboardTurn.then(async () => {
      await page.bringToFront();
      await page.evaluate(() => window.__replicaChecks.focus());
      await page.evaluate((text) => navigator.clipboard.writeText(text), TEXT);
      await page.keyboard.press("Control+V");
    });
    clipboardTurn = turn.catch(() => {});
    await turn;
    return;
  }
  const lines = TEXT.split("\n");
  for (let i = 0; i < lines.length; i++) {
    if (i > 0) await page.keyboard.press("Shift+Enter");
    await page.keyboard.type(lines[i]);
  }
}

// One run of a replica on a stand-in of its own, the request guard and the privacy overlay in
// the page as the program puts them there. Options: privacy (switched on through the overlay
// before the text is entered), engine (startEngine(): the stand-in shell's engine), tags
// (the service answers with these tags in place of their values: see stand-in.js), script
// (the page's start script in place of the guard and the overlay). -> the checks' result.
async function runReplica({ name, entry, variant }, browser, options) {
  const standIn = await startReplicaStandIn({
    replica: name,
    variant,
    overlay: options.script ? undefined : "/privacy-overlay.js",
    tags: options.tags,
  });
  let page;
  try {
    page = await openPage(browser, standIn, {
      path: "/",
      shell: { api: true },
      bridge: true,
      guard: options.script ? undefined : standIn.url,
      engine: options.engine,
      extra: "window.__shellAnswers.model_exists = () => false;\n" + (options.script || ""),
    });
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], {
      origin: standIn.url,
    });
    await page.waitForFunction(() => window.__replicaChecks && window.__replica);
    if (options.privacy) await page.evaluate(() => window.__replicaChecks.switchOn());
    await page.evaluate(() => window.__replicaChecks.focus());
    await enter(page, entry);
    const result = await page.evaluate(() => window.__replicaChecks.run());
    result.pageErrors = result.pageErrors.concat(page.errors || []);
    return result;
  } finally {
    await page?.context().close();
    await standIn.close();
  }
}

// A page's start script for the answer side alone: the request guard for every address with
// the session's tags `placeholders`, and the WebSocket's messages restored as they arrive
// (held back and handed on as restoreMessage says): a stand-in of the WebSocket wrapper
// that the program's guard puts in place.
function answerSide(placeholders) {
  return `(function () {
  "use strict";
  ${webSource("privacy-core.js")}
  var placeholders = ${JSON.stringify(placeholders)};
  AI_URL = /(?:)/;
  var guard = createRequestGuard(window, false);
  guard.activate({
    anonymize: function (text) {
      return Promise.resolve({ text: text, placeholders: placeholders, count: 1 });
    },
  });
  // One request makes the tags known to the guard's session (what the page shows restored).
  fetch("/__tags", { method: "POST", body: JSON.stringify({ prompt: "tags" }) });
  var tags = new Map(Object.entries(placeholders));
  var NativeSocket = window.WebSocket;
  function Socket(url, protocols) {
    var socket = arguments.length > 1 ? new NativeSocket(url, protocols) : new NativeSocket(url);
    var channel = {};
    var handed = new WeakSet();
    var hand = function (data, event) {
      var restored = new MessageEvent("message", { data: data, origin: event.origin });
      handed.add(restored);
      socket.dispatchEvent(restored);
    };
    socket.addEventListener("message", function (event) {
      if (handed.has(event)) return;
      event.stopImmediatePropagation();
      restoreMessage(tags, event.data, channel).forEach(function (data) { hand(data, event); });
    });
    socket.addEventListener("close", function (event) {
      restoreMessageEnd(channel).forEach(function (data) { hand(data, event); });
    });
    return socket;
  }
  Socket.prototype = NativeSocket.prototype;
  ["CONNECTING", "OPEN", "CLOSING", "CLOSED"].forEach(function (name) { Socket[name] = NativeSocket[name]; });
  window.WebSocket = Socket;
})();`;
}

module.exports = { answerSide, enter, runReplica, runs };
