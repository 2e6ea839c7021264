// Request guard: injected by the shell at the start of every document of the AI web
// application's top frame, before the page's own scripts, so that every fetch and
// XMLHttpRequest the page can ever hold goes through it. It passes everything through
// untouched until the privacy overlay activates it (window.__zebGuard.activate), and the
// overlay's switch turns it on and off from then on.
//
// The shell fills in the AI origin below; on any other origin the script does nothing.
(function () {
  "use strict";

  var AI_ORIGIN = "@aiOrigin@";

  if (window.location.origin !== AI_ORIGIN || window.__zebGuard) {
    return;
  }

  // @include privacy-core.js

  Object.defineProperty(window, "__zebGuard", {
    value: Object.freeze(createRequestGuard(window, false)),
  });
})();
