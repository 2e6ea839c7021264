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

// @include guard-tags.js
// @include guard-json.js
// @include guard-answers.js
// @include guard-requests.js
// @include guard-fetch.js
// @include guard-xhr.js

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
