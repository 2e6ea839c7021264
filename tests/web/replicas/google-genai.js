// A web application built on Google's Gen AI SDK (@google/genai from npm, bundled): a textarea
// and a chat of the SDK (chats.create, sendMessageStream), which sends
// POST /{v1,v1beta}/models/{model}:streamGenerateContent?alt=sse with the API key in
// x-goog-api-key and the text in contents[].parts[].text, history included, and reads the
// service's server-sent events (candidates[].content.parts[].text per event, a thought part
// first that the SDK leaves out of the text, Google's spacing and CR LF framing).
// The chat's history is what the application keeps.
"use strict";

const { randomId, tokens } = require("./wire");

// An event as Google writes it: a space after each colon, CR LF CR LF after it.
const data = (value) => "data: " + JSON.stringify(value, null, 1).replace(/\n\s*/g, "") + "\r\n\r\n";

module.exports = {
  entries: ["paste"],
  bundle: true,

  routes: {
    "POST /:version/models/:call": (call) => {
      if (!call.params.call.endsWith(":streamGenerateContent") || call.query.get("alt") !== "sse") {
        return { status: 404, type: "application/json", parts: ['{"error":{"code":404,"status":"NOT_FOUND"}}'] };
      }
      const body = call.json();
      const last = body.contents.filter((c) => c.role === "user").pop();
      const answer = call.answer(last.parts.map((p) => p.text || "").join(""));
      const model = call.params.call.split(":")[0];
      const responseId = randomId(22);
      const words = tokens(answer, 12);
      const usage = { promptTokenCount: 120, totalTokenCount: 120, promptTokensDetails: [{ modality: "TEXT", tokenCount: 120 }] };
      const thought = data({
        candidates: [{ content: { parts: [{ text: "The user wrote " + words[0], thought: true }], role: "model" }, index: 0 }],
        usageMetadata: usage,
        modelVersion: model,
        responseId,
      });
      return {
        type: "text/event-stream",
        parts: [thought].concat(words.map((text, i) =>
          data({
            candidates: [
              {
                content: { parts: [{ text }], role: "model" },
                ...(i === words.length - 1 ? { finishReason: "STOP" } : {}),
                index: 0,
              },
            ],
            usageMetadata:
              i === words.length - 1
                ? { ...usage, candidatesTokenCount: 80, totalTokenCount: 200 }
                : usage,
            modelVersion: model,
            responseId,
          }),
        )),
      };
    },
  },

  page: function (kit) {
    "use strict";

    var API_KEY = "AIzaSyD" + kit.hex(32);
    var ai = new window.__replicaClients.GoogleGenAI({
      apiKey: API_KEY,
      httpOptions: { baseUrl: window.location.origin },
    });
    var chat = ai.chats.create({
      model: "gemini-2.5-flash",
      config: { temperature: 0.7, systemInstruction: "Be brief.", thinkingConfig: { includeThoughts: true } },
    });

    var reply = kit.replyBox();
    var composer = kit.composer("textarea", { placeholder: "Ask Gemini" });
    var button = document.createElement("button");
    button.textContent = "Send";
    document.body.append(reply, composer, button);

    async function send() {
      var message = composer.value;
      composer.value = "";
      var stream = await chat.sendMessageStream({ message: message });
      var text = "";
      for await (var chunk of stream) {
        text += chunk.text || "";
        reply.textContent = text;
      }
    }

    button.addEventListener("click", send);
    kit.register({
      composer: composer,
      send: send,
      ids: [API_KEY],
      shown: function () {
        return reply.textContent;
      },
      // The model's turn in the chat's history: the contents of its streamed chunks.
      kept: function () {
        var history = chat.getHistory();
        var turn = [];
        for (var i = history.length - 1; i >= 0 && history[i].role === "model"; i--) {
          turn.unshift(history[i]);
        }
        return turn
          .map(function (content) {
            return content.parts
              .map(function (p) {
                return p.thought ? "" : p.text || "";
              })
              .join("");
          })
          .join("");
      },
    });
  },
};
