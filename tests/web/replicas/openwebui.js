// Open WebUI: a rich-text (ProseMirror) composer, #chat-input. At load the page joins the
// service's Socket.IO (path /ws/socket.io, WebSocket transport, the JWT in the handshake's
// auth, then "user-join"). At send: POST /api/v1/chats/new with the whole history (the user's
// text in history.messages[].content and messages[].content), then POST /api/chat/completions
// (OpenAI's body plus chat_id, id, session_id, background_tasks), answered with a task id,
// after saving the chat with the assistant's empty message (POST /api/v1/chats/{id}); the
// answer arrives as "chat-events" over Socket.IO (the service pings in between):
// "chat:completion" snapshots of the whole content so far, done with the title, then
// "chat:title". The page then reports the completion (POST /api/chat/completed) and saves the
// chat with the answer in it (POST /api/v1/chats/{id}), as the real client does.
//
// Variant "temporary": a temporary chat: no chat is saved, and POST /api/chat/completions
// without the socket's session answers with OpenAI's event stream itself.
"use strict";

const { eventStream, json, jwt, sleep, socketIo, sse, tokens, uuid } = require("./wire");

function lastUser(messages) {
  const message = messages.filter((m) => m.role === "user").pop();
  return typeof message.content === "string"
    ? message.content
    : message.content.map((c) => c.text || "").join("");
}

