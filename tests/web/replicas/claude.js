// Claude (claude.ai): a ProseMirror composer whose long pastes become attachments
// (attachments[].extracted_content); a file the user chooses or drops is uploaded as multipart
// (POST .../conversations/{uuid}/wiggle/upload-file, part "file") and named by its file_uuid
// in the message's "files". At send: the conversation made with a UUID of the
// client's, POST .../chat_conversations/{uuid}/completion with the text in "prompt", read as
// server-sent events in the Messages API's form (content_block_delta text deltas, ending with
// message_stop); beside it the title request carrying the user's text; after it the
// conversation fetched whole (tree=True) and kept as the page's state.
"use strict";

const { eventStream, json, randomId, sse, tokens, uuid } = require("./wire");

function userText(body, uploads) {
  return [
    body.prompt,
    ...(body.attachments || []).map((a) => a.extracted_content),
    ...(body.files || []).map((id) => uploads[id]),
  ]
    .filter(Boolean)
    .join("\n");
}

function conversationOf(call) {
  const conversations = (call.state.conversations ||= {});
  return (conversations[call.params.conv] ||= { uuid: call.params.conv, name: "", messages: [] });
}

module.exports = {
  entries: ["type", "paste", "file", "drop"],

  routes: {
    "GET /api/organizations": (call) => {
      call.state.org ||= uuid();
      return json([{ uuid: call.state.org, name: "Personal", capabilities: ["chat", "claude_pro"], active_flags: [] }]);
    },
    "POST /api/organizations/:org/chat_conversations": (call) => {
      const body = call.json();
      const conversation = conversationOf({ state: call.state, params: { conv: body.uuid } });
      return json({ ...conversation, model: body.model, summary: "", created_at: "2026-01-01T00:00:00Z" }, 201);
    },
    "POST /api/organizations/:org/chat_conversations/:conv/title": (call) => {
      const conversation = conversationOf(call);
      conversation.name = call.json().message_content.split("\n")[0];
      return json({ title: conversation.name });
    },
    "POST /api/organizations/:org/conversations/:conv/wiggle/upload-file": async (call) => {
      const file = (await call.form()).get("file");
      const id = uuid();
      (call.state.uploads ||= {})[id] = await file.text();
      return json({ success: true, file_uuid: id, file_name: file.name, size_bytes: file.size, file_kind: "document", sanitized_name: file.name });
    },
    "POST /api/organizations/:org/chat_conversations/:conv/completion": (call) => {
      const body = call.json();
      const user = userText(body, call.state.uploads || {});
      const answer = call.answer(user);
      const { human_message_uuid: human, assistant_message_uuid: assistant } = body.turn_message_uuids;
      const conversation = conversationOf(call);
      conversation.messages.push(
        { uuid: human, sender: "human", index: 0, text: user, content: [{ type: "text", text: user }], parent_message_uuid: body.parent_message_uuid },
        { uuid: assistant, sender: "assistant", index: 1, text: answer, content: [{ type: "text", text: answer }], parent_message_uuid: human },
      );
      const event = (type, data) => sse({ type, ...data }, type);
      return eventStream([
        event("message_start", {
          message: { id: "chatcompl_01" + randomId(22), type: "message", role: "assistant", model: "", parent_uuid: human, uuid: assistant, content: [], stop_reason: null, stop_sequence: null },
        }),
        event("content_block_start", {
          index: 0,
          content_block: { start_timestamp: "2026-01-01T00:00:00.000Z", stop_timestamp: null, type: "text", text: "", citations: [] },
        }),
        sse('{"type": "ping"}', "ping"),
        ...tokens(answer).map((t) => event("content_block_delta", { index: 0, delta: { type: "text_delta", text: t } })),
        event("content_block_stop", { index: 0, stop_timestamp: "2026-01-01T00:00:01.000Z" }),
        event("message_delta", { delta: { stop_reason: "end_turn", stop_sequence: null } }),
        event("message_limit", { message_limit: { type: "within_limit", resetsAt: null, remaining: null, perModelLimit: null } }),
        event("message_stop", {}),
      ]);
    },
    "GET /api/organizations/:org/chat_conversations/:conv": (call) => {
      const conversation = conversationOf(call);
      return json({
        uuid: conversation.uuid,
        name: conversation.name,
        summary: "",
        model: "claude-sonnet-4-6",
        chat_messages: conversation.messages,
        current_leaf_message_uuid: conversation.messages.length ? conversation.messages[conversation.messages.length - 1].uuid : null,
      });
    },
  },

  page: function (kit) {
    "use strict";

    var FIRST_PARENT = "00000000-0000-4000-8000-000000000000";
    // Pastes this long become an attachment rather than composer text.
    var LONG_PASTE = 200;
    var deviceId = kit.uuid();
    var anonymousId = "claudeai.v1." + kit.uuid();
    var activityId = kit.uuid();
    var ids = [deviceId, anonymousId, activityId, FIRST_PARENT];
    var organization = fetch("/api/organizations", { credentials: "include" })
      .then(function (r) {
        return r.json();
      })
      .then(function (list) {
        ids.push(list[0].uuid);
        return list[0].uuid;
      });

    var title = document.createElement("h2");
    var reply = kit.replyBox({ "data-is-streaming": "false" });
    var attachments = [];
    var chips = document.createElement("div");
    var composer = kit.composer("editor", { "aria-label": "Write your prompt to Claude" });
    var button = document.createElement("button");
    button.setAttribute("aria-label", "Send message");
    button.textContent = "Send";
    var picker = document.createElement("input");
    picker.type = "file";
    picker.setAttribute("data-testid", "file-upload");
    var fieldset = document.createElement("fieldset");
    fieldset.append(chips, picker, composer, button);
    document.body.append(title, reply, fieldset);

    composer.addEventListener(
      "paste",
      function (event) {
        var text = event.clipboardData && event.clipboardData.getData("text/plain");
        if (text && text.length >= LONG_PASTE) {
          event.preventDefault();
          event.stopImmediatePropagation();
          attachments.push({
            extracted_content: text,
            file_name: "paste.txt",
            file_type: "txt",
            file_size: new Blob([text]).size,
          });
          chips.textContent = "PASTED";
        }
      },
      true,
    );

    var state = { conversation: null, parent: FIRST_PARENT, kept: "" };

    // A chosen or dropped file is uploaded at once, into the conversation to come.
    var files = [];
    var uploads = [];
    picker.addEventListener("change", function () {
      Array.prototype.forEach.call(picker.files, upload);
    });
    fieldset.addEventListener("dragover", function (event) {
      event.preventDefault();
    });
    fieldset.addEventListener("drop", function (event) {
      if (event.dataTransfer && event.dataTransfer.files.length) {
        event.preventDefault();
        Array.prototype.forEach.call(event.dataTransfer.files, upload);
      }
    });
    function upload(file) {
      uploads.push(
        (async function () {
          var org = await organization;
          if (!state.conversation) {
            state.conversation = kit.uuid();
            ids.push(state.conversation);
          }
          var form = new FormData();
          form.append("file", file);
          var response = await fetch(
            "/api/organizations/" + org + "/conversations/" + state.conversation + "/wiggle/upload-file",
            { method: "POST", credentials: "include", headers: { "anthropic-device-id": deviceId }, body: form },
          );
          var uploaded = await response.json();
          ids.push(uploaded.file_uuid);
          files.push({ uuid: uploaded.file_uuid, text: await file.text() });
          chips.textContent = file.name;
        })(),
      );
    }

    function headers(extra) {
      return Object.assign(
        {
          "Content-Type": "application/json",
          "anthropic-client-platform": "web_claude_ai",
          "anthropic-device-id": deviceId,
          "anthropic-anonymous-id": anonymousId,
          "x-activity-session-id": activityId,
        },
        extra || {},
      );
    }
    function post(path, body, extra) {
      return fetch(path, {
        method: "POST",
        credentials: "include",
        headers: headers(extra),
        body: JSON.stringify(body),
      });
    }

    async function send() {
      var org = await organization;
      await Promise.all(uploads);
      var prompt = kit.composerText(composer);
      var sentAttachments = attachments.splice(0);
      var sentFiles = files.splice(0);
      var base = "/api/organizations/" + org + "/chat_conversations";
      var first = !state.made;
      if (first) {
        state.made = true;
        if (!state.conversation) {
          state.conversation = kit.uuid();
          ids.push(state.conversation);
        }
        await post(base, {
          uuid: state.conversation,
          name: "",
          model: "claude-sonnet-4-6",
          include_conversation_preferences: true,
        });
      }
      var path = base + "/" + state.conversation;
      var human = kit.uuid();
      var assistant = kit.uuid();
      ids.push(human, assistant);
      kit.clearComposer(composer);
      chips.textContent = "";
      var titled = first
        ? post(path + "/title", {
            message_content: [prompt]
              .concat(sentAttachments.map(function (a) { return a.extracted_content; }))
              .concat(sentFiles.map(function (f) { return f.text; }))
              .filter(Boolean)
              .join("\n"),
            recent_titles: [],
          })
            .then(function (r) {
              return r.json();
            })
            .then(function (t) {
              title.textContent = t.title;
            })
        : null;
      var response = await post(
        path + "/completion",
        {
          prompt: prompt,
          parent_message_uuid: state.parent,
          timezone: "Europe/Berlin",
          locale: "en-US",
          personalized_styles: [
            {
              type: "default",
              key: "Default",
              name: "Normal",
              nameKey: "normal_style_name",
              prompt: "Normal\n",
              summary: "Default responses from Claude",
              summaryKey: "normal_style_summary",
              isDefault: true,
            },
          ],
          tools: [{ type: "web_search_v0", name: "web_search" }],
          turn_message_uuids: { human_message_uuid: human, assistant_message_uuid: assistant },
          attachments: sentAttachments,
          files: sentFiles.map(function (f) {
            return f.uuid;
          }),
          sync_sources: [],
          rendering_mode: "messages",
        },
        { Accept: "text/event-stream" },
      );
      var blocks = [];
      reply.setAttribute("data-is-streaming", "true");
      await kit.readEvents(response.body, function (event) {
        var data = JSON.parse(event.data);
        if (data.type === "content_block_start") {
          blocks[data.index] = data.content_block.type === "text" ? "" : null;
        } else if (data.type === "content_block_delta" && data.delta.type === "text_delta") {
          blocks[data.index] += data.delta.text;
          reply.textContent = blocks.filter(function (b) { return b !== null; }).join("");
        } else if (data.type === "message_stop") {
          return false;
        }
      });
      reply.setAttribute("data-is-streaming", "false");
      state.parent = assistant;
      await titled;
      // The conversation as the service holds it becomes the page's state.
      var tree = await (
        await fetch(path + "?tree=True&rendering_mode=messages&render_all_tools=true", {
          credentials: "include",
          headers: headers(),
        })
      ).json();
      var last = tree.chat_messages.filter(function (m) {
        return m.sender === "assistant";
      }).pop();
      state.kept = last.content.map(function (c) { return c.text; }).join("");
      title.textContent = tree.name;
    }

    button.addEventListener("click", send);
    kit.register({
      composer: composer,
      send: send,
      ids: function () {
        return ids;
      },
      picker: picker,
      entered: function () {
        return [kit.composerText(composer)]
          .concat(attachments.map(function (a) { return a.extracted_content; }))
          .concat(files.map(function (f) { return f.text; }))
          .filter(Boolean)
          .join("\n");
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
