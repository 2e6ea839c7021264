// Opens links meant for a new window in the desktop's default handler instead of the web
// view: a click on a link whose target is "_blank" and whose address starts with "http://",
// "https://", "mailto:" or "tel:" asks the shell's open operation for it and cancels the
// page's own handling. The shell grants that operation to the program's own pages only.
// The words in @...@ are filled in by the program.
(function () {
  'use strict';
  var schemes = /^(https?:\/\/|mailto:|tel:)/;

  function open(url) {
    var api = window['@API_OBJECT@'];
    var core = api && api['@API_CORE@'];
    if (!core || typeof core['@API_INVOKE@'] !== 'function') {
      return;
    }
    Promise.resolve(core['@API_INVOKE@']('@OPEN_OPERATION@', { url: url })).catch(function () {});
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
