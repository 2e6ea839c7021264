// The texts of a built-in page or a page script in the user's language, pasted into the
// function scope of the script that includes it. The shell fills the blank below with a
// JSON object: "language", the language of the texts ("ru"), and "texts", each English text
// the script passes to tr with its translation. Without the shell (a plain browser), or for a
// text the user's language lacks, tr gives the English text as written.
var PAGE_TEXTS = (function (json) {
  try {
    var parsed = JSON.parse(json);
    if (parsed && typeof parsed.language === "string" && parsed.texts && typeof parsed.texts === "object") {
      return parsed;
    }
  } catch (e) {
    // not filled in: the texts as written
  }
  return { language: "en", texts: {} };
})("@texts@");

// The text in the user's language, with each "{name}" of `values` replaced by its value. The
// text must be one double-quoted string literal, as the build and the catalogues read it.
function tr(text, values) {
  return translated(text, values);
}

// As tr, for a text held elsewhere (marked there with tr_noop, which lists it with this
// script's texts).
function translated(text, values) {
  var texts = PAGE_TEXTS.texts;
  var out = Object.prototype.hasOwnProperty.call(texts, text) && typeof texts[text] === "string" ? texts[text] : text;
  if (values) {
    out = out.replace(/\{([A-Za-z_]+)\}/g, function (whole, name) {
      return Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole;
    });
  }
  return out;
}
