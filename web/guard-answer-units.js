// The request guard's answers in units: each unit of an answer (an event, a line, a frame, a
// message) is read into the string values it carries, each value keyed by the text it belongs
// to, and the units go out in order through a queue that joins a tag split between two
// values of one text. Pasted into privacy-core.js at build time.
//
// A chat service streams a text in pieces, and a tag may be cut between two of them. The
// piece that ends with the beginning of a tag ("[EMA") waits, with its unit, for the next
// value of the same text: when that one goes on with the rest of the tag ("IL_1] ..."), the
// beginning moves over to it and the tag is restored whole there; anything else (a snapshot
// that repeats the whole text, another text, the end) lets the unit go out as it came. So
// deltas are joined, snapshots are restored whole each time and never doubled, and nothing
// is ever given back out of place: a unit goes out once, late at most by a few units.
//
// A value's key is the text it belongs to: its JSON path with array indices left out (the
// pieces of one text often sit in successive array elements), and for JSON-patch operations
// the place the operation writes to. Operations that continue the previous one ({"v":...}
// after an operation with a path, as ChatGPT and DeepSeek send them) and batches of
// operations are followed, so the pieces of a text written by different kinds of operation
// still share a key. A value that replaces what its place held (replace, set, add at the
// root) never takes a piece from before.

// How many later units of a stream a split tag's beginning waits for the rest of its text.
var STREAM_WAIT_UNITS = 8;
// On a message road nothing else ends a wait: the next message decides.
var MESSAGE_WAIT_UNITS = 1;
// The NUL characters some services pad their tokens with, as the text or as JSON escapes.
var NUL_TAIL = /(?:\\u0000|\u0000)+$/;

// --- Values -------------------------------------------------------------------------------

// One string value of a unit: `content` as it is written there (JSON-escaped inside JSON),
// the key of its text, whether it continues what its place held, and how a restored value is
// written in it (`encode`, null: as it is). A join gives it the beginning of a tag in front
// (`prefix`) or takes one off its end (`cut`, before any NUL padding).
function Slot(content, key, receives, encode) {
  this.content = content;
  this.key = key;
  this.receives = receives;
  this.encode = encode;
  this.prefix = "";
  this.cut = 0;
  var nul = content.indexOf("\u0000") !== -1 || content.indexOf("\\u0000") !== -1;
  this.tail = nul ? (NUL_TAIL.exec(content) || [""])[0] : "";
}
// The value's text as it now stands, without its NUL padding.
Slot.prototype.text = function () {
  var content = this.content;
  return this.prefix + (this.tail ? content.slice(0, content.length - this.tail.length) : content);
};
Slot.prototype.untouched = function () {
  return this.prefix === "" && this.cut === 0 && this.content.indexOf("[") === -1;
};
Slot.prototype.output = function (tags) {
  if (this.untouched()) {
    return this.content;
  }
  var text = this.text();
  return restoreTags(tags, text.slice(0, text.length - this.cut), TOP_LEVEL, 0, this.encode) + this.tail;
};

// --- Keys -----------------------------------------------------------------------------------

// A JSON pointer's steps, array positions (numbers, "-", "-1") as "*".
function pointerSteps(pointer) {
  return String(pointer)
    .split("/")
    .filter(Boolean)
    .map(function (step) {
      return /^(-?[0-9]+|-)$/.test(step) ? "*" : step;
    });
}

function pathSteps(path) {
  return path.map(function (step) {
    return typeof step === "number" ? "*" : String(step);
  });
}

// Whether a JSON-patch operation continues what its place holds rather than replacing it.
function continuesPlace(op, steps) {
  var name = String(op).toLowerCase();
  return name === "append" || (name === "add" && steps.length > 0);
}

function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Operations of the JSON-patch delta style, one stream of them per place in the answer:
// {"p": path, "o": op, "v": value}, {"v": value} continuing the previous operation (after a
// batch: the batch's last operation, or another batch when the value is a list), batches
// {"o": "patch" or "BATCH", "v": [operations]} whose paths are absolute (ChatGPT's) or
// relative to the batch's (DeepSeek's).
function PatchState() {
  this.last = null; // { path, op, batch }
  this.sub = null; // the last operation of the last batch
}
// The operations of one unit's JSON value, as [{ at: the steps to the value written,
// steps: the place it is written to, receives }], or null when the value is no operation.
PatchState.prototype.read = function (value) {
  if (!isPlainObject(value) || !Object.prototype.hasOwnProperty.call(value, "v")) {
    return null;
  }
  var keys = Object.keys(value);
  for (var i = 0; i < keys.length; i++) {
    if (keys[i] !== "p" && keys[i] !== "o" && keys[i] !== "v" && keys[i] !== "c") {
      return null;
    }
  }
  var explicit = "p" in value || "o" in value;
  var op;
  if (explicit) {
    op = {
      path: typeof value.p === "string" ? value.p : this.last ? this.last.path : "",
      op: typeof value.o === "string" ? value.o : "append",
    };
  } else if (this.last && this.last.batch) {
    op = Array.isArray(value.v) ? this.last : this.sub;
  } else {
    op = this.last || { path: "", op: "set" };
  }
  var batch = op && /^(patch|batch)$/i.test(op.op) && Array.isArray(value.v);
  if (!batch) {
    if (explicit || !(this.last && this.last.batch)) {
      this.last = op; // a value continuing a batch's last operation leaves the batch the last
    }
    var steps = pointerSteps(op ? op.path : "");
    return [{ at: ["v"], steps: steps, receives: continuesPlace(op ? op.op : "set", steps) }];
  }
  var parent = op.path;
  var ops = [];
  var state = this;
  value.v.forEach(function (sub, index) {
    if (!isPlainObject(sub) || typeof sub.p !== "string") {
      return;
    }
    var path = sub.p.charAt(0) === "/" || parent === "" ? sub.p : parent + "/" + sub.p;
    var subSteps = pointerSteps(path);
    var name = typeof sub.o === "string" ? sub.o : "append";
    state.sub = { path: path, op: name };
    ops.push({ at: ["v", index, "v"], steps: subSteps, receives: continuesPlace(name, subSteps) });
  });
  this.last = { path: parent, op: op.op, batch: true };
  return ops;
};

