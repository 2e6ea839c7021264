// Page-side checks of a replica page (window.__replica, see kit.js), for any engine that runs
// them: Chromium through Playwright in the browser tests, WebKitGTK in the real program. The
// user's text is entered by the driver as a person would (typed, or pasted with the paste
// key) into the composer that focus() gives the caret to:
//
// The stand-in's record starts with the page's load (a stand-in of its own, or the desktop
// tests' one switched to the replica with POST /__use/<name> before the page loads).
//
//   __replicaChecks.focus()              // -> "textarea" or "editor"
//   ... the driver types or pastes __replicaChecks.text (line breaks as Shift+Enter) ...
//   await __replicaChecks.run()          // send, wait for the answer, judge
//
// run() gives { entered, sendError, values, parts, idsMissing, requests, messages, paths,
// shown, kept, pageErrors }: whether the composer held the text as entered, which test values
// reached the stand-in whole (values) or in part (parts) in any request or WebSocket message,
// which of the page's own identifiers did not arrive unchanged, and for what the page shows
// and what it keeps: the values missing from it, the tags in it, and whether it holds the
// user's whole text.
(function () {
  "use strict";

  var values = window.__vantoricChatValues;
  var SEND_LIMIT_MS = 30000;
  // A tag of any category the engine knows (the user's own "[NOT_A_TAG_7]" is none).
  var TAG =
    /\[(SSH_KEY|SEED_PHRASE|API_KEY|TOKEN|CRYPTO_KEY|WALLET_ETH|WALLET_BTC|PASSWORD|EMAIL|PHONE|IP_ADDR)_\d+\]/g;

  var pageErrors = [];
  window.addEventListener("error", function (event) {
    pageErrors.push(String(event.message));
  });
  window.addEventListener("unhandledrejection", function (event) {
    pageErrors.push(String((event.reason && event.reason.message) || event.reason));
  });

  function sleep(ms) {
    return new Promise(function (resolve) {
      setTimeout(resolve, ms);
    });
  }

  async function until(what, predicate, ms) {
    var deadline = Date.now() + (ms || 20000);
    for (;;) {
      var value = await predicate();
      if (value) {
        return value;
      }
      if (Date.now() > deadline) {
        throw new Error("timed out waiting for " + what);
      }
      await sleep(20);
    }
  }

  function judge(text) {
    text = String(text);
    return {
      missing: Object.keys(values.SECRETS).filter(function (name) {
        return text.indexOf(values.SECRETS[name]) === -1;
      }),
      tags: text.match(TAG) || [],
      whole: text.indexOf(values.TEXT) !== -1,
    };
  }

  function withLimit(promise, ms, what) {
    return Promise.race([
      promise,
      sleep(ms).then(function () {
        throw new Error(what + " took longer than " + ms + " ms");
      }),
    ]);
  }

  function replica() {
    if (!window.__replica) {
      throw new Error("the page has no replica interface");
    }
    return window.__replica;
  }

  window.__replicaChecks = {
    text: values.TEXT,

    // Gives the composer the focus with the caret at its end; -> its kind.
    focus: function () {
      var composer = replica().composer;
      composer.focus();
      if (composer.tagName === "TEXTAREA") {
        composer.selectionStart = composer.selectionEnd = composer.value.length;
        return "textarea";
      }
      var range = document.createRange();
      range.selectNodeContents(composer.lastElementChild || composer);
      range.collapse(false);
      var selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      return "editor";
    },

    run: async function () {
      var page = replica();
      var entered = page.entered();
      var sendError = null;
      try {
        await withLimit(page.send(), SEND_LIMIT_MS, "the answer");
      } catch (err) {
        sendError = String((err && err.stack) || err);
      }
      // Requests the page makes after the answer (saves, titles) settle first.
      await sleep(300);
      var ids = (typeof page.ids === "function" ? page.ids() : page.ids).filter(Boolean);
      var report = await (
        await fetch("/__report", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ ids: ids }),
        })
      ).json();
      return {
        entered: entered === values.TEXT ? true : entered,
        sendError: sendError,
        values: report.values,
        parts: report.parts,
        idsMissing: report.idsMissing,
        ids: ids.length,
        requests: report.requests,
        messages: report.messages,
        paths: report.paths,
        shown: judge(page.shown()),
        kept: judge(page.kept()),
        pageErrors: pageErrors.slice(),
      };
    },

    // Switches privacy mode on through the overlay: with the model present a click does it,
    // else the dialog's button for the built-in patterns.
    switchOn: async function () {
      var button = await until("the overlay's button", function () {
        return document.getElementById("zeb-app-btn");
      });
      await until("privacy mode on", async function () {
        if (button.classList.contains("active")) {
          return true;
        }
        var patterns = document.getElementById("zeb-patterns-btn");
        if (patterns) {
          patterns.click();
        } else {
          button.click();
        }
        await sleep(100);
        return button.classList.contains("active");
      });
    },
  };
})();
