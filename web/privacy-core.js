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
// @include guard-answer-units.js
// @include guard-answer-events.js
// @include guard-answer-lines.js
// @include guard-answer-json.js
// @include guard-answers.js
// @include guard-messages.js
// @include guard-requests.js
// @include guard-fetch.js
// @include guard-xhr.js
// @include guard-backstop.js
// @include guard-clipboard.js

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
    lastTags: null, // the last active session's tags, still restored on the page
  };
  var sessions = new WeakMap();
  var fetchGuard = makeGuardedFetch(g);
  var xhrGuard = makeXhrGuard(g);
  var backstop = makeBackstop(g);
  makeClipboardGuard(g);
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
      g.lastTags = session.tags;
      if (swap) {
        install();
      }
      backstop.rescan();
    },
    deactivate: function () {
      g.session = null;
      if (swap) {
        win.fetch = g.fetch;
        xhrGuard.uninstall();
      }
    },
    // The page forgets the session's values (the program has forgotten them), and so do the
    // guards of the frames of the same origin.
    forget: function () {
      [g.session && g.session.tags, g.lastTags].forEach(function (tags) {
        if (tags) {
          tags.clear();
        }
      });
      forgetInFrames(win);
    },
  };
}

function forgetInFrames(win) {
  var frames = win.frames;
  for (var i = 0; frames && i < frames.length; i++) {
    try {
      var guard = frames[i].__zebGuard;
      if (guard && typeof guard.forget === "function") {
        guard.forget();
      }
    } catch (err) {
      // a frame of another origin: it holds no tags of this session
    }
  }
}
