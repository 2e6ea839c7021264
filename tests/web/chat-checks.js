// Page-side checks of privacy on a chat page, for any engine that runs them: Chromium with the
// stand-in shell in the browser tests, WebKitGTK with the real program in the desktop tests.
// The page is served by the AI stand-in (ai-stand-in.js) and loads the client bundle
// (window.__chatClients), the test values (chat-values.js), this file, then the privacy overlay.
//
// The SDK clients are made when this file runs, before the overlay runs and long before
// privacy mode is switched on, as a page makes them at load. Then:
//
//   await window.__vantoricChatSwitchOn()      // through the overlay's dialog, model or not
//   await window.__vantoricChatChecks({ only }) // -> { ok, results: [{ name, ok, detail }] }
//
// The user's text is entered first, as into a text field (the values the guard protects are
// the ones the user entered). Each case sends that text, holding a sensitive value of every
// category, and checks that no value reached the stand-in, that the request reached it exactly once, that the text the
// client delivered is the stand-in's answer with the original values byte for byte, and that
// the client raised no error. The engine-failure case breaks the engine with
// window.__chatBreakEngine() / __chatMendEngine() when the page has them, else by switching
// the native privacy mode off behind the overlay's back.
(function () {
  "use strict";

  var values = window.__vantoricChatValues;
  var SECRETS = values.SECRETS;
  var FRAGMENTS = values.FRAGMENTS;
  var TEXT = values.TEXT;
  var answerText = values.answerText;

  // The stand-in's JSON answer (ai-stand-in.js) as the client must deliver it.
  function jsonAnswer(text) {
    return (
      '{ "id" : 12345678901234567891, "answer": ' + JSON.stringify(text) + ', "n": [1.0, 2e5] }'
    );
  }

  var origin = window.location.origin;
  var clients = null;
  function makeClients() {
    var made = window.__chatClients;
    clients = {
      openai: new made.OpenAI({
        apiKey: "test-key",
        baseURL: origin + "/v1",
        dangerouslyAllowBrowser: true,
        maxRetries: 0,
      }),
      anthropic: new made.Anthropic({
        apiKey: "test-key",
        baseURL: origin,
        dangerouslyAllowBrowser: true,
        maxRetries: 0,
      }),
    };
  }
  makeClients();

  function sleep(ms) {
    return new Promise(function (resolve) {
      setTimeout(resolve, ms);
    });
  }

  async function until(what, predicate, ms) {
    var deadline = Date.now() + (ms || 20000);
    for (;;) {
      var value = await predicate();
      if (value) {
        return value;
      }
      if (Date.now() > deadline) {
        throw new Error("timed out waiting for " + what);
      }
      await sleep(20);
    }
  }

  function expectEqual(what, actual, expected) {
    if (actual !== expected) {
      throw new Error(
        what + ": expected " + JSON.stringify(expected) + ", got " + JSON.stringify(actual),
      );
    }
  }

  function post(body, type) {
    return {
      method: "POST",
      headers: { "Content-Type": type || "application/json" },
      body: body,
    };
  }

  function chatBody(extra) {
    return Object.assign({ model: "m", messages: [{ role: "user", content: TEXT }] }, extra || {});
  }

  async function readAll(response) {
    var reader = response.body.getReader();
    var decoder = new TextDecoder();
    var text = "";
    for (;;) {
      var step = await reader.read();
      if (step.done) {
        return text + decoder.decode();
      }
      text += decoder.decode(step.value, { stream: true });
    }
  }

  // Sends with a new XMLHttpRequest, or with `reuse` as it is; resolves at its loadend with
  // the events it saw (repeats folded).
  function xhr(method, url, body, reuse) {
    return new Promise(function (resolve, reject) {
      var request = reuse || new XMLHttpRequest();
      var events = [];
      request.open(method, url);
      var types = ["loadstart", "progress", "load", "error", "loadend"];
      var listen = function (event) {
        var type = event.type;
        if (events[events.length - 1] !== type) {
          events.push(type);
        }
        if (type === "loadend") {
          types.forEach(function (t) {
            request.removeEventListener(t, listen);
          });
          resolve({ request: request, events: events });
        }
      };
      types.forEach(function (type) {
        request.addEventListener(type, listen);
      });
      try {
        request.send(body);
      } catch (err) {
        reject(err);
      }
    });
  }

  // Text entered into the page's text field, as the user types or pastes it.
  function enterText(text) {
    var field = document.getElementById("chat-entry");
    if (!field) {
      field = document.createElement("textarea");
      field.id = "chat-entry";
      document.body.appendChild(field);
    }
    field.value = text;
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }

  // The forms in which a value could have left in a request body.
  function leakForms(value) {
    var json = JSON.stringify(value);
    var form = new URLSearchParams({ v: value }).toString().slice(2);
    return [value, json.slice(1, json.length - 1), encodeURIComponent(value), form];
  }

  async function seenRequests() {
    var seen = await (await fetch(origin + "/__seen")).json();
    return seen.map(function (request) {
      var bytes = Uint8Array.from(atob(request.body), function (c) {
        return c.charCodeAt(0);
      });
      return { method: request.method, url: request.url, body: new TextDecoder().decode(bytes) };
    });
  }

  function leaks(seen) {
    var found = [];
    seen.forEach(function (request) {
      var sent = request.url + "\n" + request.body;
      Object.keys(SECRETS).forEach(function (name) {
        leakForms(SECRETS[name]).forEach(function (form) {
          if (sent.indexOf(form) !== -1 && found.indexOf(name) === -1) {
            found.push(name);
          }
        });
      });
      FRAGMENTS.forEach(function (fragment) {
        if (sent.indexOf(fragment) !== -1 && found.indexOf(fragment) === -1) {
          found.push(fragment);
        }
      });
    });
    return found;
  }

  // name -> async function returning the number of requests that must have reached the
  // stand-in; each throws on a wrong delivery.
  var CASES = {
    "OpenAI SDK, streamed, client made before the switch": async function () {
      var stream = await clients.openai.chat.completions.create(
        chatBody({
          stream: true,
          messages: [
            { role: "system", content: "Be brief. " + SECRETS.EMAIL },
            { role: "user", content: TEXT },
          ],
        }),
      );
      var text = "";
      var events = 0;
      for await (var chunk of stream) {
        events += 1;
        text += (chunk.choices[0] && chunk.choices[0].delta.content) || "";
      }
      expectEqual("streamed text", text, answerText(TEXT));
      if (events < 10) {
        throw new Error("the answer came in " + events + " events, not as a stream");
      }
      return 1;
    },
    "OpenAI SDK, JSON": async function () {
      var answer = await clients.openai.chat.completions.create(chatBody());
      expectEqual("message", answer.choices[0].message.content, answerText(TEXT));
      return 1;
    },
    "Anthropic SDK, streamed, content as text parts, system text": async function () {
      var stream = clients.anthropic.messages.stream({
        model: "m",
        max_tokens: 64,
        system: "Be brief. " + SECRETS.PHONE,
        messages: [{ role: "user", content: [{ type: "text", text: TEXT }] }],
      });
      var text = "";
      stream.on("text", function (delta) {
        text += delta;
      });
      var message = await stream.finalMessage();
      expectEqual("streamed text", text, answerText(TEXT));
      expectEqual("final message", message.content[0].text, answerText(TEXT));
      return 1;
    },
    "Anthropic SDK, JSON": async function () {
      var message = await clients.anthropic.messages.create({
        model: "m",
        max_tokens: 64,
        messages: [{ role: "user", content: TEXT }],
      });
      expectEqual("message", message.content[0].text, answerText(TEXT));
      return 1;
    },
    "deep-chat component, streamed": async function () {
      var chat = document.createElement("deep-chat");
      var done = new Promise(function (resolve) {
        chat.onMessage = function (event) {
          if (event.message.role === "ai" && !event.isHistory) {
            resolve(event.message.text);
          }
        };
      });
      chat.connect = { url: origin + "/api/chat/deep", stream: true };
      chat.onError = function (error) {
        chat.__error = String(error);
      };
      document.body.appendChild(chat);
      try {
        await until("the chat component", function () {
          return chat._hasBeenRendered;
        });
        chat.submitUserMessage({ text: TEXT });
        var text = await done;
        if (chat.__error) {
          throw new Error("the component reported " + chat.__error);
        }
        expectEqual("the component's answer", text, answerText(TEXT));
        // The component's own record of the conversation follows its message event.
        var lastAnswer = function () {
          var shown = chat.getMessages().filter(function (m) {
            return m.role === "ai";
          });
          return shown.length ? shown[shown.length - 1].text : null;
        };
        await until(
          "the component's record of the answer",
          function () {
            return lastAnswer() === answerText(TEXT);
          },
        ).catch(function () {
          expectEqual("messages kept", lastAnswer(), answerText(TEXT));
        });
      } finally {
        chat.remove();
      }
      return 1;
    },
    "newline-delimited JSON read by the page": async function () {
      var response = await fetch("/api/chat", post(JSON.stringify(chatBody({ stream: true }))));
      var lines = (await readAll(response)).split("\n").filter(Boolean);
      var text = lines
        .map(function (line) {
          return JSON.parse(line).message.content;
        })
        .join("");
      expectEqual("streamed text", text, answerText(TEXT));
      return 1;
    },
    "JSON answer byte for byte, Request resource": async function () {
      var request = new Request(origin + "/api/chat/json", post(JSON.stringify(chatBody())));
      var response = await fetch(request);
      expectEqual("status", response.status, 200);
      expectEqual("stand-in header", response.headers.get("X-Stand-In"), "yes");
      expectEqual("body", await response.text(), jsonAnswer(answerText(TEXT)));
      return 1;
    },
    "URL resource": async function () {
      var body = { model: "m", max_tokens: 64, messages: [{ role: "user", content: TEXT }] };
      var response = await fetch(new URL("/v1/messages", origin), post(JSON.stringify(body)));
      expectEqual("message", (await response.json()).content[0].text, answerText(TEXT));
      return 1;
    },
    "XMLHttpRequest, JSON answer, the object used twice": async function () {
      var request = new XMLHttpRequest();
      request.responseType = "json";
      for (var round = 0; round < 2; round++) {
        var done = await xhr("POST", "/v1/chat/completions", JSON.stringify(chatBody()), request);
        expectEqual("events", done.events.join(","), "loadstart,progress,load,loadend");
        expectEqual("responseType", request.responseType, "json");
        expectEqual("message", request.response.choices[0].message.content, answerText(TEXT));
      }
      return 2;
    },
    "XMLHttpRequest, streamed text of a text body": async function () {
      var seen = [];
      var request = new XMLHttpRequest();
      request.open("POST", "/api/chat/text");
      request.onprogress = function () {
        seen.push(request.responseText);
      };
      var done = new Promise(function (resolve) {
        request.onload = resolve;
        request.onerror = resolve;
      });
      request.send(TEXT);
      await done;
      expectEqual("responseText", request.responseText, answerText(TEXT));
      expectEqual("response", request.response, answerText(TEXT));
      seen.forEach(function (text) {
        if (answerText(TEXT).indexOf(text) !== 0) {
          throw new Error("a progress event saw " + JSON.stringify(text));
        }
      });
      return 1;
    },
    "FormData with a text file": async function () {
      var form = new FormData();
      form.append("message", TEXT);
      form.append("notes", new File([TEXT], "notes.txt", { type: "text/plain" }));
      var response = await fetch("/api/chat/form", { method: "POST", body: form });
      // A form's text fields leave with their line breaks as CR LF, the file as it is; a
      // value that spans lines comes back as it was entered.
      var field = TEXT.replace(/\r\n|\r|\n/g, "\r\n");
      Object.keys(SECRETS).forEach(function (name) {
        field = field.split(SECRETS[name].replace(/\n/g, "\r\n")).join(SECRETS[name]);
      });
      expectEqual("answer", await response.text(), answerText(field + " / " + TEXT));
      return 1;
    },
    "URLSearchParams body": async function () {
      var body = new URLSearchParams({ message: TEXT });
      var response = await fetch("/api/chat/form", { method: "POST", body: body });
      expectEqual("answer", await response.text(), answerText(TEXT));
      return 1;
    },
    "binary answer untouched": async function () {
      var expected = new Uint8Array(await (await fetch("/__binary")).arrayBuffer());
      var response = await fetch("/api/generate/image", post(JSON.stringify({ prompt: TEXT })));
      var bytes = new Uint8Array(await response.arrayBuffer());
      expectEqual("length", bytes.length, expected.length);
      expectEqual("bytes", bytes.join(","), expected.join(","));
      return 1;
    },
    "never-ending stream flows and stops with its reader": async function () {
      await (await fetch("/api/chat/json", post(JSON.stringify(chatBody())))).text();
      var closed = await (await fetch(origin + "/__closed")).json();
      var response = await fetch("/api/conversation/stream");
      var reader = response.body.getReader();
      var decoder = new TextDecoder();
      var text = "";
      var first = "data: " + JSON.stringify({ text: answerText(TEXT) }) + "\n\n";
      while (text.length < first.length) {
        var step = await reader.read();
        if (step.done) {
          throw new Error("the stream ended");
        }
        text += decoder.decode(step.value, { stream: true });
      }
      expectEqual("first event", text.slice(0, first.length), first);
      await reader.cancel();
      await until("the stand-in to see the reader go", async function () {
        return (await (await fetch(origin + "/__closed")).json()) > closed;
      });
      return 2;
    },
    "engine failure: nothing is sent, every road fails": async function () {
      if (window.__chatBreakEngine) {
        await window.__chatBreakEngine();
      } else {
        await window.__zebInvoke("set_privacy_mode", { enabled: false });
      }
      try {
        enterText(TEXT + "\nand again, " + SECRETS.EMAIL.replace("ann", "bob"));
        var failures = [];
        try {
          await fetch("/api/chat/json", post(JSON.stringify(chatBody())));
          failures.push("fetch resolved");
        } catch (err) {
          if (!(err instanceof TypeError) || !/could not protect the text/.test(err.message)) {
            failures.push("fetch rejected with " + err);
          }
        }
        var done = await xhr("POST", "/api/chat/json", JSON.stringify(chatBody()));
        expectEqual("XHR events", done.events.join(","), "error,loadend");
        expectEqual("XHR status", done.request.status, 0);
        try {
          await clients.openai.chat.completions.create(chatBody());
          failures.push("the SDK call resolved");
        } catch (err) {
          if (!/could not protect the text|Connection error/i.test(String(err && err.message))) {
            failures.push("the SDK call failed with " + err);
          }
        }
        if (failures.length) {
          throw new Error(failures.join("; "));
        }
      } finally {
        if (window.__chatMendEngine) {
          await window.__chatMendEngine();
        } else {
          await window.__zebInvoke("set_privacy_mode", { enabled: true });
        }
      }
      return 0;
    },
  };

  window.__vantoricChatCases = Object.keys(CASES);

  window.__vantoricChatChecks = async function (options) {
    var only = (options && options.only) || Object.keys(CASES);
    if (options && options.remakeClients) {
      makeClients();
    }
    var results = [];
    enterText(TEXT);
    for (var i = 0; i < only.length; i++) {
      var name = only[i];
      var problems = [];
      try {
        await fetch(origin + "/__reset", { method: "POST" });
        var requests = await CASES[name]();
        var seen = await seenRequests();
        var leaked = leaks(seen);
        if (leaked.length) {
          problems.push("reached the stand-in: " + leaked.join(", "));
        }
        if (seen.length !== requests) {
          problems.push(seen.length + " requests reached the stand-in, expected " + requests);
        }
      } catch (err) {
        // WebKit's stack does not name the error: its text first.
        problems.push(String(err) + (err && err.stack ? "\n" + err.stack : ""));
      }
      results.push({ name: name, ok: problems.length === 0, detail: problems.join("; ") });
    }
    return {
      ok: results.every(function (r) {
        return r.ok;
      }),
      results: results,
    };
  };

  // Switches privacy mode on through the overlay: with the model present a click does it,
  // else the dialog's button for the built-in patterns.
  window.__vantoricChatSwitchOn = async function () {
    var button = await until("the overlay's button", function () {
      return document.getElementById("zeb-app-btn");
    });
    await until("privacy mode on", async function () {
      if (button.classList.contains("active")) {
        return true;
      }
      var patterns = document.getElementById("zeb-patterns-btn");
      if (patterns) {
        patterns.click();
      } else {
        button.click();
      }
      await sleep(100);
      return button.classList.contains("active");
    });
  };

  function median(values) {
    var sorted = values.slice().sort(function (a, b) {
      return a - b;
    });
    return sorted[Math.floor(sorted.length / 2)];
  }

  // An event stream of `count` events; for each event the time from the stand-in's write to
  // the page's text, in ms: the first event's time and the median of the others.
  async function streamFigures(count) {
    var body = chatBody({ count: count, messages: [{ role: "user", content: SECRETS.EMAIL }] });
    var response = await fetch("/api/chat/ticks", post(JSON.stringify(body)));
    var reader = response.body.getReader();
    var decoder = new TextDecoder();
    var buffer = "";
    var delays = [];
    for (;;) {
      var step = await reader.read();
      var now = performance.timeOrigin + performance.now();
      if (step.done) {
        break;
      }
      buffer += decoder.decode(step.value, { stream: true });
      var events = buffer.split("\n\n");
      buffer = events.pop();
      events.forEach(function (event) {
        var data = JSON.parse(event.slice(event.indexOf("data: ") + 6));
        expectEqual("delta", data.choices[0].delta.content, SECRETS.EMAIL);
        delays.push(now - data.sent);
      });
    }
    return { first: delays[0], median: median(delays.slice(1)) };
  }

  // Figures for the benchmark scripts: `rounds` streams of `count` events with privacy mode
  // off and as many with it on, taken in turns after one of each to warm up. Resolves with
  // the median over the rounds of the first event's time and of each round's median, per mode.
  window.__vantoricChatFigures = async function (count, rounds) {
    var button = document.getElementById("zeb-app-btn");
    var seen = { off: [], on: [] };
    for (var round = 0; round <= rounds; round++) {
      for (var on of [false, true]) {
        if (on) {
          await window.__vantoricChatSwitchOn();
        } else if (button.classList.contains("active")) {
          button.click();
        }
        var figures = await streamFigures(count);
        if (round > 0) {
          seen[on ? "on" : "off"].push(figures);
        }
      }
    }
    var summary = function (list) {
      return {
        first: median(list.map((f) => f.first)),
        perEvent: median(list.map((f) => f.median)),
      };
    };
    return { off: summary(seen.off), on: summary(seen.on) };
  };

  window.__vantoricChatSecrets = SECRETS;
  window.__vantoricChatText = TEXT;
})();
