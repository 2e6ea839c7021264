// The request guard's entries: what the user puts into the page — typed or pasted into a
// text field or an editor, dropped, chosen as a file — held until the engine has scanned it.
// The values found there are the ones replaced in what the page sends; nothing else is.
// Pasted into privacy-core.js at build time.

// Text files the user chooses, drops or pastes are read by the guard up to this size.
var ENTRY_FILE_LIMIT = 1024 * 1024;
// Entered text held for the engine, in characters; past it the oldest is let go while
// privacy mode is off (with privacy mode on it goes to the engine first).
var ENTRY_HELD_LIMIT = 8 * 1024 * 1024;
// An editor whose reading took longer than this is read at most every ENTRY_SPACING_MS while
// the user types into it (and always before anything is sent).
var ENTRY_SLOW_READ_MS = 2;
var ENTRY_SPACING_MS = 50;
// Entered text goes to the engine once typing pauses this long (pasted text at once).
var ENTRY_SETTLE_MS = 200;
// A synchronous road that carries this many characters in a row of text the engine has not
// seen yet waits for it or is stopped.
var ENTRY_OVERLAP = 8;

var TEXT_INPUTS = { text: 1, search: 1, email: 1, url: 1, tel: 1, password: 1, number: 1 };
var BLOCKS =
  /^(ADDRESS|ARTICLE|ASIDE|BLOCKQUOTE|DD|DETAILS|DIV|DL|DT|FIELDSET|FIGCAPTION|FIGURE|FOOTER|FORM|H[1-6]|HEADER|HR|LI|MAIN|NAV|OL|P|PRE|SECTION|SUMMARY|TABLE|TBODY|TD|TH|THEAD|TR|UL)$/;

// The plain text of an editor: its blocks on lines of their own, a line break element as a
// line break.
function editorText(root) {
  var out = "";
  var walk = function (node) {
    for (var child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 3) {
        out += child.data;
      } else if (child.nodeType === 1) {
        if (child.nodeName === "BR") {
          out += "\n";
          continue;
        }
        var block = BLOCKS.test(child.nodeName);
        if (block && out && out[out.length - 1] !== "\n") {
          out += "\n";
        }
        walk(child);
        if (block && out && out[out.length - 1] !== "\n") {
          out += "\n";
        }
      }
    }
  };
  walk(root);
  return out;
}

// The field an input event was for: a text input, a text area, or an editor's root.
function entryField(node) {
  if (!node || node.nodeType !== 1) {
    return null;
  }
  if (node.nodeName === "TEXTAREA") {
    return node;
  }
  if (node.nodeName === "INPUT") {
    return TEXT_INPUTS[String(node.type).toLowerCase()] ? node : null;
  }
  if (!node.isContentEditable) {
    return null;
  }
  while (node.parentElement && node.parentElement.isContentEditable) {
    node = node.parentElement;
  }
  return node;
}

function fieldText(field) {
  return field.nodeName === "TEXTAREA" || field.nodeName === "INPUT"
    ? String(field.value)
    : editorText(field);
}

function EntryLog() {
  this.texts = []; // entered texts the engine has not seen
  this.snapshots = new Map(); // field -> its texts the engine has not seen
  this.lastRead = new WeakMap(); // field -> its text when last read
  this.slow = new WeakSet(); // fields whose reading is costly
  this.dirty = new Set(); // fields typed into since they were read
  this.reads = new Set(); // file reads under way
  this.timer = null;
  this.size = 0;
  this.onEntry = null; // told of each entry: onEntry(settled) — at once or once typing pauses
}

EntryLog.prototype.hold = function (text) {
  this.size += text.length;
  while (this.size > ENTRY_HELD_LIMIT && this.texts.length) {
    this.size -= this.texts.shift().length;
  }
};

EntryLog.prototype.addText = function (text) {
  if (typeof text === "string" && text) {
    this.texts.push(text);
    this.hold(text);
    this.told(true);
  }
};

EntryLog.prototype.told = function (now) {
  if (this.onEntry) {
    this.onEntry(now);
  }
};

// A field's text as it is now; typing that only added to the end of its last unseen text
// replaces that text (the engine need not see every prefix of a typed word).
EntryLog.prototype.readField = function (field) {
  this.dirty.delete(field);
  var started = Date.now();
  var text = fieldText(field);
  if (Date.now() - started > ENTRY_SLOW_READ_MS) {
    this.slow.add(field);
  }
  if (!text || text === this.lastRead.get(field)) {
    return;
  }
  this.lastRead.set(field, text);
  var list = this.snapshots.get(field);
  if (!list) {
    list = [];
    this.snapshots.set(field, list);
  }
  var last = list[list.length - 1];
  if (last !== undefined && text.lastIndexOf(last, 0) === 0) {
    this.size -= last.length;
    list[list.length - 1] = text;
  } else {
    list.push(text);
  }
  this.hold(text);
};

