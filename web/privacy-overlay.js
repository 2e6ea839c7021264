// Privacy overlay: a floating privacy switch for the page that loads this script (at the end
// of the body: it appends to the head and the body as soon as it runs). With privacy mode on,
// the values the user entered are replaced in everything the page sends and put back into
// the answers, by the request guard: the one the shell injected at the document's start,
// else one of the overlay's own (from the moment the overlay runs). The badge tells of each
// protected or stopped request, and a small receipt panel lists the latest ones and the
// addresses the user lets have the text in clear, with the way to the program's settings. A
// second run of the script in the same document does nothing.
//
// The names between at signs below are replaced at build time with the page-global names from
// web/shell_globals.json, which the shell uses too; the program fills in the texts in the
// user's language (page-texts.js) where it serves the script and where it injects it.
(function () {
  "use strict";

  var API_OBJECT = "@apiObject@";
  var API_CORE = "@apiCore@";
  var API_INVOKE = "@apiInvoke@";

  var APP_UA_TOKEN = "Vantoric-Lab";
  var API_WAIT_INTERVAL_MS = 50;
  var API_WAIT_LIMIT = 100;
  var BADGE_MS = 3500;
  var DIALOG_CLOSE_DELAY_MS = 800;

  var FONT = "font-family:'JetBrains Mono',monospace;";
  var STYLE =
    "#zeb-app-btn{position:fixed;bottom:28px;right:28px;z-index:2147483647;display:flex;" +
    "flex-direction:row;align-items:center;gap:8px;padding:9px 16px;border-radius:100px;" +
    "border:1px solid rgba(163,230,53,0.3);background:rgba(10,10,14,0.92);color:#a3e635;" +
    FONT +
    "font-size:12px;font-weight:600;letter-spacing:.3px;cursor:pointer;" +
    "-webkit-backdrop-filter:blur(8px);backdrop-filter:blur(8px);" +
    "box-shadow:0 2px 20px rgba(0,0,0,0.5);transition:all .2s;outline:none;" +
    "-webkit-user-select:none;user-select:none}" +
    "#zeb-app-btn:hover{background:rgba(163,230,53,0.1);border-color:rgba(163,230,53,0.6)}" +
    "#zeb-app-btn.active{background:rgba(163,230,53,0.15);border-color:#a3e635}" +
    "#zeb-app-btn .zeb-dot{width:7px;height:7px;border-radius:50%;background:#52525b;" +
    "transition:background .2s;flex-shrink:0}" +
    "#zeb-app-btn.active .zeb-dot{background:#a3e635;box-shadow:0 0 6px #a3e635}" +
    "#zeb-modal{position:fixed;inset:0;z-index:2147483646;background:rgba(0,0,0,0.7);" +
    "-webkit-backdrop-filter:blur(4px);backdrop-filter:blur(4px);display:flex;" +
    "align-items:center;justify-content:center;animation:zebFade .2s ease}" +
    "#zeb-modal-box{background:#0f0f14;border:1px solid rgba(163,230,53,0.2);" +
    "border-radius:20px;padding:32px;max-width:380px;width:90%;color:#e4e4e7;" +
    FONT +
    "box-shadow:0 24px 64px rgba(0,0,0,0.8);animation:zebSlide .2s ease}" +
    "#zeb-modal-box h3{font-size:18px;font-weight:700;margin:0 0 6px;letter-spacing:-.5px}" +
    "#zeb-modal-box .zeb-sub{font-size:12px;color:#71717a;margin:0 0 20px}" +
    "#zeb-modal-box p{font-size:13px;color:#a1a1aa;line-height:1.7;margin:0 0 16px}" +
    "#zeb-modal-box ul{font-size:12px;color:#71717a;line-height:2;margin:0 0 24px;" +
    "padding-left:16px}" +
    "#zeb-modal-box ul li span{color:#a3e635}" +
    "#zeb-dl-btn{width:100%;padding:13px;border-radius:10px;background:#a3e635;" +
    "color:#0a0a0e;" +
    FONT +
    "font-size:14px;font-weight:700;border:none;cursor:pointer;transition:background .15s}" +
    "#zeb-dl-btn:hover{background:#bef264}" +
    "#zeb-dl-btn:disabled{background:#3f3f46;color:#71717a;cursor:not-allowed}" +
    "#zeb-patterns-btn{width:100%;margin-top:10px;padding:11px;border-radius:10px;" +
    "background:none;color:#a3e635;" +
    FONT +
    "font-size:12px;font-weight:600;border:1px solid rgba(163,230,53,0.3);cursor:pointer;" +
    "transition:border-color .15s}" +
    "#zeb-patterns-btn:hover{border-color:#a3e635}" +
    "#zeb-progress{margin-top:14px;background:#18181b;border-radius:8px;height:6px;" +
    "overflow:hidden;display:none}" +
    "#zeb-progress-bar{height:100%;background:#a3e635;width:0%;transition:width .3s}" +
    "#zeb-progress-text{font-size:11px;color:#71717a;margin-top:8px;text-align:center;" +
    "display:none}" +
    "#zeb-cancel{display:block;margin:12px auto 0;text-align:center;" +
    FONT +
    "font-size:12px;color:#52525b;cursor:pointer;background:none;border:none}" +
    "#zeb-cancel:hover{color:#a1a1aa}" +
    "#zeb-badge{position:fixed;bottom:76px;right:28px;z-index:2147483647;background:#0a0a0e;" +
    "color:#a3e635;" +
    FONT +
    "font-size:11px;padding:4px 10px;border-radius:6px;" +
    "border:1px solid rgba(163,230,53,0.3);display:none;animation:zebFade .2s}" +
    "#zeb-receipt-btn{position:fixed;bottom:31px;z-index:2147483647;padding:6px 10px;" +
    "border-radius:100px;border:1px solid rgba(163,230,53,0.3);background:rgba(10,10,14,0.92);" +
    "color:#a3e635;" +
    FONT +
    "font-size:11px;cursor:pointer}" +
    "#zeb-receipt-btn:hover{border-color:rgba(163,230,53,0.6)}" +
    "#zeb-receipt{position:fixed;bottom:112px;right:28px;z-index:2147483647;width:380px;" +
    "max-width:90vw;max-height:55vh;overflow:auto;background:#0f0f14;" +
    "border:1px solid rgba(163,230,53,0.2);border-radius:14px;padding:14px 16px;" +
    "color:#e4e4e7;" +
    FONT +
    "font-size:11px;line-height:1.5;box-shadow:0 12px 40px rgba(0,0,0,0.7);display:none;" +
    "animation:zebFade .2s}" +
    "#zeb-receipt h4{font-size:12px;margin:0 0 8px;color:#a3e635}" +
    "#zeb-receipt .zeb-row{border-top:1px solid #27272a;padding:6px 0}" +
    "#zeb-receipt .zeb-address{color:#a1a1aa;word-break:break-all}" +
    "#zeb-receipt .zeb-stopped{color:#ef4444}" +
    "#zeb-receipt button{margin-top:4px;background:none;border:1px solid #3f3f46;color:#a1a1aa;" +
    "border-radius:6px;padding:2px 8px;cursor:pointer;" +
    FONT +
    "font-size:10px}" +
    "#zeb-receipt button:hover{border-color:#a3e635;color:#e4e4e7}" +
    "@keyframes zebFade{from{opacity:0}to{opacity:1}}" +
    "@keyframes zebSlide{from{opacity:0;transform:translateY(12px)}" +
    "to{opacity:1;transform:translateY(0)}}";

  // @include page-texts.js

  var MODEL_NAME = "Qwen 2.5 1.5B Q4";
  var MODEL_SIZE = "986 MB";
  // The texts in the user's language (tr, filled in by the program; English without it). The
  // signs in front of some are the same in every language and stay out of the translations.
  var TEXT = {
    // TRANSLATORS: the privacy switch's label while privacy mode is off, written like a
    // setting's name.
    labelOff: tr("privacy_mode"),
    // TRANSLATORS: the privacy switch's label while privacy mode is on.
    labelOn: tr("privacy: ON"),
    title: "🔒 " + tr("Privacy Mode"),
    sub: "// " + tr("local AI model required"),
    // TRANSLATORS: {emphasis} stands for the next text, shown in bold.
    para: tr("Privacy mode needs a local AI model to be downloaded. It anonymises your data {emphasis} to the cloud."),
    paraStrong: tr("before it is sent"),
    items: [
      MODEL_NAME + " — " + MODEL_SIZE,
      tr("Runs on the CPU, no GPU needed"),
      tr("Downloaded once"),
      tr("Keys and passwords do not leak"),
    ],
    check: "✓",
    download: "⬇  " + tr("Download the model ({size})", { size: MODEL_SIZE }),
    patternsOnly: tr("Switch on without the model: built-in patterns only"),
    downloading: tr("Downloading..."),
    connecting: tr("Connecting..."),
    progress: function (percent) {
      return tr("Downloaded {percent}%", { percent: percent });
    },
    done: "✓ " + tr("Done!"),
    retry: "⬇  " + tr("Try the download again"),
    failed: function (error) {
      return "⚠ " + tr("Error: {error}", { error: error });
    },
    cancel: tr("Cancel"),
    badgeOn: "🔒 " + tr("Privacy Mode on"),
    badgeOff: "🔓 " + tr("Privacy Mode off"),
    badgeHidden: function (count) {
      return "🔒 " + tr("Hidden items: {count}", { count: count });
    },
    badgeBlocked: "⚠ " + tr("Privacy Mode: the text is not protected, the request was not sent"),
    receipt: tr("Privacy receipt"),
    receiptEmpty: tr("No request has carried a protected value yet."),
    stopped: function (reason) {
      return tr("stopped: {reason}", { reason: reason });
    },
    sentInClear: tr("sent in clear (an address you chose)"),
    sendInClear: tr("send to this address in clear from now on"),
    clearAddresses: tr("Sent in clear"),
    noClearAddresses: tr("No address gets the text in clear."),
    remove: tr("remove"),
    close: tr("close"),
    forget: tr("Forget protected values"),
    settings: tr("Settings…"),
    badgeForgotten: "🧹 " + tr("Protected values forgotten"),
  };

  if (navigator.userAgent.indexOf(APP_UA_TOKEN) === -1 && !window[API_OBJECT]) {
    return;
  }
  if (document.getElementById("zeb-app-btn")) {
    return; // the overlay runs in this document already
  }

  // @include guard-core.js

  var privacyOn = false;
  var invoke = null;
  var guard =
    window.__zebGuard ||
    guardCore().createGuard(window, function () {
      return invoke;
    });
  var badgeTimer = null;

  function el(tag, props, children) {
    var node = document.createElement(tag);
    Object.keys(props || {}).forEach(function (key) {
      node[key] = props[key];
    });
    (children || []).forEach(function (child) {
      node.appendChild(typeof child === "string" ? document.createTextNode(child) : child);
    });
    return node;
  }

  // The nodes of a translated text with `node` in place of its blank {name}.
  function around(text, name, node) {
    var at = text.indexOf("{" + name + "}");
    if (at === -1) {
      return [text, " ", node];
    }
    return [text.slice(0, at), node, text.slice(at + name.length + 2)];
  }

  var style = el("style", { textContent: STYLE });
  var label = el("span", { id: "zeb-label", textContent: TEXT.labelOff });
  var button = el("button", { id: "zeb-app-btn", type: "button" }, [
    el("span", { className: "zeb-dot" }),
    label,
  ]);
  var badge = el("div", { id: "zeb-badge" });
  // The receipt button opens the panel: the latest requests, the addresses in clear and the
  // program's settings. Shown at all times, so that the settings can be reached too.
  var receiptButton = el("button", {
    id: "zeb-receipt-btn",
    type: "button",
    title: TEXT.receipt,
    textContent: "🧾 0",
  });
  var receipt = el("div", { id: "zeb-receipt" });
  // In the language of the texts, which may not be the page's.
  [button, badge, receiptButton, receipt].forEach(function (node) {
    node.lang = PAGE_TEXTS.language;
  });
  document.head.appendChild(style);
  document.body.appendChild(button);
  document.body.appendChild(badge);
  document.body.appendChild(receiptButton);
  document.body.appendChild(receipt);

  function showBadge(text) {
    badge.textContent = text;
    badge.style.display = "block";
    clearTimeout(badgeTimer);
    badgeTimer = setTimeout(function () {
      badge.style.display = "none";
    }, BADGE_MS);
  }

  // Privacy mode as the guard has it: not on while the program is still asked whether it is.
  function guardOn() {
    return guard.isActive() && !(typeof guard.isChecking === "function" && guard.isChecking());
  }

  // Shows the switch as the guard is (the shell's guard may be on from the document's start:
  // privacy mode stays on across reloads).
  function showMode() {
    button.classList.toggle("active", privacyOn);
    label.textContent = privacyOn ? TEXT.labelOn : TEXT.labelOff;
    receiptButton.style.right = 28 + button.offsetWidth + 8 + "px";
  }

  function switchOn() {
    privacyOn = true;
    showMode();
    invoke("set_privacy_mode", { enabled: true });
    showBadge(TEXT.badgeOn);
    guard.activate().catch(function () {});
  }

  function switchOff() {
    privacyOn = false;
    showMode();
    invoke("set_privacy_mode", { enabled: false });
    showBadge(TEXT.badgeOff);
    guard.deactivate();
  }

  // --- Receipt ------------------------------------------------------------------------------

  function categoriesText(record) {
    return Object.keys(record.categories)
      .map(function (category) {
        return category + " ×" + record.categories[category];
      })
      .join(" · ");
  }

  // Why the guard stopped a request, in the user's language: the guard gives its reason's
  // English text and blanks, the place named among them translated too.
  function stopText(record) {
    var why = record.why;
    if (!why || typeof why.text !== "string") {
      return record.stopped;
    }
    var values = {};
    Object.keys(why.values || {}).forEach(function (name) {
      var value = String(why.values[name]);
      values[name] = name === "where" ? translated(value) : value;
    });
    return translated(why.text, values);
  }

  function renderReceipt() {
    var records = guard.records();
    receiptButton.textContent = "🧾 " + records.length;
    if (receipt.style.display !== "block") {
      return;
    }
    var exceptions = guard.exceptions();
    var rows = records.map(function (record) {
      var row = el("div", { className: "zeb-row" }, [
        el("div", {}, [record.road + " → "]),
        el("div", { className: "zeb-address", textContent: record.address }),
      ]);
      if (record.stopped) {
        row.appendChild(
          el("div", { className: "zeb-stopped", textContent: TEXT.stopped(stopText(record)) }),
        );
      } else if (record.clear) {
        row.appendChild(el("div", { textContent: TEXT.sentInClear }));
      } else {
        row.appendChild(el("div", { textContent: categoriesText(record) }));
        if (exceptions.indexOf(record.address) === -1) {
          var allow = el("button", { type: "button", textContent: TEXT.sendInClear });
          allow.addEventListener("click", function () {
            guard.addException(record.address).then(renderReceipt, function (err) {
              showBadge(TEXT.failed(errorText(err)));
            });
          });
          row.appendChild(allow);
        }
      }
      return row;
    });
    var close = el("button", { type: "button", textContent: TEXT.close });
    close.style.float = "right";
    close.addEventListener("click", function () {
      receipt.style.display = "none";
    });
    var clearRows = exceptions.map(function (address) {
      var remove = el("button", { type: "button", textContent: TEXT.remove });
      remove.addEventListener("click", function () {
        guard.removeException(address).then(renderReceipt, function (err) {
          showBadge(TEXT.failed(errorText(err)));
        });
      });
      return el("div", { className: "zeb-row" }, [
        el("div", { className: "zeb-address", textContent: address }),
        remove,
      ]);
    });
    var forget = el("button", { type: "button", textContent: TEXT.forget });
    forget.addEventListener("click", function () {
      forgetValues().then(renderReceipt, function (err) {
        showBadge(TEXT.failed(errorText(err)));
      });
    });
    var settings = el("button", { id: "zeb-settings", type: "button", textContent: TEXT.settings });
    settings.addEventListener("click", openSettings);
    receipt.textContent = "";
    [close, el("h4", { textContent: TEXT.receipt })]
      .concat(rows.length ? rows : [el("div", { textContent: TEXT.receiptEmpty })])
      .concat([el("h4", { textContent: TEXT.clearAddresses })])
      .concat(clearRows.length ? clearRows : [el("div", { textContent: TEXT.noClearAddresses })])
      .concat([el("div", {}, [forget, " ", settings])])
      .forEach(function (node) {
        receipt.appendChild(node);
      });
  }

  receiptButton.addEventListener("click", function () {
    receipt.style.display = receipt.style.display === "block" ? "none" : "block";
    renderReceipt();
  });

  guard.subscribe(function (event) {
    if (event.type === "request") {
      var record = event.record;
      if (record.stopped) {
        showBadge(TEXT.badgeBlocked);
      } else if (record.count) {
        showBadge(TEXT.badgeHidden(record.count));
      }
    } else if (guardOn() !== privacyOn) {
      privacyOn = guardOn();
    }
    showMode();
    renderReceipt();
  });
  privacyOn = guardOn();
  showMode();

  // Forget protected values (TEXT.forget, offered in the overlay's panel): the program forgets
  // the values of every session, as the tray's item of that name does, and this page and its
  // frames forget the ones they hold.
  function forgetValues() {
    if (typeof invoke !== "function") {
      return Promise.resolve(false);
    }
    return invoke("forget_values", {}).then(function () {
      guard.forget();
      showBadge(TEXT.badgeForgotten);
      return true;
    });
  }

  // The program's settings page, in place of this page (the program shows its window).
  function openSettings() {
    if (typeof invoke !== "function") {
      return;
    }
    Promise.resolve(invoke("open_settings", {})).catch(function (err) {
      showBadge(TEXT.failed(errorText(err)));
    });
  }

  // The reason of a rejection: an error's message, anything else as text.
  function errorText(err) {
    return err && typeof err.message === "string" ? err.message : String(err);
  }

  function startDownload(parts) {
    parts.download.disabled = true;
    parts.download.textContent = TEXT.downloading;
    parts.track.style.display = "block";
    parts.text.style.display = "block";
    parts.text.textContent = TEXT.connecting;
    window.__zebProgress = function (pct, status) {
      parts.bar.style.width = pct + "%";
      parts.text.textContent = status === "done" ? TEXT.done : TEXT.progress(pct);
    };
    invoke("download_model", {}).then(
      function () {
        setTimeout(function () {
          parts.modal.remove();
          if (!privacyOn) {
            switchOn();
          }
        }, DIALOG_CLOSE_DELAY_MS);
      },
      function (err) {
        parts.download.disabled = false;
        parts.download.textContent = TEXT.retry;
        parts.text.textContent = TEXT.failed(errorText(err));
        parts.bar.style.background = "#ef4444";
      },
    );
  }

  function openDialog() {
    if (document.getElementById("zeb-modal")) {
      return;
    }
    var parts = {};
    parts.download = el("button", { id: "zeb-dl-btn", type: "button", textContent: TEXT.download });
    parts.bar = el("div", { id: "zeb-progress-bar" });
    parts.track = el("div", { id: "zeb-progress" }, [parts.bar]);
    parts.text = el("div", { id: "zeb-progress-text" });
    var patterns = el("button", {
      id: "zeb-patterns-btn",
      type: "button",
      textContent: TEXT.patternsOnly,
    });
    var cancel = el("button", { id: "zeb-cancel", type: "button", textContent: TEXT.cancel });
    var strong = el("strong", { textContent: TEXT.paraStrong });
    strong.style.color = "#e4e4e7";
    var box = el("div", { id: "zeb-modal-box" }, [
      el("h3", { textContent: TEXT.title }),
      el("div", { className: "zeb-sub", textContent: TEXT.sub }),
      el("p", {}, around(TEXT.para, "emphasis", strong)),
      el(
        "ul",
        {},
        TEXT.items.map(function (item) {
          return el("li", {}, [el("span", { textContent: TEXT.check }), " " + item]);
        }),
      ),
      parts.download,
      patterns,
      parts.track,
      parts.text,
      cancel,
    ]);
    parts.modal = el("div", { id: "zeb-modal", lang: PAGE_TEXTS.language }, [box]);
    cancel.addEventListener("click", function () {
      parts.modal.remove();
    });
    parts.download.addEventListener("click", function () {
      startDownload(parts);
    });
    // The anonymisation runs on the built-in patterns: privacy without the model's download.
    patterns.addEventListener("click", function () {
      parts.modal.remove();
      if (!privacyOn) {
        switchOn();
      }
    });
    document.body.appendChild(parts.modal);
  }

  button.addEventListener("click", function () {
    if (typeof invoke !== "function") {
      return;
    }
    if (privacyOn) {
      switchOff();
      return;
    }
    invoke("model_exists", {}).then(function (exists) {
      if (exists) {
        switchOn();
      } else {
        openDialog();
      }
    });
  });

  // The shell may define its API object after this script ran: wait for it a few seconds.
  var waits = 0;
  var waitTimer = setInterval(function () {
    var api = window[API_OBJECT];
    var core = api ? api[API_CORE] : undefined;
    if (core) {
      clearInterval(waitTimer);
      invoke = core[API_INVOKE];
      ["zeb-btn", "zeb-wrap"].forEach(function (id) {
        var own = document.getElementById(id);
        if (own) {
          own.style.display = "none";
        }
      });
      return;
    }
    waits += 1;
    if (waits > API_WAIT_LIMIT) {
      clearInterval(waitTimer);
    }
  }, API_WAIT_INTERVAL_MS);
})();
