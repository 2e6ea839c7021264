// The request guard's value matcher and last look (web/guard-match.js, web/guard-verify.js),
// run here in node: the session's values found and replaced in every encoding a request
// carries them in, everything else left byte for byte, and a value the matcher cannot write
// found by the last look. The entered-text log (web/guard-entry.js) keeps what the engine has
// not seen.
"use strict";

const assert = require("node:assert/strict");
const vm = require("node:vm");
const { describe, test } = require("node:test");
const { webSource } = require("./harness");
const { SECRETS, TEXT } = require("./chat-values");

const core = (() => {
  const context = vm.createContext({ TextDecoder, TextEncoder, URL });
  vm.runInContext(
    webSource("privacy-core.js") + "\nthis.core = { Matcher, Verifier, EntryLog, encodedForms };",
    context,
  );
  return context.core;
})();

const MAP = [
  ["[EMAIL_1]", SECRETS.EMAIL],
  ["[PASSWORD_2]", SECRETS.PASSWORD],
  ["[SEED_PHRASE_3]", SECRETS.SEED_PHRASE],
  ["[SSH_KEY_4]", SECRETS.SSH_KEY],
  ["[PHONE_5]", SECRETS.PHONE],
  ["[EMAIL_6]", "анна@пример.рф"],
];
const matcher = new core.Matcher(MAP);
const verifier = new core.Verifier(MAP);

