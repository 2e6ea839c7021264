// The request guard's fetch: requests protected before they leave, answers restored as
// they stream. Pasted into privacy-core.js at build time.

// How long a restored answer that holds back the beginning of a tag waits for more before
// it gives that out as it came.
var QUIET_ANSWER_MS = 1000;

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

function makeGuardedFetch(g) {
  return function fetch(resource, init) {
    var session = g.session;
    var url = "";
    if (session) {
      try {
        url = resource instanceof g.Request ? resource.url : String(resource);
      } catch (err) {
        url = "";
      }
    }
    if (!session || !AI_URL.test(url)) {
      return g.fetch.apply(g.win, arguments);
    }
    var request = requestSession(session);
    return protectFetchCall(g, request, resource, init).then(
      function (call) {
        announce(request);
        return g.fetch.call(g.win, call.resource, call.init).then(function (response) {
          return restoredResponse(g, request.tags, response);
        });
      },
      function () {
        blocked(request);
        throw new TypeError(PROTECT_FAILED);
      },
    );
  };
}
