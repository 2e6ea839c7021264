// The request guard's value matcher: every value of the session's map found in one pass over
// a text, in each encoding a request may carry it in, and replaced by its tag in the same
// encoding; everything else is left byte for byte. Pasted into privacy-core.js at build time.

// Encodings nest this deep: JSON text in a JSON string in a form field, a query value in a
// JSON string in a query value...
var MATCH_DEPTH = 3;
// The words of a value may be apart by any run of these (an editor's paragraphs, a form's
// CR LF, a non-breaking space) or by markup, as pages send the text of an editor.
var GAP_CHARS = [" ", "\n", "\r", "\t", "\u00a0"];
var MARKUP_GAP = "<\\/?[A-Za-z][^<>]{0,256}>";

// --- Encodings ------------------------------------------------------------------------------

function hex4(c) {
  return "\\u" + ("000" + c.charCodeAt(0).toString(16)).slice(-4);
}

function percentHex(c) {
  return "%" + c.charCodeAt(0).toString(16).toUpperCase();
}

// Each turns a text into its form inside that encoding, character by character. `percent`
// encodings write "[" and "]" as %5B and %5D (a tag is written so too); null when the text
// cannot be written in it.
var ENCODINGS = [
  {
    name: "json",
    encode: function (text) {
      var quoted = JSON.stringify(text);
      return quoted.slice(1, quoted.length - 1);
    },
  },
  {
    name: "json-ascii",
    encode: function (text) {
      var quoted = JSON.stringify(text);
      return quoted.slice(1, quoted.length - 1).replace(/[\u007f-\uffff]/g, hex4);
    },
  },
  {
    name: "uri",
    percent: true,
    encode: function (text) {
      try {
        return encodeURIComponent(text);
      } catch (err) {
        return null; // a lone surrogate
      }
    },
  },
  {
    name: "form",
    percent: true,
    encode: function (text) {
      try {
        return encodeURIComponent(text).replace(/[!'()~]/g, percentHex).replace(/%20/g, "+");
      } catch (err) {
        return null;
      }
    },
  },
];
// Only as the first encoding: a whole address written with encodeURI, markup text.
var FIRST_ENCODINGS = [
  {
    name: "uri-lax",
    percent: true,
    encode: function (text) {
      try {
        return encodeURI(text);
      } catch (err) {
        return null;
      }
    },
  },
  {
    name: "html",
    encode: function (text) {
      return text
        .replace(/&/g, "&amp;")
        .replace(/</g, "&lt;")
        .replace(/>/g, "&gt;")
        .replace(/"/g, "&quot;")
        .replace(/'/g, "&#39;");
    },
  },
];

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\\/]/g, "\\$&");
}

// A tag as written under `percent` layers of percent-encoding.
function encodedTag(tag, percent) {
  var out = tag;
  for (var i = 0; i < percent; i++) {
    out = out.replace(/%/g, "%25").replace(/\[/g, "%5B").replace(/\]/g, "%5D");
  }
  return out;
}

function wordsOf(value) {
  var trimmed = value.replace(/^\s+|\s+$/g, "");
  return trimmed ? trimmed.split(/\s+/) : [];
}

// The runs of white space between a value's words, as the value has them.
function separatorsOf(value) {
  return value.replace(/^\s+|\s+$/g, "").match(/\s+/g) || [];
}

// Every form of a value's words in the encodings and their chains, each once (the fewest
// percent layers kept when two chains write the same): [{ words, separators, gaps, percent,
// markup }] (`separators`: the value's own white space in that form).
function encodedForms(words, separators) {
  var seen = new Map();
  var forms = [];
  var add = function (form) {
    var key =
      form.words.join("\u0000") +
      (words.length > 1 ? "\u0001" + form.gaps.join("\u0000") + "\u0001" + form.separators.join("\u0000") : "");
    var known = seen.get(key);
    if (known) {
      known.percent = Math.min(known.percent, form.percent);
      return false;
    }
    seen.set(key, form);
    forms.push(form);
    return true;
  };
  var apply = function (form, encoding) {
    var encoded = form.words.map(encoding.encode);
    var gaps = form.gaps.map(encoding.encode);
    var seps = form.separators.map(encoding.encode);
    if (encoded.indexOf(null) !== -1 || gaps.indexOf(null) !== -1 || seps.indexOf(null) !== -1) {
      return null;
    }
    return {
      words: encoded,
      separators: seps,
      gaps: gaps.filter(function (gap, i) {
        return gaps.indexOf(gap) === i;
      }),
      percent: form.percent + (encoding.percent ? 1 : 0),
      markup: form.markup && !encoding.percent && encoding.name !== "html",
    };
  };
  var plain = {
    words: words,
    separators: separators || [],
    gaps: GAP_CHARS,
    percent: 0,
    markup: true,
  };
  var level = [plain];
  add(plain);
  FIRST_ENCODINGS.forEach(function (encoding) {
    var form = apply(plain, encoding);
    if (form && add(form)) {
      level.push(form);
    }
  });
  for (var depth = 0; depth < MATCH_DEPTH; depth++) {
    var next = [];
    level.forEach(function (form) {
      ENCODINGS.forEach(function (encoding) {
        var encoded = apply(form, encoding);
        if (encoded && add(encoded)) {
          next.push(encoded);
        }
      });
    });
    level = next;
  }
  return forms;
}

// --- Many strings in one pass ---------------------------------------------------------------

// An Aho–Corasick automaton over UTF-16 code units. eachMatch(text, visit) calls
// visit(pattern index, end index) for every occurrence of every pattern.
function Automaton(patterns) {
  var next = new Map(); // node * 0x10000 + code unit -> child
  var rootNext = new Int32Array(0x10000);
  var kids = [[]];
  var output = [-1];
  var lengths = [0];
  patterns.forEach(function (pattern, index) {
    var node = 0;
    for (var i = 0; i < pattern.length; i++) {
      var code = pattern.charCodeAt(i);
      var child = node === 0 ? rootNext[code] || undefined : next.get(node * 0x10000 + code);
      if (child === undefined) {
        child = kids.length;
        kids.push([]);
        output.push(-1);
        lengths.push(i + 1);
        kids[node].push(code, child);
        if (node === 0) {
          rootNext[code] = child;
        } else {
          next.set(node * 0x10000 + code, child);
        }
      }
      node = child;
    }
    if (output[node] === -1) {
      output[node] = index;
    }
  });
  var fail = new Int32Array(kids.length);
  var dict = new Int32Array(kids.length); // the nearest shorter suffix node with an output
  var queue = [];
  kids[0].forEach(function (value, i) {
    if (i % 2 === 1) {
      queue.push(value);
    }
  });
  for (var head = 0; head < queue.length; head++) {
    var node = queue[head];
    var list = kids[node];
    for (var k = 0; k < list.length; k += 2) {
      var code = list[k];
      var child = list[k + 1];
      var f = fail[node];
      var target;
      for (;;) {
        target = f === 0 ? rootNext[code] : next.get(f * 0x10000 + code);
        if (target !== undefined && target !== 0) {
          break;
        }
        if (f === 0) {
          target = 0;
          break;
        }
        f = fail[f];
      }
      fail[child] = target;
      dict[child] = output[target] !== -1 ? target : dict[target];
      queue.push(child);
    }
  }
  this.next = next;
  this.rootNext = rootNext;
  this.fail = fail;
  this.dict = dict;
  this.output = output;
  this.lengths = lengths;
  this.size = kids.length;
}

Automaton.prototype.eachMatch = function (text, visit) {
  var next = this.next;
  var rootNext = this.rootNext;
  var fail = this.fail;
  var dict = this.dict;
  var output = this.output;
  var node = 0;
  for (var i = 0; i < text.length; i++) {
    var code = text.charCodeAt(i);
    for (;;) {
      if (node === 0) {
        node = rootNext[code];
        break;
      }
      var child = next.get(node * 0x10000 + code);
      if (child !== undefined) {
        node = child;
        break;
      }
      node = fail[node];
    }
    if (node === 0) {
      continue;
    }
    for (var hit = output[node] !== -1 ? node : dict[node]; hit !== 0; hit = dict[hit]) {
      visit(output[hit], i + 1, this.lengths[hit]);
    }
  }
};

// --- The matcher ----------------------------------------------------------------------------

// Replaces the values of `entries` ([tag, value] pairs) in texts. A value of several words
// is found by its first word, then its other words behind gaps of the same encoding.
function Matcher(entries) {
  var patterns = [];
  var payloads = [];
  var index = new Map();
  entries.forEach(function (entry) {
    var words = wordsOf(entry[1]);
    if (!words.length) {
      return;
    }
    encodedForms(words, separatorsOf(entry[1])).forEach(function (form) {
      var head = form.words[0];
      var literal = form.words
        .map(function (word, i) {
          return (i ? form.separators[i - 1] : "") + word;
        })
        .join("");
      var payload = {
        tag: entry[0],
        form: form,
        several: words.length > 1,
        literal: literal,
        regex: null,
      };
      var at = index.get(head);
      if (at === undefined) {
        index.set(head, patterns.length);
        patterns.push(head);
        payloads.push([payload]);
      } else {
        payloads[at].push(payload);
      }
    });
  });
  this.automaton = new Automaton(patterns);
  this.payloads = payloads;
  this.patterns = patterns.length;
}

function formRegex(form) {
  var gap =
    "(?:" +
    form.gaps.map(escapeRegExp).join("|") +
    (form.markup ? "|" + MARKUP_GAP : "") +
    ")+";
  return new RegExp(
    form.words
      .map(function (word) {
        return escapeRegExp(word);
      })
      .join(gap),
    "y",
  );
}

// The values found in `text`, leftmost first and the longest of those that start at one
// place (of two values found on the same stretch, the one with its white space as it stands
// there), none overlapping: [{ start, end, tag, percent }].
Matcher.prototype.find = function (text) {
  var found = [];
  var payloads = this.payloads;
  this.automaton.eachMatch(text, function (pattern, end, length) {
    var start = end - length;
    payloads[pattern].forEach(function (payload) {
      var stop = end;
      if (payload.several) {
        payload.regex = payload.regex || formRegex(payload.form);
        payload.regex.lastIndex = start;
        var whole = payload.regex.exec(text);
        if (!whole) {
          return;
        }
        stop = start + whole[0].length;
      }
      found.push({
        start: start,
        end: stop,
        tag: payload.tag,
        percent: payload.form.percent,
        exact: !payload.several || text.slice(start, stop) === payload.literal,
      });
    });
  });
  if (found.length < 2) {
    return found;
  }
  found.sort(function (a, b) {
    return a.start - b.start || b.end - a.end || b.exact - a.exact;
  });
  var chosen = [];
  var reached = 0;
  found.forEach(function (match) {
    if (match.start >= reached) {
      chosen.push(match);
      reached = match.end;
    }
  });
  return chosen;
};

// The text with every value replaced by its tag: { text, tags } (the tags written, in order).
Matcher.prototype.replace = function (text) {
  var matches = this.find(text);
  if (!matches.length) {
    return { text: text, tags: [] };
  }
  var out = "";
  var copied = 0;
  matches.forEach(function (match) {
    out += text.slice(copied, match.start) + encodedTag(match.tag, match.percent);
    copied = match.end;
  });
  return {
    text: out + text.slice(copied),
    tags: matches.map(function (match) {
      return match.tag;
    }),
  };
};

function tagCategory(tag) {
  return tag.slice(1, tag.lastIndexOf("_"));
}
