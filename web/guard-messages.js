// The request guard's answers that come as messages, one text each (a WebSocket's messages,
// an EventSource's events): restoreMessage(tags, data, channel) gives the text the page's
// listeners see in place of `data`. `channel` is the socket or event source the message came
// by (the same object for all of its messages). Pasted into privacy-core.js at build time.

// Each message restored on its own; nothing is held back for the next one. A JSON message
// has its strings restored (and JSON text inside them, as deep as it goes) and is written
// again, so that a value that needs escaping keeps it valid; any other text is restored as it
// is.
function restoreMessage(tags, data, channel) {
  if (typeof data !== "string" || !tags.size || data.indexOf("[") === -1) {
    return data;
  }
  var restoreValue = function (value, depth) {
    if (typeof value === "string") {
      if (depth < MAX_RESTORE_DEPTH && /^\s*[[{]/.test(value) && parsesAsJson(value)) {
        return JSON.stringify(restoreValue(JSON.parse(value), depth + 1));
      }
      return restoreText(tags, value);
    }
    if (Array.isArray(value)) {
      return value.map(function (item) {
        return restoreValue(item, depth);
      });
    }
    if (value && typeof value === "object") {
      var out = {};
      Object.keys(value).forEach(function (key) {
        out[key] = restoreValue(value[key], depth);
      });
      return out;
    }
    return value;
  };
  return /^\s*[[{]/.test(data) && parsesAsJson(data)
    ? JSON.stringify(restoreValue(JSON.parse(data), 0))
    : restoreText(tags, data);
}
