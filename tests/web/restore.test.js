// The request guard's restore in the page (web/privacy-core.js, run here in node) against the
// native restore of the real engine (engine_stand_in.cpp), on generated maps and texts; and
// its streamed restorers against restoring the whole text at once, on random splits.
"use strict";

const assert = require("node:assert/strict");
const { after, before, describe, test } = require("node:test");
const { guardCode, startEngine } = require("./harness");

const core = guardCode(["restoreText", "makeRestorer"]);

// A small seeded generator, so that a failure repeats.
function generator(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  const pick = (list) => list[int(list.length)];
  return { next, int, pick };
}

const CATEGORIES = ["EMAIL", "PASSWORD", "SSH_KEY", "IP_ADDR", "API_KEY"];
const NOISE = [
  "a",
  " ",
  "[",
  "]",
  "_",
  "Z",
  "9",
  '"',
  "\\",
  "\n",
  "ё",
  "😀",
  "[[",
  "]]",
  "[A",
  "_1]",
];

// A map as a session grows it: numbers 1..n, each value once, values that may hold tags of
// any number (smaller ones as a password swallows a key's tag; larger, equal and unknown ones
// too); texts that now and then hold tags whose numbers do not fit in 64 bits.
function randomCase(random) {
  const n = 1 + random.int(12);
  const entries = [];
  for (let i = 1; i <= n; i++) {
    const category = random.pick(CATEGORIES);
    entries.push([`[${category}_${i}]`, category]);
  }
  const tags = entries.map((entry) => entry[0]);
  const piece = () =>
    random.next() < 0.45
      ? random.pick(tags)
      : random.next() < 0.2
        ? random.pick([
            "[EMAIL_99]",
            "[X]",
            "[EMAIL_0]",
            "[EMAIL_01]",
            "[]",
            "[EMAIL_",
            "[PASSWORD",
            // Numbers at and past the 64-bit limit of the native tag number.
            "[EMAIL_18446744073709551615]",
            "[EMAIL_18446744073709551616]",
          ])
        : random.pick(NOISE);
  const text = (length) => Array.from({ length }, piece).join("");
  const seen = new Set();
  entries.forEach((entry, i) => {
    let value = random.next() < 0.5 ? "v" + text(random.int(4)) : text(1 + random.int(6));
    if (seen.has(value)) {
      value += "~" + i;
    }
    seen.add(value);
    entry.push(value);
  });
  return { entries, text: text(random.int(40)) };
}

let engine;
before(() => {
  engine = startEngine();
});
after(() => engine?.close());

describe("restore in the page", () => {
  test("equals the native restore on generated maps and texts", async () => {
    const random = generator(20240611);
    const cases = Array.from({ length: 3000 }, () => randomCase(random));
    const native = await Promise.all(cases.map((c) => engine.call("restore_map", c)));
    cases.forEach((c, i) => {
      const map = new Map(c.entries.map(([tag, , value]) => [tag, value]));
      const page = core.restoreText(map, c.text);
      assert.equal(page, native[i], JSON.stringify(c));
    });
  });

  test("follows tags inside values exactly as deep as the native restore", async () => {
    // Each value holds the tag before it, in a chain longer than the depth restoring follows.
    const entries = [];
    for (let n = 1; n <= 40; n++) {
      entries.push([`[PASSWORD_${n}]`, "PASSWORD", n === 1 ? "pw=x" : `pw=[PASSWORD_${n - 1}]!`]);
    }
    const map = new Map(entries.map(([tag, , value]) => [tag, value]));
    for (const text of ["[PASSWORD_40]", "[PASSWORD_34] and [PASSWORD_33]", "[PASSWORD_3]"]) {
      const native = await engine.call("restore_map", { entries, text });
      assert.equal(core.restoreText(map, text), native, text);
    }
    // The chain is cut where the depth ends.
    assert.match(core.restoreText(map, "[PASSWORD_40]"), /\[PASSWORD_7\]/);
  });

  test("equals the native restore on maps the engine made", async () => {
    // A password that swallows the tags made before it, values with quotes and line breaks.
    const texts = [
      "password=sk-abcdefghijklmnopqrstuvwxyz012 and ann@example.com",
      'pwd: "ann@example.com" then 10.0.0.1 and passwd=[EMAIL_1]x',
      "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY----- pass=[SSH_KEY_1]",
      'password="p\\"w\\d" bob@example.org +7 999 123-45-67',
    ];
    const session = "generated";
    await engine.call("set_privacy_mode", { enabled: true });
    let placeholders = {};
    for (const text of texts) {
      placeholders = (await engine.call("anonymize_text", { text, sessionId: session }))
        .placeholders;
    }
    const tags = Object.keys(placeholders);
    const random = generator(7);
    for (let i = 0; i < 300; i++) {
      const text = Array.from({ length: random.int(12) }, () =>
        random.next() < 0.6 ? random.pick(tags) : random.pick(NOISE),
      ).join("");
      const native = await engine.call("restore_text", { text, sessionId: session });
      assert.equal(core.restoreText(new Map(Object.entries(placeholders)), text), native, text);
    }
  });
});

