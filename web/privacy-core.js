// ---- Request guard: shared by the document-start guard and the privacy overlay ----------
//
// Pasted at build time into the scripts that use it (where a line names it to include),
// inside their function scope. Only declarations: nothing runs until a script calls
// createGuard(window, invoke).
//
// With privacy mode on, whatever a document or worker of the AI origin sends — on any road,
// to any address — leaves with the values the user entered replaced by the session's tags,
// and its answers are restored. A request that cannot be protected is not sent at all.

// @include guard-tags.js
// @include guard-json.js
// @include guard-answer-units.js
// @include guard-answer-events.js
// @include guard-answer-lines.js
// @include guard-answer-json.js
// @include guard-answers.js
// @include guard-messages.js
// @include guard-backstop.js
// @include guard-clipboard.js
// @include guard-match.js
// @include guard-verify.js
// @include guard-entry.js
// @include guard-hub.js
// @include guard-requests.js
// @include guard-fetch.js
// @include guard-xhr.js
// @include guard-sockets.js
// @include guard-urls.js
// @include guard-forms.js
// @include guard-frames.js
// @include guard-workers.js

// --- Realms ---------------------------------------------------------------------------------

// Waits this long at a document's start for the program to say whether privacy mode is on;
// requests wait meanwhile.
var START_LIMIT_MS = 5000;
// The guard's own code, read before a page's script could change how functions print.
var FUNCTION_SOURCE = Function.prototype.toString;

// The guard's code as the source of one function (for workers' starters); null where the
// code was not pasted into one (the tests that run it in node).
function guardLibrary() {
  return typeof guardCore === "function" ? FUNCTION_SOURCE.call(guardCore) : null;
}

// The page's own constructors and functions of a realm (a window or a worker's global), as
// they are before the guard takes their place.
function realmOf(win, options) {
  var Encoder = win.TextEncoder;
  var encoder = new Encoder();
  var encode = Encoder.prototype.encode;
  var arrayBuffer = win.Blob.prototype.arrayBuffer;
  var postPort = win.MessagePort.prototype.postMessage;
  return {
    win: win,
    fetch: win.fetch,
    Request: win.Request,
    Response: win.Response,
    Headers: win.Headers,
    FormData: win.FormData,
    URLSearchParams: win.URLSearchParams,
    Blob: win.Blob,
    File: win.File,
    URL: win.URL,
    ReadableStream: win.ReadableStream,
    DecompressionStream: win.DecompressionStream,
    MessageChannel: win.MessageChannel,
    TextDecoder: win.TextDecoder,
    TextEncoder: Encoder,
    Promise: win.Promise,
    Document: win.Document,
    encode: function (text) {
      return encode.call(encoder, text);
    },
    blobBytes: function (blob) {
      return arrayBuffer.call(blob);
    },
    addListener: win.EventTarget.prototype.addEventListener,
    postMessage: function (port, message, transfer) {
      postPort.call(port, message, transfer || []);
    },
    workerPost: win.Worker ? win.Worker.prototype.postMessage : null,
    base: options.base,
    addressSets: new WeakMap(),
  };
}

// Reads a file the user put into the page as text; null when it is not UTF-8 text.
function fileReader(g) {
  return function (file) {
    return g.blobBytes(file).then(function (buffer) {
      return decodeStrict(g, new Uint8Array(buffer));
    });
  };
}

// Puts the guard in every road of a realm. Documents (options.document) also get the roads
// of a page — elements, forms, frames, beacons — and listen for what the user enters.
function installRealm(win, hub, options) {
  var g = realmOf(win, options);
  win.fetch = makeGuardedFetch(g, hub);
  makeXhrGuard(g, hub).install();
  makeSocketGuard(g, hub);
  makeEventSourceGuard(g, hub);
  guardChannels(g, hub);
  guardTextEncoder(g, hub);
  if (guardLibrary()) {
    guardWorkers(g, hub, guardLibrary);
  }
  if (options.document) {
    guardUrlProperties(g, hub);
    guardBeacons(g, hub);
    guardForms(g, hub);
    guardHistory(g, hub);
    guardCookies(g, hub);
    guardFrames(g, hub, options.adopt);
    listenForEntries(win, hub.entries, fileReader(g));
    // What the page shows and copies of the session's tags is shown and copied with the
    // values, also after privacy mode went off.
    Object.defineProperty(g, "session", {
      get: function () {
        return hub.active ? { tags: hub.tags } : null;
      },
    });
    g.lastTags = hub.tags;
    var backstop = makeBackstop(g);
    hub.subscribe(function (event) {
      if (event.type === "state") {
        backstop.rescan();
      }
    });
    makeClipboardGuard(g);
  }
  return g;
}

// --- The guard ------------------------------------------------------------------------------

// The guard of a top document: puts itself in every road of the window at once, passes
// everything through until it is activated, and guards the frames and workers of the page
// with the same session. `invoke()` gives the function that calls the program's commands
// (or null while there is none); the session is the origin's.
function createGuard(win, invoke) {
  var engine = {
    call: function (command, args) {
      var call = invoke();
      return typeof call === "function"
        ? Promise.resolve(call(command, args))
        : Promise.reject(new Error("the program's commands cannot be reached"));
    },
  };
  var log = new EntryLog();
  var hub = documentHub(engine, "zeb_" + win.location.origin, log);
  var adopted = new WeakSet();
  var adopt = function (child) {
    if (!child || child === win || !sameOriginWindow(child)) {
      return;
    }
    try {
      if (child.__zebGuarded || adopted.has(child.document)) {
        return;
      }
      adopted.add(child.document);
      Object.defineProperty(child, "__zebGuarded", { value: true });
      installRealm(child, hub, {
        document: true,
        adopt: adopt,
        base: function () {
          return child.document.baseURI;
        },
      });
    } catch (err) {
      // a window that went away meanwhile
    }
  };
  installRealm(win, hub, {
    document: true,
    adopt: adopt,
    base: function () {
      return win.document.baseURI;
    },
  });
  var exceptionsChanged = function (list) {
    if (Array.isArray(list)) {
      hub.setExceptions(list);
    }
    return Array.from(hub.exceptions);
  };
  return {
    // Privacy mode on: resolves once the session's map is loaded (rejects when the program
    // did not load it: requests are then stopped). With `check`, the program is asked first
    // whether privacy mode is on, and the guard stays off when it is not.
    activate: function (check) {
      return hub.activate(check);
    },
    deactivate: function () {
      hub.deactivate();
    },
    isActive: function () {
      return hub.active;
    },
    // Whether the program is still being asked if privacy mode is on (the guard then holds
    // requests as when on, but the mode is not known).
    isChecking: function () {
      return hub.checking === true;
    },
    // Scans what the user entered so far: resolves once it is in the session's map.
    scan: function () {
      return hub.flush();
    },
    // listener({ type: "request", record }) for each request protected, sent in clear or
    // stopped; listener({ type: "state" }) when the session or the mode changed.
    subscribe: function (listener) {
      hub.subscribe(listener);
    },
    records: function () {
      return hub.records.slice();
    },
    exceptions: function () {
      return Array.from(hub.exceptions);
    },
    addException: function (address) {
      return engine.call("add_exception", { address: String(address) }).then(exceptionsChanged);
    },
    removeException: function (address) {
      return engine.call("remove_exception", { address: String(address) }).then(exceptionsChanged);
    },
    // The page forgets the session's values (the program has forgotten them): its frames and
    // workers too, which share this session.
    forget: function () {
      hub.forget();
    },
    // A frame of the origin: its document gets this guard, with this session.
    adopt: adopt,
  };
}
