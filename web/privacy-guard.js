// Request guard: injected by the shell at the start of every document of the AI web
// application, in every frame, before the page's own scripts, so that every road out that
// the page can ever reach goes through it. In the top frame it takes its place on those
// roads at once, follows the program's privacy mode (so that it is still on after a reload)
// and is switched by the privacy overlay from then on (window.__zebGuard); a frame of the
// origin below it gets the top frame's guard and session.
//
// The shell fills in the AI origin below; on any other origin the script does nothing. The
// names between at signs are the shell's page globals, filled in at build time.
(function () {
  "use strict";

  var AI_ORIGIN = "@aiOrigin@";
  var BRIDGE_OBJECT = "@bridgeObject@";
  var BRIDGE_INVOKE = "@bridgeInvoke@";
  var API_OBJECT = "@apiObject@";
  var API_CORE = "@apiCore@";
  var API_INVOKE = "@apiInvoke@";

  if (window.location.origin !== AI_ORIGIN) {
    return;
  }
  if (window.top !== window) {
    try {
      var top = window.top.__zebGuard;
      if (top && typeof top.adopt === "function") {
        top.adopt(window);
      }
    } catch (err) {
      // a top frame of another origin: no guard of the AI origin to share
    }
    return;
  }
  if (window.__zebGuard) {
    return;
  }

  // @include guard-core.js

  // The shell's command function as it is now, before the page's scripts run.
  var bridge = window[BRIDGE_OBJECT];
  var api = window[API_OBJECT];
  var core = api ? api[API_CORE] : undefined;
  var invoke =
    bridge && typeof bridge[BRIDGE_INVOKE] === "function"
      ? bridge[BRIDGE_INVOKE].bind(bridge)
      : core && typeof core[API_INVOKE] === "function"
        ? core[API_INVOKE].bind(core)
        : null;

  var guard = Object.freeze(
    guardCore().createGuard(window, function () {
      return invoke;
    }),
  );
  Object.defineProperty(window, "__zebGuard", { value: guard });
  if (invoke) {
    guard.activate(true).catch(function () {});
  }
})();