describe("streamed restore", () => {
  // The text cut at random places.
  function pieces(random, text) {
    const out = [];
    let at = 0;
    while (at < text.length) {
      const size = 1 + random.int(9);
      out.push(text.slice(at, at + size));
      at += size;
    }
    return out;
  }

  function stream(format, tags, parts) {
    const restorer = core.makeRestorer(format, tags);
    return parts.map((part) => restorer.write(part, false)).join("") + restorer.write("", true);
  }

  const tags = new Map([
    ["[EMAIL_1]", "ann@example.com"],
    ["[PASSWORD_2]", 'password="p\\"w\\d"'],
    ["[SSH_KEY_3]", "-----BEGIN X-----\nab\n-----END X-----"],
    ["[EMAIL_12]", "pass=[EMAIL_1]"],
  ]);
  const tokens = [
    "[EMAIL_1]",
    "[EMAIL_12]",
    "[PASSWORD_2]",
    "[SSH_KEY_3]",
    "[EMAIL_",
    "[X]",
    " a ",
    "\n",
    "ё",
    "[",
    "]",
  ];

  test("text and JSON: any split gives what restoring the whole gives", () => {
    const random = generator(99);
    for (let i = 0; i < 400; i++) {
      const text = Array.from({ length: random.int(20) }, () => random.pick(tokens)).join("");
      assert.equal(stream("text", tags, pieces(random, text)), core.restoreText(tags, text), text);

      // JSON: the string values restored and written as JSON, everything else byte for byte.
      const doc = `{"a" : ${JSON.stringify(text)}, "n": 12345678901234567891, "b":[${JSON.stringify(
        text.slice(3),
      )}, 1.0]}`;
      const expected = `{"a" : ${JSON.stringify(core.restoreText(tags, text))}, "n": 12345678901234567891, "b":[${JSON.stringify(
        core.restoreText(tags, text.slice(3)),
      )}, 1.0]}`;
      assert.equal(stream("json", tags, pieces(random, doc)), expected, doc);
    }
  });

  test("event streams and JSON lines: a token per event gives the restored text", () => {
    const random = generator(5);
    for (let i = 0; i < 200; i++) {
      const text = Array.from({ length: 1 + random.int(20) }, () => random.pick(tokens)).join("");
      const chars = Array.from(text);
      const deltas = [];
      for (let at = 0; at < chars.length; at += 1 + random.int(4)) {
        deltas.push(chars.slice(at, at + 1 + random.int(4)).join(""));
      }
      const events =
        deltas
          .map((d) => `event: delta\ndata: ${JSON.stringify({ delta: { text: d } })}\n\n`)
          .join("") + "event: stop\ndata: {}\n\n";
      const sse = stream("events", tags, pieces(random, events));
      const delivered = sse
        .split("\n\n")
        .filter((e) => e.startsWith("event: delta\n"))
        .map((e) => JSON.parse(e.slice(e.indexOf("data: ") + 6)).delta.text)
        .join("");
      assert.equal(delivered, core.restoreText(tags, deltas.join("")), events);
      assert.ok(sse.endsWith("event: stop\ndata: {}\n\n"), sse);

      const lines = deltas.map((d) => JSON.stringify({ message: { content: d } }) + "\n").join("");
      const ndjson = stream("lines", tags, pieces(random, lines));
      const fromLines = ndjson
        .split("\n")
        .filter(Boolean)
        .map((line) => JSON.parse(line).message.content)
        .join("");
      assert.equal(fromLines, core.restoreText(tags, deltas.join("")), lines);
    }
  });
});
