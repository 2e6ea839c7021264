// The guard's answers in units (web/guard-answer-units.js, run in node): the pieces of one
// text are joined where a tag is cut between them, whichever way the service writes the text
// (deltas at one path, JSON-patch operations whose path changes, bare continuations, batches,
// RFC 6902 patches, snapshots, several strings of one document), and nothing is ever doubled
// or put out of place. Each stream is read the way the application reads it, after being cut
// into network pieces of every size.
"use strict";

const assert = require("node:assert/strict");
const { describe, test } = require("node:test");
const { cut } = require("./harness");
const kit = require("./answer-kit");

const { core } = kit;
// The shared tags and one whose value holds another tag.
const TAGS = new Map([...kit.TAGS, ["[EMAIL_12]", "pass=[EMAIL_1]"]]);
const TEXT = 'Hi [EMAIL_1], [EMAIL_12] or [PASSWORD_2]; key [SSH_KEY_3] [X] [EMAIL_ «[EMAIL_1]».';

function generator(seed) {
  let state = seed >>> 0;
  return (n) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return Math.floor((state / 4294967296) * n);
  };
}

// The text in pieces of 1 to 4 characters: tags cut at every place somewhere.
function pieces(random, text) {
  const out = [];
  for (let at = 0; at < text.length; ) {
    const size = 1 + random(4);
    out.push(text.slice(at, at + size));
    at += size;
  }
  return out;
}

const sse = (data, event) => (event ? `event: ${event}\n` : "") + `data: ${JSON.stringify(data)}\n\n`;

// A stream restored through network pieces of `sizes`.
function restoredOutput(text, sizes) {
  const restorer = core.makeRestorer("events", TAGS);
  return cut(text, sizes).map((piece) => restorer.write(piece, false)).join("") + restorer.write("", true);
}

// The data of the events of a stream restored so, parsed.
function restoredEvents(text, sizes) {
  return restoredOutput(text, sizes)
    .split("\n\n")
    .filter(Boolean)
    .map((event) => {
      const data = event.split("\n").find((line) => line.startsWith("data: "));
      return data === "data: [DONE]" ? "[DONE]" : JSON.parse(data.slice(6));
    });
}

// --- How the applications read their streams (as the replicas' pages do) -------------------

function pointer(path) {
  return path.split("/").filter(Boolean);
}

// ChatGPT's delta encoding: operations on the current message.
function chatgptText(datas) {
  let root = null;
  let last = {};
  let lastSub = {};
  const apply = (op) => {
    if (op.p === "" && op.o === "add") {
      root = structuredClone(op.v);
      return;
    }
    const keys = pointer(op.p);
    const key = keys.pop();
    const parent = keys.reduce((node, k) => node[k], root);
    if (op.o === "append") parent[key] += op.v;
    else if (op.o === "replace") parent[key] = op.v;
  };
  for (let d of datas) {
    if (d === "[DONE]" || d.type) continue;
    if (d.p === undefined && d.o === undefined) {
      if (last.o === "patch") {
        if (!Array.isArray(d.v)) {
          apply({ ...lastSub, v: d.v });
          continue;
        }
        d = { p: "", o: "patch", v: d.v };
      } else d = { ...last, v: d.v };
    }
    last = { p: d.p, o: d.o };
    if (d.o === "patch") d.v.forEach((sub) => apply((lastSub = sub)));
    else apply(d);
  }
  return root.message.content.parts[0];
}

// DeepSeek's: a response snapshot, then operations whose path (relative, "-1" the last
// element) a bare value continues; a new fragment appended as a list.
function deepseekText(datas) {
  let doc = null;
  let lastPath = null;
  const at = (path) => {
    const keys = path.split("/");
    const key = keys.pop();
    let parent = doc;
    for (const k of keys) parent = k === "-1" ? parent[parent.length - 1] : parent[k];
    return [parent, key === "-1" ? parent.length - 1 : key];
  };
  for (const d of datas) {
    if (d.p === undefined && lastPath === null) {
      doc = structuredClone(d.v);
      continue;
    }
    const path = d.p === undefined ? lastPath : d.p;
    lastPath = path;
    const op = d.o || "APPEND";
    if (op === "BATCH") continue;
    const [parent, key] = at(path);
    if (op === "SET") parent[key] = d.v;
    else if (Array.isArray(parent[key])) parent[key].push(...structuredClone(d.v));
    else parent[key] += d.v;
  }
  return doc.response.fragments.map((f) => f.content).join("");
}

