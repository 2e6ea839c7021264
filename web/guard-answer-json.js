// The request guard's JSON answers as they stream: one JSON value, several one after the
// other (newline-delimited JSON sent as application/json, Copilot's frames), the elements of
// a list sent as it grows: each value, each element of a top-level list, is a unit. Google's
// answers start with ")]}'"; when frames "<length>\n<JSON>\n" follow, each frame is a unit
// whose length is written anew (in UTF-16 units, as Google counts) when its text changes.
// Pasted into privacy-core.js at build time.

var XSSI_PREFIX = ")]}'";
var VALUE_START = /[{["0-9tfn-]/;
var PRIMITIVE_END = /[\s,\]}\u001e]/g;
var JSON_STRUCTURE = /["{}[\]]/g;
var JSON_STRING_SPECIAL = /["\\]/g;

function JsonSequenceRestorer(tags, wait) {
  this.context = new AnswerContext(tags, wait || STREAM_WAIT_UNITS);
  this.tags = tags;
  this.buffer = "";
  this.mode = null; // "values" or "frames" once the start has been seen
  this.inList = false; // a top-level list is open: its elements are the units
  this.unit = null; // the value being read: { start, depth, inString, primitive, at }
}
JsonSequenceRestorer.prototype.write = function (text, last) {
  this.buffer += text;
  var out = "";
  var at = 0;
  if (this.mode === null) {
    var lead = /^\ufeff?\s*/.exec(this.buffer)[0];
    var rest = this.buffer.slice(lead.length);
    if (rest.length < XSSI_PREFIX.length && XSSI_PREFIX.lastIndexOf(rest, 0) === 0 && !last) {
      return "";
    }
    if (rest.lastIndexOf(XSSI_PREFIX, 0) === 0) {
      var gap = /^\s*/.exec(rest.slice(XSSI_PREFIX.length))[0];
      var after = rest.slice(XSSI_PREFIX.length + gap.length);
      var digits = /^[0-9]*/.exec(after)[0];
      if ((after === "" || digits.length === after.length) && !last) {
        return ""; // not yet known whether frames follow
      }
      this.mode = digits && /^[0-9]+\s/.test(after) ? "frames" : "values";
      at = lead.length + XSSI_PREFIX.length;
      out += this.pass(this.buffer.slice(0, at));
    } else {
      this.mode = "values";
    }
  }
  if (this.mode === "frames") {
    var framed = this.frames(at, last);
    out += framed.out;
    at = framed.at;
  }
  if (this.mode === "values") {
    var read = this.values(at, last);
    out += read.out;
    at = read.at;
  }
  this.buffer = this.buffer.slice(at);
  if (this.unit) {
    this.unit.start -= at;
    this.unit.at -= at;
  }
  if (last) {
    if (this.buffer) {
      // A value or a frame that never ended: its strings restored as they stand.
      var rest2 = new JsonTextRestorer(this.tags).write(this.buffer, true);
      out += this.pass(rest2);
      this.buffer = "";
      this.unit = null;
    }
    out += this.flush();
  }
  return out;
};
JsonSequenceRestorer.prototype.waiting = function () {
  return this.context.queue.units.length > 0;
};
JsonSequenceRestorer.prototype.flush = function () {
  return this.context.queue.flush().join("");
};
// Text that goes out as it is, in its turn.
JsonSequenceRestorer.prototype.pass = function (text) {
  return text ? this.context.queue.push({ slots: [], render: constant(text) }).join("") : "";
};
JsonSequenceRestorer.prototype.push = function (text) {
  var doc = payloadDoc(text, "j|", this.context, "");
  return this.context.queue
    .push({
      slots: doc.slots,
      render: function (tags) {
        return doc.output(tags);
      },
    })
    .join("");
};

// Frames "<length><text>" from `at`: { out, at } up to the last whole frame.
JsonSequenceRestorer.prototype.frames = function (at, last) {
  var out = "";
  var buffer = this.buffer;
  for (;;) {
    var space = /^\s*/.exec(buffer.slice(at))[0];
    var digits = /^[0-9]*/.exec(buffer.slice(at + space.length))[0];
    var start = at + space.length + digits.length;
    if (!digits) {
      if (start < buffer.length) {
        this.mode = "values"; // no more frames: what follows is read as values
        out += this.pass(space);
        at += space.length;
      }
      return { out: out, at: at };
    }
    var length = Number(digits);
    if ((start === buffer.length || buffer.length < start + length) && !last) {
      return { out: out, at: at };
    }
    if (buffer.length < start + length) {
      return { out: out, at: at }; // a frame cut short: left to the end
    }
    out += this.pass(space) + this.frame(digits, buffer.slice(start, start + length));
    at = start + length;
  }
};
JsonSequenceRestorer.prototype.frame = function (digits, content) {
  var lead = /^\s*/.exec(content)[0];
  var trail = /\s*$/.exec(content.slice(lead.length))[0];
  var inner = content.slice(lead.length, content.length - trail.length);
  var doc = payloadDoc(inner, "f|", this.context, "");
  return this.context.queue
    .push({
      slots: doc.slots,
      render: function (tags) {
        var restored = doc.output(tags);
        if (restored === inner) {
          return digits + content;
        }
        var text = lead + restored + trail;
        return String(text.length) + text;
      },
    })
    .join("");
};

// Values from `at`: { out, at } up to the end of the last whole value.
JsonSequenceRestorer.prototype.values = function (at, last) {
  var out = "";
  var buffer = this.buffer;
  for (;;) {
    var unit = this.unit;
    if (!unit) {
      var from = at;
      while (at < buffer.length) {
        var c = buffer.charAt(at);
        if (c === "[" && !this.inList) {
          this.inList = true;
        } else if (c === "]" && this.inList) {
          this.inList = false;
        } else if (VALUE_START.test(c)) {
          break;
        }
        at += 1;
      }
      out += this.pass(buffer.slice(from, at));
      if (at === buffer.length) {
        return { out: out, at: at };
      }
      var first = buffer.charAt(at);
      unit = this.unit = {
        start: at,
        at: at,
        depth: 0,
        inString: false,
        primitive: first !== "{" && first !== "[" && first !== '"',
      };
    }
    var end = this.valueEnd(unit, last);
    if (end === -1) {
      return { out: out, at: unit.start };
    }
    out += this.push(buffer.slice(unit.start, end));
    this.unit = null;
    at = end;
  }
};
// The end of the unit's value in the buffer, or -1 when it has not arrived yet.
JsonSequenceRestorer.prototype.valueEnd = function (unit, last) {
  var buffer = this.buffer;
  if (unit.primitive) {
    PRIMITIVE_END.lastIndex = unit.at;
    var stop = PRIMITIVE_END.exec(buffer);
    if (stop) {
      return stop.index;
    }
    unit.at = buffer.length;
    return last ? buffer.length : -1;
  }
  var at = unit.at;
  for (;;) {
    var found;
    if (unit.inString) {
      JSON_STRING_SPECIAL.lastIndex = at;
      found = JSON_STRING_SPECIAL.exec(buffer);
      if (!found || (found[0] === "\\" && found.index + 1 >= buffer.length)) {
        unit.at = found ? found.index : buffer.length;
        return -1;
      }
      if (found[0] === "\\") {
        at = found.index + 2;
        continue;
      }
      unit.inString = false;
      at = found.index + 1;
      if (unit.depth === 0) {
        return at;
      }
      continue;
    }
    JSON_STRUCTURE.lastIndex = at;
    found = JSON_STRUCTURE.exec(buffer);
    if (!found) {
      unit.at = buffer.length;
      return -1;
    }
    at = found.index + 1;
    if (found[0] === '"') {
      unit.inString = true;
    } else if (found[0] === "{" || found[0] === "[") {
      unit.depth += 1;
    } else {
      unit.depth -= 1;
      if (unit.depth <= 0) {
        return at;
      }
    }
  }
};

// JSON text that may not be whole: the contents of its string literals restored in turn,
// with values as JSON escapes, everything else as it is.
function JsonTextRestorer(tags) {
  this.strings = new TextRestorer(tags, jsonEscape);
  this.inString = false;
  this.escaped = false;
}
JsonTextRestorer.prototype.write = function (text, last) {
  var out = "";
  var start = 0;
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
    JSON_STRING_SPECIAL.lastIndex = i;
    var found = JSON_STRING_SPECIAL.exec(text);
    if (!found) {
      break;
    }
    if (found[0] === "\\") {
      this.escaped = true;
      i = found.index + 1;
      continue;
    }
    out += this.strings.write(text.slice(start, found.index), true);
    this.inString = false;
    start = found.index;
    i = found.index + 1;
  }
  var rest = text.slice(start);
  return out + (this.inString ? this.strings.write(rest, last) : rest);
};
