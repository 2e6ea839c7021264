// Opens links meant for a new window in the desktop's default handler instead of the web
// view: a click on a link whose target is "_blank" and whose address starts with "http://",
// "https://", "mailto:" or "tel:" asks the shell's open operation for it and cancels the
// page's own handling. The shell grants that operation to the program's own pages only.
// The words in @...@ are filled in when the program is built.
(function () {
  'use strict';
  var schemes = /^(https?:\/\/|mailto:|tel:)/;

  function open(url) {
    var api = window['@apiObject@'];
    var core = api && api['@apiCore@'];
    if (!core || typeof core['@apiInvoke@'] !== 'function') {
      return;
    }
    Promise.resolve(core['@apiInvoke@']('@openOperation@', { url: url })).catch(function () {});
  }

  function onClick(event) {
    var target = event.target;
    var link = target && typeof target.closest === 'function' ? target.closest('a') : null;
    if (!link || link.target !== '_blank') {
      return;
    }
    var url = link.href;
    if (typeof url !== 'string' || url === '' || !schemes.test(url)) {
      return;
    }
    event.preventDefault();
    open(url);
  }

  function listen() {
    if (document.body) {
      document.body.addEventListener('click', onClick);
    }
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', listen);
  } else {
    listen();
  }
})();
