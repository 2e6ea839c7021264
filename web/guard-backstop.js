// The request guard's backstop: a tag of the session that still reaches the page's display
// (in a text node, or in one of the attributes below) is shown as its value. The text is
// changed in place: no node is ever added or removed, so a framework that owns the nodes
// (React and the like) goes on updating them. Editable fields and what the user types are
// left alone, and so are the program's own elements (ids "zeb-..."). Pasted into
// privacy-core.js at build time.

var SHOWN_ATTRIBUTES = ["title", "alt", "aria-label", "placeholder"];
// How many text nodes a tag cut between nodes (a streamed answer that wraps each token in an
// element of its own) is followed through.
var SPLIT_TAG_NODES = 8;
var TAG_TAIL = /^[A-Z0-9_]*\]/;
// No tag is longer than this: a text that grows is looked at from this far before its old end.
var LONGEST_TAG = 80;
// How often the backstop looks whether the session's tags have changed.
var TAGS_CHECK_MS = 500;
var UNSHOWN_PARENTS = { SCRIPT: true, STYLE: true, TEXTAREA: true, NOSCRIPT: true, TEMPLATE: true };

// The tags to restore with: the active session's, else the last one's (what the page shows
// of it is still its tags after privacy mode went off).
function sessionTags(g) {
  var tags = g.session ? g.session.tags : g.lastTags;
  return tags && tags.size ? tags : null;
}

