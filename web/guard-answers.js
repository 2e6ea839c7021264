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
