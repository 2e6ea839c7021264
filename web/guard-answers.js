// The request guard's answers: restored in their own encoding as they stream. Pasted into
// privacy-core.js at build time.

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

// How much of a first line without its end is enough to tell the format.
var SNIFF_LENGTH = 64;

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
TextRestorer.prototype.waiting = function () {
  return this.held !== "";
};
TextRestorer.prototype.flush = function () {
  return this.write("", true);
};

// What an answer's first text shows it to be, whatever its content type says: server-sent
// events, lines of (coded) JSON, JSON (Google's ")]}'" included), or `declared`; null while
// the first line has not arrived.
function sniffFormat(declared, text, last) {
  var start = /^\ufeff?\s*/.exec(text)[0].length;
  var newline = text.indexOf("\n", start);
  var line = newline === -1 ? text.slice(start) : text.slice(start, newline);
  if (newline === -1 && !last && line.length < SNIFF_LENGTH) {
    return null;
  }
  if (line.lastIndexOf(XSSI_PREFIX, 0) === 0) {
    return "json";
  }
  if (/^(data|event|id|retry)(:|$)/.test(line) || (line.charAt(0) === ":" && declared === "events")) {
    return "events";
  }
  if (LINE_CODE.test(line) && declared !== "json") {
    return "lines";
  }
  if (declared === "events" && VALUE_START.test(line.charAt(0))) {
    return "lines";
  }
  return declared;
}

// The restorer of an answer in `format` (see answerFormat), which it checks against the
// answer's first line. write(text, last) takes the next piece of the answer's text and gives
// back what may go out; flush() gives out what waits for more (a stream gone quiet).
function makeRestorer(format, tags) {
  return new SniffingRestorer(format, tags);
}

function restorerFor(format, tags) {
  switch (format) {
    case "events":
      return new SseRestorer(tags);
    case "lines":
      return new LinesRestorer(tags);
    case "json":
      return new JsonSequenceRestorer(tags);
    default:
      return new TextRestorer(tags);
  }
}

function SniffingRestorer(format, tags) {
  this.format = format;
  this.tags = tags;
  this.inner = null;
  this.buffer = "";
}
SniffingRestorer.prototype.write = function (text, last) {
  if (this.inner) {
    return this.inner.write(text, last);
  }
  this.buffer += text;
  var format = sniffFormat(this.format, this.buffer, last);
  if (format === null) {
    return "";
  }
  this.inner = restorerFor(format, this.tags);
  var buffered = this.buffer;
  this.buffer = "";
  return this.inner.write(buffered, last);
};
// Whether some of the text written is held back.
SniffingRestorer.prototype.waiting = function () {
  return this.inner ? this.inner.waiting() : this.buffer !== "";
};
SniffingRestorer.prototype.flush = function () {
  if (!this.inner) {
    if (!this.buffer) {
      return "";
    }
    this.inner = restorerFor(sniffFormat(this.format, this.buffer, true), this.tags);
    var buffered = this.buffer;
    this.buffer = "";
    return this.inner.write(buffered, false) + this.inner.flush();
  }
  return this.inner.flush();
};
