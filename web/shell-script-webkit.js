// The desktop shell's page globals: the internal bridge object and the global API object,
// both calling the shell's message channel. Runs in the top frame at the creation of every
// document, before the page's own scripts. The page-global names are filled in
// when the program is built, the channel's name and the process's bridge token when it runs.
//
// The channel is visible to every frame of the page, including frames from other sites, and
// the shell learns nothing about the sender. The token stays inside this function: only calls
// made through these globals carry it, and the shell refuses every call without it.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['@channel@'];
  if (!channel || typeof channel.postMessage !== 'function') {
    return;
  }
  var post = channel.postMessage.bind(channel);
  var token = '@token@';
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

  // @include shell-api.js
})();
