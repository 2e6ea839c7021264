// The request guard's addresses and other roads out of a document: elements that load an
// address (an image's src, a script's, a stylesheet link's...), beacons, new windows, the
// page's own address (it goes out as the referrer), cookies, messages to other contexts, and
// text the page turns into bytes (to sign a body, say). Pasted into privacy-core.js at build
// time.

// Element properties that load their address when set.
var URL_PROPERTIES = [
  ["HTMLImageElement", ["src", "srcset"]],
  ["HTMLSourceElement", ["src", "srcset"]],
  ["HTMLScriptElement", ["src"]],
  ["HTMLLinkElement", ["href"]],
  ["HTMLIFrameElement", ["src"]],
  ["HTMLFrameElement", ["src"]],
  ["HTMLMediaElement", ["src"]],
  ["HTMLVideoElement", ["poster"]],
  ["HTMLTrackElement", ["src"]],
  ["HTMLEmbedElement", ["src"]],
  ["HTMLObjectElement", ["data"]],
  ["HTMLInputElement", ["src"]],
  ["HTMLAnchorElement", ["ping"]],
  ["HTMLAreaElement", ["ping"]],
];
// The same as attributes, by element name; SVG elements load their href.
var URL_ATTRIBUTES = {
  IMG: ["src", "srcset"],
  SOURCE: ["src", "srcset"],
  SCRIPT: ["src"],
  LINK: ["href"],
  IFRAME: ["src"],
  FRAME: ["src"],
  AUDIO: ["src"],
  VIDEO: ["src", "poster"],
  TRACK: ["src"],
  EMBED: ["src"],
  OBJECT: ["data"],
  INPUT: ["src"],
  A: ["ping"],
  AREA: ["ping"],
  image: ["href", "xlink:href"],
  use: ["href", "xlink:href"],
  feImage: ["href", "xlink:href"],
  script: ["href", "xlink:href"],
};
// Messages are protected this deep into their objects and arrays.
var MESSAGE_DEPTH = 32;

function isUrlAttribute(element, name) {
  var names = URL_ATTRIBUTES[element.nodeName] || URL_ATTRIBUTES[element.localName];
  return Boolean(names) && names.indexOf(String(name).toLowerCase()) !== -1;
}

// Sets an address on an element (`apply(value)`), protected; when it holds entered text the
// engine has not scanned yet, once it has (unless the page set another meanwhile).
function setAddress(g, hub, element, name, value, apply) {
  if (!hub.active) {
    return apply(value);
  }
  var text = String(value);
  var record = newRecord(String(element.localName || element.nodeName).toLowerCase() + " " + name);
  record.address = addressOf(resolveUrl(g, text));
  var sets = g.addressSets.get(element) || new Map();
  g.addressSets.set(element, sets);
  var generation = (sets.get(name) || 0) + 1;
  sets.set(name, generation);
  var finish = function () {
    if (sets.get(name) !== generation) {
      return undefined;
    }
    if (hub.isException(record.address)) {
      record.clear = true;
      hub.report(record);
      return apply(value);
    }
    var safe = protectString(hub, text, record, "address");
    hub.report(record);
    return apply(safe === text ? value : safe);
  };
  if (hub.unscanned(text)) {
    hub
      .flush()
      .then(finish)
      .catch(function (err) {
        stopped(hub, record, err);
      });
    return undefined;
  }
  try {
    return finish();
  } catch (err) {
    stopped(hub, record, err);
    return undefined;
  }
}