// Le Chat's: RFC 6902-like patches (with "append") on one message; other messages ignored.
function lechatText(datas) {
  let message = null;
  for (const d of datas) {
    if (d.json.messageId !== "m1") continue;
    for (const patch of d.json.patches) {
      if (patch.path === "/") {
        message = structuredClone(patch.value);
        continue;
      }
      const keys = pointer(patch.path);
      const key = keys.pop();
      const parent = keys.reduce((node, k) => node[k], message);
      if (patch.op === "append") parent[key] += patch.value;
      else parent[key] = structuredClone(patch.value);
    }
  }
  return message.contentChunks.map((chunk) => chunk.text).join("");
}

// --- The streams ------------------------------------------------------------------------------

// ChatGPT: each piece by a random one of the ways the encoding allows, markers between.
function chatgptStream(random, text) {
  const path = "/message/content/parts/0";
  const events = [sse({ p: "", o: "add", v: { message: { content: { parts: [""] }, status: "x" } }, c: 0 }, "delta")];
  let last = null;
  for (const piece of pieces(random, text)) {
    const way = last === null ? 0 : random(5);
    if (random(6) === 0) events.push(sse({ type: "message_marker", marker: "token" }));
    if (way === 0) {
      events.push(sse({ p: path, o: "append", v: piece }, "delta"));
      last = "op";
    } else if (way === 1) {
      events.push(sse({ v: piece }, "delta")); // continues the operation (or the batch's last)
    } else if (way === 2) {
      events.push(sse({ p: "", o: "patch", v: [{ p: "/message/status", o: "replace", v: "y" }, { p: path, o: "append", v: piece }] }, "delta"));
      last = "batch";
    } else if (way === 3 && last === "batch") {
      events.push(sse({ v: [{ p: path, o: "append", v: piece }] }, "delta")); // another batch
    } else {
      const half = Math.ceil(piece.length / 2);
      events.push(sse({ p: "", o: "patch", v: [{ p: path, o: "append", v: piece.slice(0, half) }, { p: path, o: "append", v: piece.slice(half) }] }, "delta"));
      last = "batch";
    }
  }
  events.push(sse({ p: "", o: "patch", v: [{ p: "/message/status", o: "replace", v: "done" }] }, "delta"), sse("[DONE]"));
  return events.join("").replace('data: "[DONE]"', "data: [DONE]");
}

function deepseekStream(random, text) {
  const parts = pieces(random, text);
  const events = [sse({ v: { response: { status: "WIP", fragments: [{ id: 1, type: "RESPONSE", content: parts[0] }] } } })];
  let explicit = false;
  parts.slice(1).forEach((piece, i) => {
    const way = random(4);
    if (way === 0 && i > 2) {
      events.push(sse({ p: "response/fragments", o: "APPEND", v: [{ id: i + 2, type: "RESPONSE", content: piece }] }));
      explicit = false;
    } else if (way === 1 || !explicit) {
      events.push(sse({ p: "response/fragments/-1/content", o: "APPEND", v: piece }));
      explicit = true;
    } else {
      events.push(sse({ v: piece }));
    }
  });
  events.push(sse({ p: "response", o: "BATCH", v: [{ p: "quasi_status", v: "FINISHED" }] }), sse({ p: "response/status", o: "SET", v: "FINISHED" }));
  return events.join("");
}

function lechatStream(random, text) {
  const line = (id, patches) => `15:${JSON.stringify({ json: { type: "message", messageId: id, patches } })}\n`;
  const parts = pieces(random, text);
  const out = [line("m1", [{ op: "replace", path: "/", value: { role: "assistant", contentChunks: [] } }])];
  let chunk = -1;
  parts.forEach((piece, i) => {
    if (i === 0 || random(8) === 0) {
      chunk += 1;
      out.push(line("m1", [{ op: "add", path: `/contentChunks/${chunk}`, value: { type: "text", text: piece } }]));
    } else {
      out.push(line("m1", [{ op: "append", path: `/contentChunks/${chunk}/text`, value: piece }]));
    }
    if (random(5) === 0) out.push(line("user", [{ op: "replace", path: "/moderationCategory", value: "safe" }]));
  });
  return out.join("") + "8:null\n";
}

const SIZES = [1, 2, 3, 5, [5, 6, 7], 9, 1000];

