// Prints what the request guard adds to a request in headless Chromium, with the stand-in
// shell and the real engine: the user has entered the test text (every category of value)
// into a text field, and the page then posts, in turns with privacy mode on and off,
// - a JSON body of 1,000 strings, one in ten holding one of the entered values;
// - a body of 1 MB of JSON text with the values in it every 4 KB or so;
// - the same 1 MB body with none of the values in it.
// Each figure is the time from fetch() to its answer, from a loopback server that answers with
// no content (so only the request side is timed); medians of 15 rounds after 3 unmeasured ones. The engine
// calls the guard made for each request are counted too (the scan of what was entered is
// done once, before the first request). On a shared machine the network's share of these
// figures varies more than the guard's; so the guard's own work on the same bodies (the
// matcher's pass and the last look, as protectString does them) is also timed in node.
//
//   node tests/web/bench-requests.js
"use strict";

const { guardCode, launch, openPage, startEngine, startServer } = require("./harness");
const { SECRETS, TEXT } = require("./chat-values");

const ROUNDS = 15;
const WARM_UP = 3;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => ms.toFixed(1) + " ms";

// The bodies, as the page builds them.
function bodies(values) {
  const strings = [];
  for (let i = 0; i < 1000; i++) {
    strings.push(i % 10 === 0 ? `line ${i}: ${values[i % values.length]} here` : `line ${i} of the chat`);
  }
  let big = "";
  let clean = "";
  for (let i = 0; big.length < 1 << 20; i++) {
    const filler = "some words of a long document, line " + i + ". ";
    big += filler.repeat(100) + values[i % values.length] + " ";
    clean += filler.repeat(100) + "nothing of note here ";
  }
  return {
    "1,000 strings": JSON.stringify({ messages: strings.map((content) => ({ role: "user", content })) }),
    "1 MB with values": JSON.stringify({ prompt: big }),
    "1 MB without values": JSON.stringify({ prompt: clean.slice(0, big.length) }),
  };
}

// The guard's own work on each body in node: the matcher's pass, then the last look.
function guardWork(tags) {
  const { Matcher, Verifier } = guardCode(["Matcher", "Verifier"]);
  const entries = Object.entries(tags);
  const match = new Matcher(entries);
  const verify = new Verifier(entries);
  for (const [name, body] of Object.entries(bodies(Object.values(SECRETS)))) {
    const times = [];
    let replaced = 0;
    for (let i = 0; i < ROUNDS + WARM_UP; i++) {
      const t0 = performance.now();
      const result = match.replace(body);
      if (verify.find(result.text)) throw new Error("a value was left in " + name);
      if (i >= WARM_UP) times.push(performance.now() - t0);
      replaced = result.tags.length;
    }
    console.log(`${name}: the guard's work in node ${fmt(median(times))} (${replaced} values replaced)`);
  }
}

async function main() {
  const engine = startEngine();
  const browser = await launch();
  const server = await startServer();
  try {
    const page = await openPage(browser, server, {
      path: "/page",
      shell: { api: true },
      bridge: true,
      guard: server.url,
      engine,
    });
    await page.evaluate(() => {
      const field = document.createElement("textarea");
      field.id = "bench-entry";
      document.body.append(field);
    });
    await page.evaluate(async () => {
      await window.__zebInvoke("set_privacy_mode", { enabled: true });
      await window.__zebGuard.activate();
    });
    await page.fill("#bench-entry", TEXT);
    await page.evaluate(() => window.__zebGuard.scan());
    const figures = await page.evaluate(
      async ({ bodies, rounds, warmUp }) => {
        const calls = () => window.__shellCalls.filter((c) => c.cmd === "anonymize_texts").length;
        const out = {};
        for (const [name, body] of Object.entries(bodies)) {
          const times = { on: [], off: [] };
          let engineCalls = 0;
          for (let i = 0; i < rounds + warmUp; i++) {
            for (const mode of ["on", "off"]) {
              if (mode === "on") await window.__zebGuard.activate();
              else window.__zebGuard.deactivate();
              const before = calls();
              const t0 = performance.now();
              await fetch("/api/chat/no-content", { method: "POST", body });
              const took = performance.now() - t0;
              if (mode === "on") engineCalls = Math.max(engineCalls, calls() - before);
              if (i >= warmUp) times[mode].push(took);
            }
          }
          out[name] = { on: times.on, off: times.off, bytes: body.length, engineCalls };
        }
        await window.__zebGuard.activate();
        return out;
      },
      { bodies: bodies(Object.values(SECRETS)), rounds: ROUNDS, warmUp: WARM_UP },
    );
    for (const [name, f] of Object.entries(figures)) {
      const on = median(f.on);
      const off = median(f.off);
      console.log(
        `${name} (${(f.bytes / 1024).toFixed(0)} KiB): privacy on ${fmt(on)}, off ${fmt(off)}, ` +
          `added ${fmt(on - off)}; engine calls per request: ${f.engineCalls}`,
      );
    }
    const tags = await page.evaluate(() => window.__zebInvoke("anonymize_texts", { texts: [], sessionId: "zeb_" + location.origin }));
    await page.context().close();
    guardWork(tags.placeholders);
  } finally {
    await browser.close();
    await server.close();
    await engine.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
