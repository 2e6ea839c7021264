// The request guard's workers: a dedicated or shared worker the page starts runs the guard
// first, in a small starter script made for it, and then the page's own script; the guard
// there asks the document's over a private message channel (which the page's code never
// sees) to scan what was entered and for the session's tags. Pasted into privacy-core.js at
// build time.

// The first message of the private channel carries this key with the starter's nonce.
var WORKER_KEY = "__vantoricGuard";

function randomNonce() {
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.prototype.map
    .call(bytes, function (b) {
      return (b < 16 ? "0" : "") + b.toString(16);
    })
    .join("");
}

// The starter script of a worker: the guard's code, its start, then the page's script
// (classic: importScripts; module: a dynamic import, so that the guard runs first), then the
// events that came while the page's script loaded.
function starterSource(library, config) {
  var start = "var loaded = (" + library + ")().startWorker(" + JSON.stringify(config) + ");\n";
  return config.type === "module"
    ? start + "try {\n  await import(" + JSON.stringify(config.url) + ");\n} finally {\n  loaded();\n}\n"
    : start + "importScripts(" + JSON.stringify(config.url) + ");\nloaded();\n";
}

// Worker and SharedWorker of a realm (a document or a worker) start their scripts through a
// starter. `library()` gives the guard's code as the source of one function.
function guardWorkers(g, hub, library) {
  var win = g.win;
  var post = g.postMessage;

  function starter(url, type, nonce, kind) {
    var config = { url: url, type: type, nonce: nonce, kind: kind };
    var blob = new g.Blob([starterSource(library(), config)], { type: "text/javascript" });
    return g.URL.createObjectURL(blob);
  }

  var PageWorker = win.Worker;
  if (typeof PageWorker === "function") {
    var GuardedWorker = function Worker(url, options) {
      if (!new.target) {
        throw new win.TypeError("Failed to construct 'Worker': Please use the 'new' operator");
      }
      var address = resolveUrl(g, String(url));
      var type = options && options.type === "module" ? "module" : "classic";
      var nonce = randomNonce();
      var blobUrl = starter(address, type, nonce, "dedicated");
      var worker = new PageWorker(blobUrl, options);
      var channel = new g.MessageChannel();
      hub.serve(channel.port1, post);
      channel.port1.addEventListener("message", function hello(event) {
        if (event.data && event.data.type === "hello") {
          g.URL.revokeObjectURL(blobUrl);
        }
      });
      var message = {};
      message[WORKER_KEY] = nonce;
      message.port = channel.port2;
      g.workerPost.call(worker, message, [channel.port2]);
      return worker;
    };
    GuardedWorker.prototype = PageWorker.prototype;
    win.Worker = GuardedWorker;
  }

  var Shared = win.SharedWorker;
  if (typeof Shared === "function") {
    var GuardedShared = function SharedWorker(url, options) {
      if (!new.target) {
        throw new win.TypeError("Failed to construct 'SharedWorker': Please use the 'new' operator");
      }
      var address = resolveUrl(g, String(url));
      var type = options && typeof options === "object" && options.type === "module" ? "module" : "classic";
      var key = type + " " + address;
      var known = hub.sharedStarters.get(key);
      if (!known) {
        known = { nonce: randomNonce() };
        known.url = starter(address, type, known.nonce, "shared");
        hub.sharedStarters.set(key, known);
      }
      var worker = arguments.length > 1 ? new Shared(known.url, options) : new Shared(known.url);
      var channel = new g.MessageChannel();
      hub.serve(channel.port1, post);
      var message = {};
      message[WORKER_KEY] = known.nonce;
      message.port = channel.port2;
      post(worker.port, message, [channel.port2]);
      return worker;
    };
    GuardedShared.prototype = Shared.prototype;
    win.SharedWorker = GuardedShared;
  }
}

// In a worker's starter: the guard over the worker's own roads, the document's hub reached
// over the private port that the first message (dedicated) or the first message on each
// connection (shared) brings.
function startWorker(config) {
  var scope = self;
  var base = config.url;
  var link = { queue: [], port: null, onmessage: null };
  var postRaw = MessagePort.prototype.postMessage;
  link.send = function (message) {
    if (link.port) {
      postRaw.call(link.port, message);
    } else {
      link.queue.push(message);
    }
  };
  // A module's messages and connections that come before it has loaded wait for it.
  var early = [];
  var hold = function (event) {
    if (early) {
      event.stopImmediatePropagation();
      early.push({ target: event.currentTarget, event: event });
    }
  };
  var take = function (event) {
    var data = event.data;
    if (!data || data[WORKER_KEY] !== config.nonce || !data.port) {
      hold(event);
      return false;
    }
    event.stopImmediatePropagation();
    if (!link.port) {
      link.port = data.port;
      link.port.onmessage = function (message) {
        link.onmessage(message);
      };
      link.queue.splice(0).forEach(link.send);
      link.send({ type: "hello" });
    }
    return true;
  };
  if (config.kind === "shared") {
    scope.addEventListener("connect", function (event) {
      if (!event.__zebSeen) {
        event.__zebSeen = true;
        var port = event.ports[0];
        port.addEventListener("message", take);
        port.start();
      }
      hold(event);
    });
  } else {
    scope.addEventListener("message", take);
  }

  // The worker runs from its starter's blob: addresses the page's script gives relative to
  // its own are read against its own address, and it sees that as its location.
  var resolve = function (url) {
    try {
      return new URL(url, base).href;
    } catch (err) {
      return url;
    }
  };
  var location = new URL(base);
  try {
    Object.defineProperty(scope, "location", {
      configurable: true,
      get: function () {
        return location;
      },
    });
  } catch (err) {
    // the engine's own location stays
  }
  if (typeof scope.importScripts === "function") {
    var importScripts = scope.importScripts;
    scope.importScripts = function () {
      return importScripts.apply(scope, Array.prototype.map.call(arguments, resolve));
    };
  }
  var fetch = scope.fetch;
  scope.fetch = function (resource, init) {
    var target = typeof resource === "string" || resource instanceof URL ? resolve(String(resource)) : resource;
    return arguments.length > 1 ? fetch.call(scope, target, init) : fetch.call(scope, target);
  };
  var Request = scope.Request;
  if (typeof Request === "function") {
    scope.Request = class extends Request {
      constructor(input, init) {
        super(typeof input === "string" || input instanceof URL ? resolve(String(input)) : input, init);
      }
    };
    Object.defineProperty(scope.Request, "name", { value: "Request" });
  }

  var hub = workerHub(link);
  installRealm(scope, hub, {
    base: function () {
      return base;
    },
  });
  // The page's script has loaded: what waited goes to its listeners.
  return function loaded() {
    var waited = early;
    early = null;
    waited.forEach(function (held) {
      var event = held.event;
      var copy = new MessageEvent(event.type, {
        data: event.data,
        origin: event.origin,
        lastEventId: event.lastEventId,
        ports: Array.from(event.ports || []),
      });
      if (event.type === "connect") {
        copy.__zebSeen = true;
      }
      held.target.dispatchEvent(copy);
    });
  };
}