module.exports = {
  entries: ["paste", "paste temporary"],

  routes: {
    "GET /api/v1/auths/": (call) => {
      call.state.token ||= jwt({ id: uuid() });
      return json({ id: uuid(), email: "user@webui.test", name: "User", role: "user", token: call.state.token, token_type: "Bearer" });
    },
    "POST /api/v1/chats/new": (call) => {
      const chat = call.json().chat;
      const id = uuid();
      (call.state.chats ||= {})[id] = chat;
      return json({ id, user_id: uuid(), title: chat.title, chat: { ...chat, id }, updated_at: 1760000000, created_at: 1760000000, share_id: null, archived: false, pinned: false, meta: {}, folder_id: null });
    },
    "POST /api/v1/chats/:id": (call) => {
      const chat = call.json().chat;
      call.state.chats[call.params.id] = { ...call.state.chats[call.params.id], ...chat };
      return json({ id: call.params.id, title: call.state.chats[call.params.id].title, chat: call.state.chats[call.params.id] });
    },
    "POST /api/chat/completions": (call) => {
      const body = call.json();
      const answer = call.answer(lastUser(body.messages));
      if (!body.session_id) {
        const chunk = (delta, finish) =>
          sse({ id: "chatcmpl-" + uuid(), object: "chat.completion.chunk", created: 1760000000, model: body.model, choices: [{ index: 0, delta, finish_reason: finish }] });
        return eventStream([...tokens(answer).map((t) => chunk({ content: t }, null)), chunk({}, "stop"), sse("[DONE]")]);
      }
      const socket = call.state.sockets && call.state.sockets[body.session_id];
      const event = (data) => socket.emit("chat-events", { chat_id: body.chat_id, message_id: body.id, data });
      // The completion streams over the session's socket once the task runs.
      (async () => {
        await sleep(5);
        let content = "";
        const words = tokens(answer);
        for (let i = 0; i < words.length; i++) {
          content += words[i];
          event({ type: "chat:completion", data: { content } });
          if (i === 20) socket.ping();
          await sleep(1);
        }
        const title = lastUser(body.messages).split("\n")[0];
        event({ type: "chat:completion", data: { done: true, content, title } });
        event({ type: "chat:title", data: title });
      })();
      return json({ status: true, task_id: uuid() });
    },
    "POST /api/chat/completed": (call) => {
      const body = call.json();
      return json({ ...body, messages: body.messages });
    },
  },

  sockets: {
    "/ws/socket.io/": (socket, call) => {
      const sid = uuid().replace(/-/g, "").slice(0, 20);
      const io = socketIo(socket, {
        sid,
        onEvent: (name, args, ack) => {
          if (name === "user-join") ack({ id: uuid(), name: "User" });
        },
      });
      (call.state.sockets ||= {})[sid.split("").reverse().join("")] = io;
    },
  },

  page: function (kit) {
    "use strict";

    var io = window.__replicaClients.io;
    var ids = [];
    var auth = fetch("/api/v1/auths/", { headers: { "Content-Type": "application/json" } }).then(function (r) {
      return r.json();
    });
    var socket = auth.then(function (user) {
      ids.push(user.token);
      localStorage.token = user.token;
      var s = io(window.location.origin, {
        reconnection: true,
        reconnectionDelay: 1000,
        reconnectionDelayMax: 5000,
        randomizationFactor: 0.5,
        path: "/ws/socket.io",
        transports: ["websocket", "polling"],
        auth: { token: user.token },
      });
      return new Promise(function (resolve) {
        s.on("connect", function () {
          s.emit("user-join", { auth: { token: user.token } });
          resolve(s);
        });
      });
    });

    var title = document.createElement("h2");
    var reply = kit.replyBox();
    var composer = kit.composer("editor", { id: "chat-input" });
    var button = document.createElement("button");
    button.id = "send-message-button";
    button.textContent = "Send";
    document.body.append(title, reply, composer, button);

    var MODEL = "llama3.1:8b";
    var history = { messages: {}, currentId: null };
    var chatId = "";

    function headers(token) {
      return { Accept: "application/json", "Content-Type": "application/json", authorization: "Bearer " + token };
    }
    async function post(path, token, body) {
      var response = await fetch(path, { method: "POST", headers: headers(token), body: JSON.stringify(body) });
      return response.json();
    }
    function messagesList() {
      var list = [];
      for (var id = history.currentId; id; id = history.messages[id].parentId) {
        list.unshift(history.messages[id]);
      }
      return list;
    }

    async function send() {
      var s = await socket;
      var token = localStorage.token;
      var prompt = kit.composerText(composer);
      kit.clearComposer(composer);
      var userId = kit.uuid();
      var responseId = kit.uuid();
      history.messages[userId] = {
        id: userId,
        parentId: history.currentId,
        childrenIds: [responseId],
        role: "user",
        content: prompt,
        timestamp: Math.floor(Date.now() / 1000),
        models: [MODEL],
      };
      history.messages[responseId] = {
        parentId: userId,
        id: responseId,
        childrenIds: [],
        role: "assistant",
        content: "",
        model: MODEL,
        modelName: MODEL,
        modelIdx: 0,
        timestamp: Math.floor(Date.now() / 1000),
      };
      history.currentId = userId;
      if (kit.variant === "temporary") {
        history.currentId = responseId;
        return generateTemporary(token, responseId);
      }
      ids.push(userId, responseId, s.id);
      if (!chatId) {
        var created = await post("/api/v1/chats/new", token, {
          chat: {
            id: "",
            title: "New Chat",
            models: [MODEL],
            system: "",
            params: {},
            history: history,
            messages: messagesList(),
            tags: [],
            timestamp: Date.now(),
          },
        });
        chatId = created.id;
        ids.push(chatId);
      }
      history.currentId = responseId;
      await post("/api/v1/chats/" + chatId, token, {
        chat: { models: [MODEL], messages: messagesList(), history: history, params: {}, files: [] },
      });
      var message = history.messages[responseId];
      var finished = new Promise(function (resolve) {
        s.on("chat-events", function handler(event) {
          if (event.chat_id !== chatId || event.message_id !== responseId) {
            return;
          }
          var type = event.data.type;
          var data = event.data.data;
          if (type === "chat:completion") {
            if (data.content !== undefined) {
              message.content = data.content;
              reply.textContent = message.content;
            }
            if (data.title) {
              title.textContent = data.title;
            }
            if (data.done) {
              message.done = true;
              s.off("chat-events", handler);
              resolve();
            }
          } else if (type === "chat:title") {
            title.textContent = data;
          } else if (type === "message") {
            message.content += data.content;
            reply.textContent = message.content;
          } else if (type === "replace") {
            message.content = data.content;
            reply.textContent = message.content;
          }
        });
      });
      await post("/api/chat/completions", token, {
        stream: true,
        model: MODEL,
        messages: messagesList()
          .slice(0, -1)
          .map(function (m) {
            return { role: m.role, content: m.content };
          }),
        params: {},
        tool_servers: [],
        features: { image_generation: false, code_interpreter: false, web_search: false, memory: false },
        variables: { "{{USER_NAME}}": "User", "{{USER_LANGUAGE}}": "en-US", "{{CURRENT_DATETIME}}": "2026-01-01 10:00:00" },
        model_item: { id: MODEL, name: MODEL, object: "model", owned_by: "ollama" },
        session_id: s.id,
        chat_id: chatId,
        id: responseId,
        background_tasks: { title_generation: true, tags_generation: true, follow_up_generation: true },
        stream_options: { include_usage: true },
      });
      await finished;
      await post("/api/chat/completed", token, {
        model: MODEL,
        messages: messagesList().map(function (m) {
          return { id: m.id, role: m.role, content: m.content, timestamp: m.timestamp };
        }),
        chat_id: chatId,
        session_id: s.id,
        id: responseId,
      });
      await post("/api/v1/chats/" + chatId, token, {
        chat: { models: [MODEL], messages: messagesList(), history: history, params: {}, files: [] },
      });
    }

    // A temporary chat: OpenAI's event stream from the completion request itself.
    async function generateTemporary(token, responseId) {
      var message = history.messages[responseId];
      var response = await fetch("/api/chat/completions", {
        method: "POST",
        headers: headers(token),
        body: JSON.stringify({
          stream: true,
          model: MODEL,
          messages: messagesList()
            .slice(0, -1)
            .map(function (m) {
              return { role: m.role, content: m.content };
            }),
          params: {},
          features: { image_generation: false, web_search: false },
          stream_options: { include_usage: true },
        }),
      });
      await kit.readEvents(response.body, function (event) {
        if (event.data === "[DONE]") {
          return false;
        }
        var delta = JSON.parse(event.data).choices[0].delta;
        if (delta.content && !(message.content === "" && delta.content === "\n")) {
          message.content += delta.content;
          reply.textContent = message.content;
        }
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
        return history.currentId ? history.messages[history.currentId].content : "";
      },
    });
  },

  bundle: true,
};
