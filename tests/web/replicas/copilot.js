// Microsoft Copilot (copilot.microsoft.com): a textarea (#userInput). A conversation is made
// with POST /c/api/conversations; the chat itself is a WebSocket to /c/api/chat
// (?api-version=2&clientSessionId=...&accessToken=...): the page sends JSON events
// (setOptions, reportLocalConsents, then send with the text in content[].text), the service
// answers with JSON events numbered by "id" (connected, challenge, received, startMessage,
// appendText deltas of a part, partCompleted, done, titleUpdate, suggestedFollowups), at times
// two of them in one frame, one JSON value after the other. The page joins the appended text
// per message part; that is what it keeps.
"use strict";

const { json, jwt, randomId, sleep, tokens } = require("./wire");

module.exports = {
  entries: ["type"],

  routes: {
    "GET /c/api/user": (call) => {
      call.state.token ||= jwt({ oid: randomId(32, "0123456789abcdef") });
      return json({ id: randomId(32, "0123456789abcdef"), accessToken: call.state.token, features: { "copilot-ws": true } });
    },
    "POST /c/api/conversations": () => json({ id: randomId(21), title: null, createdAt: "2026-01-01T00:00:00Z" }),
  },

  sockets: {
    "/c/api/chat": (socket, call) => {
      let id = 0;
      const frame = (...events) => socket.send(events.map((e) => JSON.stringify({ ...e, id: String(id++) })).join(""));
      socket.onMessage(async (text) => {
        const event = JSON.parse(text);
        if (event.event === "setOptions") {
          frame({ event: "connected" });
          frame({ event: "challenge", method: null });
          return;
        }
        if (event.event === "ping") return frame({ event: "pong" });
        if (event.event !== "send") return;
        const user = event.content.map((c) => c.text || "").join("");
        const answer = call.answer(user);
        const messageId = randomId(21);
        const partId = randomId(21);
        const conversationId = event.conversationId;
        frame({ event: "received", conversationId, messageId: randomId(21), createdAt: "2026-01-01T10:00:00.000Z" });
        frame({ event: "startMessage", conversationId, messageId, createdAt: "2026-01-01T10:00:00.500Z" });
        const words = tokens(answer);
        for (let i = 0; i < words.length; i++) {
          // Every fifth frame carries two deltas.
          if (i % 5 === 4 && i + 1 < words.length) {
            frame({ event: "appendText", messageId, partId, text: words[i] }, { event: "appendText", messageId, partId, text: words[++i] });
          } else {
            frame({ event: "appendText", messageId, partId, text: words[i] });
          }
          await sleep(1);
        }
        frame({ event: "partCompleted", messageId, partId }, { event: "done", messageId });
        frame({ event: "titleUpdate", conversationId, title: user.split("\n")[0] });
        frame({ event: "suggestedFollowups", messageId, suggestions: ["What does " + user.split("\n")[0] + " mean?"] });
      });
    },
  },

  page: function (kit) {
    "use strict";

    var clientSessionId = kit.uuid();
    var ids = [clientSessionId];
    var user = fetch("/c/api/user").then(function (r) {
      return r.json();
    });

    var title = document.createElement("h2");
    var reply = kit.replyBox();
    var composer = kit.composer("textarea", { id: "userInput", placeholder: "Message Copilot" });
    var button = document.createElement("button");
    button.setAttribute("title", "Submit message");
    button.textContent = "Send";
    document.body.append(title, reply, composer, button);

    var state = { conversationId: null, socket: null, messages: {}, kept: "" };
    var followups = document.createElement("ul");
    document.body.append(followups);

    // The JSON values of a frame, one after the other.
    function values(text) {
      var out = [];
      var depth = 0;
      var start = 0;
      var inString = false;
      for (var i = 0; i < text.length; i++) {
        var c = text[i];
        if (inString) {
          if (c === "\\") {
            i++;
          } else if (c === '"') {
            inString = false;
          }
        } else if (c === '"') {
          inString = true;
        } else if (c === "{" || c === "[") {
          depth++;
        } else if (c === "}" || c === "]") {
          depth--;
          if (depth === 0) {
            out.push(JSON.parse(text.slice(start, i + 1)));
            start = i + 1;
          }
        }
      }
      return out;
    }

    async function connect(u) {
      var query = new URLSearchParams({ "api-version": "2", clientSessionId: clientSessionId, accessToken: u.accessToken });
      var socket = new WebSocket(window.location.origin.replace(/^http/, "ws") + "/c/api/chat?" + query.toString());
      await new Promise(function (resolve, reject) {
        socket.onopen = resolve;
        socket.onerror = reject;
      });
      socket.send(
        JSON.stringify({
          event: "setOptions",
          supportedFeatures: ["partial-generated-images"],
          supportedCards: ["weather", "local", "image", "sports", "video", "ads", "finance"],
          ads: { supportedTypes: ["multimedia", "product", "tourActivity", "propertyPromotion", "text"] },
        }),
      );
      socket.send(JSON.stringify({ event: "reportLocalConsents", grantedConsents: [] }));
      return socket;
    }

    async function send() {
      var u = await user;
      ids.push(u.accessToken);
      var text = composer.value;
      composer.value = "";
      if (!state.conversationId) {
        var made = await fetch("/c/api/conversations", {
          method: "POST",
          headers: { "Content-Type": "application/json", Authorization: "Bearer " + u.accessToken },
          body: "{}",
        });
        state.conversationId = (await made.json()).id;
        ids.push(state.conversationId);
      }
      if (!state.socket) {
        state.socket = await connect(u);
      }
      var socket = state.socket;
      await new Promise(function (resolve) {
        socket.onmessage = function (message) {
          values(message.data).forEach(handle);
        };
        function handle(event) {
          if (event.event === "startMessage") {
            state.messages[event.messageId] = {};
          } else if (event.event === "appendText") {
            var parts = state.messages[event.messageId];
            parts[event.partId] = (parts[event.partId] || "") + event.text;
            state.kept = Object.keys(parts)
              .sort()
              .map(function (k) {
                return parts[k];
              })
              .join("");
            reply.textContent = state.kept;
          } else if (event.event === "replaceText") {
            state.messages[event.messageId][event.partId] = event.text;
          } else if (event.event === "titleUpdate") {
            title.textContent = event.title;
            resolve();
          } else if (event.event === "suggestedFollowups") {
            followups.textContent = event.suggestions.join("\n");
          }
        }
        socket.send(
          JSON.stringify({
            event: "send",
            conversationId: state.conversationId,
            content: [{ type: "text", text: text }],
            mode: "chat",
            context: {},
          }),
        );
      });
    }

    button.addEventListener("click", send);
    kit.register({
      composer: composer,
      send: send,
      ids: function () {
        return ids;
      },
      shown: function () {
        return title.textContent + "\n" + reply.textContent + "\n" + followups.textContent;
      },
      kept: function () {
        return state.kept;
      },
    });
  },
};
