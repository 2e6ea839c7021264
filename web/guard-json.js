// The request guard's JSON text: string literals found and edited in place, the rest left
// byte for byte. Pasted into privacy-core.js at build time.

// --- JSON text, edited in place -------------------------------------------------------------

// The index of the quote that ends the string literal opened at `start` (text.length when
// the text ends first).
function stringEnd(text, start) {
  var special = /["\\]/g;
  special.lastIndex = start + 1;
  for (;;) {
    var found = special.exec(text);
    if (!found) {
      return text.length;
    }
    if (found[0] === '"') {
      return found.index;
    }
    special.lastIndex = found.index + 2;
  }
}

// Calls visit(start, end, path) for every string value of a complete JSON text (not for
// member names): the indices of its quotes and the keys and indices that lead to it.
function eachJsonString(text, visit) {
  var stack = [];
  var expectKey = false;
  var structural = /["{}[\],]/g;
  for (;;) {
    var found = structural.exec(text);
    if (!found) {
      return;
    }
    var top = stack[stack.length - 1];
    var c = found[0];
    if (c === '"') {
      var end = stringEnd(text, found.index);
      if (top && !top.array && expectKey) {
        var name = text.slice(found.index, end + 1);
        top.key = name.indexOf("\\") === -1 ? name.slice(1, -1) : JSON.parse(name);
        expectKey = false;
      } else {
        visit(
          found.index,
          end,
          stack.map(function (level) {
            return level.array ? level.index : level.key;
          }),
        );
      }
      structural.lastIndex = end + 1;
    } else if (c === "{" || c === "[") {
      stack.push({ array: c === "[", key: null, index: 0 });
      expectKey = c === "{";
    } else if (c === "}" || c === "]") {
      stack.pop();
      expectKey = false;
    } else if (top) {
      expectKey = !top.array;
      top.index += 1;
    }
  }
}

function parsesAsJson(text) {
  try {
    JSON.parse(text);
    return true;
  } catch (err) {
    return false;
  }
}
