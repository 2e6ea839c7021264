// LibreChat: a textarea (#prompt-textarea). Its answers are read with sse.js, server-sent
// events over an XMLHttpRequest, with the bearer token from POST /api/auth/refresh. By
// default (v0.8, resumable): POST /api/agents/chat/openAI with the payload (the text in
// "text", null members left out) answers {streamId, conversationId}; then a GET of
// /api/agents/chat/stream/{streamId} brings the events: the user's message as created, a run
// step, on_message_delta deltas of that step's text, then "final" with the request and
// response messages whole (the response's content is what the page keeps). After it, the
// title from POST /api/convos/gen_title.
//
// Variant "classic": POST /api/ask/openAI streams back itself (sse.js POSTs the payload), its
// partial messages each holding the whole text so far, the final one its text.
"use strict";

const { eventStream, json, jwt, randomId, sse, tokens, uuid } = require("./wire");

module.exports = {
  entries: ["paste", "paste classic"],

  routes: {
    "POST /api/auth/refresh": (call) => {
      call.state.token ||= jwt({ id: randomId(24, "0123456789abcdef") });
      return json({ token: call.state.token, user: { id: randomId(24, "0123456789abcdef"), username: "user", role: "USER" } });
    },
    "POST /api/agents/chat/:endpoint": (call) => {
      const body = call.json();
      const conversationId = uuid();
      const streamId = conversationId;
      const answer = call.answer(body.text);
      const request = { ...body, conversationId, isCreatedByUser: true, sender: "User" };
      const step = "step_" + randomId(20);
      const responseId = uuid();
      (call.state.titles ||= {})[conversationId] = body.text.split("\n")[0];
      (call.state.streams ||= {})[streamId] = [
        sse({ created: true, message: request }, "message"),
        sse({ event: "on_run_step", data: { id: step, runId: uuid(), type: "message_creation", index: 0, stepDetails: { type: "message_creation", message_creation: { message_id: "msg_" + randomId(24) } } } }, "message"),
        ...tokens(answer).map((t) => sse({ event: "on_message_delta", data: { id: step, delta: { content: [{ type: "text", text: t }] } } }, "message")),
        sse(
          {
            final: true,
            conversation: { conversationId, title: "New Chat", endpoint: call.params.endpoint, model: body.model },
            title: "New Chat",
            requestMessage: request,
            responseMessage: { messageId: responseId, parentMessageId: body.messageId, conversationId, sender: "GPT-4o", text: "", content: [{ type: "text", text: answer }], isCreatedByUser: false },
          },
          "message",
        ),
      ];
      return json({ streamId, conversationId, status: "started", generationCreatedAt: 1760000000000 });
    },
    "GET /api/agents/chat/stream/:id": (call) => eventStream(call.state.streams[call.params.id]),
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

    function removeNullish(object) {
      var out = {};
      Object.keys(object).forEach(function (key) {
        if (object[key] !== null && object[key] !== undefined) {
          out[key] = object[key];
        }
      });
      return out;
    }

    // sse.js: events over an XMLHttpRequest (POST with a payload, else GET), parsed from
    // responseText as it grows.
    function xhrEvents(url, headers, payload, onEvent) {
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
        xhr.open(payload === undefined ? "GET" : "POST", url);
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
      var payload = removeNullish({
        text: text,
        sender: "User",
        clientTimestamp: new Date().toISOString().slice(0, 23) + "Z",
        isCreatedByUser: true,
        parentMessageId: state.parent,
        conversationId: state.conversationId,
        messageId: messageId,
        error: false,
        endpoint: "openAI",
        model: "gpt-4o",
        key: "never",
        modelLabel: null,
        promptPrefix: null,
        resendFiles: true,
        imageDetail: "auto",
        isContinued: false,
        isTemporary: false,
        ephemeralAgent: { mcp: [], web_search: false, file_search: false, execute_code: false },
      });
      var auth = { "Content-Type": "application/json", Authorization: "Bearer " + s.token };
      var final = null;
      var steps = {};
      var onEvent = function (event) {
        var data = JSON.parse(event.data);
        if (data.final) {
          final = data;
        } else if (data.created) {
          state.conversationId = data.message.conversationId;
        } else if (data.event === "on_run_step") {
          steps[data.data.id] = "";
        } else if (data.event === "on_message_delta") {
          data.data.delta.content.forEach(function (part) {
            if (part.type === "text") {
              steps[data.data.id] += part.text;
            }
          });
          reply.textContent = Object.keys(steps).map(function (k) { return steps[k]; }).join("");
        } else if (data.message) {
          reply.textContent = data.text;
        }
      };
      if (kit.variant === "classic") {
        await xhrEvents("/api/ask/openAI", auth, JSON.stringify(payload), onEvent);
      } else {
        var started = await (
          await fetch("/api/agents/chat/openAI", { method: "POST", headers: auth, body: JSON.stringify(payload) })
        ).json();
        ids.push(started.streamId);
        await xhrEvents("/api/agents/chat/stream/" + started.streamId, { Accept: "text/event-stream", Authorization: auth.Authorization }, undefined, onEvent);
      }
      var response = final.responseMessage;
      state.kept = response.content
        ? response.content.map(function (part) { return part.text || ""; }).join("")
        : response.text;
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
