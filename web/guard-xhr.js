// The request guard's XMLHttpRequest. Pasted into privacy-core.js at build time.

// --- XMLHttpRequest -----------------------------------------------------------------------

function makeXhrGuard(g, hub) {
  var Xhr = g.win.XMLHttpRequest;
  if (typeof Xhr !== "function") {
    return { install: function () {} };
  }
  var proto = Xhr.prototype;
  var original = {
    open: proto.open,
    send: proto.send,
    abort: proto.abort,
    setRequestHeader: proto.setRequestHeader,
  };
  var getter = function (name) {
    return Object.getOwnPropertyDescriptor(proto, name);
  };
  var raw = {
    responseText: getter("responseText"),
    response: getter("response"),
    responseType: getter("responseType"),
    readyState: getter("readyState"),
  };
  var getHeader = proto.getResponseHeader;
  var states = new WeakMap();
  var OVERRIDES = [
    "readyState",
    "status",
    "statusText",
    "responseText",
    "response",
    "responseType",
  ];

  function clearOverrides(xhr) {
    OVERRIDES.forEach(function (name) {
      delete xhr[name];
    });
  }

  function fire(xhr, type) {
    var event =
      type === "readystatechange"
        ? new g.win.Event(type)
        : new g.win.ProgressEvent(type, { lengthComputable: false, loaded: 0, total: 0 });
    xhr.dispatchEvent(event);
  }

  // What the page sees of a request that was not sent: a network error.
  function fail(xhr) {
    var values = { readyState: 4, status: 0, statusText: "", responseText: "" };
    var type = raw.responseType.get.call(xhr);
    values.response = type === "" || type === "text" ? "" : null;
    Object.keys(values).forEach(function (name) {
      Object.defineProperty(xhr, name, { configurable: true, value: values[name] });
    });
    ["readystatechange", "error", "loadend"].forEach(function (type) {
      fire(xhr, type);
    });
  }

  // The answer's text restored so far: the raw text grows as the answer arrives.
  function restoredText(xhr, state) {
    var text = raw.responseText.get.call(xhr);
    var readyState = raw.readyState.get.call(xhr);
    if (state.restorer === undefined) {
      if (readyState < 2) {
        return text;
      }
      var format = answerFormat(getHeader.call(xhr, "content-type"));
      state.restorer = format ? makeRestorer(format, state.tags) : null;
    }
    if (!state.restorer) {
      return text;
    }
    if (text.length > state.consumed) {
      state.out += state.restorer.write(text.slice(state.consumed), false);
      state.consumed = text.length;
    }
    if (readyState === 4 && !state.finished) {
      state.finished = true;
      state.out += state.restorer.write("", true);
    }
    return state.out;
  }

  // The answer's text and JSON as the page reads them, restored. A JSON answer is read as
  // text underneath so that it can be restored before it is parsed.
  function restoreAnswer(xhr, state, tags) {
    var type = raw.responseType.get.call(xhr);
    if (type !== "" && type !== "text" && type !== "json") {
      return;
    }
    state.tags = tags;
    state.restorer = undefined;
    state.consumed = 0;
    state.out = "";
    state.finished = false;
    state.wantJson = type === "json";
    if (state.wantJson) {
      raw.responseType.set.call(xhr, "text");
    }
    var parsed;
    Object.defineProperty(xhr, "responseText", {
      configurable: true,
      get: function () {
        return restoredText(xhr, state);
      },
    });
    Object.defineProperty(xhr, "responseType", {
      configurable: true,
      get: function () {
        return state.wantJson ? "json" : raw.responseType.get.call(xhr);
      },
      set: function (value) {
        raw.responseType.set.call(xhr, value === "json" ? "text" : value);
        state.wantJson = value === "json";
      },
    });
    Object.defineProperty(xhr, "response", {
      configurable: true,
      get: function () {
        var current = state.wantJson ? "json" : raw.responseType.get.call(xhr);
        if (current === "" || current === "text") {
          return restoredText(xhr, state);
        }
        if (current !== "json") {
          return raw.response.get.call(xhr);
        }
        if (raw.readyState.get.call(xhr) !== 4) {
          return null;
        }
        if (parsed === undefined) {
          try {
            parsed = JSON.parse(restoredText(xhr, state));
          } catch (err) {
            parsed = null;
          }
        }
        return parsed;
      },
    });
  }

  function open(method, url) {
    var previous = states.get(this);
    clearOverrides(this);
    states.set(this, {
      method: String(method),
      url: resolveUrl(g, String(url)),
      async: arguments.length < 3 || Boolean(arguments[2]),
      user: arguments[3],
      password: arguments[4],
      headers: [],
      generation: previous ? previous.generation + 1 : 1,
      pending: false,
    });
    var opened = original.open.apply(this, arguments);
    if (previous && previous.wantJson) {
      raw.responseType.set.call(this, "json"); // as the page set it; read as text last time
    }
    return opened;
  }

  function setRequestHeader(name, value) {
    var state = states.get(this);
    var result = original.setRequestHeader.apply(this, arguments);
    if (state) {
      state.headers.push([String(name), String(value)]);
    }
    return result;
  }

  // The request's address, headers and body with the values replaced; `body` is what
  // protectBody made of the page's. Opens the request again when the address or a header
  // changed.
  function finish(xhr, state, record, body) {
    var url = protectString(hub, state.url, record, "address");
    var headers = state.headers.map(function (header) {
      return [header[0], protectString(hub, header[1], record, "header " + header[0])];
    });
    var changed =
      url !== state.url ||
      headers.some(function (header, i) {
        return header[1] !== state.headers[i][1];
      });
    record.address = addressOf(url);
    if (changed) {
      original.open.call(xhr, state.method, url, state.async, state.user, state.password);
      headers.forEach(function (header) {
        original.setRequestHeader.call(xhr, header[0], header[1]);
      });
    }
    return body;
  }

  function send(body) {
    var state = states.get(this);
    if (state && state.pending) {
      throw new g.win.DOMException("The request was sent already", "InvalidStateError");
    }
    if (!hub.active || !state) {
      return original.send.apply(this, arguments);
    }
    var record = newRecord("XMLHttpRequest");
    record.address = addressOf(state.url);
    if (hub.isException(record.address)) {
      record.clear = true;
      hub.report(record);
      restoreAnswer(this, state, hub.tags);
      return original.send.apply(this, arguments);
    }
    var own = body === undefined ? null : body;
    if (!state.async) {
      // Nothing to wait for on this road: the text the engine has not scanned stops it.
      var ready;
      try {
        if (hub.pending()) {
          throw new Stop(tr_noop("entered text was still being scanned (a synchronous request)"));
        }
        ready = protectBodySync(g, hub, own, record);
        if (ready === NEEDS_ASYNC) {
          throw new Stop(tr_noop("a synchronous request's body could not be read at once"));
        }
        ready = finish(this, state, record, ready);
      } catch (err) {
        stopped(hub, record, err);
        throw new g.win.DOMException(PROTECT_FAILED, "NetworkError");
      }
      hub.report(record);
      restoreAnswer(this, state, hub.tags);
      return original.send.call(this, ready);
    }
    var xhr = this;
    var generation = state.generation;
    state.pending = true;
    var current = function () {
      return states.get(xhr) === state && state.generation === generation && state.pending;
    };
    hub
      .flush()
      .then(function () {
        return protectBody(g, hub, own, record);
      })
      .then(function (safe) {
        return current() ? finish(xhr, state, record, safe) : undefined;
      })
      .then(
        function (safe) {
          if (!current()) {
            return;
          }
          hub.report(record);
          restoreAnswer(xhr, state, hub.tags);
          try {
            original.send.call(xhr, safe);
          } finally {
            state.pending = false;
          }
        },
        function (err) {
          if (!current()) {
            return;
          }
          state.pending = false;
          stopped(hub, record, err);
          fail(xhr);
        },
      );
  }

  // An abort while the text is being protected: nothing was sent, nothing will be.
  function abort() {
    var state = states.get(this);
    if (state && state.pending) {
      state.pending = false;
      original.abort.apply(this, arguments);
      fire(this, "abort");
      fire(this, "loadend");
      return undefined;
    }
    return original.abort.apply(this, arguments);
  }

  var patched = {
    open: open,
    send: send,
    abort: abort,
    setRequestHeader: setRequestHeader,
  };
  return {
    install: function () {
      Object.keys(patched).forEach(function (name) {
        proto[name] = patched[name];
      });
    },
  };
}
