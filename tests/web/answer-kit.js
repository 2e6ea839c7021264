// What the tests of the guard's answer formats share: the session's tags (values with quotes,
// backslashes and line breaks, which every format must write back escaped as it escapes
// text), a restorer fed a text in network pieces, and a text in model-like tokens.
"use strict";

const { cut, guardCode } = require("./harness");

const core = guardCode(["restoreText", "makeRestorer"]);

const TAGS = new Map([
  ["[EMAIL_1]", "ann@example.com"],
  ["[PASSWORD_2]", 'password="p\\"w\\d"'],
  ["[SSH_KEY_3]", "-----BEGIN X-----\nab\n-----END X-----"],
]);

// The answer `text` of `format` restored as it arrives in pieces of `size` (a number, or a
// list of sizes taken in turn).
function restore(format, text, size, tags = TAGS) {
  const restorer = core.makeRestorer(format, tags);
  return cut(text, size).map((p) => restorer.write(p, false)).join("") + restorer.write("", true);
}

// The text in tokens of `size` characters.
function tokens(text, size) {
  const out = [];
  for (let at = 0; at < text.length; at += size) out.push(text.slice(at, at + size));
  return out;
}

module.exports = { TAGS, core, restore, tokens };
