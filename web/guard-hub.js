// The request guard's hub: the one session of the AI origin that every document and worker
// of the page shares — its tags and values, what the user entered that the engine has yet to
// scan, the addresses that get the text in clear, and the receipt of the requests. The top
// document holds it; frames use it directly, workers over a private message channel. Pasted
// into privacy-core.js at build time.

// The receipt keeps this many of the latest requests.
var RECEIPT_LIMIT = 50;

// A text of the receipt, kept in English here and marked for the catalogues: the page that
// shows the receipt translates it.
function tr_noop(text) {
  return text;
}

// The places of a request a value can be found in, as the receipt names them ({where} below).
var PLACES = [
  tr_noop("address"),
  tr_noop("body"),
  tr_noop("cookie"),
  tr_noop("file"),
  tr_noop("file name"),
  tr_noop("form"),
  tr_noop("message"),
];

var CANNOT_PROTECT = tr_noop("the text could not be protected");

// Why a request was not sent, for the receipt: thrown by the roads' protection. `text` is
// English with {name} blanks that `values` fill in.
function Stop(text, values) {
  this.text = text;
  this.values = values || null;
  this.reason = fillBlanks(text, this.values);
}

function fillBlanks(text, values) {
  return values
    ? text.replace(/\{([A-Za-z_]+)\}/g, function (whole, name) {
        return Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole;
      })
    : text;
}

// The reason in English, as the page's errors and the log give it.
function stopReason(err) {
  return err instanceof Stop ? err.reason : CANNOT_PROTECT;
}

// The reason as its text and blanks, for a receipt in the user's language (and for a worker,
// which rebuilds the Stop from it).
function stopWhy(err) {
  return err instanceof Stop ? { text: err.text, values: err.values } : { text: CANNOT_PROTECT, values: null };
}

// The parts of a hub that both kinds share: the tags and the matcher and verifier made of
// them, the exceptions, the receipt's listeners.
function hubBase() {
  var hub = {
    active: false,
    tags: new Map(),
    exceptions: new Set(),
    records: [],
    listeners: [],
    version: 0,
    built: -1,
    match: null,
    verify: null,
    sharedStarters: new Map(), // shared workers' starter scripts, one per script
  };
  // The matcher and verifier of the current tags; null while the map is empty.
  hub.tools = function () {
    if (!hub.tags.size) {
      return null;
    }
    if (hub.built !== hub.version) {
      var entries = Array.from(hub.tags);
      hub.match = new Matcher(entries);
      hub.verify = new Verifier(entries);
      hub.built = hub.version;
    }
    return { match: hub.match, verify: hub.verify };
  };
  hub.mergeTags = function (placeholders) {
    var changed = false;
    Object.keys(placeholders || {}).forEach(function (tag) {
      var value = placeholders[tag];
      if (typeof value === "string" && hub.tags.get(tag) !== value) {
        hub.tags.set(tag, value);
        changed = true;
      }
    });
    if (changed) {
      hub.version += 1;
    }
    return changed;
  };
  hub.isException = function (address) {
    return hub.exceptions.has(address);
  };
  hub.subscribe = function (listener) {
    hub.listeners.push(listener);
  };
  hub.tell = function (event) {
    hub.listeners.slice().forEach(function (listener) {
      try {
        listener(event);
      } catch (err) {
        // a listener's fault is its own
      }
    });
  };
  hub.report = function (record) {
    if (!record.count && !record.stopped && !record.clear) {
      return;
    }
    hub.records.unshift(record);
    if (hub.records.length > RECEIPT_LIMIT) {
      hub.records.length = RECEIPT_LIMIT;
    }
    hub.tell({ type: "request", record: record });
  };
  return hub;
}

