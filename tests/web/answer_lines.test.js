// The guard's answers of lines (web/guard-answer-lines.js, run in node): newline-delimited
// JSON and coded lines ("15:{...}", "0:\"...\""), under whatever content type, cut into network
// pieces of every size.
"use strict";

const assert = require("node:assert/strict");
const { describe, test } = require("node:test");
const { TAGS, core, restore, tokens } = require("./answer-kit");

const TEXT = "Mail [EMAIL_1], [PASSWORD_2] and [SSH_KEY_3] [NOT_1] [EMAIL_";
const SIZES = [1, 2, 3, [5, 6, 7], 11, 100000];

describe("lines", () => {
  test("HuggingChat: NUL-padded tokens, the final answer, 4096 spaces, the title", () => {
    const line = (v) => JSON.stringify(v) + "\n";
    for (const size of [1, 2, 3, 4]) {
      const body =
        line({ type: "status", status: "started" }) +
        tokens(TEXT, size)
          .map((t) => line({ type: "stream", token: t.padEnd(16, "\0") }))
          .join("") +
        line({ type: "finalAnswer", text: TEXT, interrupted: false }) +
        " ".repeat(4096) +
        line({ type: "title", title: "[EMAIL_1]" });
      for (const piece of SIZES) {
        const out = restore("events", body, piece); // sent as text/event-stream
        const updates = out.split("\n").filter((l) => l.trim()).map((l) => JSON.parse(l));
        const streamed = updates.filter((u) => u.type === "stream").map((u) => u.token.replaceAll("\0", ""));
        assert.equal(streamed.join(""), core.restoreText(TAGS, TEXT), JSON.stringify({ size, piece }));
        assert.equal(updates.find((u) => u.type === "finalAnswer").text, core.restoreText(TAGS, TEXT));
        assert.equal(updates.find((u) => u.type === "title").title, "ann@example.com");
        assert.ok(out.includes(" ".repeat(4096) + '{"type":"title"'));
      }
    }
  });

  test("coded lines: the AI SDK's data stream of JSON strings, with other codes between", () => {
    for (const size of [1, 2, 3]) {
      const body =
        'f:{"messageId":"msg-[EMAIL_1]"}\n' +
        tokens(TEXT, size)
          .map((t, i) => (i === 3 ? '2:[{"x":1}]\n' : "") + "0:" + JSON.stringify(t) + "\n")
          .join("") +
        'e:{"finishReason":"stop"}\nd:{"finishReason":"stop"}\n';
      for (const piece of SIZES) {
        const out = restore("text", body, piece); // the data stream is sent as text/plain
        const lines = out.split("\n").filter(Boolean);
        const text = lines.filter((l) => l.startsWith("0:")).map((l) => JSON.parse(l.slice(2))).join("");
        assert.equal(text, core.restoreText(TAGS, TEXT), JSON.stringify({ size, piece }));
        assert.equal(lines[0], 'f:{"messageId":"msg-ann@example.com"}');
        assert.ok(lines.includes('2:[{"x":1}]'));
      }
    }
  });

  test("text lines and CR LF line ends: values as they are, the line ends kept", () => {
    const body = "plain [EMAIL_1]\r\n15:not json [PASSWORD_2]\r\n\r\n{bad [EMAIL_1]\n";
    for (const piece of SIZES) {
      assert.equal(
        restore("lines", body, piece),
        'plain ann@example.com\r\n15:not json password="p\\"w\\d"\r\n\r\n{bad ann@example.com\n',
        String(piece),
      );
    }
  });
});
