// The request guard's fetch: requests protected before they leave, answers restored as
// they stream. Pasted into privacy-core.js at build time.

// How long a restored answer that holds back the beginning of a tag waits for more before
// it gives that out as it came. Once given out, the rest of the tag can no longer join it, so
// this is longer than the pauses of a stream on a slow network or a loaded machine: only
// the few characters held and what follows them wait, and only when a stream stops in the
// middle of a tag.
var QUIET_ANSWER_MS = 5000;

function quiet(ms) {
  return new Promise(function (resolve) {
    setTimeout(resolve, ms, null);
  });
}

// The answer with a body that restores as it streams; the answer itself when its body is
// not text or when it cannot be rebuilt.
function restoredResponse(g, tags, response) {
  try {
    var format = response.body ? answerFormat(response.headers.get("content-type")) : null;
    if (!format) {
      return response;
    }
    var reader = response.body.getReader();
    var decoder = new g.TextDecoder("utf-8", { ignoreBOM: true });
    var encoder = new g.TextEncoder();
    var restorer = makeRestorer(format, tags);
    var reading = null;
    var body = new g.ReadableStream({
      pull: async function (controller) {
        for (;;) {
          reading = reading || reader.read();
          var step = restorer.waiting()
            ? await Promise.race([reading, quiet(QUIET_ANSWER_MS)])
            : await reading;
          var out;
          if (step === null) {
            out = restorer.flush(); // the stream went quiet with a beginning of a tag held
          } else {
            reading = null;
            var text = step.done ? decoder.decode() : decoder.decode(step.value, { stream: true });
            out = restorer.write(text, step.done);
          }
          if (out) {
            controller.enqueue(encoder.encode(out));
          }
          if (step && step.done) {
            controller.close();
            return;
          }
          if (out) {
            return;
          }
        }
      },
      cancel: function (reason) {
        return reader.cancel(reason);
      },
    });
    var headers = new g.Headers(response.headers);
    headers.delete("content-length");
    headers.delete("content-encoding");
    var restored = new g.Response(body, {
      status: response.status,
      statusText: response.statusText,
      headers: headers,
    });
    ["url", "redirected", "type"].forEach(function (name) {
      Object.defineProperty(restored, name, { value: response[name] });
    });
    return restored;
  } catch (err) {
    return response;
  }
}

// The page's fetch: with privacy mode on, everything entered so far is scanned first, then
// the request leaves with the session's values replaced (or not at all), and its answer is
// restored.
function makeGuardedFetch(g, hub) {
  return function fetch(resource, init) {
    if (!hub.active) {
      return g.fetch.apply(g.win, arguments);
    }
    var args = arguments;
    var record = newRecord("fetch");
    // Named in the receipt also when it is stopped before its address is protected (an
    // object that makes its address itself is read once, later).
    var early =
      typeof resource === "string"
        ? resource
        : resource instanceof g.Request
          ? resource.url
          : resource instanceof g.URL
            ? resource.href
            : "";
    record.address = early ? addressOf(resolveUrl(g, early)) : "";
    var sent = hub
      .flush()
      .then(function () {
        return protectFetchCall(g, hub, resource, init, record);
      })
      .then(
        function (call) {
          hub.report(record);
          var answer = call
            ? g.fetch.call(g.win, call.resource, call.init)
            : g.fetch.apply(g.win, args);
          return answer.then(function (response) {
            return restoredResponse(g, hub.tags, response);
          });
        },
        function (err) {
          stopped(hub, record, err);
          throw new g.win.TypeError(PROTECT_FAILED);
        },
      );
    return g.Promise.resolve(sent);
  };
}
