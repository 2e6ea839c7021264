// Wire helpers for the replicas' services (replicas/<name>.js): tokens of the answer, server-
// sent events, slow writes, recorded WebSockets, Socket.IO framing.
"use strict";

const CHUNK_SIZES = [5, 6, 7];
// A pause after every third chunk, or fewer pauses in a long answer, so that no answer pauses
// more than MAX_PAUSES times.
const CHUNKS_PER_PAUSE = 3;
const MAX_PAUSES = 400;
const PAUSE_MS = 1;
const TOKEN_CHARS = 3;

// The answer's text split into tokens of a few characters, as models stream them.
function tokens(text, size = TOKEN_CHARS) {
  const chars = Array.from(text);
  const out = [];
  for (let i = 0; i < chars.length; i += size) {
    out.push(chars.slice(i, i + size).join(""));
  }
  return out;
}

// One server-sent event: `data` (a string as it is, anything else as JSON).
function sse(data, event, id) {
  const text = typeof data === "string" ? data : JSON.stringify(data);
  return (
    (event ? `event: ${event}\n` : "") +
    (id !== undefined ? `id: ${id}\n` : "") +
    text
      .split("\n")
      .map((line) => `data: ${line}\n`)
      .join("") +
    "\n"
  );
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Writes `parts` (strings or bytes) in chunks of 5 to 7 bytes with a pause now and then.
async function writeSlowly(res, parts) {
  const bytes = Buffer.concat(parts.map((p) => (Buffer.isBuffer(p) ? p : Buffer.from(p, "utf8"))));
  const chunks = Math.ceil(bytes.length / 6);
  const every = Math.max(CHUNKS_PER_PAUSE, Math.ceil(chunks / MAX_PAUSES));
  let at = 0;
  for (let n = 0; at < bytes.length; n++) {
    if (res.destroyed || res.writableEnded) return;
    const size = CHUNK_SIZES[n % CHUNK_SIZES.length];
    res.write(bytes.subarray(at, at + size));
    at += size;
    if (n % every === every - 1) await sleep(PAUSE_MS);
  }
  res.end();
}

// A recorded WebSocket connection handed to a replica's socket handler.
function socketOf(ws, url, record) {
  const listeners = [];
  ws.on("message", (data, isBinary) => {
    const bytes = Buffer.isBuffer(data) ? data : Buffer.concat(data);
    record({ kind: "ws", from: "page", url, data: bytes, binary: isBinary });
    const text = bytes.toString("utf8");
    for (const listener of listeners) listener(isBinary ? bytes : text);
  });
  const socket = {
    url,
    onMessage: (listener) => listeners.push(listener),
    onClose: (listener) => ws.on("close", listener),
    send(data) {
      if (ws.readyState !== ws.OPEN) return;
      const binary = typeof data !== "string";
      record({ kind: "ws", from: "service", url, data: Buffer.from(data), binary });
      ws.send(data, { binary });
    },
    close: (code, reason) => ws.close(code, reason),
  };
  return socket;
}

// Socket.IO v4 on a WebSocket (the engine.io v4 "websocket" transport): the open packet, the
// namespace's connect, events with and without acknowledgement. `onEvent(name, args, ack)`.
function socketIo(socket, { onEvent, sid = "sIdAAAAAAAAAAAAAAAAA" }) {
  socket.send(
    "0" +
      JSON.stringify({
        sid,
        upgrades: [],
        pingInterval: 25000,
        pingTimeout: 20000,
        maxPayload: 1000000,
      }),
  );
  const io = {
    emit: (name, ...args) => socket.send("42" + JSON.stringify([name, ...args])),
    // An engine.io ping; the client answers "3".
    ping: () => socket.send("2"),
  };
  socket.onMessage((text) => {
    if (typeof text !== "string") return;
    if (text === "2") return socket.send("3");
    if (text === "3") return undefined;
    if (text.startsWith("40")) {
      return socket.send("40" + JSON.stringify({ sid: sid.split("").reverse().join("") }));
    }
    const event = /^42(\d*)(.*)$/s.exec(text);
    if (!event) return;
    const [name, ...args] = JSON.parse(event[2]);
    const ack = event[1]
      ? (...values) => socket.send("43" + event[1] + JSON.stringify(values))
      : () => {};
    onEvent(name, args, ack);
  });
  return io;
}

// A JSON answer, written slowly like every other.
function json(value, status) {
  return { status, type: "application/json; charset=utf-8", parts: [JSON.stringify(value)] };
}

// A server-sent event stream of `events` (already framed with sse()).
function eventStream(events) {
  return { type: "text/event-stream; charset=utf-8", parts: events };
}

// Identifiers as services make them: a UUID v4 and random letters and digits.
function uuid() {
  return require("node:crypto").randomUUID();
}
function randomId(length, alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") {
  const bytes = require("node:crypto").randomBytes(length);
  return Array.from(bytes, (b) => alphabet[b % alphabet.length]).join("");
}
// A token of the JWT kind, signed with RS256 (so its header is not the test values' one).
function jwt(claims) {
  const part = (v) => Buffer.from(JSON.stringify(v)).toString("base64url");
  return part({ alg: "RS256", typ: "JWT" }) + "." + part(claims) + "." + randomId(86, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
}

module.exports = {
  eventStream,
  json,
  jwt,
  randomId,
  sleep,
  socketIo,
  socketOf,
  sse,
  tokens,
  uuid,
  writeSlowly,
};
