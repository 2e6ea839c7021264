// The request guard's last look: a text about to leave is decoded in every way a page could
// have encoded it (JSON escapes at any depth, percent and form encoding, HTML entities and
// markup, line breaks) and searched for the session's values with runs of white space
// compared as one space. A value found there was not replaced: the request must not leave.
// Pasted into privacy-core.js at build time.

// At most this many decoded forms of one text are searched.
var VERIFY_FORMS = 48;

var JSON_ESCAPES = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" };
var ENTITIES = { quot: '"', amp: "&", lt: "<", gt: ">", apos: "'", nbsp: "\u00a0" };

function percentDecode(text) {
  return text.replace(/(?:%[0-9a-fA-F]{2})+/g, function (run) {
    var bytes = new Uint8Array(run.length / 3);
    for (var i = 0; i < bytes.length; i++) {
      bytes[i] = parseInt(run.substr(i * 3 + 1, 2), 16);
    }
    return new TextDecoder("utf-8").decode(bytes);
  });
}

// Each decoding with the character that must be in a text for it to change anything.
var DECODINGS = [
  {
    mark: "\\",
    decode: function (text) {
      return text.replace(/\\(u[0-9a-fA-F]{4}|["\\/bfnrt])/g, function (whole, escape) {
        return escape[0] === "u"
          ? String.fromCharCode(parseInt(escape.slice(1), 16))
          : JSON_ESCAPES[escape];
      });
    },
  },
  { mark: "%", decode: percentDecode },
  {
    mark: "+",
    decode: function (text) {
      return percentDecode(text.replace(/\+/g, " "));
    },
  },
  {
    mark: "&",
    decode: function (text) {
      return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-z]+);/g, function (whole, entity) {
        if (entity[0] !== "#") {
          return ENTITIES[entity] === undefined ? whole : ENTITIES[entity];
        }
        var code = entity[1] === "x" ? parseInt(entity.slice(2), 16) : Number(entity.slice(1));
        return code > 0x10ffff ? whole : String.fromCodePoint(code);
      });
    },
  },
  {
    mark: "<",
    decode: function (text) {
      return text.replace(/<\/?[A-Za-z][^<>]*>/g, "");
    },
  },
  {
    mark: "<",
    decode: function (text) {
      return text.replace(/<\/?[A-Za-z][^<>]*>/g, "\n");
    },
  },
];

function squeeze(text) {
  return text.replace(/\s+/g, " ");
}

// Finds the values of `entries` ([tag, value] pairs) in any decoding of a text.
function Verifier(entries) {
  var values = [];
  var tags = [];
  entries.forEach(function (entry) {
    var value = squeeze(entry[1]).replace(/^ | $/g, "");
    if (value) {
      values.push(value);
      tags.push(entry[0]);
    }
  });
  this.automaton = new Automaton(values);
  this.tags = tags;
}

// The tag of a value found in `text` or one of its decodings; null when there is none.
Verifier.prototype.find = function (text) {
  var forms = [text];
  var seen = new Set(forms);
  var tags = this.tags;
  for (var i = 0; i < forms.length; i++) {
    var found = null;
    this.automaton.eachMatch(squeeze(forms[i]), function (pattern) {
      found = found || tags[pattern];
    });
    if (found) {
      return found;
    }
    for (var d = 0; d < DECODINGS.length && forms.length < VERIFY_FORMS; d++) {
      if (forms[i].indexOf(DECODINGS[d].mark) === -1) {
        continue;
      }
      var decoded = DECODINGS[d].decode(forms[i]);
      if (!seen.has(decoded)) {
        seen.add(decoded);
        forms.push(decoded);
      }
    }
  }
  return null;
};
