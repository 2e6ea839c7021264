// LibreChat: a textarea (#prompt-textarea). Its answers are read with sse.js, server-sent
// events over an XMLHttpRequest that POSTs the payload: POST /api/ask/openAI with the text in
// "text" and the bearer token from POST /api/auth/refresh. The events: the user's message as
// created, then partial messages each holding the whole text so far, then "final" with the
// request and response messages whole (the response's text is what the page keeps); after
// it, the title from POST /api/convos/gen_title.
"use strict";

const { eventStream, json, jwt, randomId, sse, tokens, uuid } = require("./wire");

module.exports = {
  entries: ["paste"],

  routes: {
    "POST /api/auth/refresh": (call) => {
      call.state.token ||= jwt({ id: randomId(24, "0123456789abcdef") });
      return json({ token: call.state.token, user: { id: randomId(24, "0123456789abcdef"), username: "user", role: "USER" } });
    },
    "POST /api/ask/:endpoint": (call) => {
      const body = call.json();
      const conversationId = body.conversationId || uuid();
      const answer = call.answer(body.text);
      const responseId = uuid();
      const request = { ...body, conversationId, isCreatedByUser: true, sender: "User" };
      const response = {
        messageId: responseId,
        conversationId,
        parentMessageId: body.messageId,
        isCreatedByUser: false,
        model: body.model,
        sender: "GPT-4o",
        text: answer,
        endpoint: call.params.endpoint,
        unfinished: false,
        error: false,
      };
      (call.state.titles ||= {})[conversationId] = body.text.split("\n")[0];
      let partial = "";
      return eventStream([
        sse({ message: request, created: true }, "message"),
        ...tokens(answer).map((t, i) =>
          sse({ text: (partial += t), message: true, initial: i === 0, messageId: responseId, parentMessageId: body.messageId, conversationId }, "message"),
        ),
        sse({ final: true, conversation: { conversationId, title: "New Chat", endpoint: call.params.endpoint, model: body.model }, title: "New Chat", requestMessage: request, responseMessage: response }, "message"),
      ]);
    },
    "POST /api/convos/gen_title": (call) => json({ title: call.state.titles[call.json().conversationId] }),
  },

  page: function (kit) {
    "use strict";

    var NO_PARENT = "00000000-0000-0000-0000-000000000000";
    var ids = [NO_PARENT];
    var session = fetch("/api/auth/refresh", { method: "POST", credentials: "include" }).then(function (r) {
      return r.json();
    });

    var title = document.createElement("h2");
    var reply = kit.replyBox();
    var composer = kit.composer("textarea", { id: "prompt-textarea", "data-testid": "text-input" });
    var button = document.createElement("button");
    button.setAttribute("data-testid", "send-button");
    button.textContent = "Send";
    document.body.append(title, reply, composer, button);

    var state = { conversationId: null, parent: NO_PARENT, kept: "" };

    // sse.js: events over an XMLHttpRequest, parsed from responseText as it grows.
    function postEvents(url, headers, payload, onEvent) {
      return new Promise(function (resolve, reject) {
        var xhr = new XMLHttpRequest();
        var seen = 0;
        var parse = kit.eventParser(onEvent);
        var buffer = "";
        function progress() {
          buffer += xhr.responseText.slice(seen);
          seen = xhr.responseText.length;
          var lines = buffer.split(/\r\n|\r|\n/);
          buffer = lines.pop();
          lines.forEach(parse);
        }
        xhr.addEventListener("progress", progress);
        xhr.addEventListener("load", function () {
          progress();
          resolve();
        });
        xhr.addEventListener("error", function () {
          reject(new Error("the request failed"));
        });
        xhr.open("POST", url);
        Object.keys(headers).forEach(function (name) {
          xhr.setRequestHeader(name, headers[name]);
        });
        xhr.send(payload);
      });
    }

    async function send() {
      var s = await session;
      ids.push(s.token);
      var text = composer.value;
      composer.value = "";
      var messageId = kit.uuid();
      ids.push(messageId);
      var payload = {
        text: text,
        sender: "User",
        clientTimestamp: new Date().toISOString().slice(0, 19),
        isCreatedByUser: true,
        parentMessageId: state.parent,
        conversationId: state.conversationId,
        messageId: messageId,
        error: false,
        endpoint: "openAI",
        endpointType: undefined,
        model: "gpt-4o",
        resendFiles: true,
        imageDetail: "auto",
        key: null,
        isContinued: false,
        isTemporary: false,
      };
      var final = null;
      await postEvents(
        "/api/ask/openAI",
        { "Content-Type": "application/json", Authorization: "Bearer " + s.token },
        JSON.stringify(payload),
        function (event) {
          var data = JSON.parse(event.data);
          if (data.final) {
            final = data;
          } else if (data.created) {
            state.conversationId = data.message.conversationId;
          } else if (data.message) {
            reply.textContent = data.text;
          }
        },
      );
      state.kept = final.responseMessage.text;
      reply.textContent = state.kept;
      state.parent = final.responseMessage.messageId;
      ids.push(state.conversationId);
      var titled = await fetch("/api/convos/gen_title", {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: "Bearer " + s.token },
        body: JSON.stringify({ conversationId: state.conversationId }),
      });
      title.textContent = (await titled.json()).title;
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
