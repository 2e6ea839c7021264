// The guard's JSON answers (web/guard-answer-json.js, run in node): values one after the other,
// a list streamed element by element, Google's ")]}'" and its length-prefixed frames, cut into
// network pieces of every size and read as the applications read them.
"use strict";

const assert = require("node:assert/strict");
const { describe, test } = require("node:test");
const { TAGS, core, restore, tokens } = require("./answer-kit");

const TEXT = "Mail [EMAIL_1], [PASSWORD_2] & [SSH_KEY_3] <ok> [EMAIL_ \u{1F600} é";
const SIZES = [1, 2, 3, [5, 6, 7], 13, 100000];

// Google's frames as the Gemini page reads them: the length counts the UTF-16 units after
// the digits, and each frame must be whole JSON.
function frames(text) {
  assert.ok(text.startsWith(")]}'"), text.slice(0, 20));
  const out = [];
  let at = 4;
  for (;;) {
    while (at < text.length && /\s/.test(text[at])) at++;
    const digits = /^\d+/.exec(text.slice(at));
    if (!digits) break;
    const start = at + digits[0].length;
    out.push(JSON.parse(text.slice(start, start + Number(digits[0]))));
    at = start + Number(digits[0]);
  }
  assert.equal(at, text.length, "the frames cover the answer");
  return out;
}

function frame(value) {
  const text = "\n" + JSON.stringify(value) + "\n";
  return String(text.length) + text;
}

// JSON as Google writes it: some ASCII as \u escapes.
const googleJson = (value) => JSON.stringify(value).replace(/[=<>&]/g, (c) => "\\u00" + c.charCodeAt(0).toString(16));

describe("JSON answers", () => {
  test("Gemini: snapshots in JSON text inside frames, lengths written anew in UTF-16 units", () => {
    let so = "";
    const snapshots = tokens(TEXT, 4).map((t) => (so += t));
    const body =
      ")]}'\n\n" +
      snapshots.map((s) => frame([["wrb.fr", null, googleJson([null, ["c_1", "r_1"], null, null, [["rc_1", [s]]]])]])).join("") +
      frame([["di", 1234], ["af.httprm", 1233, "-1", 28]]);
    for (const size of SIZES) {
      const read = frames(restore("json", body, size));
      assert.equal(read.length, snapshots.length + 1);
      read.slice(0, -1).forEach((envelopes, i) => {
        const inner = JSON.parse(envelopes[0][2]);
        assert.equal(inner[4][0][1][0], core.restoreText(TAGS, snapshots[i]), JSON.stringify({ size, i }));
      });
      assert.deepEqual(read[read.length - 1], [["di", 1234], ["af.httprm", 1233, "-1", 28]]);
    }
  });

  test("a list streamed element by element, and values one after the other", () => {
    const chunk = (t) => ({ candidates: [{ content: { parts: [{ text: t }], role: "model" } }] });
    const parts = tokens(TEXT, 3);
    const list = "[" + parts.map((t) => JSON.stringify(chunk(t), null, 1)).join("\r\n,") + "]";
    const ndjson = parts.map((t) => JSON.stringify({ result: { response: { token: t, isThinking: false } } }) + "\n").join("");
    // Elements go out as they arrive, not at the end of the list.
    for (const body of [list, ndjson]) {
      const early = core.makeRestorer("json", TAGS).write(body.slice(0, body.length - 60), false);
      assert.ok(early.length > body.length / 2, early);
    }
    for (const size of SIZES) {
      const fromList = JSON.parse(restore("json", list, size))
        .map((c) => c.candidates[0].content.parts[0].text)
        .join("");
      assert.equal(fromList, core.restoreText(TAGS, TEXT), JSON.stringify({ size }));
      const fromLines = restore("json", ndjson, size) // Grok sends its lines as application/json
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l).result.response.token)
        .join("");
      assert.equal(fromLines, core.restoreText(TAGS, TEXT), JSON.stringify({ size }));
    }
  });

  test("one document: everything but its strings byte for byte, whatever it holds", () => {
    const cases = [
      ['{ "n" : 12345678901234567891, "t":"[PASSWORD_2]" , "a":[1.0,"[EMAIL_1]"]}', '{ "n" : 12345678901234567891, "t":"password=\\"p\\\\\\"w\\\\d\\"" , "a":[1.0,"ann@example.com"]}'],
      ['"[SSH_KEY_3]"', '"-----BEGIN X-----\\nab\\n-----END X-----"'],
      ["42 true null", "42 true null"],
      // Cut short: its strings are restored as they stand.
      ['{"a":"[EMAIL_1]","b":"[PASSWORD_2]', '{"a":"ann@example.com","b":"password=\\"p\\\\\\"w\\\\d\\"'],
      // A list of JSON text in a string, as batchexecute answers: restored inside, written back.
      [")]}'\n[[\"x\",\"[\\\"[EMAIL_1]\\\"]\"]]", ")]}'\n[[\"x\",\"[\\\"ann@example.com\\\"]\"]]"],
    ];
    for (const [body, expected] of cases) {
      for (const size of SIZES) {
        assert.equal(restore("json", body, size), expected, JSON.stringify({ body, size }));
      }
    }
  });
});
