// The request guard's requests: the text that leaves, anonymised in the body's own shape.
// Pasted into privacy-core.js at build time.

var AI_URL = /\/(api|v1)\/(chat|message|completions|generate|conversation)/i;
var PROTECT_FAILED = "Privacy Mode could not protect the text; the request was not sent";
// Top-level fields of a JSON body that carry text, anonymised in this order after `messages`.
var TEXT_FIELDS = ["message", "content", "prompt", "text", "input", "system", "instructions"];
// Keys that lead from a message or a text field to its text: {content}, {text}, parts lists.
var TEXT_KEYS = { content: true, text: true, parts: true };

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