// One answer, or one message road: its queue of units and the patch state of each place.
function AnswerContext(tags, wait) {
  this.tags = tags;
  this.queue = new UnitQueue(tags, wait);
  this.patches = new Map();
}
AnswerContext.prototype.patchState = function (level) {
  var state = this.patches.get(level);
  if (!state) {
    state = new PatchState();
    this.patches.set(level, state);
  }
  return state;
};

// The key of the string at `path` of `value`, and whether it continues its place: under a
// delta operation, the operation's place; under an RFC 6902 operation ({op, path, value}),
// the operation's place beside the operations' own; else the path itself.
function placeOf(value, path, base, ops) {
  var steps;
  if (ops) {
    for (var i = 0; i < ops.length; i++) {
      var at = ops[i].at;
      if (at.every(function (step, n) {
        return path[n] === step;
      })) {
        steps = ops[i].steps.concat(pathSteps(path.slice(at.length)));
        return { key: base + "@" + steps.join("/"), receives: ops[i].receives };
      }
    }
  }
  var node = value;
  for (var depth = 0; depth < path.length; depth++) {
    if (
      isPlainObject(node) &&
      path[depth] === "value" &&
      typeof node.op === "string" &&
      typeof node.path === "string"
    ) {
      var place = pointerSteps(node.path);
      steps = pathSteps(path.slice(0, depth)).concat(["@"], place, pathSteps(path.slice(depth + 1)));
      return { key: base + steps.join("/"), receives: continuesPlace(node.op, place) };
    }
    node = node === null || typeof node !== "object" ? undefined : node[path[depth]];
  }
  return { key: base + pathSteps(path).join("/"), receives: true };
}

// --- Documents ------------------------------------------------------------------------------

// A text payload: one value, restored as it is.
function TextDoc(text, key) {
  this.text = text;
  this.slot = new Slot(text, key + "#", true, null);
  this.slots = [this.slot];
}
TextDoc.prototype.output = function (tags) {
  return this.slot.output(tags);
};

// A complete JSON text: its string values, each restored with values as JSON escapes; a
// string that holds a JSON object or list, or server-sent events, is read as a document of
// its own, restored and written back as a string. `force`: read its strings even when none
// holds a "[" (the document is one of several in a unit, one of which may begin a tag).
function JsonDoc(text, value, base, context, level, force) {
  this.text = text;
  this.literals = [];
  this.slots = [];
  var ops = context.patchState(level).read(value);
  var doc = this;
  var plain = text.indexOf("[") === -1 && text.indexOf('\\"') === -1 && !/(event|data|id):/.test(text);
  if (!force && !context.queue.waiting() && (plain || !holdsBracket(value))) {
    return; // nothing to restore, no beginning of a tag to take
  }
  eachJsonString(text, function (start, end, path) {
    var content = text.slice(start + 1, end);
    var place = placeOf(value, path, base, ops);
    var literal = { start: start, end: end, content: content, nested: null, slot: null };
    literal.nested = nestedDoc(content, place.key + ">", context);
    if (literal.nested) {
      Array.prototype.push.apply(doc.slots, literal.nested.slots);
    } else {
      literal.slot = new Slot(content, place.key, place.receives, jsonEscape);
      doc.slots.push(literal.slot);
    }
    doc.literals.push(literal);
  });
}
JsonDoc.prototype.output = function (tags) {
  var text = this.text;
  var out = "";
  var copied = 0;
  this.literals.forEach(function (literal) {
    var content;
    if (literal.nested) {
      var inner = literal.nested.output(tags);
      if (inner === literal.nested.text) {
        return;
      }
      content = jsonEscape(inner);
    } else {
      content = literal.slot.output(tags);
      if (content === literal.content) {
        return;
      }
    }
    out += text.slice(copied, literal.start + 1) + content;
    copied = literal.end;
  });
  return copied === 0 ? text : out + text.slice(copied);
};

