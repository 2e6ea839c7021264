// ---- Request guard: shared by the document-start guard and the privacy overlay ----------
//
// Pasted at build time into the scripts that use it (where a line names it to include),
// inside their function scope. Only declarations: nothing runs until a script calls
// createRequestGuard(window, swap).
//
// While a session is active, every request the page sends to an AI URL (fetch with a string,
// URL or Request, XMLHttpRequest) has its text anonymised through the session's engine
// before it leaves, and the answer's tags are put back in the answer's own encoding, as it
// streams. A request whose text cannot be protected is not sent at all.

var AI_URL = /\/(api|v1)\/(chat|message|completions|generate|conversation)/i;
var PROTECT_FAILED = "Privacy Mode could not protect the text; the request was not sent";
// Top-level fields of a JSON body that carry text, anonymised in this order after `messages`.
var TEXT_FIELDS = ["message", "content", "prompt", "text", "input", "system", "instructions"];
// Keys that lead from a message or a text field to its text: {content}, {text}, parts lists.
var TEXT_KEYS = { content: true, text: true, parts: true };
// Restoring follows tags inside stored values this deep, as the native restore does.
var MAX_RESTORE_DEPTH = 32;
// Tag numbers are compared as decimal digits; every number of a session is below this.
var TOP_LEVEL = "18446744073709551615";

// --- Tags -----------------------------------------------------------------------------------

