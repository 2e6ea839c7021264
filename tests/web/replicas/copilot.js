// Microsoft Copilot (copilot.microsoft.com): a textarea (#userInput). A conversation is made
// with POST /c/api/conversations; the chat itself is a WebSocket to /c/api/chat
// (?api-version=2&clientSessionId=...&accessToken=...): the page sends JSON events
// (setOptions, then send with the text in content[].text), the service answers with JSON
// events (received, startMessage, appendText deltas of a part, partCompleted, titleUpdate,
// done). The page joins the appended text per message part; that is what it keeps.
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
      socket.onMessage(async (text) => {
        const event = JSON.parse(text);
        if (event.event === "setOptions") {
          socket.send(JSON.stringify({ event: "connected", id: randomId(21) }));
          return;
        }
        if (event.event !== "send") return;
        const user = event.content.map((c) => c.text || "").join("");
        const answer = call.answer(user);
        const messageId = randomId(21);
        const send = (value) => socket.send(JSON.stringify(value));
        send({ event: "received", messageId: randomId(21), conversationId: event.conversationId, createdAt: "2026-01-01T00:00:00Z" });
        send({ event: "startMessage", messageId, conversationId: event.conversationId, createdAt: "2026-01-01T00:00:01Z" });
        for (const t of tokens(answer)) {
          send({ event: "appendText", messageId, partId: "0", text: t });
          await sleep(1);
        }
        send({ event: "partCompleted", messageId, partId: "0" });
        send({ event: "titleUpdate", title: user.split("\n")[0], conversationId: event.conversationId });
        send({ event: "done", messageId });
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

    async function connect(u) {
      var query = new URLSearchParams({ "api-version": "2", clientSessionId: clientSessionId, accessToken: u.accessToken });
      var socket = new WebSocket(window.location.origin.replace(/^http/, "ws") + "/c/api/chat?" + query.toString());
      await new Promise(function (resolve, reject) {
        socket.onopen = resolve;
        socket.onerror = reject;
      });
      socket.send(JSON.stringify({ event: "setOptions", supportedCards: ["weather", "local", "image", "sports", "video", "ads", "finance"], ads: null }));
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
          var event = JSON.parse(message.data);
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
          } else if (event.event === "titleUpdate") {
            title.textContent = event.title;
          } else if (event.event === "done") {
            resolve();
          }
        };
        socket.send(
          JSON.stringify({
            event: "send",
            conversationId: state.conversationId,
            content: [{ type: "text", text: text }],
            mode: "smart",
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
        return title.textContent + "\n" + reply.textContent;
      },
      kept: function () {
        return state.kept;
      },
    });
  },
};