// An input event of a field: read now, or soon when reading it is costly.
EntryLog.prototype.noteField = function (field) {
  var log = this;
  if (!this.slow.has(field)) {
    this.readField(field);
  } else {
    this.dirty.add(field);
    if (!this.timer) {
      this.timer = setTimeout(function () {
        log.timer = null;
        log.readDirty();
      }, ENTRY_SPACING_MS);
    }
  }
  this.told(false);
};

EntryLog.prototype.readDirty = function () {
  var log = this;
  Array.from(this.dirty).forEach(function (field) {
    log.readField(field);
  });
};

// A file the user put into the page: read as text when it is text and not too large.
EntryLog.prototype.addFile = function (file, read) {
  var log = this;
  if (!file || typeof file.size !== "number" || file.size > ENTRY_FILE_LIMIT) {
    return;
  }
  var reading = Promise.resolve()
    .then(function () {
      return read(file);
    })
    .then(
      function (text) {
        log.reads.delete(reading);
        if (text !== null) {
          log.addText(text);
        }
      },
      function () {
        log.reads.delete(reading);
      },
    );
  this.reads.add(reading);
};

// The file reads under way, done.
EntryLog.prototype.settled = function () {
  return Promise.all(Array.from(this.reads));
};

EntryLog.prototype.isEmpty = function () {
  return !this.texts.length && !this.snapshots.size && !this.dirty.size && !this.reads.size;
};

// Everything entered that the engine has not seen, taken out of the log.
EntryLog.prototype.take = function () {
  this.readDirty();
  var out = this.texts;
  this.snapshots.forEach(function (list) {
    out = out.concat(list);
  });
  this.texts = [];
  this.snapshots = new Map();
  this.size = 0;
  return out;
};

// Texts the engine could not take: held for the next try.
EntryLog.prototype.putBack = function (texts) {
  this.texts = texts.concat(this.texts);
  this.size += texts.reduce(function (sum, text) {
    return sum + text.length;
  }, 0);
};

// Whether `text` holds ENTRY_OVERLAP characters in a row of text the engine has not seen.
EntryLog.prototype.overlaps = function (text) {
  this.readDirty();
  var unseen = this.texts.slice();
  this.snapshots.forEach(function (list) {
    unseen = unseen.concat(list);
  });
  if (!unseen.length || text.length < ENTRY_OVERLAP) {
    return false;
  }
  var pieces = new Set();
  unseen.forEach(function (entry) {
    for (var i = 0; i + ENTRY_OVERLAP <= entry.length; i++) {
      pieces.add(entry.substr(i, ENTRY_OVERLAP));
    }
  });
  var forms = [text];
  try {
    forms.push(decodeURIComponent(text.replace(/\+/g, " ")));
  } catch (err) {
    // not percent-encoded text
  }
  return forms.some(function (form) {
    for (var i = 0; i + ENTRY_OVERLAP <= form.length; i++) {
      if (pieces.has(form.substr(i, ENTRY_OVERLAP))) {
        return true;
      }
    }
    return false;
  });
};

// Listens in a document's window for what the user enters, from before the page's own
// listeners: `readFile(file)` gives a promise of a file's text (null when it is not text).
function listenForEntries(win, log, readFile) {
  var target = function (event) {
    return event.composedPath ? event.composedPath()[0] : event.target;
  };
  var files = function (list) {
    Array.prototype.forEach.call(list || [], function (file) {
      log.addFile(file, readFile);
    });
  };
  var options = { capture: true, passive: true };
  win.addEventListener(
    "input",
    function (event) {
      var field = entryField(target(event));
      if (field) {
        log.noteField(field);
      }
    },
    options,
  );
  win.addEventListener(
    "change",
    function (event) {
      var node = target(event);
      if (node && node.nodeName === "INPUT" && String(node.type).toLowerCase() === "file") {
        files(node.files);
      } else if (entryField(node)) {
        log.readField(entryField(node));
      }
    },
    options,
  );
  win.addEventListener(
    "paste",
    function (event) {
      var data = event.clipboardData;
      if (data) {
        log.addText(data.getData("text/plain"));
        files(data.files);
      }
    },
    options,
  );
  win.addEventListener(
    "drop",
    function (event) {
      var data = event.dataTransfer;
      if (data) {
        log.addText(data.getData("text/plain"));
        files(data.files);
      }
    },
    options,
  );
  // What the user does to send: a field typed into a moment ago is read before the page's
  // own handler can read it and empty it.
  ["keydown", "pointerdown", "mousedown", "touchstart", "submit", "compositionend"].forEach(
    function (type) {
      win.addEventListener(
        type,
        function () {
          log.readDirty();
          if (!log.isEmpty()) {
            log.told(true);
          }
        },
        options,
      );
    },
  );
}
