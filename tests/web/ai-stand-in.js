// A local stand-in of the AI services a chat page talks to, for the browser tests and the
// desktop end-to-end tests. It answers in the real wire formats: the OpenAI chat completions
// and the Anthropic messages APIs (server-sent events when asked to stream, JSON otherwise),
// newline-delimited JSON, deep-chat's event stream, JSON, plain text, binary, and an event
// channel that never ends. Each answer echoes the request's last user text inside
// answerText() and is written in chunks of a few bytes with pauses between them, so that
// every tag in it is split across network chunks and, in event streams, across events.
//
// It records every request to an AI path; pages read the record at GET /__seen (bodies in
// base64) and clear it with POST /__reset. GET /__closed counts the never-ending streams whose
// reader went away, GET /__binary gives the binary answer's bytes. Other GET paths are served from the folders given (pages, scripts).
//
// As a program (for the desktop tests): node ai-stand-in.js --port N [--cert F --key F]
//   --serve /path=file ... ; it prints "listening <port>" when ready.
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const https = require("node:https");
const path = require("node:path");

// Writes of 7 bytes, a pause of a millisecond after every fourth.
const CHUNK_BYTES = 7;
const CHUNKS_PER_PAUSE = 4;
const PAUSE_MS = 1;
const TOKEN_CHARS = 3;
const ENDLESS_LIMIT_MS = 60000;

// The stand-in's answer to a user text; the tests expect it with the original values.
const { answerText } = require("./chat-values");

// Bytes that are no text: invalid UTF-8, NUL, and a tag's letters, which must come back as
// they are.
const BINARY = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff, 0xfe, 0xc3, 0x28]),
  Buffer.from("[EMAIL_1]", "ascii"),
  Buffer.from(Array.from({ length: 256 }, (_, i) => i)),
]);

// The JSON answer's shape: numbers past 2^53, member order and spacing that a parse and a
// new serialisation would change.
function jsonAnswer(text) {
  return `{ "id" : 12345678901234567891, "answer": ${JSON.stringify(text)}, "n": [1.0, 2e5] }`;
}

// The text of the last user message of a chat request, in any of the common shapes.
function lastUserText(body) {
  const messages = Array.isArray(body.messages) ? body.messages : [];
  const last = messages.filter((m) => m && m.role === "user").pop();
  if (!last) {
    return typeof body.prompt === "string" ? body.prompt : "";
  }
  if (typeof last.content === "string") return last.content;
  if (typeof last.text === "string") return last.text;
  const parts = Array.isArray(last.content) ? last.content : [];
  return parts.map((part) => (part && part.text) || "").join("");
}

// The request's user text, remembered as the last one for the never-ending stream.
function userText(raw, state) {
  const body = JSON.parse(raw.toString("utf8"));
  state.lastText = lastUserText(body);
  return { body, text: state.lastText };
}

function tokens(text) {
  const chars = Array.from(text);
  const out = [];
  for (let i = 0; i < chars.length; i += TOKEN_CHARS) {
    out.push(chars.slice(i, i + TOKEN_CHARS).join(""));
  }
  return out;
}

const sse = (data, event) => (event ? `event: ${event}\n` : "") + `data: ${data}\n\n`;

