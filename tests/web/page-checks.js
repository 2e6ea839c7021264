// Page-side checks of the page bridge script, for any engine that runs it: Chromium with the
// stand-in shell in these tests, WebKitGTK with the real shell in the desktop end-to-end tests.
//
// Load this file into a page that got the page bridge script (a <script> tag or an evaluated
// string), then call
//
//   window.__vantoricPageChecks({ names, http, fresh })
//
// names: the object in web/shell_globals.json; http: true when the control server listens on
// 127.0.0.1:7788 and accepts this page's origin; fresh: true when nothing has used the bridge
// globals in this document yet. It resolves (never rejects) with
//
//   { ok: <every check passed>, results: [{ name, ok, detail }] }
//
// which the harness can send home with JSON.stringify. The checks switch the shell's privacy
// mode on and leave it off, and use their own session identifier, cleared at the end.
(function () {
  "use strict";

  // JSON text with object members in key order, so that member order does not matter.
  function canonical(value) {
    if (Array.isArray(value)) {
      return "[" + value.map(canonical).join(",") + "]";
    }
    if (value && typeof value === "object") {
      return (
        "{" +
        Object.keys(value)
          .sort()
          .map(function (key) {
            return JSON.stringify(key) + ":" + canonical(value[key]);
          })
          .join(",") +
        "}"
      );
    }
    return JSON.stringify(value);
  }

  function equal(a, b) {
    return canonical(a) === canonical(b);
  }

  function expectEqual(what, actual, expected) {
    if (!equal(actual, expected)) {
      throw new Error(
        what + ": expected " + JSON.stringify(expected) + ", got " + JSON.stringify(actual),
      );
    }
  }

  function expectTrue(what, value) {
    if (!value) {
      throw new Error(what);
    }
  }

  async function expectRejection(what, promise) {
    try {
      await promise;
    } catch (err) {
      return err;
    }
    throw new Error(what + ": resolved, expected a rejection");
  }

  function sleep(ms) {
    return new Promise(function (resolve) {
      setTimeout(resolve, ms);
    });
  }

  // Polls the native privacy mode until it has the wanted value (bounded).
  async function waitForPrivacyMode(wanted) {
    for (var i = 0; i < 40; i++) {
      if ((await window.__zebInvoke("get_privacy_mode")) === wanted) {
        return;
      }
      await sleep(50);
    }
    throw new Error("get_privacy_mode never became " + wanted);
  }

  function checks(options) {
    var names = options.names;
    var session = "page_checks_" + Date.now();
    var list = [];
    function check(name, body) {
      list.push({ name: name, body: body });
    }

    check("globals", async function () {
      expectEqual("__ZEB_APP__", window.__ZEB_APP__, true);
      expectEqual("typeof __zebInvoke", typeof window.__zebInvoke, "function");
      expectEqual("typeof __zebSetPrivacy", typeof window.__zebSetPrivacy, "function");
      expectEqual("typeof __zebPrivacyActive", typeof window.__zebPrivacyActive, "boolean");
      if (options.fresh) {
        expectEqual("__zebPrivacyActive", window.__zebPrivacyActive, false);
      }
    });

    check("shell objects", async function () {
      var bridge = window[names.bridgeObject];
      var api = window[names.apiObject];
      var core = api && api[names.apiCore];
      expectTrue(
        "neither window." +
          names.bridgeObject +
          "." +
          names.bridgeInvoke +
          " nor window." +
          names.apiObject +
          "." +
          names.apiCore +
          "." +
          names.apiInvoke +
          " is a function",
        (bridge && typeof bridge[names.bridgeInvoke] === "function") ||
          (core && typeof core[names.apiInvoke] === "function"),
      );
    });

    check("calls return promises", async function () {
      var call = window.__zebInvoke("get_privacy_mode");
      expectTrue("__zebInvoke gave no promise", call instanceof Promise);
      await call;
    });

    check("privacy commands round trip", async function () {
      expectEqual(
        "set_privacy_mode true",
        await window.__zebInvoke("set_privacy_mode", { enabled: true }),
        true,
      );
      expectEqual("get_privacy_mode", await window.__zebInvoke("get_privacy_mode"), true);
      var text = "write to ann@example.com";
      var first = await window.__zebInvoke("anonymize_text", { text: text, sessionId: session });
      expectEqual("anonymized text", first.text, "write to [EMAIL_1]");
      expectEqual("placeholders", first.placeholders, { "[EMAIL_1]": "ann@example.com" });
      expectEqual("count", first.count, 1);
      var again = await window.__zebInvoke("anonymize_text", {
        text: "nothing here",
        sessionId: session,
      });
      expectEqual("count of the whole map", again.count, 1);
      var restored = await window.__zebInvoke("restore_text", {
        text: "hi [EMAIL_1]",
        sessionId: session,
      });
      expectEqual("restored", restored, "hi ann@example.com");
      expectEqual(
        "clear_session",
        await window.__zebInvoke("clear_session", { sessionId: session }),
        null,
      );
      var cleared = await window.__zebInvoke("restore_text", {
        text: "hi [EMAIL_1]",
        sessionId: session,
      });
      expectEqual("restore after clear", cleared, "hi [EMAIL_1]");
      expectEqual(
        "set_privacy_mode false",
        await window.__zebInvoke("set_privacy_mode", { enabled: false }),
        false,
      );
      var off = await window.__zebInvoke("anonymize_text", { text: text, sessionId: session });
      expectEqual("anonymize_text with privacy off", off, { placeholders: {}, text: text });
    });

    check("__zebSetPrivacy", async function () {
      expectEqual("__zebSetPrivacy(1) result", window.__zebSetPrivacy(1), undefined);
      expectEqual("__zebPrivacyActive after 1", window.__zebPrivacyActive, true);
      await waitForPrivacyMode(true);
      expectEqual("__zebSetPrivacy() result", window.__zebSetPrivacy(), undefined);
      expectEqual("__zebPrivacyActive after nothing", window.__zebPrivacyActive, false);
      await waitForPrivacyMode(false);
    });

    check("argument errors reject", async function () {
      await expectRejection(
        "set_privacy_mode with a string",
        window.__zebInvoke("set_privacy_mode", { enabled: "true" }),
      );
      await expectRejection(
        "anonymize_text without text",
        window.__zebInvoke("anonymize_text", {}),
      );
      expectEqual("privacy mode unchanged", await window.__zebInvoke("get_privacy_mode"), false);
    });

    check("show_window", async function () {
      expectEqual("show_window", await window.__zebInvoke("show_window", { extra: 1 }), null);
    });

    if (options.http) {
      check("control server road", async function () {
        expectEqual("ping", await window.__zebInvoke("ping"), { ok: true });
        expectEqual("set_privacy", await window.__zebInvoke("set_privacy", { enabled: true }), {
          error: "not found",
        });
      });
    }
    return list;
  }

  window.__vantoricPageChecks = async function (options) {
    var results = [];
    var list = checks(options || {});
    for (var i = 0; i < list.length; i++) {
      try {
        await list[i].body();
        results.push({ name: list[i].name, ok: true, detail: "" });
      } catch (err) {
        results.push({
          name: list[i].name,
          ok: false,
          detail: String((err && err.message) || err),
        });
      }
    }
    return {
      ok: results.every(function (r) {
        return r.ok;
      }),
      results: results,
    };
  };
})();