function guardUrlProperties(g, hub) {
  var win = g.win;
  URL_PROPERTIES.forEach(function (entry) {
    var Type = win[entry[0]];
    if (!Type) {
      return;
    }
    entry[1].forEach(function (name) {
      var descriptor = Object.getOwnPropertyDescriptor(Type.prototype, name);
      if (!descriptor || !descriptor.set) {
        return;
      }
      Object.defineProperty(Type.prototype, name, {
        configurable: true,
        enumerable: descriptor.enumerable,
        get: descriptor.get,
        set: function (value) {
          var element = this;
          setAddress(g, hub, element, name, value, function (safe) {
            descriptor.set.call(element, safe);
          });
        },
      });
    });
  });
  var proto = win.Element.prototype;
  var setAttribute = proto.setAttribute;
  var setAttributeNS = proto.setAttributeNS;
  proto.setAttribute = function (name, value) {
    if (!hub.active || !isUrlAttribute(this, name)) {
      return setAttribute.apply(this, arguments);
    }
    var element = this;
    return setAddress(g, hub, element, String(name).toLowerCase(), value, function (safe) {
      setAttribute.call(element, name, safe);
    });
  };
  proto.setAttributeNS = function (namespace, name, value) {
    var local = String(name).replace(/^[^:]*:(?=href$)/, "xlink:");
    if (!hub.active || !isUrlAttribute(this, local)) {
      return setAttributeNS.apply(this, arguments);
    }
    var element = this;
    return setAddress(g, hub, element, local, value, function (safe) {
      setAttributeNS.call(element, namespace, name, safe);
    });
  };
  // new Audio(address) sets its address without the property.
  var PageAudio = win.Audio;
  if (typeof PageAudio === "function") {
    var GuardedAudio = function Audio(src) {
      var audio = new PageAudio();
      if (src !== undefined) {
        audio.src = src;
      }
      return audio;
    };
    GuardedAudio.prototype = PageAudio.prototype;
    win.Audio = GuardedAudio;
  }
}

function guardBeacons(g, hub) {
  var Nav = g.win.Navigator;
  var beacon = Nav && Nav.prototype.sendBeacon;
  if (typeof beacon !== "function") {
    return;
  }
  Nav.prototype.sendBeacon = function (url, data) {
    if (!hub.active) {
      return beacon.apply(this, arguments);
    }
    var navigator = this;
    var address = resolveUrl(g, String(url));
    var record = newRecord("sendBeacon");
    record.address = addressOf(address);
    if (hub.isException(record.address)) {
      record.clear = true;
      hub.report(record);
      return beacon.apply(this, arguments);
    }
    var own = data === undefined ? null : data;
    if (!hub.pending()) {
      var body;
      var safeUrl;
      try {
        safeUrl = protectString(hub, address, record, "address");
        body = protectBodySync(g, hub, own, record);
      } catch (err) {
        stopped(hub, record, err);
        return false;
      }
      if (body !== NEEDS_ASYNC) {
        hub.report(record);
        return beacon.call(navigator, safeUrl, body);
      }
    }
    // Sent once the entered text is scanned and the body read: queued as a beacon is.
    hub
      .flush()
      .then(function () {
        var later = protectString(hub, address, record, "address");
        return protectBody(g, hub, own, record).then(function (body) {
          hub.report(record);
          beacon.call(navigator, later, body);
        });
      })
      .catch(function (err) {
        stopped(hub, record, err);
      });
    return true;
  };
}

// A message's strings protected, as deep as it goes into objects, arrays, maps and sets; the
// message itself when nothing changed (so that what it transfers stays the same).
function protectMessage(hub, message, record) {
  var seen = new Map();
  var walk = function (value, depth) {
    if (typeof value === "string") {
      return protectString(hub, value, record, "message");
    }
    if (!value || typeof value !== "object" || depth > MESSAGE_DEPTH) {
      return value;
    }
    if (seen.has(value)) {
      return seen.get(value);
    }
    var proto = Object.getPrototypeOf(value);
    var copy;
    var changed = false;
    if (Array.isArray(value)) {
      copy = [];
      seen.set(value, copy);
      value.forEach(function (item, i) {
        copy[i] = walk(item, depth + 1);
        changed = changed || copy[i] !== item;
      });
    } else if (value instanceof Map) {
      copy = new Map();
      seen.set(value, copy);
      value.forEach(function (item, key) {
        var safeKey = walk(key, depth + 1);
        var safe = walk(item, depth + 1);
        changed = changed || safe !== item || safeKey !== key;
        copy.set(safeKey, safe);
      });
    } else if (value instanceof Set) {
      copy = new Set();
      seen.set(value, copy);
      value.forEach(function (item) {
        var safe = walk(item, depth + 1);
        changed = changed || safe !== item;
        copy.add(safe);
      });
    } else if (proto === Object.prototype || proto === null) {
      copy = {};
      seen.set(value, copy);
      Object.keys(value).forEach(function (key) {
        copy[key] = walk(value[key], depth + 1);
        changed = changed || copy[key] !== value[key];
      });
    } else {
      return value;
    }
    seen.set(value, changed ? copy : value);
    return changed ? copy : value;
  };
  return walk(message, 0);
}

