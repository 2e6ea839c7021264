// Le Chat (chat.mistral.ai): a textarea. A new chat is made through a tRPC batch,
// POST /api/trpc/message.newChat?batch=1 with the text in content[].text (superjson's
// {"0":{"json":...,"meta":...}}); then POST /api/chat starts the answer, a stream of lines
// "<n>:<json>" whose messages carry JSON-patch operations on the assistant message (add a text
// chunk, then append to /contentChunks/0/text); at the end the page reads the chat back with a
// tRPC query (GET ...message.getChatMessages?batch=1&input=...), which is what it keeps.
"use strict";

const { json, tokens, uuid } = require("./wire");

function trpcInput(call) {
  const raw = call.method === "GET" ? JSON.parse(call.query.get("input")) : call.json();
  return raw["0"].json;
}

module.exports = {
  entries: ["paste"],

  routes: {
    "POST /api/trpc/message.newChat": (call) => {
      const input = trpcInput(call);
      const chatId = uuid();
      const user = input.content.map((c) => c.text || "").join("");
      (call.state.chats ||= {})[chatId] = { user, messages: [{ id: uuid(), role: "user", contentChunks: [{ type: "text", text: user }] }] };
      return json([{ result: { data: { json: { chatId, messageId: call.state.chats[chatId].messages[0].id } } } }]);
    },
    "POST /api/chat": (call) => {
      const body = call.json();
      const chat = call.state.chats[body.chatId];
      const answer = call.answer(chat.user);
      const messageId = uuid();
      chat.messages.push({ id: messageId, role: "assistant", contentChunks: [{ type: "text", text: answer }] });
      let n = 0;
      const line = (value) => `${(n += 1)}:${JSON.stringify(value)}\n`;
      return {
        type: "text/plain; charset=utf-8",
        parts: [
          line({ json: { type: "message", messageId, messageVersion: 0, patches: [{ op: "replace", path: "", value: { id: messageId, role: "assistant", contentChunks: [], status: "active" } }] } }),
          line({ json: { type: "message", messageId, messageVersion: 1, patches: [{ op: "add", path: "/contentChunks/0", value: { type: "text", text: "" } }] } }),
          ...tokens(answer).map((t, i) =>
            line({ json: { type: "message", messageId, messageVersion: i + 2, patches: [{ op: "append", path: "/contentChunks/0/text", value: t }] } }),
          ),
          line({ json: { type: "message", messageId, messageVersion: 10000, patches: [{ op: "replace", path: "/status", value: "completed" }] } }),
          line({ json: { type: "chatTitle", chatId: body.chatId, title: chat.user.split("\n")[0] } }),
        ],
      };
    },
    "GET /api/trpc/message.getChatMessages": (call) => {
      const { chatId } = trpcInput(call);
      return json([{ result: { data: { json: call.state.chats[chatId].messages } } }]);
    },
  },

  page: function (kit) {
    "use strict";

    var anonymous = kit.uuid();
    var ids = [anonymous];

    var title = document.createElement("h2");
    var reply = kit.replyBox();
    var composer = kit.composer("textarea", { placeholder: "Ask Le Chat anything" });
    var button = document.createElement("button");
    button.setAttribute("aria-label", "Send question");
    button.textContent = "Send";
    document.body.append(title, reply, composer, button);

    var state = { message: null, kept: "" };

    function apply(message, op) {
      if (op.path === "") {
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
      } else {
        parent[last] = op.value;
      }
      return message;
    }
    function text(message) {
      return message.contentChunks
        .filter(function (c) {
          return c.type === "text";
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
        headers: { "content-type": "application/json", "trpc-accept": "application/jsonl" },
        body: JSON.stringify({
          0: {
            json: {
              content: [{ type: "text", text: content }],
              voiceInput: null,
              audioRecording: null,
              agentId: null,
              files: [],
              model: null,
              features: ["beta-code-interpreter", "beta-imagegen", "beta-websearch"],
              integrations: [],
              libraries: [],
              projectId: null,
              incognito: false,
            },
            meta: { values: { voiceInput: ["undefined"], audioRecording: ["undefined"] } },
          },
        }),
      });
      var chat = (await created.json())[0].result.data.json;
      ids.push(chat.chatId);
      var response = await fetch("/api/chat", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({
          chatId: chat.chatId,
          mode: "start",
          disabledFeatures: [],
          clientPromptData: { currentDate: "2026-01-01", userTimezone: "Europe/Paris" },
          stableAnonymousIdentifier: anonymous,
          shouldAwaitStreamBackgroundTasks: true,
          shouldUseMessagePatch: true,
          shouldUsePersistentStream: true,
        }),
      });
      await kit.readLines(response.body, function (line) {
        var colon = line.indexOf(":");
        if (colon === -1) {
          return;
        }
        var value = JSON.parse(line.slice(colon + 1)).json;
        if (value.type === "message") {
          value.patches.forEach(function (op) {
            state.message = apply(state.message, op);
          });
          reply.textContent = text(state.message);
        } else if (value.type === "chatTitle") {
          title.textContent = value.title;
        }
      });
      var input = encodeURIComponent(JSON.stringify({ 0: { json: { chatId: chat.chatId } } }));
      var messages = (await (await fetch("/api/trpc/message.getChatMessages?batch=1&input=" + input)).json())[0].result.data.json;
      state.kept = text(messages[messages.length - 1]);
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
