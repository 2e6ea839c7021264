// Privacy overlay: a floating privacy switch for the page that loads this script (at the end
// of the body: it appends to the head and the body as soon as it runs). With privacy mode on,
// the text of the page's outgoing AI requests is anonymised through the shell's privacy
// commands and the values are put back into the answers, by the request guard: the one the
// shell injected at the document's start, else one of the overlay's own that takes the
// place of the page's fetch and XMLHttpRequest while privacy mode is on. A second run of the
// script in the same document does nothing.
//
// The names between at signs below are replaced at build time with the page-global names from
// web/shell_globals.json, which the shell uses too.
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
    "@keyframes zebFade{from{opacity:0}to{opacity:1}}" +
    "@keyframes zebSlide{from{opacity:0;transform:translateY(12px)}" +
    "to{opacity:1;transform:translateY(0)}}";

  var TEXT = {
    labelOff: "privacy_mode",
    labelOn: "privacy: ON",
    title: "🔒 Privacy Mode",
    sub: "// local AI model required",
    paraBefore:
      "Для работы приватного режима необходимо скачать локальную AI-модель. " +
      "Она анонимизирует ваши данные ",
    paraStrong: "до отправки",
    paraAfter: " в облако.",
    items: [
      "Qwen 2.5 1.5B Q4 — 986 MB",
      "Работает на CPU, без GPU",
      "Скачивается один раз",
      "Ключи и пароли не утекают",
    ],
    check: "✓",
    download: "⬇  Скачать модель (986 MB)",
    patternsOnly: "Включить без модели: только встроенные шаблоны",
    downloading: "Скачиваю...",
    connecting: "Подключение...",
    progress: "Скачано ",
    done: "✓ Готово!",
    retry: "⬇  Повторить попытку",
    failed: "⚠ Ошибка: ",
    cancel: "Отмена",
    badgeOn: "🔒 Privacy Mode включён",
    badgeOff: "🔓 Privacy Mode выключен",
    badgeHidden: "🔒 Скрыто элементов: ",
    badgeBlocked: "⚠ Privacy Mode: текст не защищён, запрос не отправлен",
    forget: "Forget protected values",
    badgeForgotten: "🧹 Protected values forgotten",
  };

  if (navigator.userAgent.indexOf(APP_UA_TOKEN) === -1 && !window[API_OBJECT]) {
    return;
  }
  if (document.getElementById("zeb-app-btn")) {
    return; // the overlay runs in this document already
  }

  // @include privacy-core.js

  var privacyOn = false;
  var sessionId = "zeb_" + Date.now();
  var invoke = null;
  var guard = window.__zebGuard || createRequestGuard(window, true);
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

  var style = el("style", { textContent: STYLE });
  var label = el("span", { id: "zeb-label", textContent: TEXT.labelOff });
  var button = el("button", { id: "zeb-app-btn", type: "button" }, [
    el("span", { className: "zeb-dot" }),
    label,
  ]);
  var badge = el("div", { id: "zeb-badge" });
  document.head.appendChild(style);
  document.body.appendChild(button);
  document.body.appendChild(badge);

  function showBadge(text) {
    badge.textContent = text;
    badge.style.display = "block";
    clearTimeout(badgeTimer);
    badgeTimer = setTimeout(function () {
      badge.style.display = "none";
    }, BADGE_MS);
  }

  // The guard's engine: this document's session of the privacy commands and the badge.
  var engine = {
    anonymize: function (text) {
      return invoke("anonymize_text", { text: text, sessionId: sessionId });
    },
    onHidden: function (count) {
      showBadge(TEXT.badgeHidden + count);
    },
    onBlocked: function () {
      showBadge(TEXT.badgeBlocked);
    },
  };

  function switchOn() {
    privacyOn = true;
    button.classList.add("active");
    label.textContent = TEXT.labelOn;
    invoke("set_privacy_mode", { enabled: true });
    showBadge(TEXT.badgeOn);
    guard.activate(engine);
  }

  function switchOff() {
    privacyOn = false;
    button.classList.remove("active");
    label.textContent = TEXT.labelOff;
    invoke("set_privacy_mode", { enabled: false });
    showBadge(TEXT.badgeOff);
    guard.deactivate();
  }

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
      parts.text.textContent = status === "done" ? TEXT.done : TEXT.progress + pct + "%";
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
        parts.text.textContent = TEXT.failed + errorText(err);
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
      el("p", {}, [TEXT.paraBefore, strong, TEXT.paraAfter]),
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
    parts.modal = el("div", { id: "zeb-modal" }, [box]);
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