// The hub of a top document. `engine.call(command, args)` gives a promise of a privacy
// command's answer; `sessionId` names the session; `log` is the entered-text log.
function documentHub(engine, sessionId, log) {
  var hub = hubBase();
  var loading = null; // the session's map and exceptions, loading on activation
  var running = null; // the engine call under way
  var settleTimer = null;
  var pushes = [];

  hub.entries = log;
  hub.sessionId = sessionId;

  function state() {
    return {
      type: "state",
      active: hub.active,
      tags: Array.from(hub.tags),
      exceptions: Array.from(hub.exceptions),
    };
  }
  function changed() {
    var message = state();
    pushes.forEach(function (push) {
      push(message);
    });
    hub.tell({ type: "state" });
  }

  // One engine call for everything entered so far; the answer's tags join the map.
  function scan() {
    var texts = log.take();
    if (!texts.length) {
      return Promise.resolve();
    }
    return Promise.resolve()
      .then(function () {
        return engine.call("anonymize_texts", { texts: texts, sessionId: sessionId });
      })
      .then(function (result) {
        // Without "count" the native privacy mode is off and nothing was scanned.
        if (!result || typeof result.count !== "number") {
          throw new Stop(tr_noop("privacy mode is off in the program: the text was not scanned"));
        }
        if (hub.mergeTags(result.placeholders)) {
          changed();
        }
      })
      .catch(function (err) {
        // Held for the next try: nothing that waited for it may leave meanwhile.
        log.putBack(texts);
        throw err instanceof Stop ? err : new Stop(tr_noop("the engine could not scan the text"));
      });
  }

  // Resolves once everything entered before the call has been scanned; rejects (a Stop)
  // when it could not be. Requests wait for it before they leave.
  hub.flush = function () {
    if (!hub.active) {
      return Promise.resolve();
    }
    var step = function () {
      if (running) {
        return running.then(step, step);
      }
      if (!hub.active || log.isEmpty()) {
        return undefined;
      }
      running = scan();
      var done = function () {
        running = null;
      };
      running.then(done, done);
      return running;
    };
    return (loading || Promise.resolve()).then(function () {
      return hub.active ? log.settled().then(step) : undefined;
    });
  };

  // Whether a request sent now might carry entered text the engine has not scanned.
  hub.pending = function () {
    return hub.active && (Boolean(loading) || Boolean(running) || !log.isEmpty());
  };

  // Whether a text, about to leave on a road that cannot wait, holds entered text the engine
  // has not scanned.
  hub.unscanned = function (text) {
    return hub.active && (Boolean(loading) || log.overlaps(text));
  };

  log.onEntry = function (now) {
    if (!hub.active) {
      return;
    }
    clearTimeout(settleTimer);
    settleTimer = setTimeout(
      function () {
        hub.flush().catch(function () {});
      },
      now ? 0 : ENTRY_SETTLE_MS,
    );
  };

  // Privacy mode on: the session's map (what earlier documents of the origin entered) and
  // the exceptions are loaded, then what was entered before. With `onlyIfOn`, the program is
  // asked first and the hub goes back off when its privacy mode is off (or when it does not
  // answer within START_LIMIT_MS); requests wait for the answer.
  hub.activate = function (onlyIfOn) {
    if (hub.active) {
      return loading || Promise.resolve();
    }
    hub.active = true;
    // Until the program answers, requests wait as with privacy mode on, but the mode is not
    // known yet: what shows the mode to the user shows it as not on.
    hub.checking = Boolean(onlyIfOn);
    var load = Promise.resolve()
      .then(function () {
        if (!onlyIfOn) {
          return true;
        }
        return Promise.race([
          engine.call("get_privacy_mode", {}),
          new Promise(function (resolve) {
            setTimeout(resolve, START_LIMIT_MS, false);
          }),
        ]);
      })
      .then(function (on) {
        hub.checking = false;
        if (on !== true) {
          hub.active = false;
          return undefined;
        }
        return engine.call("anonymize_texts", { texts: [], sessionId: sessionId }).then(
          function (result) {
            if (!result || typeof result.count !== "number") {
              throw new Stop(tr_noop("privacy mode is off in the program: the text was not scanned"));
            }
            hub.mergeTags(result.placeholders);
            return Promise.resolve(engine.call("get_exceptions", {})).then(
              function (list) {
                hub.exceptions = new Set(Array.isArray(list) ? list : []);
              },
              function () {
                // no exceptions where the shell keeps none
              },
            );
          },
        );
      });
    loading = load;
    var loaded = function () {
      if (loading === load) {
        loading = null;
      }
      hub.checking = false;
      changed();
    };
    load.then(loaded, loaded);
    return load.then(function () {
      return hub.flush();
    });
  };

  hub.deactivate = function () {
    hub.active = false;
    hub.checking = false;
    clearTimeout(settleTimer);
    changed();
  };

  hub.forget = function () {
    hub.tags.clear();
    hub.version += 1;
    changed();
  };

  hub.setExceptions = function (list) {
    hub.exceptions = new Set(list);
    changed();
  };

  // Serves a worker's guard on a private port: its flushes, the state, its receipt.
  hub.serve = function (port, post) {
    var push = function (message) {
      post(port, message);
    };
    pushes.push(push);
    port.onmessage = function (event) {
      var message = event.data || {};
      if (message.type === "flush") {
        hub.flush().then(
          function () {
            push({ type: "flushed", id: message.id, state: state() });
          },
          function (err) {
            push({ type: "flushed", id: message.id, state: state(), error: stopWhy(err) });
          },
        );
      } else if (message.type === "record" && message.record) {
        hub.report(message.record);
      }
    };
    push(state());
  };
  return hub;
}

