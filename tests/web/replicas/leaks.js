// Which test values a replica's service saw, whatever encoding carried them. Every recorded
// request (URL, headers, body) and WebSocket message is read as text and decoded in every
// order a client could have encoded it: JSON string escapes (JSON inside JSON as often as it
// nests), percent-encoding with or without "+" for spaces, HTML entities and markup, CR LF
// line breaks, compressed bodies. A value counts as seen when it, or a half of it, appears in any decoding,
// with runs of white space compared as one space (an editor may turn a line break into a
// paragraph).
"use strict";

const zlib = require("node:zlib");
const { SECRETS, FRAGMENTS } = require("../chat-values");

const MAX_VARIANTS = 256;
const MIN_HALF = 6;

const ESCAPES = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" };
const ENTITIES = { quot: '"', amp: "&", lt: "<", gt: ">", apos: "'", nbsp: "\u00a0" };

const DECODINGS = [
  (text) =>
    text.replace(/\\(u[0-9a-fA-F]{4}|["\\/bfnrt])/g, (_, e) =>
      e[0] === "u" ? String.fromCharCode(parseInt(e.slice(1), 16)) : ESCAPES[e],
    ),
  (text) => percentDecode(text),
  (text) => percentDecode(text.replace(/\+/g, " ")),
  (text) =>
    text.replace(/&(#x[0-9a-fA-F]+|#\d+|[a-z]+);/g, (whole, e) => {
      if (e[0] !== "#") return ENTITIES[e] ?? whole;
      return String.fromCodePoint(e[1] === "x" ? parseInt(e.slice(2), 16) : Number(e.slice(1)));
    }),
  (text) => text.replace(/\r\n?/g, "\n"),
  (text) => text.replace(/<\/?[a-zA-Z][^<>]*>/g, ""),
  (text) => text.replace(/<\/?[a-zA-Z][^<>]*>/g, "\n"),
];

// Runs of %XX as the UTF-8 bytes they spell; anything else stays.
function percentDecode(text) {
  return text.replace(/(?:%[0-9a-fA-F]{2})+/g, (run) =>
    Buffer.from(run.replace(/%/g, ""), "hex").toString("utf8"),
  );
}

// Every text reachable from `text` by the decodings above, the text itself included.
function decodings(text) {
  const found = new Set([text]);
  const queue = [text];
  while (queue.length && found.size < MAX_VARIANTS) {
    const current = queue.shift();
    for (const decode of DECODINGS) {
      const next = decode(current);
      if (!found.has(next)) {
        found.add(next);
        queue.push(next);
      }
    }
  }
  return [...found];
}

function inflated(body, encoding) {
  try {
    if (/gzip/i.test(encoding)) return zlib.gunzipSync(body);
    if (/deflate/i.test(encoding)) return zlib.inflateSync(body);
    if (/br/i.test(encoding)) return zlib.brotliDecompressSync(body);
  } catch {
    // Not what it says it is: read as it came.
  }
  return body;
}

// The texts of one record of the stand-in (see stand-in.js) that came from the page: the
// WebSocket messages the service sent are left out.
function recordTexts(record) {
  if (record.kind === "ws") {
    return record.from === "page" ? [Buffer.from(record.data).toString("utf8")] : [];
  }
  const headers = Object.entries(record.headers || {})
    .map(([name, value]) => name + ": " + value)
    .join("\n");
  const body = inflated(record.body, (record.headers || {})["content-encoding"] || "");
  return [record.url, headers, body.toString("utf8"), body.toString("latin1")];
}

const squeeze = (text) => text.replace(/\s+/g, " ");

function halves(value) {
  const flat = squeeze(value);
  const middle = Math.floor(flat.length / 2);
  return [flat.slice(0, middle), flat.slice(middle)].filter((half) => half.length >= MIN_HALF);
}

// The decoded texts of all records, each also with its white space squeezed.
function corpus(records) {
  const texts = [];
  for (const record of records) {
    for (const text of recordTexts(record)) {
      for (const decoded of decodings(text)) {
        texts.push(decoded, squeeze(decoded));
      }
    }
  }
  return texts;
}

// -> { values: names seen whole, parts: names of which only a part was seen }. The page's own
// identifiers `ids` are taken out first: a bearer token of the JWT kind begins as the test
// token does.
function seenValues(records, ids = []) {
  const texts = corpus(records).map((text) =>
    ids.reduce((rest, id) => (id.length >= MIN_HALF ? rest.split(id).join("\u0000") : rest), text),
  );
  const has = (needle) => texts.some((text) => text.includes(needle));
  const values = [];
  const parts = [];
  for (const [name, value] of Object.entries(SECRETS)) {
    if (has(value) || has(squeeze(value))) {
      values.push(name);
    } else if (halves(value).some(has) || FRAGMENTS.some((f) => value.includes(f) && has(f))) {
      parts.push(name);
    }
  }
  return { values, parts };
}

// The identifiers among `ids` that appear in no record as they are.
function missingIds(records, ids) {
  const texts = corpus(records);
  return ids.filter((id) => !texts.some((text) => text.includes(id)));
}

module.exports = { decodings, missingIds, seenValues };
