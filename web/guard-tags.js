// The request guard's tags: the session's "[CATEGORY_N]" tags found and restored in text,
// whole or as it arrives in pieces. Pasted into privacy-core.js at build time.

// Restoring follows tags inside stored values this deep, as the native restore does.
var MAX_RESTORE_DEPTH = 32;
// Tag numbers are compared as decimal digits; every number of a session is below this.
var TOP_LEVEL = "18446744073709551615";

// --- Tags -----------------------------------------------------------------------------------

function isTagCode(c) {
  return (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 95;
}

// The number of a "[CATEGORY_N]" tag as decimal digits; "0" when there is none or it does
// not fit in 64 bits.
function tagNumber(tag) {
  var digits = tag.slice(tag.lastIndexOf("_") + 1, tag.length - 1);
  if (tag.lastIndexOf("_") === -1 || !/^[0-9]+$/.test(digits)) {
    return "0";
  }
  digits = digits.replace(/^0+(?=[0-9])/, "");
  return isBelow(TOP_LEVEL, digits) ? "0" : digits;
}

function isBelow(a, b) {
  return a.length !== b.length ? a.length < b.length : a < b;
}

// Replaces every tag of the map found in the text by its value, left to right in one pass.
// Inside a value, only tags with a smaller number than the value's own are expanded (those
// the value swallowed when it was tagged), so that restoring gives back the original text.
// `encode` turns each restored value into the text's encoding (none: the value as it is).
function restoreTags(tags, text, below, depth, encode) {
  var out = "";
  var copied = 0;
  var pos = text.indexOf("[");
  while (pos !== -1) {
    var end = pos + 1;
    while (end < text.length && isTagCode(text.charCodeAt(end))) {
      end += 1;
    }
    if (end < text.length && text.charCodeAt(end) === 93 && end > pos + 1) {
      var tag = text.slice(pos, end + 1);
      var value = tags.get(tag);
      var number = value === undefined ? "" : tagNumber(tag);
      if (value !== undefined && isBelow(number, below)) {
        var expanded =
          depth < MAX_RESTORE_DEPTH && value.indexOf("[") !== -1
            ? restoreTags(tags, value, number, depth + 1, null)
            : value;
        out += text.slice(copied, pos) + (encode ? encode(expanded) : expanded);
        copied = end + 1;
      }
      pos = text.indexOf("[", end + 1);
    } else {
      pos = text.indexOf("[", pos + 1);
    }
  }
  return copied === 0 ? text : out + text.slice(copied);
}

function restoreText(tags, text) {
  return restoreTags(tags, text, TOP_LEVEL, 0, null);
}

// Length of the text's end that may still become a tag of the map: its last "[" and only
// tag characters after it, the beginning of a longer tag.
function partialTagLength(tags, text) {
  var open = text.lastIndexOf("[");
  if (open === -1) {
    return 0;
  }
  for (var i = open + 1; i < text.length; i++) {
    if (!isTagCode(text.charCodeAt(i))) {
      return 0;
    }
  }
  var part = text.slice(open);
  return beginsTag(tags, part) ? part.length : 0;
}

// Whether some tag of the map begins with `text` and is longer.
function beginsTag(tags, text) {
  var found = false;
  tags.forEach(function (value, tag) {
    found = found || (tag.length > text.length && tag.lastIndexOf(text, 0) === 0);
  });
  return found;
}

// Whether `partial` (the end of one piece of a text, see partialTagLength) and the start of
// `next` (the following piece of the same text) belong together: they make a tag of the map,
// or the next piece is all tag characters and together they may still become one.
function joinsTag(tags, partial, next) {
  var end = 0;
  while (end < next.length && isTagCode(next.charCodeAt(end))) {
    end += 1;
  }
  if (end < next.length) {
    return next.charCodeAt(end) === 93 && tags.has(partial + next.slice(0, end + 1));
  }
  return end > 0 && beginsTag(tags, partial + next);
}

// Restores a text that arrives in pieces: holds back only a trailing partial tag, which the
// next piece completes (or shows to be no tag). `last` says no piece follows.
function restorePiece(tags, held, text, last, encode) {
  var all = held + text;
  var keep = last ? 0 : partialTagLength(tags, all);
  return {
    text: restoreTags(tags, all.slice(0, all.length - keep), TOP_LEVEL, 0, encode),
    held: all.slice(all.length - keep),
  };
}

function jsonEscape(value) {
  var quoted = JSON.stringify(value);
  return quoted.slice(1, quoted.length - 1);
}
