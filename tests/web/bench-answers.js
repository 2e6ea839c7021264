// Prints the cost of restoring an answer per event, for each stream format, in node (the
// guard's code as the page holds it): a long answer whose text holds the session's tags, cut
// into tokens of 3 characters (so most tags are cut between events) and the stream into
// network pieces of 6 bytes; beside it the same stream through the same restorer with a
// session without tags (what reading the format costs by itself). Medians of 7 rounds.
//
//   node tests/web/bench-answers.js
"use strict";

const { cut, guardCode } = require("./harness");
const { SECRETS } = require("./chat-values");

const core = guardCode(["makeRestorer", "restoreMessage", "restoreMessageEnd"]);

const DELTA_EVENTS = 10000;
const SNAPSHOT_EVENTS = 1000;
const ROUNDS = 7;

const TAGS = new Map(Object.keys(SECRETS).map((name, i) => [`[${name}_${i + 1}]`, SECRETS[name]]));
const TAG_LIST = [...TAGS.keys()];

// An answer of `events` tokens of 3 characters, a tag every 20 tokens or so.
function answerTokens(events) {
  let text = "";
  for (let i = 0; text.length < events * 3; i++) {
    text += i % 20 === 0 ? ` ${TAG_LIST[i % TAG_LIST.length]} ` : "word ";
  }
  const tokens = [];
  for (let at = 0; tokens.length < events; at += 3) tokens.push(text.slice(at, at + 3));
  return tokens;
}

const sse = (data, event) => (event ? `event: ${event}\n` : "") + `data: ${JSON.stringify(data)}\n\n`;
const frame = (value) => {
  const text = "\n" + JSON.stringify(value) + "\n";
  return String(text.length) + text;
};

// Each format: [name, events, format or "messages", build(tokens) -> stream or messages].
const FORMATS = [
  ["server-sent events, OpenAI chat deltas", DELTA_EVENTS, "events", (t) =>
    t.map((v) => sse({ id: "c", object: "chat.completion.chunk", choices: [{ index: 0, delta: { content: v } }] })).join("")],
  ["server-sent events, ChatGPT's patch operations", DELTA_EVENTS, "events", (t) =>
    t.map((v, i) => (i % 3 === 0 ? sse({ p: "/message/content/parts/0", o: "append", v }, "delta") : i % 3 === 1 ? sse({ v }, "delta") : sse({ p: "", o: "patch", v: [{ p: "/message/content/parts/0", o: "append", v }] }, "delta"))).join("")],
  ["server-sent events, snapshots (Perplexity)", SNAPSHOT_EVENTS, "events", (t) => {
    let so = "";
    return t.map((v) => sse({ status: "PENDING", blocks: [{ markdown_block: { answer: (so += v) } }] }, "message")).join("");
  }],
  ["JSON lines as application/json (Grok)", DELTA_EVENTS, "json", (t) =>
    t.map((v) => JSON.stringify({ result: { response: { token: v, isThinking: false, responseId: "r" } } }) + "\n").join("")],
  ["coded lines of patches (Le Chat)", DELTA_EVENTS, "events", (t) =>
    t.map((v) => `15:${JSON.stringify({ json: { type: "message", messageId: "m", patches: [{ op: "append", path: "/contentChunks/1/text", value: v }] } })}\n`).join("")],
  ["NUL-padded JSON lines (HuggingChat)", DELTA_EVENTS, "events", (t) =>
    t.map((v) => JSON.stringify({ type: "stream", token: v.padEnd(16, "\0") }) + "\n").join("")],
  ["Google's length-prefixed frames of snapshots (Gemini)", SNAPSHOT_EVENTS, "json", (t) => {
    let so = "";
    return ")]}'\n\n" + t.map((v) => frame([["wrb.fr", null, JSON.stringify([null, ["c", "r"], null, null, [["rc", [(so += v)]]]])]])).join("");
  }],
  ["WebSocket messages, JSON events (Copilot)", DELTA_EVENTS, "messages", (t) =>
    t.map((v, i) => JSON.stringify({ event: "appendText", messageId: "m", partId: "0", text: v, id: String(i) }))],
  ["WebSocket messages, events inside JSON (ChatGPT)", DELTA_EVENTS, "messages", (t) =>
    t.map((v, i) => JSON.stringify([{ type: "message", payload: { payload: { type: "stream-item", encoded_item: "event: delta\ndata: " + JSON.stringify(i ? { v } : { p: "/message/content/parts/0", o: "append", v }) + "\n\n", stream_item_id: "i" + i } } }]))],
];

function restoreAll(format, stream, tags) {
  if (format === "messages") {
    const channel = {};
    let handed = 0;
    for (const message of stream) handed += core.restoreMessage(tags, message, channel).length;
    return handed + core.restoreMessageEnd(channel).length;
  }
  const restorer = core.makeRestorer(format, tags);
  let out = 0;
  for (const piece of cut(stream, 6)) out += restorer.write(piece, false).length;
  return out + restorer.write("", true).length;
}

function timed(fn) {
  const t0 = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

for (const [name, events, format, build] of FORMATS) {
  const stream = build(answerTokens(events));
  const withTags = [];
  const without = [];
  for (let round = 0; round < ROUNDS; round++) {
    withTags.push(timed(() => restoreAll(format, stream, TAGS)));
    without.push(timed(() => restoreAll(format, stream, new Map())));
  }
  const per = (ms) => ((ms * 1000) / events).toFixed(1) + " µs";
  console.log(
    `${name}: ${per(median(withTags))} per event with tags, ${per(median(without))} without ` +
      `(${events} events, ${(stream.length || stream.join("").length) / 1024 | 0} KiB)`,
  );
}
