// The request guard's clipboard: text the page copies carries the values, not the session's
// tags, whether the browser copies the selection, the page sets the copy event's data, or it
// writes the clipboard itself (navigator.clipboard.writeText and write with ClipboardItems).
// Pasted into privacy-core.js at build time.

function htmlEscape(value) {
  return value
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

// Copied text of a type restored: plain text with the values as they are, HTML with them
// escaped.
function restoreCopied(tags, type, text) {
  if (typeof text !== "string" || text.indexOf("[") === -1) {
    return text;
  }
  var kind = String(type).toLowerCase();
  if (kind === "text/html") {
    return restoreTags(tags, text, TOP_LEVEL, 0, htmlEscape);
  }
  return kind === "text" || kind.lastIndexOf("text/", 0) === 0 ? restoreText(tags, text) : text;
}

function makeClipboardGuard(g) {
  var win = g.win;
  if (!win.document) {
    return;
  }
  var DataTransfer = win.DataTransfer;
  var setData = DataTransfer && DataTransfer.prototype.setData;
  if (typeof setData === "function") {
    DataTransfer.prototype.setData = function (type, data) {
      var tags = sessionTags(g);
      return setData.call(this, type, tags ? restoreCopied(tags, type, data) : data);
    };
  }

  // What the browser would copy itself (the selection, or the selected part of a text field,
  // as a copy button's hidden field), when it holds tags. The page's own copy handlers run
  // after this one and may set other data, which the above restores in turn.
  win.addEventListener(
    "copy",
    function (event) {
      var tags = sessionTags(g);
      if (!tags || !event.clipboardData) {
        return;
      }
      var selected = selectedCopy(win);
      if (!selected) {
        return;
      }
      var restored = restoreText(tags, selected.text);
      if (restored === selected.text) {
        return;
      }
      event.preventDefault();
      event.clipboardData.setData("text/plain", restored);
      if (selected.html !== null) {
        event.clipboardData.setData("text/html", selected.html);
      }
    },
    true,
  );

  var Clipboard = win.Clipboard;
  if (!Clipboard) {
    return;
  }
  var writeText = Clipboard.prototype.writeText;
  if (typeof writeText === "function") {
    Clipboard.prototype.writeText = function (text) {
      var tags = sessionTags(g);
      return writeText.call(this, tags ? restoreCopied(tags, "text/plain", String(text)) : text);
    };
  }
  var write = Clipboard.prototype.write;
  var ClipboardItem = win.ClipboardItem;
  if (typeof write === "function" && typeof ClipboardItem === "function") {
    Clipboard.prototype.write = function (items) {
      var tags = sessionTags(g);
      if (!tags || !Array.isArray(items)) {
        return write.apply(this, arguments);
      }
      return write.call(
        this,
        items.map(function (item) {
          return restoredItem(win, tags, item);
        }),
      );
    };
  }
}

// What a copy would take: { text, html } of the selected part of the focused text field, or
// of the page's selection; null when nothing is selected.
function selectedCopy(win) {
  var field = win.document.activeElement;
  if (field && (field.nodeName === "TEXTAREA" || field.nodeName === "INPUT")) {
    try {
      if (field.selectionStart !== field.selectionEnd) {
        return { text: field.value.slice(field.selectionStart, field.selectionEnd), html: null };
      }
    } catch (err) {
      // a field kind without a text selection
    }
  }
  var selection = win.getSelection && win.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) {
    return null;
  }
  var box = win.document.createElement("div");
  for (var i = 0; i < selection.rangeCount; i++) {
    box.appendChild(selection.getRangeAt(i).cloneContents());
  }
  return { text: selection.toString(), html: box.innerHTML };
}

// A clipboard item whose text types are restored as they resolve.
function restoredItem(win, tags, item) {
  if (!(item instanceof win.ClipboardItem)) {
    return item;
  }
  var data = {};
  var texts = 0;
  item.types.forEach(function (type) {
    var kind = type.toLowerCase();
    if (kind !== "text/plain" && kind !== "text/html") {
      data[type] = item.getType(type);
      return;
    }
    texts += 1;
    data[type] = item
      .getType(type)
      .then(function (blob) {
        return blob.text();
      })
      .then(function (text) {
        return new win.Blob([restoreCopied(tags, kind, text)], { type: type });
      });
  });
  return texts ? new win.ClipboardItem(data, { presentationStyle: item.presentationStyle }) : item;
}