describe("the pieces of a text are joined where a tag is cut between them", () => {
  const restored = core.restoreText(TAGS, TEXT);

  test("ChatGPT's delta encoding: appends, continuations, batches, a continuation after a batch", () => {
    const random = generator(1);
    for (let round = 0; round < 60; round++) {
      const stream = chatgptStream(random, TEXT);
      for (const size of SIZES) {
        assert.equal(chatgptText(restoredEvents(stream, size)), restored, JSON.stringify({ round, size }));
      }
    }
  });

  test("DeepSeek's: a snapshot, relative paths, bare values, new fragments", () => {
    const random = generator(2);
    for (let round = 0; round < 60; round++) {
      const stream = deepseekStream(random, TEXT);
      for (const size of SIZES) {
        assert.equal(deepseekText(restoredEvents(stream, size)), restored, JSON.stringify({ round, size }));
      }
    }
  });

  test("Le Chat's: patches of one message, a new chunk now and then, another message's patches between", () => {
    const random = generator(3);
    for (let round = 0; round < 60; round++) {
      const stream = lechatStream(random, TEXT);
      for (const size of SIZES) {
        const datas = restoredOutput(stream, size)
          .split("\n")
          .filter((l) => l.startsWith("15:"))
          .map((l) => JSON.parse(l.slice(3)));
        assert.equal(lechatText(datas), restored, JSON.stringify({ round, size }));
      }
    }
  });

  test("deltas with other events between: joined while the wait lasts, never out of place", () => {
    const delta = (t) => sse({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text: t } }, "content_block_delta");
    const ping = sse({ type: "ping" }, "ping");
    const text = (datas) => datas.filter((d) => d.delta).map((d) => d.delta.text).join("");
    for (const [pings, joined] of [
      [1, true],
      [7, true],
      [8, false],
    ]) {
      const stream = delta("Hi [EMA") + ping.repeat(pings) + delta("IL_1]!");
      const datas = restoredEvents(stream, 5);
      assert.equal(text(datas), joined ? "Hi ann@example.com!" : "Hi [EMAIL_1]!", String(pings));
      assert.equal(datas.length, pings + 2); // every event once, in order
      assert.equal(datas[pings + 1].delta.text, joined ? "ann@example.com!" : "IL_1]!");
    }
  });
});

describe("whole texts", () => {
  test("snapshots are restored whole each time: nothing doubled, nothing carried", () => {
    const random = generator(4);
    for (const shape of ["chatgpt", "perplexity"]) {
      let so = "";
      const snapshots = pieces(random, TEXT).map((piece) => (so += piece));
      const event = (t) =>
        shape === "chatgpt"
          ? sse({ message: { author: { role: "assistant" }, content: { parts: [t] } } })
          : sse({ blocks: [{ markdown_block: { answer: t, chunks: [t.slice(0, 4), t.slice(4)] } }] }, "message");
      const stream = snapshots.map(event).join("");
      for (const size of SIZES) {
        const datas = restoredEvents(stream, size);
        datas.forEach((d, i) => {
          const text = shape === "chatgpt" ? d.message.content.parts[0] : d.blocks[0].markdown_block.answer;
          assert.equal(text, core.restoreText(TAGS, snapshots[i]), JSON.stringify({ shape, i, size }));
          if (shape === "perplexity") {
            assert.equal(d.blocks[0].markdown_block.chunks.join(""), text);
          }
        });
      }
    }
  });

  test("a value that replaces its place takes nothing from the text before", () => {
    // A new message replaces the root: the first one keeps its end, the second its start.
    const stream =
      sse({ p: "", o: "add", v: { message: { content: { parts: ["a [EM"] } } } }, "delta") +
      sse({ p: "", o: "add", v: { message: { content: { parts: ["AIL_1] b"] } } } }, "delta") +
      sse({ p: "/message/content/parts/0", o: "replace", v: "AIL_1] c" }, "delta");
    const parts = restoredEvents(stream, 3).map((d) => d.v.message?.content.parts[0] ?? d.v);
    assert.deepEqual(parts, ["a [EM", "AIL_1] b", "AIL_1] c"]);
  });

  test("one document's text over several strings, each string still whole JSON", () => {
    const doc = {
      candidates: [{ content: { parts: [{ text: "x [PASS" }, { text: "WORD_2] [SSH" }, { text: "_KEY_3]" }] } }],
      note: "[EM",
      other: "AIL_1]",
    };
    const [restored] = restoredEvents(sse(doc), 4);
    assert.equal(restored.candidates[0].content.parts.map((p) => p.text).join(""), core.restoreText(TAGS, "x [PASSWORD_2] [SSH_KEY_3]"));
    // Strings of other texts are not joined.
    assert.deepEqual([restored.note, restored.other], ["[EM", "AIL_1]"]);
  });
});