// The document a JSON string holds, or null: JSON text of an object or a list, or
// server-sent events (ChatGPT's WebSocket carries its event stream so).
function nestedDoc(content, key, context) {
  var first = content.charAt(0);
  var events = /^(event|data|id):/.test(content);
  if (first !== "{" && first !== "[" && !events) {
    return null;
  }
  var text;
  try {
    text = JSON.parse('"' + content + '"');
  } catch (err) {
    return null;
  }
  if (events) {
    return new EventsDoc(text, key, context, key);
  }
  var value = parseJson(text);
  return value === undefined || value === null || typeof value !== "object"
    ? null
    : new JsonDoc(text, value, key, context, key);
}

// Whether a string of a parsed JSON value holds a "[" or a document of its own (see
// nestedDoc: its operations are followed even when it holds no tag).
function holdsBracket(value) {
  if (typeof value === "string") {
    return value.indexOf("[") !== -1 || value.charAt(0) === "{" || /^(event|data|id):/.test(value);
  }
  if (value === null || typeof value !== "object") {
    return false;
  }
  if (Array.isArray(value)) {
    for (var i = 0; i < value.length; i++) {
      if (holdsBracket(value[i])) {
        return true;
      }
    }
    return false;
  }
  for (var key in value) {
    if (holdsBracket(value[key])) {
      return true;
    }
  }
  return false;
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch (err) {
    return undefined;
  }
}

// A payload that nothing can change: no tag, no beginning of a tag, no operation to follow.
function PlainDoc(text) {
  this.text = text;
  this.slots = [];
}
PlainDoc.prototype.output = function () {
  return this.text;
};

// A unit's payload: JSON when it is JSON, else text (`force`: see JsonDoc).
function payloadDoc(text, base, context, level, force) {
  if (
    !force &&
    text.indexOf("[") === -1 &&
    text.indexOf('"v"') === -1 &&
    !context.queue.waiting()
  ) {
    return new PlainDoc(text);
  }
  var start = text.search(/\S/);
  var first = start === -1 ? "" : text.charAt(start);
  if (first === "{" || first === "[" || first === '"' || /[-0-9tfn]/.test(first)) {
    var value = parseJson(text);
    if (value !== undefined) {
      return new JsonDoc(text, value, base, context, level, force);
    }
  }
  return new TextDoc(text, base);
}

// --- The queue ------------------------------------------------------------------------------

// Units of one stream, given out in order. A unit: { slots, render(tags) -> text, neutral },
// where a neutral unit (a repeated message) is passed over by the waits. `wait`: how many
// later units the beginning of a split tag waits for the rest of its text.
function UnitQueue(tags, wait) {
  this.tags = tags;
  this.wait = wait;
  this.units = []; // units not given out yet
  this.carries = new Map(); // key -> { slot, unit, length, waited }
}
// Whether a value of a unit now being read could take the beginning of a tag.
UnitQueue.prototype.waiting = function () {
  return this.carries.size > 0;
};
// Takes the next unit; gives back the texts of the units that may now go out, in order.
UnitQueue.prototype.push = function (unit) {
  var tags = this.tags;
  var carries = this.carries;
  var seen = new Set();
  unit.open = 0;
  unit.slots.forEach(function (slot) {
    var carry = carries.get(slot.key);
    seen.add(slot.key);
    var text = slot.text();
    if (carry && slot.receives && text === "") {
      return; // an empty piece neither goes on with the text nor ends it
    }
    if (carry) {
      carries.delete(slot.key);
      carry.unit.open -= 1;
      var part = carry.slot.text();
      part = part.slice(part.length - carry.length);
      if (slot.receives && joinsTag(tags, part, text)) {
        carry.slot.cut = carry.length;
        slot.prefix = part + slot.prefix;
      }
    }
    var length = slot.content.indexOf("[") === -1 && !slot.prefix ? 0 : partialTagLength(tags, slot.text());
    if (length > 0) {
      carries.set(slot.key, { slot: slot, unit: unit, length: length, waited: 0 });
      unit.open += 1;
    }
  });
  if (!unit.neutral && unit.slots.length) {
    // Units without strings (keep-alives, pings) leave the waits alone.
    var wait = this.wait;
    carries.forEach(function (carry, key) {
      if (carry.unit !== unit && !seen.has(key) && ++carry.waited >= wait) {
        carries.delete(key);
        carry.unit.open -= 1;
      }
    });
  }
  this.units.push(unit);
  return this.release();
};
// The units that may go out now: all before the first one still waiting.
UnitQueue.prototype.release = function () {
  var out = [];
  while (this.units.length && this.units[0].open === 0) {
    out.push(this.units.shift().render(this.tags));
  }
  return out;
};
// Every unit goes out as it stands: the end of the stream, or nothing more for a while.
UnitQueue.prototype.flush = function () {
  this.carries.forEach(function (carry) {
    carry.unit.open -= 1;
  });
  this.carries.clear();
  return this.release();
};