// postMessage to a service worker: the guard does not run there, and what it sends is not
// the page's (messages to the page's other documents and workers are not protected: the
// guard runs in those). Messages keep their order; they wait while entered text is being
// scanned.
function guardChannels(g, hub) {
  var outbox = Promise.resolve();
  var waiting = 0;
  var wrap = function (Type) {
    var post = Type && Type.prototype.postMessage;
    if (typeof post !== "function") {
      return;
    }
    Type.prototype.postMessage = function (message) {
      if (!hub.active || !hub.tools() && !hub.pending()) {
        return post.apply(this, arguments);
      }
      var target = this;
      var rest = Array.prototype.slice.call(arguments, 1);
      var record = newRecord("postMessage");
      var deliver = function () {
        var safe = protectMessage(hub, message, record);
        if (record.count) {
          hub.report(record);
        }
        return post.apply(target, [safe].concat(rest));
      };
      if (!waiting && !hub.pending()) {
        try {
          return deliver();
        } catch (err) {
          stopped(hub, record, err);
          return undefined;
        }
      }
      waiting += 1;
      outbox = outbox
        .then(function () {
          return hub.flush();
        })
        .then(deliver)
        .catch(function (err) {
          stopped(hub, record, err);
        })
        .then(function () {
          waiting -= 1;
        });
      return undefined;
    };
  };
  wrap(g.win.ServiceWorker);
}

// Text the page turns into bytes goes out more often than not (a body, a frame, a body's
// signature): its values are replaced as it is encoded, as they will be in the request.
function guardTextEncoder(g, hub) {
  var Encoder = g.win.TextEncoder;
  if (typeof Encoder !== "function") {
    return;
  }
  var encode = Encoder.prototype.encode;
  var encodeInto = Encoder.prototype.encodeInto;
  var safe = function (input) {
    if (!hub.active || typeof input !== "string" || !hub.tools()) {
      return input;
    }
    return hub.tools().match.replace(input).text;
  };
  class TextEncoder extends Encoder {
    encode(input) {
      return encode.call(this, safe(input === undefined ? "" : String(input)));
    }
    encodeInto(input, destination) {
      return encodeInto.call(this, safe(String(input)), destination);
    }
  }
  g.win.TextEncoder = TextEncoder;
}

// The document's own address goes out with its requests (the referrer): an address the page
// sets with the history API is protected; one that held text not yet scanned is protected
// again once it is.
function guardHistory(g, hub) {
  var History = g.win.History;
  if (!History) {
    return;
  }
  var replace = History.prototype.replaceState;
  var fix = function (name) {
    var method = History.prototype[name];
    History.prototype[name] = function (state, title, url) {
      if (!hub.active || url === undefined || url === null) {
        return method.apply(this, arguments);
      }
      var record = newRecord("history");
      var text = String(url);
      var safe;
      try {
        safe = protectString(hub, text, record, "address");
      } catch (err) {
        stopped(hub, record, err);
        return method.call(this, state, title);
      }
      return method.call(this, state, title, safe === text ? url : safe);
    };
  };
  fix("pushState");
  fix("replaceState");
  hub.subscribe(function (event) {
    if (event.type !== "state" || !hub.active || !hub.tools()) {
      return;
    }
    var here = String(g.win.location.href);
    var safe = hub.tools().match.replace(here).text;
    if (safe !== here) {
      replace.call(g.win.history, g.win.history.state, "", safe);
    }
  });
}

function guardCookies(g, hub) {
  var Doc = g.win.Document;
  var descriptor = Doc && Object.getOwnPropertyDescriptor(Doc.prototype, "cookie");
  if (!descriptor || !descriptor.set) {
    return;
  }
  Object.defineProperty(Doc.prototype, "cookie", {
    configurable: true,
    enumerable: descriptor.enumerable,
    get: descriptor.get,
    set: function (value) {
      if (!hub.active || !hub.tools()) {
        return descriptor.set.call(this, value);
      }
      var record = newRecord("cookie");
      try {
        var text = String(value);
        var safe = protectString(hub, text, record, "cookie");
        hub.report(record);
        return descriptor.set.call(this, safe === text ? value : safe);
      } catch (err) {
        stopped(hub, record, err);
        return undefined;
      }
    },
  });
}
