// The request guard's answers of lines: newline-delimited JSON, and lines of a short code, a
// colon and JSON (Le Chat's "15:{...}", the AI SDK's data stream "0:\"...\""), whatever the
// content type says. Each line is a unit; a line that is not JSON is text. Pasted into
// privacy-core.js at build time.

var LINE_CODE = /^(\s*)([A-Za-z0-9_]{1,8}:)(?=\s*[[{"0-9tfn-])/;

function lineUnit(line, end, context) {
  var coded = LINE_CODE.exec(line);
  var head = "";
  var body = line;
  var base = "l:|";
  if (coded && parseJson(line.slice(coded[0].length)) !== undefined) {
    head = coded[0];
    body = line.slice(head.length);
    base = "l:" + coded[2] + "|";
  }
  if (body.trim() === "") {
    return { slots: [], render: constant(line + end) };
  }
  var doc = payloadDoc(body, base, context, "");
  return {
    slots: doc.slots,
    render: function (tags) {
      return head + doc.output(tags) + end;
    },
  };
}

function LinesRestorer(tags, wait) {
  this.context = new AnswerContext(tags, wait || STREAM_WAIT_UNITS);
  this.buffer = "";
}
LinesRestorer.prototype.write = function (text, last) {
  var out = "";
  this.buffer += text;
  var newline;
  while ((newline = this.buffer.indexOf("\n")) !== -1) {
    var cr = newline > 0 && this.buffer.charCodeAt(newline - 1) === 13 ? 1 : 0;
    var line = this.buffer.slice(0, newline - cr);
    var end = this.buffer.slice(newline - cr, newline + 1);
    this.buffer = this.buffer.slice(newline + 1);
    out += this.context.queue.push(lineUnit(line, end, this.context)).join("");
  }
  if (last) {
    if (this.buffer) {
      out += this.context.queue.push(lineUnit(this.buffer, "", this.context)).join("");
      this.buffer = "";
    }
    out += this.flush();
  }
  return out;
};
LinesRestorer.prototype.waiting = function () {
  return this.context.queue.units.length > 0;
};
LinesRestorer.prototype.flush = function () {
  return this.context.queue.flush().join("");
};
