// The request guard's server-sent events: each event a unit, its framing untouched and its
// data restored as JSON or as text. Pasted into privacy-core.js at build time.

var LINE_END = /\r\n|\r|\n/g;

// The unit of one event: its lines ({ text, end }) and the end of the blank line after them
// ("" when the stream ended without one). Its data is one JSON document or one text; a text
// that a restored value breaks into lines gets a data line per line. `force`: see JsonDoc.
function eventUnit(lines, blank, context, level, base, force) {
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
  var raw = joinLines(lines) + blank;
  if (data.length === 0) {
    return { slots: [], render: constant(raw) };
  }
  var payload = data
    .map(function (d) {
      return lines[d.index].text.slice(d.prefix.length);
    })
    .join("\n");
  var doc = payloadDoc(payload, base + "e:" + name + "|", context, level, force);
  var frame = function (newPayload) {
    var values = newPayload.split(/\r\n|\r|\n/);
    var rebuilt = [];
    lines.forEach(function (line, index) {
      var d = data.findIndex(function (entry) {
        return entry.index === index;
      });
      if (values.length === data.length) {
        rebuilt.push(d === -1 ? line : { text: data[d].prefix + values[d], end: line.end });
      } else if (d === 0) {
        values.forEach(function (value, i) {
          var last = i === values.length - 1;
          rebuilt.push({ text: data[0].prefix + value, end: last ? line.end : line.end || "\n" });
        });
      } else if (d === -1) {
        rebuilt.push(line);
      }
    });
    return joinLines(rebuilt) + blank;
  };
  return {
    slots: doc.slots,
    render: function (tags) {
      var out = doc.output(tags);
      return out === payload ? raw : frame(out);
    },
  };
}

function joinLines(lines) {
  var out = "";
  for (var i = 0; i < lines.length; i++) {
    out += lines[i].text + lines[i].end;
  }
  return out;
}

function constant(text) {
  return function () {
    return text;
  };
}

// Server-sent events held whole in a string (ChatGPT's WebSocket carries its stream so).
function EventsDoc(text, base, context, level) {
  this.text = text;
  this.units = [];
  this.slots = [];
  var lines = [];
  var start = 0;
  var found;
  var doc = this;
  var several = text.indexOf("[") !== -1; // its events may pass a tag on to each other
  var finish = function (blank) {
    var unit = eventUnit(lines, blank, context, level, base, several);
    doc.units.push(unit);
    Array.prototype.push.apply(doc.slots, unit.slots);
    lines = [];
  };
  LINE_END.lastIndex = 0;
  while ((found = LINE_END.exec(text))) {
    var line = text.slice(start, found.index);
    start = found.index + found[0].length;
    if (line === "") {
      finish(found[0]);
    } else {
      lines.push({ text: line, end: found[0] });
    }
  }
  if (start < text.length) {
    lines.push({ text: text.slice(start), end: "" });
  }
  if (lines.length) {
    finish("");
  }
}
EventsDoc.prototype.output = function (tags) {
  return this.units
    .map(function (unit) {
      return unit.render(tags);
    })
    .join("");
};

// text/event-stream as it streams: the event framing untouched, each event a unit.
function SseRestorer(tags, wait) {
  this.context = new AnswerContext(tags, wait || STREAM_WAIT_UNITS);
  this.buffer = "";
  this.scanned = 0; // the buffer has no line end before this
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
  var start = 0;
  var found;
  LINE_END.lastIndex = this.scanned;
  while ((found = LINE_END.exec(this.buffer))) {
    if (found[0] === "\r" && found.index === this.buffer.length - 1 && !last) {
      LINE_END.lastIndex = found.index;
      break; // may be the first half of CR LF
    }
    var line = this.buffer.slice(start, found.index);
    start = found.index + found[0].length;
    if (line === "") {
      out += this.push(found[0]);
    } else {
      this.lines.push({ text: line, end: found[0] });
    }
  }
  this.scanned = Math.max(0, (found ? LINE_END.lastIndex : this.buffer.length) - start);
  this.buffer = this.buffer.slice(start);
  if (last) {
    if (this.buffer) {
      this.lines.push({ text: this.buffer, end: "" });
      this.buffer = "";
    }
    if (this.lines.length) {
      out += this.push("");
    }
    out += this.flush();
  }
  return out;
};
SseRestorer.prototype.push = function (blank) {
  var unit = eventUnit(this.lines, blank, this.context, "", "");
  this.lines = [];
  return this.context.queue.push(unit).join("");
};
SseRestorer.prototype.waiting = function () {
  return this.context.queue.units.length > 0;
};
SseRestorer.prototype.flush = function () {
  return this.context.queue.flush().join("");
};