// Answers per AI path: (request, body bytes) -> { type, status?, parts (strings or bytes) }.
const ROUTES = {
  "/v1/chat/completions": (req, raw, state) => {
    const { body, text: user } = userText(raw, state);
    const text = answerText(user);
    const base = { id: "chatcmpl-1", object: "chat.completion.chunk", created: 1, model: "m" };
    if (!body.stream) {
      return {
        type: "application/json",
        parts: [
          JSON.stringify({
            id: "chatcmpl-1",
            object: "chat.completion",
            created: 1,
            model: "m",
            choices: [
              {
                index: 0,
                message: { role: "assistant", content: text },
                finish_reason: "stop",
              },
            ],
            usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 },
          }),
        ],
      };
    }
    const chunk = (delta, finish) =>
      sse(JSON.stringify({ ...base, choices: [{ index: 0, delta, finish_reason: finish }] }));
    return {
      type: "text/event-stream",
      parts: [
        chunk({ role: "assistant", content: "" }, null),
        ...tokens(text).map((t) => chunk({ content: t }, null)),
        chunk({}, "stop"),
        sse("[DONE]"),
      ],
    };
  },
  "/v1/messages": (req, raw, state) => {
    const { body, text: user } = userText(raw, state);
    const text = answerText(user);
    const message = {
      id: "msg_1",
      type: "message",
      role: "assistant",
      model: "m",
      content: [],
      stop_reason: null,
      stop_sequence: null,
      usage: { input_tokens: 1, output_tokens: 1 },
    };
    if (!body.stream) {
      return {
        type: "application/json",
        parts: [
          JSON.stringify({
            ...message,
            content: [{ type: "text", text }],
            stop_reason: "end_turn",
          }),
        ],
      };
    }
    const event = (type, data) => sse(JSON.stringify({ type, ...data }), type);
    return {
      type: "text/event-stream; charset=utf-8",
      parts: [
        event("message_start", { message }),
        event("content_block_start", { index: 0, content_block: { type: "text", text: "" } }),
        event("ping", {}),
        ...tokens(text).map((t) =>
          event("content_block_delta", { index: 0, delta: { type: "text_delta", text: t } }),
        ),
        event("content_block_stop", { index: 0 }),
        event("message_delta", {
          delta: { stop_reason: "end_turn", stop_sequence: null },
          usage: { output_tokens: 1 },
        }),
        event("message_stop", {}),
      ],
    };
  },
  // Newline-delimited JSON, a message token per line.
  "/api/chat": (req, raw, state) => {
    const text = answerText(userText(raw, state).text);
    const line = (content, done) =>
      JSON.stringify({ model: "m", message: { role: "assistant", content }, done }) + "\n";
    return {
      type: "application/x-ndjson",
      parts: [...tokens(text).map((t) => line(t, false)), line("", true)],
    };
  },
  // deep-chat's own stream format.
  "/api/chat/deep": (req, raw, state) => {
    const text = answerText(userText(raw, state).text);
    return {
      type: "text/event-stream",
      parts: tokens(text).map((t) => sse(JSON.stringify({ text: t }))),
    };
  },
  "/api/chat/json": (req, raw, state) => ({
    type: "application/json; charset=utf-8",
    parts: [jsonAnswer(answerText(userText(raw, state).text))],
  }),
  // Any body, answered as plain text: the echo of the whole body.
  "/api/chat/text": (req, raw) => ({
    type: "text/plain; charset=utf-8",
    parts: tokens(answerText(raw.toString("utf8"))),
  }),
  // A form (multipart or URL-encoded): the echo of its "message" and of its "notes" file.
  "/api/chat/form": async (req, raw) => {
    const form = await new Response(raw, {
      headers: { "content-type": req.headers["content-type"] || "" },
    }).formData();
    const notes = form.get("notes");
    const text = form.get("message") + (notes ? " / " + (await notes.text()) : "");
    return { type: "text/plain; charset=utf-8", parts: tokens(answerText(text)) };
  },
  "/api/generate/image": () => ({ type: "image/png", parts: [BINARY] }),
};

