// Page bridge: injected into every top-level document of the main window before the page's
// own scripts. Gives the page one entry point, window.__zebInvoke, that sends the bridge
// commands over the shell's command bridge and every other command name as an HTTP POST to
// the local control server.
//
// The names between at signs below are replaced at build time with the page-global names from
// web/shell_globals.json, which the shell uses too.
(function () {
  "use strict";

  var BRIDGE_OBJECT = "@bridgeObject@";
  var BRIDGE_INVOKE = "@bridgeInvoke@";
  var API_OBJECT = "@apiObject@";
  var API_CORE = "@apiCore@";
  var API_INVOKE = "@apiInvoke@";

  var BRIDGE_COMMANDS = [
    "set_privacy_mode",
    "get_privacy_mode",
    "anonymize_text",
    "restore_text",
    "clear_session",
    "forget_values",
    "show_window",
  ];
  var LOOK_INTERVAL_MS = 30;
  var LOOK_LIMIT = 100;
  var HTTP_BASE = "http://127.0.0.1:7788/";
  var NOT_AVAILABLE = "Wevra not available";

  function isBridgeCommand(cmd) {
    for (var i = 0; i < BRIDGE_COMMANDS.length; i++) {
      if (cmd === BRIDGE_COMMANDS[i]) {
        return true;
      }
    }
    return false;
  }

  // Looked up afresh at every call: the shell may define its objects after this script ran.
  // An object whose invoke is not a function counts as missing, so a look never throws.
  function getInvoke() {
    var bridge = window[BRIDGE_OBJECT];
    if (bridge && typeof bridge[BRIDGE_INVOKE] === "function") {
      return bridge[BRIDGE_INVOKE].bind(bridge);
    }
    var api = window[API_OBJECT];
    var core = api ? api[API_CORE] : undefined;
    if (core && typeof core[API_INVOKE] === "function") {
      return core[API_INVOKE].bind(core);
    }
    return null;
  }

  function invokeBridge(cmd, args) {
    return new Promise(function (resolve, reject) {
      var looks = 0;
      // The first look happens on the first tick, never at once.
      var timer = setInterval(function () {
        var invoke = getInvoke();
        if (invoke) {
          clearInterval(timer);
          try {
            resolve(invoke(cmd, args || {}));
          } catch (err) {
            reject(err);
          }
          return;
        }
        looks += 1;
        if (looks > LOOK_LIMIT) {
          clearInterval(timer);
          reject(new Error(NOT_AVAILABLE));
        }
      }, LOOK_INTERVAL_MS);
    });
  }

  function invokeHttp(cmd, args) {
    return new Promise(function (resolve) {
      // Whatever fetch the page holds now, a replacement of its own included.
      resolve(
        window.fetch(HTTP_BASE + cmd, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(args || {}),
        }),
      );
    }).then(function (response) {
      return response.json();
    });
  }

  window.__ZEB_APP__ = true;
  window.__zebPrivacyActive = false;

  window.__zebInvoke = function (cmd, args) {
    return isBridgeCommand(cmd) ? invokeBridge(cmd, args) : invokeHttp(cmd, args);
  };

  window.__zebSetPrivacy = function (v) {
    var enabled = Boolean(v);
    window.__zebPrivacyActive = enabled;
    Promise.resolve(window.__zebInvoke("set_privacy_mode", { enabled: enabled })).catch(
      function () {},
    );
  };
})();
