// Grok (grok.com): a ProseMirror-like composer. A new conversation and its first message are
// one request, POST /rest/app-chat/conversations/new, with the text in "message" and the
// client's x-xai-request-id and x-statsig-id headers; the answer is newline-delimited JSON
// under "result" (with a JSON content type): the conversation, the user's message echoed as
// its response, a thinking token, the answer's tokens, a soft stop, the model's whole response
// (modelResponse.message, what the page keeps), the title. Then the page loads both responses
// back (POST .../load-responses).
"use strict";

const { json, tokens, uuid } = require("./wire");

module.exports = {
  entries: ["paste"],

  routes: {
    "POST /rest/app-chat/conversations/:id/load-responses": (call) =>
      json({ responses: call.json().responseIds.map((id) => call.state.responses[id]) }),
    "POST /rest/app-chat/conversations/new": (call) => {
      const body = call.json();
      const answer = call.answer(body.message);
      const conversationId = uuid();
      const userResponseId = uuid();
      const responseId = uuid();
      (call.state.responses ||= {})[userResponseId] = { responseId: userResponseId, sender: "human", message: body.message, partial: false };
      call.state.responses[responseId] = { responseId, sender: "assistant", message: answer, partial: false, parentResponseId: userResponseId };
      const line = (result) => JSON.stringify({ result }) + "\n";
      return {
        type: "application/json",
        parts: [
          line({ conversation: { conversationId, title: "New conversation", starred: false, createTime: "2026-01-01T00:00:00.000000Z", modifyTime: "2026-01-01T00:00:00.000000Z", systemPromptName: "", temporary: false, mediaTypes: [] } }),
          line({ response: { userResponse: { responseId: userResponseId, message: body.message, sender: "human", createTime: "2026-01-01T00:00:00.000Z", parentResponseId: "", manual: false, partial: false, shared: false, query: "", queryType: "", webSearchResults: [], xpostIds: [], xposts: [], generatedImageUrls: [], imageAttachments: [], fileAttachments: [], cardAttachmentsJson: [], fileUris: [], fileAttachmentsMetadata: [], isControl: false, steps: [], mediaTypes: [] }, isThinking: false, isSoftStop: false, responseId: userResponseId } }),
          line({ response: { token: "Thinking", isThinking: true, messageTag: "header", responseId } }),
          ...tokens(answer).map((token) => line({ response: { token, isThinking: false, isSoftStop: false, messageTag: "final", responseId } })),
          line({ response: { token: "", isThinking: false, isSoftStop: true, responseId } }),
          line({ response: { finalMetadata: { followUpSuggestions: [], feedbackLabels: [], toolsUsed: {} } } }),
          line({ response: { modelResponse: { responseId, message: answer, sender: "ASSISTANT", createTime: "2026-01-01T00:00:01.000Z", parentResponseId: userResponseId, manual: false, partial: false, shared: false, query: "", queryType: "", webSearchResults: [], xpostIds: [], xposts: [], generatedImageUrls: [], imageAttachments: [], fileAttachments: [], cardAttachmentsJson: [], fileUris: [], fileAttachmentsMetadata: [], isControl: false, steps: [], mediaTypes: [] } } }),
          line({ title: { newTitle: body.message.split("\n")[0] } }),
        ],
      };
    },
  },

  page: function (kit) {
    "use strict";

    var statsig = btoa("e:TypeError: Cannot read properties of null (reading 'children')" + kit.hex(16));
    var ids = [statsig];

    var title = document.createElement("h2");
    var reply = kit.replyBox();
    var composer = kit.composer("editor", { "aria-label": "Ask Grok anything" });
    var button = document.createElement("button");
    button.setAttribute("type", "submit");
    button.setAttribute("aria-label", "Submit");
    button.textContent = "Send";
    document.body.append(title, reply, composer, button);

    var state = { conversationId: null, kept: "", responses: [], history: [] };

    async function send() {
      var message = kit.composerText(composer);
      kit.clearComposer(composer);
      var requestId = kit.uuid();
      ids.push(requestId);
      var response = await fetch("/rest/app-chat/conversations/new", {
        method: "POST",
        headers: { "content-type": "application/json", "x-xai-request-id": requestId, "x-statsig-id": statsig },
        credentials: "include",
        body: JSON.stringify({
          temporary: false,
          modelName: "grok-4",
          message: message,
          fileAttachments: [],
          imageAttachments: [],
          disableSearch: false,
          enableImageGeneration: true,
          returnImageBytes: false,
          returnRawGrokInXaiRequest: false,
          enableImageStreaming: true,
          imageGenerationCount: 2,
          forceConcise: false,
          toolOverrides: {},
          enableSideBySide: true,
          sendFinalMetadata: true,
          isReasoning: false,
          webpageUrls: [],
          disableTextFollowUps: true,
          responseMetadata: { requestModelDetails: { modelId: "grok-4" } },
          disableMemory: false,
          forceSideBySide: false,
          modelMode: "MODEL_MODE_AUTO",
          isAsyncChat: false,
        }),
      });
      var text = "";
      await kit.readLines(response.body, function (line) {
        if (!line) {
          return;
        }
        var result = JSON.parse(line).result;
        if (result.conversation) {
          state.conversationId = result.conversation.conversationId;
          ids.push(state.conversationId);
        } else if (result.response && result.response.userResponse) {
          state.responses.push(result.response.userResponse.responseId);
        } else if (result.title) {
          title.textContent = result.title.newTitle;
        } else if (result.response && typeof result.response.token === "string" && !result.response.isThinking) {
          text += result.response.token;
          reply.textContent = text;
        } else if (result.response && result.response.modelResponse) {
          state.kept = result.response.modelResponse.message;
          state.responses.push(result.response.modelResponse.responseId);
          reply.textContent = state.kept;
        }
      });
      ids.push.apply(ids, state.responses);
      var loaded = await fetch("/rest/app-chat/conversations/" + state.conversationId + "/load-responses", {
        method: "POST",
        headers: { "content-type": "application/json", "x-xai-request-id": kit.uuid(), "x-statsig-id": statsig },
        body: JSON.stringify({ responseIds: state.responses }),
      });
      state.history = (await loaded.json()).responses;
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
