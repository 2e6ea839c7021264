// Stand-in for the desktop shell's page globals, run in the page before the page scripts.
// It records every command call in window.__shellCalls and answers like the shell's privacy
// commands would (a small fake that tags e-mail addresses, or the real engine through
// window.__engineCall when the test provides it). A test changes an answer by
// putting a function into window.__shellAnswers[cmd]; it gets the argument object and returns
// the result, a promise of it, or throws.
//
// window.__installShell({bridge, api}) defines the internal bridge object and/or the global
// API object; the test's init options call it at once unless they ask for a late shell.
(function () {
  "use strict";

  var names = window.__shellNames;
  var calls = [];
  var answers = {};
  var privacyMode = false;
  var sessions = {};
  var exceptions = [];
  var inFlight = 0;

  function needString(args, key) {
    if (!args || typeof args[key] !== "string") {
      throw new Error("invalid args `" + key + "`: expected a string");
    }
    return args[key];
  }

  var engine = {
    set_privacy_mode: function (args) {
      if (!args || typeof args.enabled !== "boolean") {
        throw new Error("invalid args `enabled`: expected a boolean");
      }
      privacyMode = args.enabled;
      return privacyMode;
    },
    get_privacy_mode: function () {
      return privacyMode;
    },
    anonymize_text: function (args) {
      var text = needString(args, "text");
      var id = needString(args, "sessionId");
      if (!privacyMode) {
        return { text: text, placeholders: {} };
      }
      var map = sessions[id] || (sessions[id] = { tags: {}, count: 0 });
      var out = text.replace(/[\w.+-]+@[\w-]+(\.[\w-]+)+/g, function (value) {
        for (var tag in map.tags) {
          if (map.tags[tag] === value) {
            return tag;
          }
        }
        map.count += 1;
        var fresh = "[EMAIL_" + map.count + "]";
        map.tags[fresh] = value;
        return fresh;
      });
      return { text: out, placeholders: Object.assign({}, map.tags), count: map.count };
    },
    anonymize_texts: function (args) {
      if (!args || !Array.isArray(args.texts)) {
        throw new Error("invalid args `texts`: expected an array of strings");
      }
      var id = needString(args, "sessionId");
      var out = args.texts.map(function (text) {
        return engine.anonymize_text({ text: text, sessionId: id });
      });
      var last = engine.anonymize_text({ text: "", sessionId: id });
      var answer = {
        texts: out.map(function (one) {
          return one.text;
        }),
        placeholders: last.placeholders,
      };
      if (privacyMode) {
        answer.count = last.count;
      }
      return answer;
    },
    get_exceptions: function () {
      return exceptions.slice();
    },
    add_exception: function (args) {
      var address = needString(args, "address");
      if (exceptions.indexOf(address) === -1) {
        exceptions.push(address);
      }
      return exceptions.slice();
    },
    remove_exception: function (args) {
      var address = needString(args, "address");
      exceptions = exceptions.filter(function (known) {
        return known !== address;
      });
      return exceptions.slice();
    },
    restore_text: function (args) {
      var text = needString(args, "text");
      var id = needString(args, "sessionId");
      var map = sessions[id];
      if (!privacyMode || !map) {
        return text;
      }
      return text.replace(/\[[A-Z_]+_\d+\]/g, function (tag) {
        return Object.prototype.hasOwnProperty.call(map.tags, tag) ? map.tags[tag] : tag;
      });
    },
    clear_session: function (args) {
      delete sessions[needString(args, "sessionId")];
      return null;
    },
    show_window: function () {
      return null;
    },
    open_settings: function () {
      return null;
    },
  };

  // With window.__engineCall (a test binding to the real privacy engine), the privacy
  // commands are the engine's.
  function realEngine(cmd) {
    if (
      [
        "set_privacy_mode",
        "get_privacy_mode",
        "anonymize_text",
        "anonymize_texts",
        "restore_text",
        "clear_session",
      ].indexOf(cmd) === -1
    ) {
      return null;
    }
    return function (args) {
      return window.__engineCall(cmd, args);
    };
  }

  // Which object an invoke function was called on.
  function whoIs(self) {
    if (self === undefined || self === null) {
      return String(self);
    }
    if (self === window[names.bridgeObject]) {
      return "bridge";
    }
    if (window[names.apiObject] && self === window[names.apiObject][names.apiCore]) {
      return "core";
    }
    return self === window ? "window" : "other";
  }

  function makeInvoke(road) {
    return function invoke(cmd, args) {
      calls.push({
        road: road,
        cmd: cmd,
        args: args === undefined ? "(missing)" : JSON.parse(JSON.stringify(args)),
        self: whoIs(this),
        time: Date.now(),
      });
      var answer = answers[cmd] || (window.__engineCall && realEngine(cmd)) || engine[cmd];
      inFlight += 1;
      window.__shellStats.maxInFlight = Math.max(window.__shellStats.maxInFlight, inFlight);
      // Settles after a few microtasks, like a real round trip, and counts overlapping calls.
      return Promise.resolve()
        .then(function () {
          return Promise.resolve();
        })
        .then(function () {
          if (!answer) {
            throw new Error("unknown command " + cmd);
          }
          return answer(args);
        })
        .finally(function () {
          inFlight -= 1;
        });
    };
  }

  window.__shellCalls = calls;
  window.__shellAnswers = answers;
  // Privacy mode on in the page's request guard with a session whose tags are `placeholders`:
  // the shell hands them out and scans nothing more (the text it is given goes back as it
  // is). A promise of the guard's activation.
  window.__guardWithTags = function (placeholders) {
    answers.get_privacy_mode = function () {
      return true;
    };
    answers.get_exceptions = function () {
      return [];
    };
    answers.anonymize_texts = function (args) {
      return { texts: args.texts, placeholders: placeholders, count: Object.keys(placeholders).length };
    };
    return window.__zebGuard.activate();
  };
  window.__shellStats = { maxInFlight: 0 };
  window.__installShell = function (which) {
    if (which.bridge) {
      var bridge = {};
      bridge[names.bridgeInvoke] = makeInvoke("bridge");
      window[names.bridgeObject] = bridge;
    }
    if (which.api) {
      var core = {};
      core[names.apiInvoke] = makeInvoke("core");
      var api = {};
      api[names.apiCore] = core;
      window[names.apiObject] = api;
    }
  };
  window.__installShell(window.__shellInstall || {});
})();
