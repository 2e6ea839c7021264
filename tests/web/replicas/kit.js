// The pieces every replica page is made of (window.__replicaKit): the two kinds of composer
// the applications have, a reply box, readers of streamed answers, and the page's interface
// for the checks:
//
//   window.__replica = { send(): Promise, shown(): string, kept(): string, done: Promise,
//                        composer: Element, picker: the file input (if the page has one),
//                        entered(): string, ids: [identifiers the page sent] }
//
// send() does what the application's send button does and settles once the answer has been
// read and rendered; shown() is the reply's text in the page, kept() what the application
// keeps of it (what its copy button puts on the clipboard); entered() what the user entered
// (the composer's text, and what a long paste turned into an attachment).
(function () {
  "use strict";

  var kit = {};

  // The road the service chose for this run ("" for its usual one).
  var variant = document.querySelector('meta[name="replica-variant"]');
  kit.variant = variant ? variant.content : "";

  // "textarea", or "editor": a contenteditable div of paragraphs, as ProseMirror makes it
  // (white space kept, a pasted text split into paragraphs by the editor itself).
  kit.composer = function (kind, attributes) {
    var element;
    if (kind === "textarea") {
      element = document.createElement("textarea");
    } else {
      element = document.createElement("div");
      element.contentEditable = "true";
      element.className = "ProseMirror";
      element.style.whiteSpace = "pre-wrap";
      element.innerHTML = "<p><br></p>";
      element.addEventListener("paste", function (event) {
        var text = event.clipboardData && event.clipboardData.getData("text/plain");
        if (!text) {
          return;
        }
        event.preventDefault();
        text.split(/\r\n?|\n/).forEach(function (line, index) {
          if (index > 0) {
            document.execCommand("insertParagraph");
          }
          if (line) {
            document.execCommand("insertText", false, line);
          }
        });
      });
    }
    Object.keys(attributes || {}).forEach(function (name) {
      element.setAttribute(name, attributes[name]);
    });
    element.classList.add("composer");
    return element;
  };

  // The plain text of a composer: an editor's paragraphs joined by line breaks, a break
  // element as a line break (the one that only holds an empty line open left out).
  kit.composerText = function (element) {
    if (element.tagName === "TEXTAREA" || element.tagName === "INPUT") {
      return element.value;
    }
    function inline(node) {
      var out = "";
      var children = Array.prototype.slice.call(node.childNodes);
      children.forEach(function (child, index) {
        if (child.nodeType === Node.TEXT_NODE) {
          out += child.data;
        } else if (child.nodeName === "BR") {
          if (index < children.length - 1) {
            out += "\n";
          }
        } else if (child.nodeType === Node.ELEMENT_NODE) {
          out += inline(child);
        }
      });
      return out;
    }
    var blocks = Array.prototype.slice.call(element.children).filter(function (child) {
      return /^(P|DIV|H[1-6]|LI|PRE|BLOCKQUOTE)$/.test(child.nodeName);
    });
    if (!blocks.length) {
      return inline(element);
    }
    return blocks.map(inline).join("\n");
  };

  kit.clearComposer = function (element) {
    if (element.tagName === "TEXTAREA" || element.tagName === "INPUT") {
      element.value = "";
    } else {
      element.innerHTML = "<p><br></p>";
    }
  };

  // A box for the answer, rendered as text with its line breaks.
  kit.replyBox = function (attributes) {
    var box = document.createElement("div");
    Object.keys(attributes || {}).forEach(function (name) {
      box.setAttribute(name, attributes[name]);
    });
    box.classList.add("reply");
    return box;
  };

  kit.uuid = function () {
    return crypto.randomUUID();
  };

  // `count` random hex digits.
  kit.hex = function (count) {
    var bytes = crypto.getRandomValues(new Uint8Array(Math.ceil(count / 2)));
    return Array.prototype.map
      .call(bytes, function (b) {
        return (b < 16 ? "0" : "") + b.toString(16);
      })
      .join("")
      .slice(0, count);
  };

  // The text of a byte stream (a fetch response's body), piece by piece as it arrives; when
  // onText returns false the stream is cancelled and reading stops.
  kit.readText = async function (stream, onText) {
    var reader = stream.getReader();
    var decoder = new TextDecoder();
    for (;;) {
      var step = await reader.read();
      var text = step.done ? decoder.decode() : decoder.decode(step.value, { stream: true });
      if (text && onText(text) === false) {
        await reader.cancel();
        return;
      }
      if (step.done) {
        return;
      }
    }
  };

  // Lines of a byte stream, without their line ends; a last line without one too. Returning
  // false from onLine stops.
  kit.readLines = async function (stream, onLine) {
    var buffer = "";
    var stopped = false;
    await kit.readText(stream, function (text) {
      buffer += text;
      var end;
      while ((end = buffer.search(/\r\n|\r(?!$)|\n/)) !== -1) {
        var line = buffer.slice(0, end);
        buffer = buffer.slice(end + (buffer[end] === "\r" && buffer[end + 1] === "\n" ? 2 : 1));
        if (onLine(line) === false) {
          stopped = true;
          return false;
        }
      }
    });
    if (buffer && !stopped) {
      onLine(buffer.replace(/\r$/, ""));
    }
  };

  // A parser of server-sent events, as an EventSource parses them: feed it lines; it calls
  // onEvent({ event, data, id }) for each event and gives back what that returned.
  kit.eventParser = function (onEvent) {
    var event = { event: "message", data: [], id: undefined };
    return function (line) {
      if (line === "") {
        var complete = event;
        event = { event: "message", data: [], id: complete.id };
        if (complete.data.length) {
          return onEvent({ event: complete.event, data: complete.data.join("\n"), id: complete.id });
        }
        return;
      }
      if (line[0] === ":") {
        return;
      }
      var colon = line.indexOf(":");
      var field = colon === -1 ? line : line.slice(0, colon);
      var value = colon === -1 ? "" : line.slice(colon + 1).replace(/^ /, "");
      if (field === "data") {
        event.data.push(value);
      } else if (field === "event") {
        event.event = value;
      } else if (field === "id") {
        event.id = value;
      }
    };
  };

  // Server-sent events of a byte stream; returning false from onEvent stops reading.
  kit.readEvents = function (stream, onEvent) {
    return kit.readLines(stream, kit.eventParser(onEvent));
  };

  // The events of a whole text of server-sent events.
  kit.eventsOf = function (text) {
    var events = [];
    var parse = kit.eventParser(function (event) {
      events.push(event);
    });
    text.split(/\r\n|\r|\n/).forEach(parse);
    return events;
  };

  // The page's interface for the checks. `page`: { composer, picker, send, shown, kept,
  // entered, ids }.
  kit.register = function (page) {
    var settle;
    var done = new Promise(function (resolve) {
      settle = resolve;
    });
    window.__replica = {
      composer: page.composer,
      picker: page.picker,
      entered:
        page.entered ||
        function () {
          return kit.composerText(page.composer);
        },
      ids: page.ids || [],
      send: function () {
        var sending = Promise.resolve().then(page.send);
        sending.then(settle, settle);
        return sending;
      },
      shown: page.shown,
      kept: page.kept,
      done: done,
    };
  };

  window.__replicaKit = kit;
})();
