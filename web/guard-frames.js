// The request guard's frames and new windows: a document of the same origin that the page
// reaches — a fresh about:blank or srcdoc frame, a frame added to the page, a window it
// opened — gets the guard of the top document before the page can use its fetch. (A frame
// that loads a document of the AI origin gets it from the shell as well, at its start.)
// Pasted into privacy-core.js at build time.

var FRAME_TYPES = ["HTMLIFrameElement", "HTMLFrameElement", "HTMLObjectElement"];

function guardFrames(g, hub, adopt) {
  var win = g.win;
  FRAME_TYPES.forEach(function (name) {
    var Type = win[name];
    if (!Type) {
      return;
    }
    ["contentWindow", "contentDocument"].forEach(function (property) {
      var descriptor = Object.getOwnPropertyDescriptor(Type.prototype, property);
      if (!descriptor || !descriptor.get) {
        return;
      }
      Object.defineProperty(Type.prototype, property, {
        configurable: true,
        enumerable: descriptor.enumerable,
        get: function () {
          var value = descriptor.get.call(this);
          if (value) {
            adopt(property === "contentWindow" ? value : value.defaultView);
          }
          return value;
        },
      });
    });
  });
  // Frames put into the page: guarded as soon as the page has them, even when it reaches
  // them as window[0].
  var frameWindow = Object.getOwnPropertyDescriptor(win.HTMLIFrameElement.prototype, "contentWindow");
  var visit = function (node) {
    if (node.nodeType !== 1) {
      return;
    }
    var frames = node.nodeName === "IFRAME" ? [node] : node.querySelectorAll ? node.querySelectorAll("iframe") : [];
    Array.prototype.forEach.call(frames, function (frame) {
      var child = frameWindow.get.call(frame);
      if (child) {
        adopt(child);
      }
    });
  };
  if (win.MutationObserver && win.document) {
    new win.MutationObserver(function (changes) {
      changes.forEach(function (change) {
        Array.prototype.forEach.call(change.addedNodes, visit);
      });
    }).observe(win.document, { childList: true, subtree: true });
  }

  var open = win.open;
  win.open = function (url) {
    var args = Array.prototype.slice.call(arguments);
    if (hub.active && url !== undefined && url !== null && String(url) !== "") {
      var record = newRecord("window.open");
      try {
        args[0] = protectAddressNow(hub, resolveUrl(g, String(url)), record);
      } catch (err) {
        stopped(hub, record, err);
        return null;
      }
      hub.report(record);
    }
    var opened = open.apply(this, args);
    if (opened) {
      adopt(opened);
    }
    return opened;
  };
}

// Whether a window is of this document's origin and reachable (a frame of another origin is
// not).
function sameOriginWindow(win) {
  try {
    return Boolean(win.document) && typeof win.fetch === "function";
  } catch (err) {
    return false;
  }
}
