// HuggingChat (chat-ui, under /chat): a textarea. A new conversation is made with
// POST /chat/conversation ({model, preprompt}, answered with its ObjectId), read back with
// GET /chat/api/conversation/{id} for the message to answer; the message goes as
// multipart/form-data whose "data" field is JSON text ({inputs, id, is_retry, generationId,
// timezone, ...}), to POST /chat/conversation/{id}. The answer is one JSON object per line
// under a text/event-stream content type: status updates, stream tokens padded with NUL
// characters to 16 UTF-16 units (the client strips every NUL), finalAnswer with the whole
// text (what the page keeps), 4096 spaces against buffering, then the title.
"use strict";

const { json, randomId, tokens, uuid } = require("./wire");

const TOKEN_PADDING = 16;

module.exports = {
  entries: ["paste"],

  routes: {
    "POST /chat/conversation": (call) => {
      const { model } = call.json();
      const id = randomId(24, "0123456789abcdef");
      (call.state.conversations ||= {})[id] = {
        model,
        messages: [{ id: uuid(), from: "system", content: "", children: [] }],
      };
      return json({ conversationId: id });
    },
    "GET /chat/api/conversation/:id": (call) => {
      const conversation = call.state.conversations[call.params.id];
      return json({ id: call.params.id, title: "New Chat", model: conversation.model, messages: conversation.messages });
    },
    "POST /chat/conversation/:id": async (call) => {
      const form = await call.form();
      const data = JSON.parse(form.get("data"));
      const answer = call.answer(data.inputs);
      const conversation = call.state.conversations[call.params.id];
      const user = { id: uuid(), from: "user", content: data.inputs, ancestors: [data.id] };
      const assistant = { id: uuid(), from: "assistant", content: answer, ancestors: [data.id, user.id] };
      conversation.messages.push(user, assistant);
      const line = (update) => JSON.stringify(update) + "\n";
      return {
        type: "text/event-stream",
        parts: [
          line({ type: "status", status: "started" }),
          line({ type: "status", status: "keepAlive" }),
          ...tokens(answer).map((token) => line({ type: "stream", token: token.padEnd(TOKEN_PADDING, "\0") })),
          line({ type: "finalAnswer", text: answer, interrupted: false }),
          " ".repeat(4096),
          line({ type: "title", title: data.inputs.split("\n")[0] }),
        ],
      };
    },
  },

  page: function (kit) {
    "use strict";

    var MODEL = "meta-llama/Llama-3.3-70B-Instruct";
    var ids = [];

    var title = document.createElement("h2");
    var reply = kit.replyBox();
    var composer = kit.composer("textarea", { placeholder: "Ask anything" });
    var button = document.createElement("button");
    button.setAttribute("name", "submit");
    button.textContent = "Send";
    document.body.append(title, reply, composer, button);

    var state = { conversationId: null, lastId: null, kept: "" };

    async function send() {
      var prompt = composer.value;
      composer.value = "";
      if (!state.conversationId) {
        var made = await fetch("/chat/conversation", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ model: MODEL, preprompt: "" }),
        });
        state.conversationId = (await made.json()).conversationId;
        var conversation = await (await fetch("/chat/api/conversation/" + state.conversationId)).json();
        state.lastId = conversation.messages[conversation.messages.length - 1].id;
        ids.push(state.conversationId, state.lastId);
      }
      var generationId = kit.uuid();
      ids.push(generationId);
      var form = new FormData();
      form.append(
        "data",
        JSON.stringify({
          inputs: prompt,
          id: state.lastId,
          is_retry: false,
          generationId: generationId,
          timezone: "Europe/Berlin",
          selectedMcpServerNames: [],
          selectedMcpServers: [],
          streamingMode: "smooth",
        }),
      );
      var response = await fetch("/chat/conversation/" + state.conversationId, { method: "POST", body: form });
      var text = "";
      await kit.readLines(response.body, function (line) {
        if (!line.trim()) {
          return;
        }
        var update = JSON.parse(line);
        if (update.type === "stream") {
          text += update.token.replace(/\0/g, "");
          reply.textContent = text;
        } else if (update.type === "title") {
          title.textContent = update.title;
        } else if (update.type === "status" && update.status === "error") {
          throw new Error(update.message);
        } else if (update.type === "finalAnswer") {
          state.kept = update.text;
          reply.textContent = update.text;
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
        return state.kept;
      },
    });
  },
};