// Starts watching the document of `g.win` (none in a worker): { rescan() } for when the
// session's tags have changed.
function makeBackstop(g) {
  var win = g.win;
  var doc = win.document;
  if (!doc || typeof win.MutationObserver !== "function") {
    return { rescan: function () {} };
  }
  var SHOW = 0x1 | 0x4; // NodeFilter.SHOW_ELEMENT | SHOW_TEXT
  var known = 0; // the number of tags the page was last gone through with
  var closedRoots = [];
  var observer = new win.MutationObserver(function (records) {
    var tags = sessionTags(g);
    if (!tags) {
      return;
    }
    if (tags.size !== known) {
      rescan();
      return;
    }
    records.forEach(function (record) {
      if (record.type === "characterData") {
        fixText(tags, record.target, record.oldValue);
      } else if (record.type === "attributes") {
        fixAttribute(tags, record.target, record.attributeName);
      } else {
        for (var i = 0; i < record.addedNodes.length; i++) {
          fixTree(tags, record.addedNodes[i]);
        }
      }
    });
    observer.takeRecords(); // the changes made here
  });
  var options = {
    subtree: true,
    childList: true,
    characterData: true,
    characterDataOldValue: true,
    attributes: true,
    attributeFilter: SHOWN_ATTRIBUTES,
  };
  observer.observe(doc, options);
  // Tags that become known while the page does not change (a conversation shown before the
  // session's tags arrived) are looked for all the same.
  win.setInterval(function () {
    var tags = sessionTags(g);
    if ((tags ? tags.size : 0) !== known) {
      rescan();
    }
  }, TAGS_CHECK_MS);

  // Shadow roots are watched too, the closed ones from their making.
  var Element = win.Element;
  var originalAttachShadow = Element && Element.prototype.attachShadow;
  if (typeof originalAttachShadow === "function") {
    Element.prototype.attachShadow = function attachShadow(init) {
      var root = originalAttachShadow.apply(this, arguments);
      observer.observe(root, options);
      if (init && init.mode === "closed") {
        closedRoots.push(root);
      }
      return root;
    };
  }

  // The program's own elements, and for text what is not shown as it stands or is typed.
  function skipped(node, attribute) {
    var parent = node.nodeType === 1 ? node : node.parentElement;
    if (!parent) {
      return false;
    }
    return (
      (!attribute && (UNSHOWN_PARENTS[parent.nodeName] === true || parent.isContentEditable)) ||
      (typeof parent.closest === "function" && parent.closest('[id^="zeb-"]') !== null)
    );
  }

  // The text the page gave a node this backstop changed (as long as the page has not changed
  // it since), and the node whose tag took pieces of it away.
  var written = new WeakMap(); // node -> { ours, page, from }
  var heads = new WeakSet(); // nodes where a tag cut between nodes begins
  function pageData(node) {
    var entry = written.get(node);
    return entry && entry.ours === node.data ? entry.page : node.data;
  }
  function write(node, text, from) {
    var page = pageData(node);
    if (text === node.data) {
      return;
    }
    written.set(node, { ours: text, page: page, from: from || null });
    node.data = text;
  }

  // `before`: the node's text before a change, when the change is known to be one.
  function fixText(tags, node, before) {
    var data = pageData(node);
    // A text that grows at its end (a streamed answer) is looked at from where it grew.
    var from = 0;
    if (typeof before === "string" && data.lastIndexOf(before, 0) === 0) {
      from = Math.max(0, before.length - LONGEST_TAG);
    }
    var open = data.indexOf("[", from);
    var tail = TAG_TAIL.test(data); // begins with the end of a tag cut off in a node before
    if ((open === -1 && !tail && !heads.has(node)) || skipped(node)) {
      return;
    }
    if (open !== -1 || heads.has(node)) {
      write(node, from > 0 ? data.slice(0, from) + restoreText(tags, data.slice(from)) : restoreText(tags, data));
      joinAcross(tags, node);
    }
    if (tail) {
      // The tag began some nodes back, past pieces that are all tag characters (a renderer
      // that gives every token a node of its own streams "[EM", "AIL_", "1]").
      var walker = doc.createTreeWalker(node.getRootNode(), 0x4);
      walker.currentNode = node;
      for (var n = 0; n < SPLIT_TAG_NODES; n++) {
        var earlier = walker.previousNode();
        if (!earlier || skipped(earlier)) {
          break;
        }
        var text = pageData(earlier);
        if (heads.has(earlier) || text.indexOf("[") !== -1) {
          joinAcross(tags, earlier);
          break;
        }
        if (!allTagCode(text)) {
          break;
        }
      }
    }
  }

  function allTagCode(text) {
    for (var i = 0; i < text.length; i++) {
      if (!isTagCode(text.charCodeAt(i))) {
        return false;
      }
    }
    return true;
  }

  // A tag begun at the end of `node` and ended in the text nodes after it: its value goes
  // where it begins, its other pieces are taken out of their nodes. Nodes that gave pieces to
  // `node` before get their own text back first.
  function joinAcross(tags, node) {
    if (!heads.has(node) && !partialTagLength(tags, pageData(node))) {
      return; // nothing begun here, nothing given before
    }
    if (skipped(node)) {
      return;
    }
    var walker = doc.createTreeWalker(node.getRootNode(), 0x4);
    walker.currentNode = node;
    var after = [];
    for (var n = 0; n < SPLIT_TAG_NODES; n++) {
      var next = walker.nextNode();
      if (!next || skipped(next)) {
        break;
      }
      var entry = written.get(next);
      if (entry && entry.from === node && entry.ours === next.data) {
        written.delete(next);
        next.data = entry.page;
        write(next, restoreText(tags, entry.page));
      }
      after.push(next);
    }
    heads.delete(node);
    var data = pageData(node);
    var length = partialTagLength(tags, data);
    if (!length) {
      return;
    }
    var text = data.slice(data.length - length);
    for (var i = 0; i < after.length; i++) {
      var piece = pageData(after[i]);
      var end = 0;
      while (end < piece.length && isTagCode(piece.charCodeAt(end))) {
        end += 1;
      }
      if (end < piece.length) {
        var tag = text + piece.slice(0, end + 1);
        if (piece.charCodeAt(end) !== 93 || !tags.has(tag)) {
          return;
        }
        write(node, restoreText(tags, data.slice(0, data.length - length)) + restoreText(tags, tag));
        heads.add(node);
        for (var j = 0; j < i; j++) {
          write(after[j], "", node);
        }
        write(after[i], restoreText(tags, piece.slice(end + 1)), node);
        return;
      }
      text += piece;
      if (!beginsTag(tags, text)) {
        return;
      }
    }
  }

  function fixAttribute(tags, element, name) {
    var value = element.getAttribute(name);
    if (value === null || value.indexOf("[") === -1 || skipped(element, true)) {
      return;
    }
    var restored = restoreText(tags, value);
    if (restored !== value) {
      element.setAttribute(name, restored);
    }
  }

  function fixElement(tags, element) {
    if (element.hasAttributes()) {
      for (var i = 0; i < SHOWN_ATTRIBUTES.length; i++) {
        fixAttribute(tags, element, SHOWN_ATTRIBUTES[i]);
      }
    }
    if (element.shadowRoot) {
      observer.observe(element.shadowRoot, options);
      fixTree(tags, element.shadowRoot);
    }
  }

  function fixTree(tags, root) {
    if (root.nodeType === 3) {
      fixText(tags, root);
      return;
    }
    if (root.nodeType === 1) {
      fixElement(tags, root);
      if (!root.firstElementChild) {
        // No elements inside (a token's element): its texts alone.
        for (var child = root.firstChild; child; child = child.nextSibling) {
          if (child.nodeType === 3) {
            fixText(tags, child);
          }
        }
        return;
      }
    } else if (root.nodeType !== 9 && root.nodeType !== 11) {
      return;
    }
    var walker = doc.createTreeWalker(root, SHOW);
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeType === 3) {
        fixText(tags, node);
      } else {
        fixElement(tags, node);
      }
    }
  }

  function rescan() {
    var tags = sessionTags(g);
    known = tags ? tags.size : 0;
    if (!tags) {
      return;
    }
    fixTree(tags, doc);
    closedRoots.forEach(function (root) {
      fixTree(tags, root);
    });
    observer.takeRecords();
  }

  return { rescan: rescan };
}
