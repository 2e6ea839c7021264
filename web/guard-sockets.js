// The request guard's WebSockets and event sources: the address protected when the
// connection opens, every message the page sends protected before it leaves (in order, held
// while entered text is being scanned), and the messages that come back restored for the
// page's listeners. Pasted into privacy-core.js at build time.

// A WebSocket closes with this when a message of the page could not be protected.
var SOCKET_STOPPED_CODE = 4000;
var SOCKET_STOPPED = "Privacy Mode could not protect a message; the socket was closed";

// An address on a road that cannot wait: protected with the values known now; stopped when
// it holds entered text the engine has not scanned yet.
function protectAddressNow(hub, url, record) {
  record.address = addressOf(url);
  if (hub.isException(record.address)) {
    record.clear = true;
    return url;
  }
  if (hub.unscanned(url)) {
    throw new Stop(tr_noop("the address held entered text that was still being scanned"));
  }
  var safe = protectString(hub, url, record, "address");
  record.address = addressOf(safe);
  return safe;
}

// Messages that come in on `target` reach the page's listeners (and its on-handler) with
// their data restored: a listener of the guard's, added first, stops each event and sends the
// restored messages in its place (none while the message ends with the beginning of a tag
// that the next one completes; two when it brings one held back). What is still held when
// the connection ends (`endTypes`) goes out before the page hears of the end.
function restoreIncoming(g, hub, target, types, endTypes) {
  var copies = new WeakSet();
  var channels = new Map(); // event type -> the channel of its messages
  var hand = function (type, data, event) {
    var copy = new g.win.MessageEvent(type, {
      data: data,
      origin: event.origin,
      lastEventId: event.lastEventId,
      ports: event.ports ? Array.from(event.ports) : [],
    });
    copies.add(copy);
    target.dispatchEvent(copy);
  };
  var listen = function (type) {
    var channel = {};
    channels.set(type, channel);
    g.addListener.call(target, type, function (event) {
      if (copies.has(event) || typeof event.data !== "string") {
        return;
      }
      var out = restoreMessage(hub.tags, event.data, channel);
      if (out.length === 1 && out[0] === event.data) {
        return;
      }
      event.stopImmediatePropagation();
      out.forEach(function (data) {
        hand(type, data, event);
      });
    });
  };
  types.forEach(listen);
  (endTypes || []).forEach(function (end) {
    g.addListener.call(target, end, function (event) {
      channels.forEach(function (channel, type) {
        restoreMessageEnd(channel).forEach(function (data) {
          hand(type, data, event);
        });
      });
    });
  });
  return listen;
}

function makeSocketGuard(g, hub) {
  var win = g.win;
  var Socket = win.WebSocket;
  if (typeof Socket !== "function") {
    return;
  }
  var send = Socket.prototype.send;
  var close = Socket.prototype.close;
  var queues = new WeakMap(); // socket -> messages held, in order

  function Guarded(url, protocols) {
    if (!new.target) {
      throw new win.TypeError("Failed to construct 'WebSocket': Please use the 'new' operator");
    }
    var address = resolveUrl(g, String(url)).replace(/^http/, "ws");
    if (hub.active) {
      var record = newRecord("WebSocket");
      try {
        address = protectAddressNow(hub, address, record);
      } catch (err) {
        stopped(hub, record, err);
        throw new win.DOMException(PROTECT_FAILED, "SecurityError");
      }
      hub.report(record);
    }
    var socket = arguments.length > 1 ? new Socket(address, protocols) : new Socket(address);
    restoreIncoming(g, hub, socket, ["message"], ["close"]);
    return socket;
  }
  Guarded.prototype = Socket.prototype;
  ["CONNECTING", "OPEN", "CLOSING", "CLOSED"].forEach(function (name) {
    Object.defineProperty(Guarded, name, { value: Socket[name], enumerable: true });
  });
  Object.defineProperty(Guarded, "name", { value: "WebSocket" });
  win.WebSocket = Guarded;

  // The page's socket is told and closed: what it meant to send cannot go.
  function stop(socket, record, err) {
    stopped(hub, record, err);
    queues.delete(socket);
    socket.dispatchEvent(new win.Event("error"));
    close.call(socket, SOCKET_STOPPED_CODE, SOCKET_STOPPED);
  }

  function drain(socket) {
    var queue = queues.get(socket);
    if (!queue || queue.running) {
      return;
    }
    queue.running = true;
    var item = queue.items[0];
    hub
      .flush()
      .then(function () {
        return protectBody(g, hub, item.data, item.record);
      })
      .then(
        function (safe) {
          if (queues.get(socket) !== queue) {
            return;
          }
          queue.items.shift();
          queue.running = false;
          if (item.record.count) {
            hub.report(item.record);
          }
          send.call(socket, safe);
          if (queue.items.length) {
            drain(socket);
          } else {
            queues.delete(socket);
          }
        },
        function (err) {
          if (queues.get(socket) === queue) {
            stop(socket, item.record, err);
          }
        },
      );
  }

  Socket.prototype.send = function (data) {
    var queue = queues.get(this);
    if (!hub.active && !queue) {
      return send.apply(this, arguments);
    }
    if (this.readyState === Socket.CONNECTING) {
      return send.apply(this, arguments); // the socket's own error
    }
    var record = newRecord("WebSocket");
    record.address = addressOf(this.url);
    if (hub.isException(record.address)) {
      record.clear = true;
      hub.report(record);
      return send.apply(this, arguments);
    }
    if (!queue && !hub.pending()) {
      var now;
      try {
        now = protectBodySync(g, hub, data, record);
      } catch (err) {
        stop(this, record, err);
        return undefined;
      }
      if (now !== NEEDS_ASYNC) {
        if (record.count) {
          hub.report(record);
        }
        return send.call(this, now);
      }
    }
    if (!queue) {
      queue = { items: [], running: false };
      queues.set(this, queue);
    }
    queue.items.push({ data: data, record: record });
    drain(this);
    return undefined;
  };
}