const json = (text) => JSON.stringify(text).slice(1, -1);
const form = (text) => new URLSearchParams({ v: text }).toString().slice(2);
const ascii = (text) => json(text).replace(/[\u007f-\uffff]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
const html = (text) => text.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");

describe("the matcher replaces the session's values where the text carries them", () => {
  // [what, encode the value, encode the tag (given the value)]
  const encodings = [
    ["as it is", (v) => v, (t) => t],
    ["in a JSON string", json, (t) => t],
    ["in JSON text in a JSON string", (v) => json(json(v)), (t) => t],
    ["in JSON in JSON in a JSON string", (v) => json(json(json(v))), (t) => t],
    ["JSON with non-ASCII escaped", ascii, (t) => t],
    ["percent-encoded", encodeURIComponent, encodeURIComponent],
    ["in a form field", form, encodeURIComponent],
    ["JSON in JSON in a form field", (v) => form(json(json(v))), encodeURIComponent],
    ["a query value in a JSON string", (v) => json(encodeURIComponent(v)), encodeURIComponent],
    ["a query value twice encoded", (v) => encodeURIComponent(encodeURIComponent(v)), (t) => encodeURIComponent(encodeURIComponent(t))],
    // encodeURI leaves an e-mail address as it is: its tag then goes as it is too.
    ["a whole address (encodeURI)", encodeURI, (t, v) => (encodeURI(v) === v ? t : encodeURI(t))],
    ["HTML text", html, (t) => t],
  ];
  for (const [what, encode, encodeTag] of encodings) {
    test(what, () => {
      for (const [tag, value] of MAP) {
        const text = `{"a":"x ${encode(value)} y","n":12345678901234567891}`;
        const out = matcher.replace(text);
        assert.equal(out.text, `{"a":"x ${encodeTag(tag, value)} y","n":12345678901234567891}`, `${what}: ${tag}`);
        assert.deepEqual([...out.tags], [tag]);
        assert.equal(verifier.find(out.text), null);
      }
    });
  }

  test("a value of several words across paragraphs, CR LF, no-break spaces and markup", () => {
    const seed = SECRETS.SEED_PHRASE;
    const variants = [
      seed.replace("\n", "\n\n"),
      seed.replace(/\n/g, "\r\n"),
      seed.replace(/ /g, "\u00a0"),
      seed.replace("\n", "</p><p>"),
      seed.replace("\n", "</p>\n<p class=\"x\">"),
      json(seed.replace("\n", "\n\n")),
      form(seed.replace(/\n/g, "\r\n")),
    ];
    for (const variant of variants) {
      const out = matcher.replace("<p>" + variant + "</p>");
      assert.deepEqual([...out.tags], ["[SEED_PHRASE_3]"], variant);
      assert.equal(verifier.find(out.text), null, variant);
    }
    // Words of a value that are not its words in a row stay.
    const apart = "abandon ability able about above absent\nand then absorb abstract absurd abuse access accident";
    assert.equal(matcher.replace(apart).text, apart);
  });

  test("leftmost first, the longest of those that start together, none overlapping", () => {
    const m = new core.Matcher([
      ["[EMAIL_1]", "ann.lee@example.co"],
      ["[EMAIL_2]", "ann.lee@example.com"],
      ["[IP_ADDR_3]", "10.0.0.1"],
      ["[PASSWORD_4]", "pass=10.0.0.1x"],
    ]);
    assert.equal(
      m.replace("to ann.lee@example.com and ann.lee@example.co; pass=10.0.0.1x 10.0.0.1").text,
      "to [EMAIL_2] and [EMAIL_1]; [PASSWORD_4] [IP_ADDR_3]",
    );
  });

  test("of two values on one stretch that differ in white space only, the one as it stands there", () => {
    const lines = "alpha beta\ngamma delta";
    const spaces = "alpha beta gamma delta";
    for (const entries of [[["[A_1]", lines], ["[A_2]", spaces]], [["[A_2]", spaces], ["[A_1]", lines]]]) {
      const m = new core.Matcher(entries);
      assert.equal(m.replace(`${lines}|${spaces}|${json(lines)}`).text, "[A_1]|[A_2]|[A_1]");
    }
  });

  test("identifiers the user did not enter stay byte for byte; the same shapes entered are replaced", () => {
    const uuid = "00000000-0000-4000-8000-000000000000";
    const hash = "f95f047271a7c0dc68454cf6df8dc24de0746ac2257fcd20e78f3b45fa929dca";
    const token = "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.e30.c2ln";
    const body = JSON.stringify({ parent_message_uuid: uuid, extensions: { hash }, t: token, q: SECRETS.EMAIL });
    assert.equal(matcher.replace(body).text, body.replace(SECRETS.EMAIL, "[EMAIL_1]"));
    const entered = new core.Matcher([["[PHONE_1]", "8000-0000000"], ["[CRYPTO_KEY_2]", hash]]);
    assert.equal(
      entered.replace(`{"id":"${uuid}","h":"${hash}"}`).text,
      `{"id":"00000000-0000-4000-[PHONE_1]00000","h":"[CRYPTO_KEY_2]"}`,
    );
  });
});

describe("the last look finds a value the matcher did not write", () => {
  const cases = [
    ["lower-case percent-encoding", encodeURIComponent(SECRETS.EMAIL).toLowerCase(), "[EMAIL_1]"],
    ["JSON escaped five times", [1, 2, 3, 4, 5].reduce((t) => json(t), SECRETS.PASSWORD), "[PASSWORD_2]"],
    ["HTML entities by number", SECRETS.PASSWORD.replace(/"/g, "&#34;"), "[PASSWORD_2]"],
    ["markup inside a value", "ann.lee@<b>example</b>.com", "[EMAIL_1]"],
    ["white space squeezed", SECRETS.SSH_KEY.replace(/\n/g, " \n  "), "[SSH_KEY_4]"],
    ["nothing of the session", "00000000-0000-4000-8000-000000000000 [EMAIL_1]", null],
  ];
  for (const [what, text, found] of cases) {
    test(what, () => assert.equal(verifier.find("x " + text + " y"), found));
  }
});

describe("entered text the engine has not seen", () => {
  const field = (value) => ({ nodeName: "TEXTAREA", value });

  test("typing that only adds keeps the latest text; an edit or an emptied field keeps the earlier", () => {
    const log = new core.EntryLog();
    const box = field("");
    for (const value of ["M", "Ma", "Mail ann@x.io", "Mail ann@x.io!", "Mail bob@x.io", ""]) {
      box.value = value;
      log.readField(box);
    }
    log.addText("pasted");
    assert.deepEqual([...log.take()].sort(), ["Mail ann@x.io!", "Mail bob@x.io", "pasted"]);
    assert.equal(log.isEmpty(), true);
    // Text the engine could not take is kept for the next try; the same field text is not
    // sent again.
    log.putBack(["again"]);
    log.readField(box);
    box.value = "Mail bob@x.io";
    log.readField(box);
    assert.deepEqual([...log.take()], ["again"]);
  });

  test("a road that cannot wait tells text it carries that the engine has not seen", () => {
    const log = new core.EntryLog();
    log.addText(TEXT);
    assert.equal(log.overlaps("/search?q=" + encodeURIComponent("call +7 999 123")), true);
    assert.equal(log.overlaps("/search?q=weather"), false);
    log.take();
    assert.equal(log.overlaps("/search?q=" + encodeURIComponent("call +7 999 123")), false);
  });
});