function isTagCode(c) {
  return (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 95;
}

// The number of a "[CATEGORY_N]" tag as decimal digits; "0" when there is none or it does
// not fit in 64 bits.
function tagNumber(tag) {
  var digits = tag.slice(tag.lastIndexOf("_") + 1, tag.length - 1);
  if (tag.lastIndexOf("_") === -1 || !/^[0-9]+$/.test(digits)) {
    return "0";
  }
  digits = digits.replace(/^0+(?=[0-9])/, "");
  return isBelow(TOP_LEVEL, digits) ? "0" : digits;
}

function isBelow(a, b) {
  return a.length !== b.length ? a.length < b.length : a < b;
}

// Replaces every tag of the map found in the text by its value, left to right in one pass.
// Inside a value, only tags with a smaller number than the value's own are expanded (those
// the value swallowed when it was tagged), so that restoring gives back the original text.
// `encode` turns each restored value into the text's encoding (none: the value as it is).
function restoreTags(tags, text, below, depth, encode) {
  var out = "";
  var copied = 0;
  var pos = text.indexOf("[");
  while (pos !== -1) {
    var end = pos + 1;
    while (end < text.length && isTagCode(text.charCodeAt(end))) {
      end += 1;
    }
    if (end < text.length && text.charCodeAt(end) === 93 && end > pos + 1) {
      var tag = text.slice(pos, end + 1);
      var value = tags.get(tag);
      var number = value === undefined ? "" : tagNumber(tag);
      if (value !== undefined && isBelow(number, below)) {
        var expanded =
          depth < MAX_RESTORE_DEPTH && value.indexOf("[") !== -1
            ? restoreTags(tags, value, number, depth + 1, null)
            : value;
        out += text.slice(copied, pos) + (encode ? encode(expanded) : expanded);
        copied = end + 1;
      }
      pos = text.indexOf("[", end + 1);
    } else {
      pos = text.indexOf("[", pos + 1);
    }
  }
  return copied === 0 ? text : out + text.slice(copied);
}

function restoreText(tags, text) {
  return restoreTags(tags, text, TOP_LEVEL, 0, null);
}

// Length of the text's end that may still become a tag of the map: its last "[" and only
// tag characters after it, the beginning of a longer tag.
function partialTagLength(tags, text) {
  var open = text.lastIndexOf("[");
  if (open === -1) {
    return 0;
  }
  for (var i = open + 1; i < text.length; i++) {
    if (!isTagCode(text.charCodeAt(i))) {
      return 0;
    }
  }
  var part = text.slice(open);
  var found = false;
  tags.forEach(function (value, tag) {
    found = found || (tag.length > part.length && tag.lastIndexOf(part, 0) === 0);
  });
  return found ? part.length : 0;
}

// Restores a text that arrives in pieces: holds back only a trailing partial tag, which the
// next piece completes (or shows to be no tag). `last` says no piece follows.
function restorePiece(tags, held, text, last, encode) {
  var all = held + text;
  var keep = last ? 0 : partialTagLength(tags, all);
  return {
    text: restoreTags(tags, all.slice(0, all.length - keep), TOP_LEVEL, 0, encode),
    held: all.slice(all.length - keep),
  };
}

function jsonEscape(value) {
  var quoted = JSON.stringify(value);
  return quoted.slice(1, quoted.length - 1);
}

// --- JSON text, edited in place -------------------------------------------------------------

// The index of the quote that ends the string literal opened at `start` (text.length when
// the text ends first).
function stringEnd(text, start) {
  var special = /["\\]/g;
  special.lastIndex = start + 1;
  for (;;) {
    var found = special.exec(text);
    if (!found) {
      return text.length;
    }
    if (found[0] === '"') {
      return found.index;
    }
    special.lastIndex = found.index + 2;
  }
}

// Calls visit(start, end, path) for every string value of a complete JSON text (not for
// member names): the indices of its quotes and the keys and indices that lead to it.
function eachJsonString(text, visit) {
  var stack = [];
  var expectKey = false;
  var structural = /["{}[\],]/g;
  for (;;) {
    var found = structural.exec(text);
    if (!found) {
      return;
    }
    var top = stack[stack.length - 1];
    var c = found[0];
    if (c === '"') {
      var end = stringEnd(text, found.index);
      if (top && !top.array && expectKey) {
        var name = text.slice(found.index, end + 1);
        top.key = name.indexOf("\\") === -1 ? name.slice(1, -1) : JSON.parse(name);
        expectKey = false;
      } else {
        visit(
          found.index,
          end,
          stack.map(function (level) {
            return level.array ? level.index : level.key;
          }),
        );
      }
      structural.lastIndex = end + 1;
    } else if (c === "{" || c === "[") {
      stack.push({ array: c === "[", key: null, index: 0 });
      expectKey = c === "{";
    } else if (c === "}" || c === "]") {
      stack.pop();
      expectKey = false;
    } else if (top) {
      expectKey = !top.array;
      top.index += 1;
    }
  }
}

function parsesAsJson(text) {
  try {
    JSON.parse(text);
    return true;
  } catch (err) {
    return false;
  }
}

// --- Answers: restoring in the answer's own encoding, as it streams -------------------------

// How an answer is restored, by its content type: null leaves the bytes untouched.
function answerFormat(contentType) {
  var parts = String(contentType || "")
    .toLowerCase()
    .split(";");
  var mime = parts[0].trim();
  for (var i = 1; i < parts.length; i++) {
    var param = parts[i].split("=");
    var charset = param[0].trim() === "charset" ? (param[1] || "").trim().replace(/"/g, "") : "";
    if (charset && charset !== "utf-8" && charset !== "utf8" && charset !== "us-ascii") {
      return null;
    }
  }
  if (mime === "text/event-stream") {
    return "events";
  }
  if (/^application\/(x-)?(ndjson|jsonl|jsonlines)$/.test(mime)) {
    return "lines";
  }
  if (mime === "application/json" || /^[a-z0-9.+-]+\/[a-z0-9.+-]+\+json$/.test(mime)) {
    return "json";
  }
  return mime.lastIndexOf("text/", 0) === 0 ? "text" : null;
}

// Plain text: raw values.
function TextRestorer(tags, encode) {
  this.tags = tags;
  this.encode = encode || null;
  this.held = "";
}
TextRestorer.prototype.write = function (text, last) {
  var piece = restorePiece(this.tags, this.held, text, last, this.encode);
  this.held = piece.held;
  return piece.text;
};

// One JSON text in pieces: tags inside string literals, values written as JSON escapes.
function JsonRestorer(tags) {
  this.strings = new TextRestorer(tags, jsonEscape); // the string literals' contents, in turn
  this.inString = false;
  this.escaped = false;
}
JsonRestorer.prototype.write = function (text, last) {
  var out = "";
  var start = 0;
  var special = /["\\]/g;
  var i = 0;
  while (i < text.length) {
    if (!this.inString) {
      var open = text.indexOf('"', i);
      if (open === -1) {
        break;
      }
      this.inString = true;
      i = open + 1;
      out += text.slice(start, i);
      start = i;
      continue;
    }
    if (this.escaped) {
      this.escaped = false;
      i += 1;
      continue;
    }
    special.lastIndex = i;
    var found = special.exec(text);
    if (!found) {
      break;
    }
    if (found[0] === "\\") {
      this.escaped = true;
      i = found.index + 1;
      continue;
    }
    out += this.restoreString(text.slice(start, found.index), true);
    this.inString = false;
    start = found.index;
    i = found.index + 1;
  }
  var rest = text.slice(start);
  return out + (this.inString ? this.restoreString(rest, last) : rest);
};
JsonRestorer.prototype.restoreString = function (content, complete) {
  return this.strings.write(content, complete);
};

// Successive events (or lines) of a stream, each a JSON document or a text. A chat API sends
// a token per event, so the values at one JSON path in successive events of one kind are
// restored as one text: a partial tag at the end of one is held back and put before the
// next value at that path. An event of another kind, or the end of the stream, first gives
// back what is held, as written, in a copy of the event that held it.
function EventRestorer(tags) {
  this.tags = tags;
  this.held = new Map(); // key -> { group, text, frame(text) }
}
// Restores one event's payload. `frame(payload)` makes the event's text around a payload;
// `last`: no event follows, so nothing is held back. Returns the text of any held-back events
// to emit first and the event's own new payload.
EventRestorer.prototype.restore = function (name, payload, frame, last) {
  var kind = parsesAsJson(payload) ? "json" : "text";
  var group = name + "\u0000" + kind;
  var before = this.giveBack(group);
  var tags = this.tags;
  var held = this.held;
  if (kind === "text") {
    var key = group;
    var prior = held.get(key);
    held.delete(key);
    var piece = restorePiece(tags, prior ? prior.text : "", payload, last, null);
    if (piece.held) {
      held.set(key, { group: group, text: piece.held, frame: frame });
    }
    return { before: before, payload: piece.text };
  }
  var out = "";
  var copied = 0;
  var holds = [];
  eachJsonString(payload, function (start, end, path) {
    var valueKey = group + "\u0000" + path.join("\u0001");
    var previous = held.get(valueKey);
    var content = payload.slice(start + 1, end);
    if (!previous && content.indexOf("[") === -1) {
      return;
    }
    held.delete(valueKey);
    var restored = restorePiece(tags, previous ? previous.text : "", content, last, jsonEscape);
    out += payload.slice(copied, start + 1);
    var at = out.length;
    out += restored.text;
    copied = end;
    if (restored.held) {
      holds.push({ key: valueKey, text: restored.held, from: at, to: out.length });
    }
  });
  out += payload.slice(copied);
  holds.forEach(function (hold) {
    var head = out.slice(0, hold.from);
    var tail = out.slice(hold.to);
    held.set(hold.key, {
      group: group,
      text: hold.text,
      frame: function (text) {
        return frame(head + text + tail);
      },
    });
  });
  return { before: before, payload: out };
};
// The held-back texts of other groups than `group` (all of them without one), each in a
// copy of the event that held it.
EventRestorer.prototype.giveBack = function (group) {
  var out = "";
  var held = this.held;
  held.forEach(function (entry, key) {
    if (entry.group !== group) {
      out += entry.frame(entry.text);
      held.delete(key);
    }
  });
  return out;
};

// text/event-stream: event framing untouched, each event's data restored.
function SseRestorer(tags) {
  this.events = new EventRestorer(tags);
  this.buffer = "";
  this.lines = [];
  this.started = false;
}
SseRestorer.prototype.write = function (text, last) {
  var out = "";
  this.buffer += text;
  if (!this.started && this.buffer) {
    this.started = true;
    if (this.buffer.charCodeAt(0) === 0xfeff) {
      out += this.buffer[0];
      this.buffer = this.buffer.slice(1);
    }
  }
  var lineEnd = /\r\n|\r|\n/g;
  var start = 0;
  var found;
  while ((found = lineEnd.exec(this.buffer))) {
    if (found[0] === "\r" && found.index === this.buffer.length - 1 && !last) {
      break; // may be the first half of CR LF
    }
    var line = this.buffer.slice(start, found.index);
    start = found.index + found[0].length;
    if (line === "") {
      out += this.finishEvent(found[0]);
    } else {
      this.lines.push({ text: line, end: found[0] });
    }
  }
  this.buffer = this.buffer.slice(start);
  if (last) {
    // An event without its blank line at the end: its values take what is held for them;
    // what else is held goes before it, so as not to become part of it.
    var trailing = "";
    if (this.buffer) {
      this.lines.push({ text: this.buffer, end: "" });
      this.buffer = "";
    }
    if (this.lines.length) {
      trailing = this.finishEvent("", true);
    }
    out += this.events.giveBack(null) + trailing;
  }
  return out;
};
SseRestorer.prototype.finishEvent = function (blank, last) {
  var lines = this.lines;
  this.lines = [];
  var name = "";
  var data = [];
  lines.forEach(function (line, index) {
    var colon = line.text.indexOf(":");
    var field = colon === -1 ? line.text : line.text.slice(0, colon);
    var valueAt = colon === -1 ? line.text.length : colon + 1;
    if (line.text.charCodeAt(valueAt) === 32) {
      valueAt += 1;
    }
    if (field === "event") {
      name = line.text.slice(valueAt);
    } else if (field === "data") {
      data.push({ index: index, prefix: line.text.slice(0, valueAt) });
    }
  });
  var join = function (entries) {
    return entries
      .map(function (line) {
        return line.text + line.end;
      })
      .join("");
  };
  if (data.length === 0) {
    return join(lines) + blank;
  }
  var payload = data
    .map(function (d) {
      return lines[d.index].text.slice(d.prefix.length);
    })
    .join("\n");
  // The event's lines with a new payload in its data lines (more lines when a restored
  // value broke a text payload's line).
  var frame = function (newPayload) {
    var values = newPayload.split(/\r\n|\r|\n/);
    var first = data[0];
    var rebuilt = [];
    lines.forEach(function (line, index) {
      if (values.length === data.length) {
        var d = data.findIndex(function (entry) {
          return entry.index === index;
        });
        rebuilt.push(d === -1 ? line : { text: data[d].prefix + values[d], end: line.end });
      } else if (index === first.index) {
        values.forEach(function (value) {
          rebuilt.push({ text: first.prefix + value, end: line.end || "\n" });
        });
      } else if (
        !data.some(function (entry) {
          return entry.index === index;
        })
      ) {
        rebuilt.push(line);
      }
    });
    return join(rebuilt) + (blank || "\n");
  };
  var result = this.events.restore(name, payload, frame, last);
  if (result.payload === payload) {
    return result.before + join(lines) + blank;
  }
  var framed = frame(result.payload);
  return result.before + (blank ? framed : framed.slice(0, framed.length - 1));
};

// Newline-delimited JSON: one event per line.
function LinesRestorer(tags) {
  this.events = new EventRestorer(tags);
  this.buffer = "";
}
LinesRestorer.prototype.write = function (text, last) {
  var out = "";
  this.buffer += text;
  var newline;
  while ((newline = this.buffer.indexOf("\n")) !== -1) {
    out += this.line(this.buffer.slice(0, newline), "\n");
    this.buffer = this.buffer.slice(newline + 1);
  }
  if (last) {
    if (this.buffer) {
      out += this.line(this.buffer, "", true);
      this.buffer = "";
    }
    var rest = this.events.giveBack(null);
    out += rest && out && out[out.length - 1] !== "\n" ? "\n" + rest : rest;
  }
  return out;
};
LinesRestorer.prototype.line = function (line, end, last) {
  if (line.trim() === "") {
    return line + end;
  }
  var frame = function (payload) {
    return payload + "\n";
  };
  var result = this.events.restore("", line, frame, last);
  return result.before + result.payload + end;
};

function makeRestorer(format, tags) {
  switch (format) {
    case "events":
      return new SseRestorer(tags);
    case "lines":
      return new LinesRestorer(tags);
    case "json":
      return new JsonRestorer(tags);
    default:
      return new TextRestorer(tags);
  }
}

// --- Requests: the text that leaves ---------------------------------------------------------

// The place of a JSON string in the anonymise order: 0 for message texts, then one per
// field of TEXT_FIELDS; -1 for strings that are not texts (model names, roles, types...).
function textRank(path) {
  var steps = path;
  var rank;
  if (path.length === 0) {
    return 0; // the whole body is one JSON string
  }
  if (path[0] === "messages") {
    if (typeof path[1] !== "number") {
      return -1;
    }
    rank = 0;
    steps = path.slice(2);
  } else {
    rank = TEXT_FIELDS.indexOf(path[0]) + 1;
    steps = path.slice(1);
    if (rank === 0) {
      return -1;
    }
  }
  for (var i = 0; i < steps.length; i++) {
    if (typeof steps[i] !== "number" && !TEXT_KEYS[steps[i]]) {
      return -1;
    }
  }
  return rank;
}

function anonymize(session, text) {
  return Promise.resolve(session.engine.anonymize(text)).then(function (result) {
    // Without "count" the native privacy mode is off and nothing was anonymised.
    if (!result || typeof result.text !== "string" || typeof result.count !== "number") {
      throw new Error("the text was not anonymised");
    }
    var placeholders = result.placeholders || {};
    Object.keys(placeholders).forEach(function (tag) {
      if (typeof placeholders[tag] === "string") {
        session.tags.set(tag, placeholders[tag]);
      }
    });
    session.counter += result.count;
    return result.text;
  });
}

// A text body: JSON has its text strings anonymised in place (everything else of it stays
// byte for byte); any other text is anonymised whole.
async function protectText(session, text) {
  if (!parsesAsJson(text)) {
    return anonymize(session, text);
  }
  var found = [];
  eachJsonString(text, function (start, end, path) {
    var rank = textRank(path);
    if (rank !== -1) {
      found.push({ rank: rank, start: start, end: end });
    }
  });
  var order = found.slice().sort(function (a, b) {
    return a.rank - b.rank || a.start - b.start;
  });
  for (var i = 0; i < order.length; i++) {
    var literal = text.slice(order[i].start, order[i].end + 1);
    order[i].text = JSON.stringify(await anonymize(session, JSON.parse(literal)));
  }
  var out = "";
  var copied = 0;
  found.forEach(function (string) {
    out += text.slice(copied, string.start) + string.text;
    copied = string.end + 1;
  });
  return out + text.slice(copied);
}

function decodeStrict(g, bytes) {
  try {
    return new g.TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch (err) {
    return null;
  }
}

async function protectBytes(g, session, bytes) {
  var text = decodeStrict(g, bytes);
  if (text === null) {
    throw new Error("the body cannot be read as text");
  }
  return new g.TextEncoder().encode(await protectText(session, text));
}

async function protectBlob(g, session, blob) {
  var bytes = await protectBytes(g, session, new Uint8Array(await blob.arrayBuffer()));
  return new g.Blob([bytes], { type: blob.type });
}

async function readStream(g, stream) {
  var reader = stream.getReader();
  var chunks = [];
  var size = 0;
  for (;;) {
    var step = await reader.read();
    if (step.done) {
      break;
    }
    chunks.push(step.value);
    size += step.value.byteLength;
  }
  var bytes = new Uint8Array(size);
  var at = 0;
  chunks.forEach(function (chunk) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  });
  return bytes;
}

// The body with its text anonymised, of the same kind; throws when it cannot be protected.
async function protectBody(g, session, body) {
  if (body === null || body === undefined) {
    return body;
  }
  if (typeof body === "string") {
    return protectText(session, body);
  }
  if (body instanceof g.URLSearchParams) {
    var params = new g.URLSearchParams();
    for (var pair of Array.from(body)) {
      params.append(pair[0], await protectText(session, pair[1]));
    }
    return params;
  }
  if (body instanceof g.FormData) {
    var form = new g.FormData();
    for (var entry of Array.from(body)) {
      if (typeof entry[1] === "string") {
        // As the form will send it: the values then come back as the service saw them.
        var field = entry[1].replace(/\r\n|\r|\n/g, "\r\n");
        form.append(entry[0], await protectText(session, field));
      } else {
        form.append(entry[0], await protectBlob(g, session, entry[1]), entry[1].name);
      }
    }
    return form;
  }
  if (body instanceof g.Blob) {
    return protectBlob(g, session, body);
  }
  if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) {
    var view = body instanceof ArrayBuffer ? new Uint8Array(body) : body;
    return protectBytes(
      g,
      session,
      new Uint8Array(view.buffer, view.byteOffset, view.byteLength).slice(),
    );
  }
  if (g.ReadableStream && body instanceof g.ReadableStream) {
    return protectBytes(g, session, await readStream(g, body));
  }
  throw new Error("the body cannot be read as text");
}

// The request's own body, as the kind of body fetch would take.
async function requestBody(g, request) {
  var type = (request.headers.get("content-type") || "").toLowerCase();
  var copy = request.clone();
  if (type.lastIndexOf("multipart/form-data", 0) === 0) {
    return copy.formData();
  }
  if (type.lastIndexOf("application/x-www-form-urlencoded", 0) === 0) {
    return new g.URLSearchParams(await copy.text());
  }
  return new Uint8Array(await copy.arrayBuffer());
}

function withoutMultipartType(g, headers) {
  var copy = new g.Headers(headers || {});
  if ((copy.get("content-type") || "").toLowerCase().indexOf("multipart/form-data") === 0) {
    copy.delete("content-type");
  }
  return copy;
}

// The fetch call with the text anonymised: the same resource and options but the body.
async function protectFetchCall(g, session, resource, init) {
  var isRequest = resource instanceof g.Request;
  if (init && init.body !== undefined && init.body !== null) {
    var body = await protectBody(g, session, init.body);
    var options = Object.assign({}, init, { body: body });
    if (body instanceof g.FormData && init.headers) {
      options.headers = withoutMultipartType(g, init.headers);
    }
    return { resource: resource, init: options };
  }
  if (!isRequest || resource.body === null || resource.body === undefined) {
    return { resource: resource, init: init };
  }
  var own = await protectBody(g, session, await requestBody(g, resource));
  var headers = own instanceof g.FormData ? withoutMultipartType(g, resource.headers) : undefined;
  var request = new g.Request(resource, headers ? { body: own, headers: headers } : { body: own });
  return { resource: request, init: init };
}

function announce(session) {
  if (session.counter > 0 && typeof session.engine.onHidden === "function") {
    session.engine.onHidden(session.counter);
  }
}

function blocked(session) {
  if (typeof session.engine.onBlocked === "function") {
    session.engine.onBlocked();
  }
}

// A view of one request's session: its own counter, the session's engine and tags.
function requestSession(session) {
  return { engine: session.engine, tags: session.tags, counter: 0 };
}

// The answer with a body that restores as it streams; the answer itself when its body is
// not text or when it cannot be rebuilt.
function restoredResponse(g, tags, response) {
  try {
    var format = response.body ? answerFormat(response.headers.get("content-type")) : null;
    if (!format) {
      return response;
    }
    var reader = response.body.getReader();
    var decoder = new g.TextDecoder("utf-8", { ignoreBOM: true });
    var encoder = new g.TextEncoder();
    var restorer = makeRestorer(format, tags);
    var body = new g.ReadableStream({
      pull: async function (controller) {
        for (;;) {
          var step = await reader.read();
          var text = step.done ? decoder.decode() : decoder.decode(step.value, { stream: true });
          var out = restorer.write(text, step.done);
          if (out) {
            controller.enqueue(encoder.encode(out));
          }
          if (step.done) {
            controller.close();
            return;
          }
          if (out) {
            return;
          }
        }
      },
      cancel: function (reason) {
        return reader.cancel(reason);
      },
    });
    var headers = new g.Headers(response.headers);
    headers.delete("content-length");
    headers.delete("content-encoding");
    var restored = new g.Response(body, {
      status: response.status,
      statusText: response.statusText,
      headers: headers,
    });
    ["url", "redirected", "type"].forEach(function (name) {
      Object.defineProperty(restored, name, { value: response[name] });
    });
    return restored;
  } catch (err) {
    return response;
  }
}

function makeGuardedFetch(g) {
  return function fetch(resource, init) {
    var session = g.session;
    var url = "";
    if (session) {
      try {
        url = resource instanceof g.Request ? resource.url : String(resource);
      } catch (err) {
        url = "";
      }
    }
    if (!session || !AI_URL.test(url)) {
      return g.fetch.apply(g.win, arguments);
    }
    var request = requestSession(session);
    return protectFetchCall(g, request, resource, init).then(
      function (call) {
        announce(request);
        return g.fetch.call(g.win, call.resource, call.init).then(function (response) {
          return restoredResponse(g, request.tags, response);
        });
      },
      function () {
        blocked(request);
        throw new TypeError(PROTECT_FAILED);
      },
    );
  };
}

// --- XMLHttpRequest -----------------------------------------------------------------------

function makeXhrGuard(g) {
  var Xhr = g.win.XMLHttpRequest;
  if (typeof Xhr !== "function") {
    return { install: function () {}, uninstall: function () {} };
  }
  var proto = Xhr.prototype;
  var original = { open: proto.open, send: proto.send, abort: proto.abort };
  var getter = function (name) {
    return Object.getOwnPropertyDescriptor(proto, name);
  };
  var raw = {
    responseText: getter("responseText"),
    response: getter("response"),
    responseType: getter("responseType"),
    readyState: getter("readyState"),
  };
  var getHeader = proto.getResponseHeader;
  var states = new WeakMap();
  var OVERRIDES = [
    "readyState",
    "status",
    "statusText",
    "responseText",
    "response",
    "responseType",
  ];

  function clearOverrides(xhr) {
    OVERRIDES.forEach(function (name) {
      delete xhr[name];
    });
  }

  function fire(xhr, type) {
    var event =
      type === "readystatechange"
        ? new g.win.Event(type)
        : new g.win.ProgressEvent(type, { lengthComputable: false, loaded: 0, total: 0 });
    xhr.dispatchEvent(event);
  }

  // What the page sees of a request that was not sent: a network error.
  function fail(xhr) {
    var values = { readyState: 4, status: 0, statusText: "", responseText: "" };
    var type = raw.responseType.get.call(xhr);
    values.response = type === "" || type === "text" ? "" : null;
    Object.keys(values).forEach(function (name) {
      Object.defineProperty(xhr, name, { configurable: true, value: values[name] });
    });
    ["readystatechange", "error", "loadend"].forEach(function (type) {
      fire(xhr, type);
    });
  }

  // The answer's text restored so far: the raw text grows as the answer arrives.
  function restoredText(xhr, state) {
    var text = raw.responseText.get.call(xhr);
    var readyState = raw.readyState.get.call(xhr);
    if (state.restorer === undefined) {
      if (readyState < 2) {
        return text;
      }
      var format = answerFormat(getHeader.call(xhr, "content-type"));
      state.restorer = format ? makeRestorer(format, state.tags) : null;
    }
    if (!state.restorer) {
      return text;
    }
    if (text.length > state.consumed) {
      state.out += state.restorer.write(text.slice(state.consumed), false);
      state.consumed = text.length;
    }
    if (readyState === 4 && !state.finished) {
      state.finished = true;
      state.out += state.restorer.write("", true);
    }
    return state.out;
  }

  // The answer's text and JSON as the page reads them, restored. A JSON answer is read as
  // text underneath so that it can be restored before it is parsed.
  function restoreAnswer(xhr, state, tags) {
    var type = raw.responseType.get.call(xhr);
    if (type !== "" && type !== "text" && type !== "json") {
      return;
    }
    state.tags = tags;
    state.restorer = undefined;
    state.consumed = 0;
    state.out = "";
    state.finished = false;
    state.wantJson = type === "json";
    if (state.wantJson) {
      raw.responseType.set.call(xhr, "text");
    }
    var parsed;
    Object.defineProperty(xhr, "responseText", {
      configurable: true,
      get: function () {
        return restoredText(xhr, state);
      },
    });
    Object.defineProperty(xhr, "responseType", {
      configurable: true,
      get: function () {
        return state.wantJson ? "json" : raw.responseType.get.call(xhr);
      },
      set: function (value) {
        raw.responseType.set.call(xhr, value === "json" ? "text" : value);
        state.wantJson = value === "json";
      },
    });
    Object.defineProperty(xhr, "response", {
      configurable: true,
      get: function () {
        var current = state.wantJson ? "json" : raw.responseType.get.call(xhr);
        if (current === "" || current === "text") {
          return restoredText(xhr, state);
        }
        if (current !== "json") {
          return raw.response.get.call(xhr);
        }
        if (raw.readyState.get.call(xhr) !== 4) {
          return null;
        }
        if (parsed === undefined) {
          try {
            parsed = JSON.parse(restoredText(xhr, state));
          } catch (err) {
            parsed = null;
          }
        }
        return parsed;
      },
    });
  }

  function open(method, url) {
    var previous = states.get(this);
    clearOverrides(this);
    states.set(this, {
      url: String(url),
      async: arguments.length < 3 || Boolean(arguments[2]),
      generation: previous ? previous.generation + 1 : 1,
      pending: false,
    });
    var opened = original.open.apply(this, arguments);
    if (previous && previous.wantJson) {
      raw.responseType.set.call(this, "json"); // as the page set it; read as text last time
    }
    return opened;
  }

  function send(body) {
    var state = states.get(this);
    var session = g.session;
    if (state && state.pending) {
      throw new g.win.DOMException("The request was sent already", "InvalidStateError");
    }
    if (!session || !state || !AI_URL.test(state.url)) {
      return original.send.apply(this, arguments);
    }
    var request = requestSession(session);
    if (!state.async) {
      blocked(request);
      throw new g.win.DOMException(PROTECT_FAILED, "NetworkError");
    }
    var xhr = this;
    var generation = state.generation;
    state.pending = true;
    var current = function () {
      return states.get(xhr) === state && state.generation === generation && state.pending;
    };
    protectBody(g, request, body === undefined ? null : body).then(
      function (protectedBody) {
        if (!current()) {
          return;
        }
        announce(request);
        restoreAnswer(xhr, state, request.tags);
        try {
          original.send.call(xhr, protectedBody);
        } finally {
          state.pending = false;
        }
      },
      function () {
        if (!current()) {
          return;
        }
        state.pending = false;
        blocked(request);
        fail(xhr);
      },
    );
  }

  // An abort while the text is being anonymised: nothing was sent, nothing will be.
  function abort() {
    var state = states.get(this);
    if (state && state.pending) {
      state.pending = false;
      original.abort.apply(this, arguments);
      fire(this, "abort");
      fire(this, "loadend");
      return undefined;
    }
    return original.abort.apply(this, arguments);
  }

  var patched = { open: open, send: send, abort: abort };
  return {
    install: function () {
      Object.keys(patched).forEach(function (name) {
        proto[name] = patched[name];
      });
    },
    uninstall: function () {
      Object.keys(original).forEach(function (name) {
        proto[name] = original[name];
      });
    },
  };
}

// --- The guard ------------------------------------------------------------------------------

// Takes the page's fetch and XMLHttpRequest as they are now. Without `swap` the guard is put
// in their place at once and passes everything through until a session is activated; with
// `swap` it takes their place on activation and gives it back on deactivation.
//
// activate(engine): engine.anonymize(text) gives a promise of the privacy command's answer
// ({text, placeholders, count}); engine.onHidden(count) and engine.onBlocked() are told
// about each protected request. The tags an engine's answers bring are kept for it (one map
// per engine), so that its session's answers are restored in the page.
function createRequestGuard(win, swap) {
  var g = {
    win: win,
    fetch: win.fetch,
    Request: win.Request,
    Response: win.Response,
    Headers: win.Headers,
    FormData: win.FormData,
    URLSearchParams: win.URLSearchParams,
    Blob: win.Blob,
    ReadableStream: win.ReadableStream,
    TextDecoder: win.TextDecoder,
    TextEncoder: win.TextEncoder,
    session: null,
  };
  var sessions = new WeakMap();
  var fetchGuard = makeGuardedFetch(g);
  var xhrGuard = makeXhrGuard(g);
  var install = function () {
    win.fetch = fetchGuard;
    xhrGuard.install();
  };
  if (!swap) {
    install();
  }
  return {
    activate: function (engine) {
      if (!engine || typeof engine.anonymize !== "function") {
        throw new TypeError("activate needs an engine with anonymize(text)");
      }
      var session = sessions.get(engine);
      if (!session) {
        session = { engine: engine, tags: new Map() };
        sessions.set(engine, session);
      }
      g.session = session;
      if (swap) {
        install();
      }
    },
    deactivate: function () {
      g.session = null;
      if (swap) {
        win.fetch = g.fetch;
        xhrGuard.uninstall();
      }
    },
  };
}
