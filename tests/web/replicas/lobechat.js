// LobeChat with its server database: a textarea; the messages are kept by the service through
// tRPC batches (POST /trpc/lambda/message.createMessage?batch=1 with {"0":{"json":...}},
// message.updateMessage with the answer, GET message.getMessages?batch=1&input=... to read
// them back), the chat itself goes to POST /webapi/chat/openai with the auth payload in
// X-lobe-chat-auth (JSON, XOR-ed with a fixed key, base64), answered in LobeChat's own events
// (id, event: text, data: a JSON string of the chunk; usage; then stop). The topic's title is asked the same way, with the conversation so far
// (the answer with its values in it) inside the summariser's prompt, and saved by tRPC.
"use strict";

const { eventStream, json, randomId, sse, tokens } = require("./wire");

const SUMMARY = "You are a professional conversation summarizer.";

function trpcResult(values) {
  return json(values.map((value) => ({ result: { data: { json: value } } })));
}
// A batch's inputs, from the body of a mutation or the query of a query.
function trpcInputs(call) {
  const raw = call.method === "GET" ? JSON.parse(call.query.get("input")) : call.json();
  return Object.keys(raw)
    .sort((a, b) => a - b)
    .map((k) => raw[k].json);
}

module.exports = {
  entries: ["paste"],

  routes: {
    "POST /trpc/lambda/:procedures": (call) => {
      const messages = (call.state.messages ||= []);
      const procedures = call.params.procedures.split(",");
      const inputs = trpcInputs(call);
      return trpcResult(
        procedures.map((procedure, i) => {
          const input = inputs[i];
          if (procedure === "message.createMessage") {
            const id = "msg_" + randomId(12);
            messages.push({ id, ...input, createdAt: 1760000000000 });
            return id;
          }
          if (procedure === "message.updateMessage") {
            Object.assign(messages.find((m) => m.id === input.id), input.value);
            return { success: true };
          }
          if (procedure === "topic.updateTopic") {
            call.state.topic = { ...call.state.topic, ...input.value };
            return { success: true };
          }
          if (procedure === "topic.createTopic") {
            call.state.topic = { id: "tpc_" + randomId(12), ...input };
            return call.state.topic.id;
          }
          throw new Error("no such procedure " + procedure);
        }),
      );
    },
    "GET /trpc/lambda/:procedures": (call) => {
      const [input] = trpcInputs(call);
      return trpcResult([(call.state.messages || []).filter((m) => m.topicId === input.topicId)]);
    },
    "POST /webapi/chat/:provider": (call) => {
      const body = call.json();
      const user = body.messages.filter((m) => m.role === "user").pop().content;
      const summarising = body.messages[0].role === "system" && body.messages[0].content.startsWith(SUMMARY);
      const text = summarising ? /user: ([^\n]*)/.exec(user)[1] : call.answer(user);
      const id = "chat_" + randomId(29);
      return eventStream([
        ...tokens(text).map((t) => `id: ${id}\nevent: text\ndata: ${JSON.stringify(t)}\n\n`),
        sse({ inputTextTokens: 120, outputTextTokens: 80, totalTokens: 200 }, "usage", id),
        sse('"stop"', "stop", id),
      ]);
    },
  },

  page: function (kit) {
    "use strict";

    var SUMMARY = "You are a professional conversation summarizer.";
    var userId = "user_" + kit.hex(24);
    // The auth payload as the client obfuscates it: JSON, XOR with a fixed key, base64.
    function obfuscate(payload) {
      var key = new TextEncoder().encode("LobeHub \u00b7 LobeHub");
      var bytes = new TextEncoder().encode(JSON.stringify(payload));
      var out = bytes.map(function (b, i) {
        return b ^ key[i % key.length];
      });
      return btoa(String.fromCharCode.apply(null, out));
    }
    var auth = obfuscate({ userId: userId, apiKey: "" });
    var trace = btoa(JSON.stringify({ enabled: false, sessionId: "inbox", topicId: null, userId: userId }));
    var ids = [auth, trace];

    var title = document.createElement("h2");
    var reply = kit.replyBox();
    var composer = kit.composer("textarea", { placeholder: "Type your message here..." });
    var button = document.createElement("button");
    button.textContent = "Send";
    document.body.append(title, reply, composer, button);

    var state = { topicId: null, messages: [], kept: "" };

    async function mutate(procedure, input) {
      var response = await fetch("/trpc/lambda/" + procedure + "?batch=1", {
        method: "POST",
        headers: { "content-type": "application/json", "x-lobe-chat-auth": auth },
        body: JSON.stringify({ 0: { json: input } }),
      });
      return (await response.json())[0].result.data.json;
    }
    async function query(procedure, input) {
      var response = await fetch(
        "/trpc/lambda/" + procedure + "?batch=1&input=" + encodeURIComponent(JSON.stringify({ 0: { json: input } })),
        { headers: { "x-lobe-chat-auth": auth } },
      );
      return (await response.json())[0].result.data.json;
    }

    // POST /webapi/chat/openai; the text of its "text" events.
    async function chat(messages, onText) {
      var response = await fetch("/webapi/chat/openai", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-lobe-chat-auth": auth, "X-lobe-trace": trace },
        body: JSON.stringify({
          model: "gpt-4o-mini",
          stream: true,
          temperature: 1,
          top_p: 1,
          frequency_penalty: 0,
          presence_penalty: 0,
          messages: messages,
          provider: "openai",
          enabledSearch: false,
        }),
      });
      var text = "";
      await kit.readEvents(response.body, function (event) {
        if (event.event === "text") {
          text += JSON.parse(event.data);
          if (onText) {
            onText(text);
          }
        } else if (event.event === "stop") {
          return false;
        }
      });
      return text;
    }

    async function send() {
      var content = composer.value;
      composer.value = "";
      if (!state.topicId) {
        state.topicId = await mutate("topic.createTopic", { sessionId: "inbox", title: "Default Topic", messages: [] });
        ids.push(state.topicId);
      }
      var userMessage = await mutate("message.createMessage", {
        content: content,
        role: "user",
        sessionId: "inbox",
        topicId: state.topicId,
        files: [],
        threadId: null,
      });
      var assistantMessage = await mutate("message.createMessage", {
        content: "...",
        role: "assistant",
        sessionId: "inbox",
        topicId: state.topicId,
        parentId: userMessage,
        fromModel: "gpt-4o-mini",
        fromProvider: "openai",
      });
      ids.push(userMessage, assistantMessage);
      var answer = await chat([{ role: "system", content: "You are LobeChat, a helpful assistant." }, { role: "user", content: content }], function (text) {
        reply.textContent = text;
      });
      await mutate("message.updateMessage", { id: assistantMessage, value: { content: answer } });
      var summary = await chat([
        { role: "system", content: SUMMARY + " Summarize the topic in at most ten words." },
        { role: "user", content: "<chat_history>\nuser: " + content + "\nassistant: " + answer + "\n</chat_history>" },
      ]);
      title.textContent = summary;
      await mutate("topic.updateTopic", { id: state.topicId, value: { title: summary } });
      state.messages = await query("message.getMessages", { sessionId: "inbox", topicId: state.topicId });
      var last = state.messages[state.messages.length - 1];
      state.kept = last.content;
      reply.textContent = last.content;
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