function makeEventSourceGuard(g, hub) {
  var win = g.win;
  var Source = win.EventSource;
  if (typeof Source !== "function") {
    return;
  }
  var addListener = Source.prototype.addEventListener;

  // A real event source, its messages restored: named events too, the guard's listener for a
  // type going in before the page's first.
  function open(address, options) {
    var source = new Source(address, options);
    var listen = restoreIncoming(g, hub, source, ["message"], ["error"]);
    var types = new Set(["message"]);
    Object.defineProperty(source, "addEventListener", {
      configurable: true,
      writable: true,
      value: function (type) {
        if (!types.has(String(type))) {
          types.add(String(type));
          listen(String(type));
        }
        return addListener.apply(this, arguments);
      },
    });
    return source;
  }

  // An event source whose address holds entered text the engine has not scanned: the page
  // gets an object of its own at once, and the real one opens (protected) once the text is
  // scanned, its events passed on to the page's object.
  function later(address, options, record) {
    var target = new win.EventTarget();
    Object.setPrototypeOf(target, Source.prototype);
    var real = null;
    var closed = false;
    var handlers = {};
    var forwarded = new Set();
    var forward = function (type) {
      if (forwarded.has(type) || !real) {
        return;
      }
      forwarded.add(type);
      real.addEventListener(type, function (event) {
        target.dispatchEvent(
          event instanceof win.MessageEvent
            ? new win.MessageEvent(type, {
                data: event.data,
                origin: event.origin,
                lastEventId: event.lastEventId,
              })
            : new win.Event(type),
        );
      });
    };
    var types = new Set(["open", "message", "error"]);
    Object.defineProperties(target, {
      url: { value: address },
      withCredentials: { value: Boolean(options && options.withCredentials) },
      readyState: {
        get: function () {
          return real ? real.readyState : closed ? Source.CLOSED : Source.CONNECTING;
        },
      },
      close: {
        value: function () {
          closed = true;
          if (real) {
            real.close();
          }
        },
      },
      addEventListener: {
        configurable: true,
        writable: true,
        value: function (type) {
          types.add(String(type));
          forward(String(type));
          return g.addListener.apply(this, arguments);
        },
      },
    });
    ["open", "message", "error"].forEach(function (type) {
      Object.defineProperty(target, "on" + type, {
        get: function () {
          return handlers[type] || null;
        },
        set: function (handler) {
          handlers[type] = typeof handler === "function" ? handler : null;
        },
      });
      g.addListener.call(target, type, function (event) {
        if (handlers[type]) {
          handlers[type].call(target, event);
        }
      });
    });
    hub
      .flush()
      .then(function () {
        if (closed) {
          return;
        }
        var safe = protectString(hub, address, record, "address");
        record.address = addressOf(safe);
        hub.report(record);
        real = open(safe, options);
        types.forEach(forward);
      })
      .catch(function (err) {
        stopped(hub, record, err);
        closed = true;
        target.dispatchEvent(new win.Event("error"));
      });
    return target;
  }

  function Guarded(url, options) {
    if (!new.target) {
      throw new win.TypeError("Failed to construct 'EventSource': Please use the 'new' operator");
    }
    var address = resolveUrl(g, String(url));
    if (hub.active) {
      var record = newRecord("EventSource");
      record.address = addressOf(address);
      if (!hub.isException(record.address) && hub.unscanned(address)) {
        return later(address, options, record);
      }
      try {
        address = protectAddressNow(hub, address, record);
      } catch (err) {
        stopped(hub, record, err);
        throw new win.DOMException(PROTECT_FAILED, "SecurityError");
      }
      hub.report(record);
    }
    return open(address, options);
  }
  Guarded.prototype = Source.prototype;
  ["CONNECTING", "OPEN", "CLOSED"].forEach(function (name) {
    Object.defineProperty(Guarded, name, { value: Source[name], enumerable: true });
  });
  Object.defineProperty(Guarded, "name", { value: "EventSource" });
  win.EventSource = Guarded;
}
