// Le Chat (chat.mistral.ai): a textarea. A new chat and its first message are one tRPC call,
// POST /api/trpc/message.newChat?batch=1 (superjson: {"0":{"json":{content:[{type,text}],...},
// "meta":{"values":...}}}), answered as tRPC's streamed batch (JSON lines) that echoes the
// user's message. Then POST /api/chat ({chatId, mode:"start", ...}, no text) starts the answer:
// lines "<code>:<superjson>" under a text/event-stream content type (16: disclaimers, 15: a
// message's patches, 8:null at the end). The patches work on the assistant message named by
// messageId: replace "/" (the whole message), replace /contentChunks (a reasoning chunk),
// append to /contentChunks/N/text, add /contentChunks/1 (the answer's chunk), replace
// /generationStatus; a patch on the user's message comes in between. The page applies them;
// the answer's text chunks are what it keeps.
"use strict";

const { tokens, uuid } = require("./wire");

module.exports = {
  entries: ["paste"],

  routes: {
    "POST /api/trpc/message.newChat": (call) => {
      const input = call.json()["0"].json;
      const chatId = uuid();
      const user = input.content.map((c) => c.text || "").join("");
      const userMessage = { role: "user", content: user, contentChunks: null, turn: 0, createdAt: "2026-01-12T13:52:09.984Z", chatId, id: uuid(), parentId: null, status: "active", generationStatus: "success" };
      (call.state.chats ||= {})[chatId] = { user, userMessage };
      const line = (value) => JSON.stringify(value) + "\n";
      return {
        type: "application/json",
        parts: [
          line({ json: { 0: [[0], [null, 0, 0]] } }),
          line({ json: [0, 0, [[{ result: 0 }], ["result", 0, 1]]] }),
          line({ json: [1, 0, [[{ data: 0 }], ["data", 0, 2]]] }),
          line({ json: [2, 0, [[{ messages: userMessage, chatId }]]], meta: { values: { "2.0.0.messages.createdAt": ["Date"] } } }),
        ],
      };
    },
    "POST /api/chat": (call) => {
      const body = call.json();
      const chat = call.state.chats[body.chatId];
      const answer = call.answer(chat.user);
      const messageId = uuid();
      const line = (code, value) => `${code}:${JSON.stringify(value)}\n`;
      const patch = (id, patches, meta) =>
        line(15, { json: { type: "message", messageId: id, messageVersion: 0, patches }, ...(meta ? { meta: { values: meta } } : {}) });
      const reasoning = { type: "reasoning", contextId: uuid(), startTime: 1768226070058, endTime: 1768226070058 };
      const words = tokens(answer);
      return {
        type: "text/event-stream",
        parts: [
          line(16, { json: { disclaimers: [] } }),
          patch(
            messageId,
            [{ op: "replace", path: "/", value: { role: "assistant", content: "", contentChunks: null, turn: 0, createdAt: "2026-01-12T13:54:30.048Z", chatId: body.chatId, id: messageId, generationStatus: "in-progress", parentId: chat.userMessage.id } }],
            { "patches.0.value.createdAt": ["Date"] },
          ),
          patch(messageId, [{ op: "replace", path: "/references", value: [] }]),
          patch(messageId, [{ op: "replace", path: "/contentChunks", value: [{ type: "text", text: "Okay, the user", _context: reasoning }] }]),
          patch(messageId, [
            { op: "append", path: "/contentChunks/0/text", value: " wrote something." },
            { op: "replace", path: "/contentChunks/0/_context", value: { ...reasoning, endTime: 1768226071000 } },
          ]),
          patch(messageId, [{ op: "add", path: "/contentChunks/1", value: { type: "text", text: words[0], _context: null } }], { "patches.0.value._context": ["undefined"] }),
          ...words.slice(1).map((w, i) =>
            i === 10
              ? patch(chat.userMessage.id, [{ op: "replace", path: "/moderationCategory", value: "safe" }]) + patch(messageId, [{ op: "append", path: "/contentChunks/1/text", value: w }])
              : patch(messageId, [{ op: "append", path: "/contentChunks/1/text", value: w }]),
          ),
          patch(messageId, [{ op: "replace", path: "/generationStatus", value: "success" }]),
          line(8, null),
        ],
      };
    },
  },

  page: function (kit) {
    "use strict";

    var anonymous = kit.hex(6);
    var ids = [anonymous];

    var reply = kit.replyBox();
    var composer = kit.composer("textarea", { placeholder: "Ask Le Chat anything" });
    var button = document.createElement("button");
    button.setAttribute("aria-label", "Send question");
    button.textContent = "Send";
    document.body.append(reply, composer, button);

    var state = { messages: {}, assistantId: null, kept: "" };

    // The patch operations (with "append" for text) on a message.
    function apply(message, op) {
      if (op.path === "/") {
        return op.value;
      }
      var keys = op.path.split("/").slice(1);
      var last = keys.pop();
      var parent = keys.reduce(function (node, key) {
        return node[key];
      }, message);
      if (op.op === "append") {
        parent[last] += op.value;
      } else if (op.op === "add" && Array.isArray(parent)) {
        parent.splice(Number(last), 0, op.value);
      } else if (op.op === "remove") {
        delete parent[last];
      } else {
        parent[last] = op.value;
      }
      return message;
    }
    function text(message) {
      return (message.contentChunks || [])
        .filter(function (c) {
          return c.type === "text" && !(c._context && c._context.type === "reasoning");
        })
        .map(function (c) {
          return c.text;
        })
        .join("");
    }

    async function send() {
      var content = composer.value;
      composer.value = "";
      var created = await fetch("/api/trpc/message.newChat?batch=1", {
        method: "POST",
        headers: { "content-type": "application/json", "trpc-accept": "application/jsonl", "x-trpc-source": "nextjs-react" },
        body: JSON.stringify({
          0: {
            json: {
              content: [{ type: "text", text: content }],
              voiceInput: null,
              audioRecording: null,
              agentId: null,
              agentsApiAgentId: null,
              files: [],
              isSampleChatForAgentId: null,
              model: null,
              features: ["beta-code-interpreter", "beta-imagegen", "beta-websearch", "beta-reasoning"],
              integrations: [],
              canva: null,
              action: null,
              libraries: [],
              projectId: null,
              incognito: false,
            },
            meta: {
              values: {
                voiceInput: ["undefined"],
                audioRecording: ["undefined"],
                agentId: ["undefined"],
                agentsApiAgentId: ["undefined"],
                isSampleChatForAgentId: ["undefined"],
                model: ["undefined"],
                canva: ["undefined"],
                action: ["undefined"],
                projectId: ["undefined"],
              },
            },
          },
        }),
      });
      // tRPC's streamed batch: the last line holds the result.
      var chatId = null;
      await kit.readLines(created.body, function (line) {
        var value = JSON.parse(line).json;
        if (Array.isArray(value) && value[0] === 2) {
          chatId = value[2][0][0].chatId;
          state.messages[value[2][0][0].messages.id] = value[2][0][0].messages;
        }
      });
      ids.push(chatId);
      var response = await fetch("/api/chat", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({
          chatId: chatId,
          mode: "start",
          disabledFeatures: [],
          clientPromptData: { currentDate: "2026-01-12", userTimezone: "T+01:00 (Europe/Berlin)" },
          stableAnonymousIdentifier: anonymous,
          shouldAwaitStreamBackgroundTasks: true,
          shouldUseMessagePatch: true,
          shouldUsePersistentStream: true,
        }),
      });
      await kit.readLines(response.body, function (line) {
        var colon = line.indexOf(":");
        var code = line.slice(0, colon);
        var value = JSON.parse(line.slice(colon + 1));
        if (code === "8") {
          return false;
        }
        if (code !== "15" || value.json.type !== "message") {
          return;
        }
        var id = value.json.messageId;
        value.json.patches.forEach(function (op) {
          state.messages[id] = apply(state.messages[id] || {}, op);
        });
        if (state.messages[id].role === "assistant") {
          state.assistantId = id;
          state.kept = text(state.messages[id]);
          reply.textContent = state.kept;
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
        return reply.textContent;
      },
      kept: function () {
        return state.kept;
      },
    });
  },
};
