// How the guard reads an answer (web/guard-answers.js, run in node): by its content type, then
// by what its first line shows it to be when the type says less (Grok's lines as
// application/json, HuggingChat's and Le Chat's lines as text/event-stream, Google's ")]}'",
// the AI SDK's data stream as text/plain).
"use strict";

const assert = require("node:assert/strict");
const { describe, test } = require("node:test");
const { cut, guardCode } = require("./harness");

const core = guardCode(["answerFormat", "makeRestorer"]);

const TAGS = new Map([["[PASSWORD_2]", 'password="p\\"w\\d"']]);
const VALUE = 'password="p\\"w\\d"';
const IN_JSON = JSON.stringify(VALUE).slice(1, -1);

describe("reading an answer", () => {
  test("the content type decides the format; other charsets and binary types stay untouched", () => {
    const cases = [
      ["text/event-stream; charset=utf-8", "events"],
      ["application/x-ndjson", "lines"],
      ["application/jsonl", "lines"],
      ["application/json", "json"],
      ['application/problem+json; charset="UTF-8"', "json"],
      ["text/plain", "text"],
      ["text/html; charset=us-ascii", "text"],
      ["text/plain; charset=iso-8859-1", null],
      ["application/octet-stream", null],
      ["image/png", null],
      ["", null],
    ];
    for (const [type, format] of cases) assert.equal(core.answerFormat(type), format, type);
  });

  test("the first line tells what the content type does not", () => {
    const cases = [
      // [declared format, body, restored]
      ["events", 'data: {"t":"[PASSWORD_2]"}\n\n', `data: {"t":"${IN_JSON}"}\n\n`],
      ["events", ': ok\n\ndata: [PASSWORD_2]\n\n', `: ok\n\ndata: ${VALUE}\n\n`],
      ["events", '{"type":"stream","token":"[PASSWORD_2]"}\n', `{"type":"stream","token":"${IN_JSON}"}\n`],
      ["events", '15:{"v":"[PASSWORD_2]"}\n8:null\n', `15:{"v":"${IN_JSON}"}\n8:null\n`],
      ["json", '{"t":"[PASSWORD_2]"}\n{"t":"x"}\n', `{"t":"${IN_JSON}"}\n{"t":"x"}\n`],
      ["json", 'data: {"t":"[PASSWORD_2]"}\n\n', `data: {"t":"${IN_JSON}"}\n\n`],
      ["text", '0:"[PASSWORD_2]"\n', `0:"${IN_JSON}"\n`],
      ["text", ")]}'\n[\"[PASSWORD_2]\"]", `)]}'\n["${IN_JSON}"]`],
      ["text", '{"t":"[PASSWORD_2]"}', `{"t":"${VALUE}"}`], // text stays text
      ["text", "short [PASSWORD_2]", `short ${VALUE}`],
      ["lines", "", ""],
    ];
    for (const [format, body, expected] of cases) {
      for (const size of [1, 3, 1000]) {
        const restorer = core.makeRestorer(format, TAGS);
        const out = cut(body, size).map((p) => restorer.write(p, false)).join("") + restorer.write("", true);
        assert.equal(out, expected, JSON.stringify({ format, body, size }));
      }
    }
  });

  test("what waits for the rest of a tag goes out when asked (a stream gone quiet)", () => {
    for (const [format, body] of [
      ["events", 'data: {"t":"a [PASS"}\n\n'],
      ["json", '{"t":"a [PASS"}\n'],
      ["text", "a [PASS"],
    ]) {
      const restorer = core.makeRestorer(format, TAGS);
      const early = restorer.write(body, false);
      assert.equal(restorer.waiting(), true, format);
      assert.equal(early + restorer.flush(), body, format);
      assert.equal(restorer.waiting(), false, format);
    }
    // An event not yet whole is not given out.
    const restorer = core.makeRestorer("events", TAGS);
    assert.equal(restorer.write("data: {", false) + restorer.flush(), "");
    assert.equal(restorer.write('"t":1}\n\n', true), 'data: {"t":1}\n\n');
  });
});
