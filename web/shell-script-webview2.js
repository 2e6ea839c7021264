// The desktop shell's page globals on WebView2: the internal bridge object and the global
// API object, both calling the shell through the web view's message channel. Runs in the top
// frame at the creation of every document, before the page's own scripts. The page-global
// names are filled in when the program is built, the channel's name and the process's bridge
// token when it runs.
//
// A call is posted as {channel, id, token, page, cmd, args}; the shell answers with a message
// {channel, id, ok, value} or {channel, id, ok: false, error}, which settles the call's
// promise. The token stays inside this function: only calls made through these globals carry
// it, and the shell refuses every call without it.
(function () {
  'use strict';
  var webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== 'function') {
    return;
  }
  var post = webview.postMessage.bind(webview);
  var channel = '@channel@';
  var token = '@token@';
  var page = String(window.location.href);
  var pending = new Map();
  var next = 1;

  webview.addEventListener('message', function (event) {
    var answer = event.data;
    if (!answer || answer.channel !== channel || !pending.has(answer.id)) {
      return;
    }
    var call = pending.get(answer.id);
    pending.delete(answer.id);
    if (answer.ok) {
      call.resolve(answer.value === undefined ? null : answer.value);
    } else {
      call.reject(new Error(String(answer.error)));
    }
  });

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post({
          channel: channel,
          id: id,
          token: token,
          page: page,
          cmd: cmd,
          args: args === undefined || args === null ? {} : args
        });
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });
  }

  // @include shell-api.js
})();