// The hub of a worker: the document's, reached over `link` (link.send(message) posts,
// link.onmessage is told of what comes).
function workerHub(link) {
  var hub = hubBase();
  // Until the document has told its state, requests wait for it as for privacy mode on.
  hub.active = true;
  var told = false;
  var waiting = new Map();
  var next = 0;
  var ready;
  var whenReady = new Promise(function (resolve) {
    ready = resolve;
  });
  var pushes = [];
  function apply(state) {
    hub.active = state.active;
    hub.exceptions = new Set(state.exceptions || []);
    var placeholders = {};
    if ((state.tags || []).length < hub.tags.size) {
      hub.tags.clear(); // the document forgot the session's values
      hub.version += 1;
    }
    (state.tags || []).forEach(function (entry) {
      placeholders[entry[0]] = entry[1];
    });
    hub.mergeTags(placeholders);
    pushes.forEach(function (push) {
      push(state);
    });
  }
  link.onmessage = function (event) {
    var message = event.data || {};
    if (message.type === "state") {
      apply(message);
      told = true;
      ready();
    } else if (message.type === "flushed") {
      apply(message.state);
      var done = waiting.get(message.id);
      waiting.delete(message.id);
      if (done) {
        done(message.error);
      }
    }
  };
  hub.entries = null;
  hub.flush = function () {
    return whenReady.then(function () {
      if (!hub.active) {
        return undefined;
      }
      next += 1;
      var id = next;
      return new Promise(function (resolve, reject) {
        waiting.set(id, function (error) {
          if (error) {
            reject(new Stop(String(error.text), error.values));
          } else {
            resolve();
          }
        });
        link.send({ type: "flush", id: id });
      });
    });
  };
  hub.ready = whenReady;
  hub.pending = function () {
    return !told || waiting.size > 0;
  };
  hub.unscanned = function () {
    return false;
  };
  // The receipt is the document's.
  hub.report = function (record) {
    if (record.count || record.stopped || record.clear) {
      link.send({ type: "record", record: record });
    }
  };
  // A nested worker's guard, served through this one.
  hub.serve = function (child, postChild) {
    var push = function (state) {
      postChild(child, state);
    };
    pushes.push(push);
    child.onmessage = function (event) {
      var message = event.data || {};
      if (message.type === "flush") {
        hub.flush().then(
          function () {
            postChild(child, { type: "flushed", id: message.id, state: nestedState() });
          },
          function (err) {
            postChild(child, {
              type: "flushed",
              id: message.id,
              state: nestedState(),
              error: stopWhy(err),
            });
          },
        );
      } else if (message.type === "record" && message.record) {
        hub.report(message.record);
      }
    };
    whenReady.then(function () {
      push(nestedState());
    });
  };
  function nestedState() {
    return {
      type: "state",
      active: hub.active,
      tags: Array.from(hub.tags),
      exceptions: Array.from(hub.exceptions),
    };
  }
  return hub;
}
