// The request guard's requests: the values of the session replaced in what leaves — the
// address, the headers, the body in its own kind — and a last look that stops a request
// still holding one. Pasted into privacy-core.js at build time.

var PROTECT_FAILED = "Privacy Mode could not protect the text; the request was not sent";
// Members of fetch's options, read one by one (an options object may have them as getters).
var REQUEST_OPTIONS = [
  "method",
  "headers",
  "body",
  "referrer",
  "referrerPolicy",
  "mode",
  "credentials",
  "cache",
  "redirect",
  "integrity",
  "keepalive",
  "signal",
  "duplex",
  "priority",
];
// What protectBodySync answers for a body it cannot read at once.
var NEEDS_ASYNC = { needsAsync: true };

// --- The receipt of one request -------------------------------------------------------------

function newRecord(road) {
  return {
    road: road,
    address: "",
    time: Date.now(),
    count: 0,
    categories: {},
    stopped: null,
    clear: false,
  };
}

// Where a request goes, as the receipt and the exceptions name it: origin and path.
function addressOf(url) {
  try {
    var parsed = new URL(url);
    return parsed.origin === "null" ? parsed.protocol : parsed.origin + parsed.pathname;
  } catch (err) {
    return String(url).split(/[?#]/)[0];
  }
}

function resolveUrl(g, url) {
  try {
    return new URL(url, g.base()).href;
  } catch (err) {
    return url;
  }
}

// A stopped request in the receipt.
function stopped(hub, record, err) {
  record.stopped = stopReason(err);
  record.why = stopWhy(err);
  hub.report(record);
}

// --- Texts ----------------------------------------------------------------------------------

// The text with the session's values replaced by their tags; throws a Stop when a value is
// still there after that (in an encoding the matcher does not write).
function protectString(hub, text, record, where) {
  var tools = hub.tools();
  if (!tools || typeof text !== "string" || !text) {
    return text;
  }
  var result = tools.match.replace(text);
  result.tags.forEach(function (tag) {
    var category = tagCategory(tag);
    record.count += 1;
    record.categories[category] = (record.categories[category] || 0) + 1;
  });
  var left = tools.verify.find(result.text);
  if (left) {
    throw new Stop(tr_noop("{category} left in the {where} after protecting it"), {
      category: tagCategory(left),
      where: where,
    });
  }
  return result.text;
}

function decodeStrict(g, bytes) {
  try {
    return new g.TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch (err) {
    return null;
  }
}

// A body that is not text: it goes as it is unless it holds a value.
function checkBinary(g, hub, bytes, where) {
  var text = new g.TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);
  var found = hub.tools().verify.find(text);
  if (found) {
    throw new Stop(tr_noop("a {where} that is not text holds a value ({category})"), {
      where: where,
      category: tagCategory(found),
    });
  }
}

// Bytes of UTF-8 text have their values replaced; other bytes are checked. The same array
// when nothing changed.
function protectBytes(g, hub, bytes, record, where) {
  if (!hub.tools()) {
    return bytes;
  }
  var text = decodeStrict(g, bytes);
  if (text === null) {
    checkBinary(g, hub, bytes, where);
    return bytes;
  }
  var out = protectString(hub, text, record, where);
  return out === text ? bytes : g.encode(out);
}

// Compressed bytes (gzip) are read too before they may leave.
async function checkCompressed(g, hub, bytes, where) {
  if (bytes.length < 2 || bytes[0] !== 0x1f || bytes[1] !== 0x8b || !g.DecompressionStream) {
    return;
  }
  try {
    var stream = new g.Blob([bytes]).stream().pipeThrough(new g.DecompressionStream("gzip"));
    var inflated = new Uint8Array(await new g.Response(stream).arrayBuffer());
    checkBinary(g, hub, inflated, where);
  } catch (err) {
    if (err instanceof Stop) {
      throw err;
    }
  }
}

function isArrayBuffer(value) {
  return Object.prototype.toString.call(value) === "[object ArrayBuffer]";
}

function bytesOf(view) {
  return isArrayBuffer(view)
    ? new Uint8Array(view)
    : new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
}

// --- Bodies ---------------------------------------------------------------------------------

// The body with the values replaced, of the same kind (the same object when nothing changed);
// NEEDS_ASYNC for a body that can only be read later (a Blob, a stream, a form with files).
function protectBodySync(g, hub, body, record) {
  if (body === null || body === undefined || !hub.tools()) {
    return body;
  }
  if (typeof body === "string") {
    return protectString(hub, body, record, "body");
  }
  if (body instanceof g.URLSearchParams) {
    var text = body.toString();
    var out = protectString(hub, text, record, "body");
    return out === text ? body : new g.URLSearchParams(out);
  }
  if (body instanceof g.FormData) {
    var entries = Array.from(body);
    if (
      entries.some(function (entry) {
        return typeof entry[1] !== "string";
      })
    ) {
      return NEEDS_ASYNC;
    }
    var form = new g.FormData();
    var changed = false;
    entries.forEach(function (entry) {
      var name = protectString(hub, entry[0], record, "form");
      // As the form will send it: CR LF line breaks.
      var value = entry[1].replace(/\r\n|\r|\n/g, "\r\n");
      var safe = protectString(hub, value, record, "form");
      changed = changed || name !== entry[0] || safe !== value;
      form.append(name, safe === value ? entry[1] : safe);
    });
    return changed ? form : body;
  }
  if (isArrayBuffer(body) || ArrayBuffer.isView(body)) {
    var bytes = bytesOf(body);
    var protectedBytes = protectBytes(g, hub, bytes, record, "body");
    if (protectedBytes === bytes) {
      return body;
    }
    return isArrayBuffer(body) ? protectedBytes.buffer : protectedBytes;
  }
  if (g.Document && body instanceof g.Document) {
    checkBinary(g, hub, g.encode(new g.win.XMLSerializer().serializeToString(body)), "body");
    return body;
  }
  if (body instanceof g.Blob || (g.ReadableStream && body instanceof g.ReadableStream)) {
    return NEEDS_ASYNC;
  }
  return protectString(hub, String(body), record, "body");
}

async function readStream(stream) {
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

async function protectBlob(g, hub, blob, record, where) {
  var bytes = new Uint8Array(await g.blobBytes(blob));
  if (decodeStrict(g, bytes) === null) {
    await checkCompressed(g, hub, bytes, where);
  }
  var out = protectBytes(g, hub, bytes, record, where);
  var name = typeof blob.name === "string" ? protectString(hub, blob.name, record, "file name") : null;
  if (out === bytes && (name === null || name === blob.name)) {
    return blob;
  }
  return name === null
    ? new g.Blob([out], { type: blob.type })
    : new g.File([out], name, { type: blob.type, lastModified: blob.lastModified });
}

// As protectBodySync, for every kind of body; a stream is read whole and goes as bytes.
async function protectBody(g, hub, body, record) {
  var sync = protectBodySync(g, hub, body, record);
  if (sync !== NEEDS_ASYNC) {
    if ((isArrayBuffer(body) || ArrayBuffer.isView(body)) && sync === body) {
      await checkCompressed(g, hub, bytesOf(body), "body");
    }
    return sync;
  }
  if (body instanceof g.FormData) {
    var form = new g.FormData();
    var changed = false;
    for (var entry of Array.from(body)) {
      var name = protectString(hub, entry[0], record, "form");
      changed = changed || name !== entry[0];
      if (typeof entry[1] === "string") {
        var value = entry[1].replace(/\r\n|\r|\n/g, "\r\n");
        var safe = protectString(hub, value, record, "form");
        changed = changed || safe !== value;
        form.append(name, safe === value ? entry[1] : safe);
      } else {
        var file = await protectBlob(g, hub, entry[1], record, "file");
        changed = changed || file !== entry[1];
        form.append(name, file, file.name);
      }
    }
    return changed ? form : body;
  }
  if (body instanceof g.Blob) {
    return protectBlob(g, hub, body, record, "body");
  }
  var bytes = await readStream(body);
  var out = protectBytes(g, hub, bytes, record, "body");
  if (out === bytes) {
    await checkCompressed(g, hub, bytes, "body");
  }
  return out;
}

// Headers with their values protected; the same object when nothing changed.
function protectHeaders(g, hub, init, record) {
  if (init === undefined || init === null || !hub.tools()) {
    return init;
  }
  var headers = new g.Headers(init);
  var changes = [];
  headers.forEach(function (value, name) {
    var safe = protectString(hub, value, record, "header " + name);
    if (safe !== value) {
      changes.push([name, safe]);
    }
  });
  if (!changes.length) {
    return init;
  }
  changes.forEach(function (change) {
    headers.set(change[0], change[1]);
  });
  return headers;
}

function withoutMultipartType(g, headers) {
  var copy = new g.Headers(headers || {});
  if ((copy.get("content-type") || "").toLowerCase().indexOf("multipart/form-data") === 0) {
    copy.delete("content-type");
  }
  return copy;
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

// A fetch call with the values replaced: { resource, init }, or null when it goes as it is.
async function protectFetchCall(g, hub, resource, init, record) {
  var isRequest = resource instanceof g.Request;
  var url = isRequest ? resource.url : resolveUrl(g, String(resource));
  record.address = addressOf(url);
  if (hub.isException(record.address)) {
    record.clear = true;
    return null;
  }
  var safeUrl = protectString(hub, url, record, "address");
  record.address = addressOf(safeUrl);
  var options = {};
  REQUEST_OPTIONS.forEach(function (key) {
    var value = init ? init[key] : undefined;
    if (value !== undefined) {
      options[key] = value;
    } else if (isRequest && key !== "body" && key !== "duplex" && key !== "priority") {
      options[key] = resource[key];
    }
  });
  if (options.mode === "navigate") {
    options.mode = "same-origin";
  }
  var changed = safeUrl !== url;
  var headers = protectHeaders(g, hub, options.headers, record);
  changed = changed || headers !== options.headers;
  options.headers = headers;
  var own = options.body;
  if ((own === undefined || own === null) && isRequest && resource.body !== null) {
    own = await requestBody(g, resource);
    options.body = own;
  }
  if (own !== undefined && own !== null) {
    options.body = await protectBody(g, hub, own, record);
    changed = changed || options.body !== own;
  }
  if (!changed) {
    return null;
  }
  if (options.body instanceof g.FormData) {
    options.headers = withoutMultipartType(g, options.headers);
  }
  return isRequest
    ? { resource: new g.Request(safeUrl, options), init: undefined }
    : { resource: safeUrl, init: options };
}