// For figures: `count` events 20 ms apart, each written at once with the time it was written
// (ms since the epoch) and the user text as a delta.
async function ticks(res, raw, state) {
  const { body, text } = userText(raw, state);
  res.writeHead(200, { "Content-Type": "text/event-stream" });
  res.socket.setNoDelay(true);
  for (let i = 0; i < body.count && !res.destroyed; i++) {
    const sent = performance.timeOrigin + performance.now();
    res.write(sse(JSON.stringify({ sent, choices: [{ index: 0, delta: { content: text } }] })));
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  res.end();
}

async function writeSlowly(res, parts) {
  const bytes = Buffer.concat(parts.map((p) => (Buffer.isBuffer(p) ? p : Buffer.from(p, "utf8"))));
  for (let at = 0, n = 1; at < bytes.length; at += CHUNK_BYTES, n++) {
    if (res.destroyed) return;
    res.write(bytes.subarray(at, at + CHUNK_BYTES));
    if (n % CHUNKS_PER_PAUSE === 0) {
      await new Promise((resolve) => setTimeout(resolve, PAUSE_MS));
    }
  }
  res.end();
}

// Options: tls ({key, cert}), port (0: any), files ({ "/path": file or () => text }).
async function startAiStandIn(options = {}) {
  const seen = [];
  const state = { closed: 0, lastText: "" };
  const files = options.files || {};
  const handler = (req, res) => {
    res.setHeader("Cache-Control", "no-store");
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", async () => {
      const raw = Buffer.concat(chunks);
      const pathname = req.url.split("?")[0];
      try {
        if (req.method === "GET" && pathname === "/__seen") {
          res.writeHead(200, { "Content-Type": "application/json" });
          res.end(
            JSON.stringify(
              seen.map((r) => ({ method: r.method, url: r.url, body: r.body.toString("base64") })),
            ),
          );
          return;
        }
        if (pathname === "/__reset") {
          seen.length = 0;
          res.writeHead(204);
          res.end();
          return;
        }
        if (req.method === "GET" && pathname === "/__binary") {
          res.writeHead(200, { "Content-Type": "application/octet-stream" });
          res.end(BINARY);
          return;
        }
        if (req.method === "GET" && pathname === "/__closed") {
          res.writeHead(200, { "Content-Type": "application/json" });
          res.end(JSON.stringify(state.closed));
          return;
        }
        if (req.method === "GET" && files[pathname] !== undefined) {
          const file = files[pathname];
          const body = typeof file === "function" ? file() : fs.readFileSync(file);
          const type = pathname.endsWith(".js")
            ? "text/javascript; charset=utf-8"
            : "text/html; charset=utf-8";
          res.writeHead(200, { "Content-Type": type });
          res.end(body);
          return;
        }
        seen.push({ method: req.method, url: req.url, body: raw });
        if (pathname === "/api/conversation/stream") {
          // Never ends: a first event, then a comment now and then, until the reader goes.
          res.writeHead(200, { "Content-Type": "text/event-stream" });
          res.write(sse(JSON.stringify({ text: answerText(state.lastText) })));
          const timer = setInterval(() => res.write(": ping\n\n"), 100);
          const stop = setTimeout(() => res.destroy(), ENDLESS_LIMIT_MS);
          res.on("close", () => {
            clearInterval(timer);
            clearTimeout(stop);
            state.closed += 1;
          });
          return;
        }
        if (pathname === "/api/chat/ticks") {
          await ticks(res, raw, state);
          return;
        }
        const route = ROUTES[pathname];
        if (!route) {
          res.writeHead(404, { "Content-Type": "text/plain" });
          res.end("no such AI path");
          return;
        }
        const answer = await route(req, raw, state);
        res.writeHead(answer.status || 200, { "Content-Type": answer.type, "X-Stand-In": "yes" });
        res.socket.setNoDelay(true);
        await writeSlowly(res, answer.parts);
      } catch (err) {
        if (!res.headersSent) {
          res.writeHead(400, { "Content-Type": "text/plain" });
        }
        res.end("stand-in error: " + err.message);
      }
    });
  };
  const server = options.tls
    ? https.createServer(options.tls, handler)
    : http.createServer(handler);
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port || 0, "127.0.0.1", resolve);
  });
  const port = server.address().port;
  return {
    port,
    url: `${options.tls ? "https" : "http"}://127.0.0.1:${port}`,
    seen,
    state,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

module.exports = { BINARY, answerText, jsonAnswer, startAiStandIn };

if (require.main === module) {
  const args = process.argv.slice(2);
  const option = (name) => {
    const at = args.indexOf(name);
    return at === -1 ? undefined : args[at + 1];
  };
  const files = {};
  args.forEach((arg, i) => {
    if (args[i - 1] === "--serve") {
      const eq = arg.indexOf("=");
      files[arg.slice(0, eq)] = path.resolve(arg.slice(eq + 1));
    }
  });
  const tls = option("--cert")
    ? { cert: fs.readFileSync(option("--cert")), key: fs.readFileSync(option("--key")) }
    : undefined;
  startAiStandIn({ tls, port: Number(option("--port") || 0), files }).then(
    (standIn) => console.log("listening " + standIn.port),
    (err) => {
      console.error(err.message);
      process.exit(1);
    },
  );
}
