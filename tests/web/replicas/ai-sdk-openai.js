// A web application built on the AI SDK (ai from npm, with its default OpenAI provider from
// @ai-sdk/openai, bundled): a textarea and streamText, which sends the Responses API's
// POST /v1/responses with the text in input[].content[].text ("input_text"), the API key as a
// bearer token, and reads the service's server-sent events (response.created ...
// response.output_text.delta ... response.completed). The SDK's record of the response's
// messages is what the application keeps.
"use strict";

const { randomId, sse, tokens } = require("./wire");

module.exports = {
  entries: ["paste"],
  bundle: true,

  routes: {
    "POST /v1/responses": (call) => {
      const body = call.json();
      const user = body.input.filter((m) => m.role === "user").pop();
      const text = typeof user.content === "string" ? user.content : user.content.map((c) => c.text || "").join("");
      const answer = call.answer(text);
      const id = "resp_" + randomId(48, "0123456789abcdef");
      const itemId = "msg_" + randomId(48, "0123456789abcdef");
      let sequence = 0;
      const event = (type, fields) => sse({ type, sequence_number: sequence++, ...fields }, type);
      const response = (status, extra) => ({
        id,
        object: "response",
        created_at: 1760000000,
        status,
        background: false,
        error: null,
        incomplete_details: null,
        instructions: null,
        max_output_tokens: null,
        model: body.model,
        output: [],
        parallel_tool_calls: true,
        previous_response_id: null,
        reasoning: { effort: null, summary: null },
        service_tier: "default",
        store: true,
        temperature: 1,
        text: { format: { type: "text" }, verbosity: "medium" },
        tool_choice: "auto",
        tools: [],
        top_p: 1,
        truncation: "disabled",
        usage: null,
        user: null,
        metadata: {},
        ...extra,
      });
      const part = (full) => ({ type: "output_text", annotations: [], logprobs: [], text: full });
      const item = (status, content) => ({ id: itemId, type: "message", status, content, role: "assistant" });
      return {
        type: "text/event-stream; charset=utf-8",
        parts: [
          event("response.created", { response: response("in_progress") }),
          event("response.in_progress", { response: response("in_progress") }),
          event("response.output_item.added", { output_index: 0, item: item("in_progress", []) }),
          event("response.content_part.added", { item_id: itemId, output_index: 0, content_index: 0, part: part("") }),
          ...tokens(answer).map((delta) =>
            event("response.output_text.delta", { item_id: itemId, output_index: 0, content_index: 0, delta, logprobs: [] }),
          ),
          event("response.output_text.done", { item_id: itemId, output_index: 0, content_index: 0, text: answer, logprobs: [] }),
          event("response.content_part.done", { item_id: itemId, output_index: 0, content_index: 0, part: part(answer) }),
          event("response.output_item.done", { output_index: 0, item: item("completed", [part(answer)]) }),
          event("response.completed", {
            response: response("completed", {
              output: [item("completed", [part(answer)])],
              usage: {
                input_tokens: 120,
                input_tokens_details: { cached_tokens: 0 },
                output_tokens: 80,
                output_tokens_details: { reasoning_tokens: 0 },
                total_tokens: 200,
              },
            }),
          }),
        ],
      };
    },
  },

  page: function (kit) {
    "use strict";

    var clients = window.__replicaClients;
    var API_KEY = "sk-svcacct-" + kit.hex(40);
    var openai = clients.createOpenAI({ apiKey: API_KEY, baseURL: window.location.origin + "/v1" });
    var messages = [];

    var reply = kit.replyBox();
    var composer = kit.composer("textarea", { placeholder: "Send a message" });
    var button = document.createElement("button");
    button.textContent = "Send";
    document.body.append(reply, composer, button);

    async function send() {
      messages.push({ role: "user", content: composer.value });
      composer.value = "";
      var result = clients.streamText({ model: openai("gpt-5"), system: "Be brief.", messages: messages });
      var text = "";
      for await (var delta of result.textStream) {
        text += delta;
        reply.textContent = text;
      }
      var response = await result.response;
      response.messages.forEach(function (m) {
        messages.push(m);
      });
    }

    button.addEventListener("click", send);
    kit.register({
      composer: composer,
      send: send,
      ids: [API_KEY],
      shown: function () {
        return reply.textContent;
      },
      kept: function () {
        var last = messages[messages.length - 1];
        if (!last || last.role !== "assistant") {
          return "";
        }
        return typeof last.content === "string"
          ? last.content
          : last.content
              .map(function (p) {
                return p.text || "";
              })
              .join("");
      },
    });
  },
};
