// The guard's messages (web/guard-messages.js, run in node): what a WebSocket, an EventSource or
// a worker hands the page, restored one message at a time, a tag cut between two messages
// joined, every message handed over once and in order.
"use strict";

const assert = require("node:assert/strict");
const { describe, test } = require("node:test");
const { guardCode } = require("./harness");

const core = guardCode(["restoreText", "restoreMessage", "restoreMessageEnd"]);

const TAGS = new Map([
  ["[EMAIL_1]", "ann@example.com"],
  ["[PASSWORD_2]", 'password="p\\"w\\d"'],
  ["[SSH_KEY_3]", "-----BEGIN X-----\nab\n-----END X-----"],
]);
const TEXT = "Mail [EMAIL_1], [PASSWORD_2] and [SSH_KEY_3] [NOT_1] [EMAIL_ end";
const RESTORED = core.restoreText(TAGS, TEXT);

function tokens(text, size) {
  const out = [];
  for (let at = 0; at < text.length; at += size) out.push(text.slice(at, at + size));
  return out;
}

// The messages of one connection through the restorer, then its end: what the page is handed.
function handOver(messages) {
  const channel = {};
  const out = [];
  for (const message of messages) out.push(...core.restoreMessage(TAGS, message, channel));
  return out.concat(core.restoreMessageEnd(channel));
}

describe("message roads", () => {
  test("a text over many messages, in each road's framing, read as the application reads it", () => {
    const roads = {
      // Copilot: appendText events, at times two JSON values in one frame.
      copilot: {
        messages: (parts) =>
          parts.map((t, i) => {
            const event = JSON.stringify({ event: "appendText", messageId: "m", partId: "0", text: t, id: String(i) });
            return i % 4 === 3 ? event + JSON.stringify({ event: "citation", url: "u" }) : event;
          }),
        read: (handed) =>
          handed
            .flatMap((m) => m.replace(/}{/g, "}\n{").split("\n"))
            .map((m) => JSON.parse(m))
            .filter((e) => e.event === "appendText")
            .map((e) => e.text)
            .join(""),
      },
      // Open WebUI over Socket.IO: OpenAI deltas in "42" event packets, pings between.
      socketio: {
        messages: (parts) =>
          ["0" + JSON.stringify({ sid: "s" }), "40" + JSON.stringify({ sid: "x" })].concat(
            parts.flatMap((t, i) => [
              "42" + JSON.stringify(["events", { chat_id: "c", data: { type: "chat:completion", data: { choices: [{ delta: { content: t } }] } } }]),
              ...(i % 5 === 0 ? ["2"] : []),
            ]),
          ),
        read: (handed) =>
          handed
            .filter((m) => m.startsWith("42"))
            .map((m) => JSON.parse(m.slice(2))[1].data.data.choices[0].delta.content)
            .join(""),
      },
      // SignalR: records ended by \x1e, several in a frame.
      signalr: {
        messages: (parts) => parts.map((t) => JSON.stringify({ type: 1, target: "update", arguments: [{ text: t }] }) + "\u001e" + '{"type":6}\u001e'),
        read: (handed) =>
          handed
            .flatMap((m) => m.split("\u001e").filter(Boolean))
            .map((r) => JSON.parse(r))
            .filter((r) => r.type === 1)
            .map((r) => r.arguments[0].text)
            .join(""),
      },
      // ChatGPT's WebSocket: each delta event as server-sent events inside JSON, replays of the
      // item before now and then.
      chatgpt: {
        messages: (parts) => {
          const items = parts.map((t, i) => {
            const event = i === 0 ? { p: "/message/content/parts/0", o: "append", v: t } : { v: t };
            return JSON.stringify([
              {
                type: "message",
                topic_id: "conversation-turn-1",
                payload: { type: "conversation-turn-stream", payload: { type: "stream-item", encoded_item: "event: delta\ndata: " + JSON.stringify(event) + "\n\n", stream_item_id: "item-" + i } },
              },
            ]);
          });
          return items.flatMap((item, i) => (i % 3 === 2 ? [item, items[i - 1]] : [item]));
        },
        read: (handed) => {
          const seen = new Set();
          return handed
            .flatMap((m) => JSON.parse(m))
            .map((frame) => frame.payload.payload)
            .filter((item) => !seen.has(item.stream_item_id) && seen.add(item.stream_item_id))
            .map((item) => JSON.parse(item.encoded_item.split("data: ")[1]).v)
            .join("");
        },
      },
      // Plain text messages.
      text: { messages: (parts) => parts, read: (handed) => handed.join("") },
    };
    for (const [name, road] of Object.entries(roads)) {
      for (const size of [1, 2, 3, 5]) {
        const messages = road.messages(tokens(TEXT, size));
        const handed = handOver(messages);
        assert.equal(handed.length, messages.length, `${name} ${size}: every message once`);
        assert.equal(road.read(handed), RESTORED, `${name} ${size}`);
      }
    }
  });

  test("a message waits for the next one only when it ends with the beginning of a tag", () => {
    const channel = {};
    const restore = (m) => [...core.restoreMessage(TAGS, m, channel)];
    assert.deepEqual(restore('{"t":"a [EMAIL_1]"}'), ['{"t":"a ann@example.com"}']);
    // A tag begun in one value of a message and ended in the next value of it.
    assert.deepEqual(restore('{"t":"[EMA"}{"t":"IL_1]"}'), ['{"t":""}{"t":"ann@example.com"}']);
    assert.deepEqual(restore('{"t":"b [EM"}'), []);
    // This one ends with the beginning of another tag: it waits in turn.
    assert.deepEqual(restore('{"t":"AIL_1] c [PASS"}'), ['{"t":"b "}']);
    // A message without text (a ping) ends no wait; one of another text does.
    assert.deepEqual(restore('{"ping":1}'), []);
    assert.deepEqual(restore('{"title":"x"}'), ['{"t":"ann@example.com c [PASS"}', '{"ping":1}', '{"title":"x"}']);
    assert.deepEqual(restore('{"t":"e [E"}'), []);
    assert.deepEqual([...core.restoreMessageEnd(channel)], ['{"t":"e [E"}']);
  });

  test("JSON inside JSON strings, binary data, a worker's structured data", () => {
    const poe = JSON.stringify({ messages: [JSON.stringify({ payload: { data: { messageAdded: { text: "pw [PASSWORD_2]" } } } })], min_seq: 1 });
    const [handed] = core.restoreMessage(TAGS, poe, {});
    assert.equal(JSON.parse(JSON.parse(handed).messages[0]).payload.data.messageAdded.text, 'pw password="p\\"w\\d"');

    const bytes = new Uint8Array([91, 69, 93]);
    assert.equal(core.restoreMessage(TAGS, bytes, {})[0], bytes);

    const data = { text: "[EMAIL_1]", list: ["[SSH_KEY_3]", 2], json: '{"a":"[PASSWORD_2]"}', when: new Date(0) };
    const [copy] = core.restoreMessage(TAGS, data, {});
    assert.deepEqual(JSON.parse(JSON.stringify({ ...copy, when: 0 })), {
      text: "ann@example.com",
      list: ["-----BEGIN X-----\nab\n-----END X-----", 2],
      json: '{"a":"password=\\"p\\\\\\"w\\\\d\\""}',
      when: 0,
    });
    assert.equal(copy.when, data.when);
    assert.equal(data.text, "[EMAIL_1]"); // the page's own object is left as it was
    const untouched = { a: "no tags" };
    assert.equal(core.restoreMessage(TAGS, untouched, {})[0], untouched);
  });
});
