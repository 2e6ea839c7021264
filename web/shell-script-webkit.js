// The desktop shell's page globals: the internal bridge object and the global API object,
// both calling the shell's message channel. Runs in the top frame at the creation of every
// document, before the page's own scripts. The words in @...@ are filled in by the program:
// the page-global names, the channel's name and the process's bridge token.
//
// The channel is visible to every frame of the page, including frames from other sites, and
// the shell learns nothing about the sender. The token stays inside this function: only calls
// made through these globals carry it, and the shell refuses every call without it.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['@CHANNEL@'];
  if (!channel || typeof channel.postMessage !== 'function') {
    return;
  }
  var post = channel.postMessage.bind(channel);
  var token = '@TOKEN@';
  var page = String(window.location.href);

  function invoke(cmd, args) {
    try {
      return post({
        token: token,
        page: page,
        cmd: cmd,
        args: args === undefined || args === null ? {} : args
      });
    } catch (error) {
      return Promise.reject(error);
    }
  }

  var bridge = {};
  bridge['@BRIDGE_INVOKE@'] = invoke;
  window['@BRIDGE_OBJECT@'] = bridge;

  var core = {};
  core['@API_INVOKE@'] = invoke;
  var api = {};
  api['@API_CORE@'] = core;
  api.opener = {
    open: function (url) {
      return invoke('@OPEN_OPERATION@', { url: url });
    }
  };
  window['@API_OBJECT@'] = api;
})();
