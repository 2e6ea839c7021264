// The guard's server-sent events (web/guard-answer-events.js, run in node): the framing of
// every event stays as it came, each event's data is restored as JSON or as text, and event
// names keep texts apart.
"use strict";

const assert = require("node:assert/strict");
const { describe, test } = require("node:test");
const { guardCode } = require("./harness");

const core = guardCode(["restoreText", "makeRestorer"]);

const tags = new Map([
  ["[EMAIL_1]", "ann@example.com"],
  ["[PASSWORD_2]", 'password="p\\"w\\d"'],
  ["[SSH_KEY_3]", "-----BEGIN X-----\nab\n-----END X-----"],
  ["[EMAIL_12]", "pass=[EMAIL_1]"],
]);

function stream(parts) {
  const restorer = core.makeRestorer("events", tags);
  return parts.map((part) => restorer.write(part, false)).join("") + restorer.write("", true);
}

describe("server-sent events", () => {
  test("event framing stays as it came; text payloads get a data line per line", () => {
    const cases = [
      // CR LF and CR line ends, comments, ids, a payload over two data lines.
      [
        ': hi\r\nid: 7\r\ndata: {"t":\r\ndata: "[EMAIL_1]"}\r\n\r\n',
        ': hi\r\nid: 7\r\ndata: {"t":\r\ndata: "ann@example.com"}\r\n\r\n',
      ],
      ["data:[EMAIL_1]\r\rdata: x\r\r", "data:ann@example.com\r\rdata: x\r\r"],
      // A text payload whose value has line breaks: one data line per line.
      [
        "data: key [SSH_KEY_3]!\n\n",
        "data: key -----BEGIN X-----\ndata: ab\ndata: -----END X-----!\n\n",
      ],
      // The beginning of a tag that nothing ends stays where it was.
      ['data: {"d":"a [EMA"}\n\ndata: [DONE]\n\n', 'data: {"d":"a [EMA"}\n\ndata: [DONE]\n\n'],
      ["\ufeffdata: [EMAIL_1]\n\n", "\ufeffdata: ann@example.com\n\n"],
      // CR LF line ends, cut between CR and LF (size 1), around values that need escaping in
      // JSON and that break a text payload's line.
      [
        'data: {"t":"[PASSWORD_2]"}\r\n\r\ndata: [SSH_KEY_3]\r\n\r\n',
        'data: {"t":"password=\\"p\\\\\\"w\\\\d\\""}\r\n\r\n' +
          "data: -----BEGIN X-----\r\ndata: ab\r\ndata: -----END X-----\r\n\r\n",
      ],
      // A last event without its blank line keeps no partial tag back.
      [
        'data: {"d":"[EMA"}\n\ndata: {"d":"IL_1] [EMA"}',
        'data: {"d":""}\n\ndata: {"d":"ann@example.com [EMA"}',
      ],
    ];
    for (const [input, expected] of cases) {
      for (const size of [1, 2, 1000]) {
        const parts = [];
        for (let at = 0; at < input.length; at += size) parts.push(input.slice(at, at + size));
        assert.equal(stream(parts), expected, JSON.stringify([input, size]));
      }
    }
  });

  test("an event's name is part of its texts' keys: a tag is joined within one kind of event", () => {
    const cases = [
      ['event: a\ndata: {"t":"x [EM"}\n\nevent: a\ndata: {"t":"AIL_1]"}\n\n', 'event: a\ndata: {"t":"x "}\n\nevent: a\ndata: {"t":"ann@example.com"}\n\n'],
      ['event: a\ndata: {"t":"x [EM"}\n\nevent: b\ndata: {"t":"AIL_1]"}\n\n', 'event: a\ndata: {"t":"x [EM"}\n\nevent: b\ndata: {"t":"AIL_1]"}\n\n'],
      // Text payloads as well.
      ["data: x [EM\n\ndata: AIL_1]\n\n", "data: x \n\ndata: ann@example.com\n\n"],
    ];
    for (const [input, expected] of cases) {
      for (const size of [1, 4, 1000]) {
        const parts = [];
        for (let at = 0; at < input.length; at += size) parts.push(input.slice(at, at + size));
        assert.equal(stream(parts), expected, JSON.stringify([input, size]));
      }
    }
  });
});
