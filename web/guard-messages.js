// The request guard's messages: what a WebSocket, an EventSource or a worker hands the page,
// one message at a time, restored. Pasted into privacy-core.js at build time.

// A message at least this long that repeats one of the last few is taken for a replay (ChatGPT's
// WebSocket replays stream items when it catches up): it goes out as the first one went and
// neither joins nor ends a wait.
var REPLAY_MIN_LENGTH = 128;
var REPLAYS_KEPT = 32;

var messageRoads = new WeakMap(); // channel -> { context, recent }

// The messages to hand the page in place of `data`, in order: an array, usually of one (`data`
// restored). `channel` is an object the caller keeps for one connection (a WebSocket, an
// EventSource, a worker) and passes with each of its messages; a message whose text ends with
// the beginning of a tag waits in it for the next message, which may bring the rest, so the
// array may be empty, and the next one then holds both. At the connection's end,
// restoreMessageEnd(channel) gives out what still waits.
//
// Text is restored as JSON (also after Socket.IO's packet digits, several values in one
// message, records ended by \x1e), JSON inside its strings, server-sent events inside them,
// or plain text. Binary data goes as it is; other values (a worker's structured data) have
// their strings restored, in a copy.
function restoreMessage(tags, data, channel) {
  if (typeof data !== "string") {
    return [restoreValue(tags, data)];
  }
  var road = channel !== null && typeof channel === "object" ? messageRoads.get(channel) : null;
  if (!road) {
    road = { context: new AnswerContext(tags, MESSAGE_WAIT_UNITS), recent: new Map() };
    if (channel !== null && typeof channel === "object") {
      messageRoads.set(channel, road);
    }
  }
  var queue = road.context.queue;
  if (tags.size === 0 && queue.units.length === 0) {
    return [data];
  }
  var recent = road.recent;
  if (data.length >= REPLAY_MIN_LENGTH && recent.has(data)) {
    return queue.push({
      slots: [],
      neutral: true,
      render: function () {
        return recent.get(data);
      },
    });
  }
  var unit = messageUnit(data, road.context);
  var render = unit.render;
  unit.render = function (restoreWith) {
    var out = render(restoreWith);
    if (data.length >= REPLAY_MIN_LENGTH) {
      recent.set(data, out);
      if (recent.size > REPLAYS_KEPT) {
        recent.delete(recent.keys().next().value);
      }
    }
    return out;
  };
  var out = queue.push(unit);
  return messageRoads.has(channel) ? out : out.concat(queue.flush());
}

// What still waits on the channel, to hand the page before the connection's end.
function restoreMessageEnd(channel) {
  var road = channel !== null && typeof channel === "object" ? messageRoads.get(channel) : null;
  return road ? road.context.queue.flush() : [];
}

// One message as a unit: packet digits, then JSON values, or text.
function messageUnit(data, context) {
  var digits = /^[0-9]*/.exec(data)[0];
  var body = data.slice(digits.length);
  if (digits && !body) {
    // Engine.IO's pings and the like (or a text that is a number): they end no wait.
    var number = new TextDoc(data, "m|");
    return { slots: number.slots, neutral: true, render: number.output.bind(number) };
  }
  var parts = jsonValues(body);
  if (!parts) {
    digits = "";
    parts = [{ text: data, doc: /^(event|data|id):/.test(data) ? new EventsDoc(data, "m|", context, "") : new TextDoc(data, "m|") }];
  } else {
    var several = parts.length > 1 && body.indexOf("[") !== -1;
    parts.forEach(function (part) {
      if (part.value !== undefined) {
        part.doc = new JsonDoc(part.text, part.value, "m|", context, "", several);
      }
    });
  }
  var slots = [];
  parts.forEach(function (part) {
    if (part.doc) {
      Array.prototype.push.apply(slots, part.doc.slots);
    }
  });
  return {
    slots: slots,
    render: function (tags) {
      return (
        digits +
        parts
          .map(function (part) {
            return part.doc ? part.doc.output(tags) : part.text;
          })
          .join("")
      );
    },
  };
}

// A whole text read as JSON values and what separates them (white space, \x1e): [{ text,
// value }] (no value for a separator); null when the text is anything else.
function jsonValues(text) {
  var parts = [];
  var at = 0;
  while (at < text.length) {
    var gap = /^[\s\u001e]*/.exec(text.slice(at))[0];
    if (gap) {
      parts.push({ text: gap });
      at += gap.length;
      continue;
    }
    var end = completeValueEnd(text, at);
    var value = end === -1 ? undefined : parseJson(text.slice(at, end));
    if (value === undefined) {
      return null;
    }
    parts.push({ text: text.slice(at, end), value: value });
    at = end;
  }
  return parts.length ? parts : null;
}

// The end of the JSON value that starts at `at` of a whole text, or -1.
function completeValueEnd(text, at) {
  var first = text.charAt(at);
  if (!VALUE_START.test(first)) {
    return -1;
  }
  if (first !== "{" && first !== "[" && first !== '"') {
    PRIMITIVE_END.lastIndex = at;
    var stop = PRIMITIVE_END.exec(text);
    return stop ? stop.index : text.length;
  }
  if (first === '"') {
    var close = stringEnd(text, at);
    return close < text.length ? close + 1 : -1;
  }
  var depth = 0;
  JSON_STRUCTURE.lastIndex = at;
  for (;;) {
    var found = JSON_STRUCTURE.exec(text);
    if (!found) {
      return -1;
    }
    if (found[0] === '"') {
      var end = stringEnd(text, found.index);
      if (end >= text.length) {
        return -1;
      }
      JSON_STRUCTURE.lastIndex = end + 1;
    } else if (found[0] === "{" || found[0] === "[") {
      depth += 1;
    } else {
      depth -= 1;
      if (depth === 0) {
        return found.index + 1;
      }
    }
  }
}

// A value of a worker's message with its strings restored: a copy where anything changed.
function restoreValue(tags, value, seen) {
  if (typeof value === "string") {
    return restoreWhole(tags, value);
  }
  if (value === null || typeof value !== "object" || tags.size === 0) {
    return value;
  }
  var isArray = Array.isArray(value);
  var proto = Object.getPrototypeOf(value);
  if (!isArray && proto !== null && Object.getPrototypeOf(proto) !== null) {
    return value; // binary data, dates, blobs and the like go as they are
  }
  seen = seen || new Map();
  if (seen.has(value)) {
    return seen.get(value);
  }
  var copy = isArray ? [] : {};
  seen.set(value, copy);
  var changed = false;
  Object.keys(value).forEach(function (key) {
    var restored = restoreValue(tags, value[key], seen);
    changed = changed || restored !== value[key];
    copy[key] = restored;
  });
  seen.set(value, changed ? copy : value);
  return changed ? copy : value;
}

// A whole text restored at once: JSON with its values as JSON escapes, else as it is.
function restoreWhole(tags, text) {
  if (text.indexOf("[") === -1 || tags.size === 0) {
    return text;
  }
  var doc = payloadDoc(text, "v|", new AnswerContext(tags, 0), "");
  return doc.output(tags);
}
