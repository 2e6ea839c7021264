// Perplexity (perplexity.ai): a Lexical editor (#ask-input, a contenteditable of paragraphs).
// The question goes to POST /rest/sse/perplexity_ask as JSON, its text twice (query_str and
// params.dsl_query) beside the client's uuids; the answer is server-sent "message" events,
// each a JSON snapshot of the thread entry that repeats the question, whose blocks carry the
// answer as JSON-patch operations on a markdown block (diff_block: replace the block, then add
// each chunk at /chunks/N), and a last event with the whole answer and the thread's title,
// then end_of_stream.
"use strict";

const { eventStream, randomId, sse, tokens, uuid } = require("./wire");

module.exports = {
  entries: ["paste"],

  routes: {
    "POST /rest/sse/perplexity_ask": (call) => {
      const body = call.json();
      const answer = call.answer(body.query_str);
      const chunks = tokens(answer);
      const entry = {
        backend_uuid: uuid(),
        context_uuid: uuid(),
        uuid: body.params.frontend_uuid,
        frontend_context_uuid: body.params.frontend_context_uuid,
        display_model: body.params.model_preference,
        mode: "COPILOT",
        search_focus: "internet",
        source: "default",
        attachments: [],
        thread_url_slug: "mail-" + randomId(22),
        query_str: body.query_str,
        message_mode: "STREAMING",
        cursor: uuid(),
      };
      const block = (patches) => [{ intended_usage: "ask_text", diff_block: { field: "markdown_block", patches } }];
      const events = chunks.map((chunk, i) =>
        sse(
          {
            ...entry,
            status: "PENDING",
            text_completed: false,
            final_sse_message: false,
            blocks: block(
              i === 0
                ? [{ op: "replace", path: "", value: { progress: "IN_PROGRESS", chunks: [chunk], chunk_starting_offset: 0 } }]
                : [{ op: "add", path: "/chunks/" + i, value: chunk }],
            ),
          },
          "message",
        ),
      );
      events.push(
        sse(
          {
            ...entry,
            status: "COMPLETED",
            text_completed: true,
            final_sse_message: true,
            thread_title: body.query_str.split("\n")[0],
            blocks: [{ intended_usage: "ask_text", markdown_block: { progress: "DONE", chunks, chunk_starting_offset: 0, answer } }],
          },
          "message",
        ),
        sse({}, "end_of_stream"),
      );
      return eventStream(events);
    },
  },

  page: function (kit) {
    "use strict";

    var visitorId = kit.uuid();
    var ids = [visitorId];

    var title = document.createElement("h1");
    var reply = kit.replyBox({ class: "prose" });
    var composer = kit.composer("editor", { id: "ask-input", "data-lexical-editor": "true" });
    var button = document.createElement("button");
    button.setAttribute("aria-label", "Submit");
    button.textContent = "Ask";
    document.body.append(title, reply, composer, button);

    var state = { block: null, kept: "" };

    // RFC 6902 operations on the block (the paths used here: "", /chunks/N, /progress).
    function patch(block, op) {
      if (op.path === "") {
        return JSON.parse(JSON.stringify(op.value));
      }
      var keys = op.path.split("/").slice(1);
      var last = keys.pop();
      var parent = keys.reduce(function (node, key) {
        return node[key];
      }, block);
      if (Array.isArray(parent) && op.op === "add") {
        parent.splice(last === "-" ? parent.length : Number(last), 0, op.value);
      } else if (op.op === "remove") {
        delete parent[last];
      } else {
        parent[last] = op.value;
      }
      return block;
    }

    async function send() {
      var text = kit.composerText(composer);
      kit.clearComposer(composer);
      var frontendUuid = kit.uuid();
      var contextUuid = kit.uuid();
      ids.push(frontendUuid, contextUuid);
      var response = await fetch("/rest/sse/perplexity_ask", {
        method: "POST",
        headers: { "Content-Type": "application/json", Accept: "text/event-stream", "x-perplexity-request-reason": "perplexity-query-state-provider" },
        body: JSON.stringify({
          params: {
            attachments: [],
            language: "en-US",
            timezone: "Europe/Berlin",
            search_focus: "internet",
            sources: ["web"],
            search_recency_filter: null,
            frontend_uuid: frontendUuid,
            mode: "concise",
            model_preference: "turbo",
            is_related_query: false,
            is_sponsored: false,
            visitor_id: visitorId,
            frontend_context_uuid: contextUuid,
            prompt_source: "user",
            query_source: "home",
            is_incognito: false,
            time_from_first_type: 4242,
            local_search_enabled: false,
            use_schematized_api: true,
            send_back_text_in_streaming_api: false,
            supported_block_use_cases: ["answer_modes", "media_items", "knowledge_cards", "inline_entity_cards", "diff_blocks", "inline_images"],
            client_coordinates: null,
            mentions: [],
            dsl_query: text,
            skip_search_enabled: true,
            is_nav_suggestions_disabled: false,
            version: "2.18",
          },
          query_str: text,
        }),
      });
      await kit.readEvents(response.body, function (event) {
        if (event.event === "end_of_stream") {
          return false;
        }
        var entry = JSON.parse(event.data);
        (entry.blocks || []).forEach(function (block) {
          if (block.intended_usage !== "ask_text") {
            return;
          }
          if (block.markdown_block) {
            state.block = block.markdown_block;
          } else if (block.diff_block && block.diff_block.field === "markdown_block") {
            block.diff_block.patches.forEach(function (op) {
              state.block = patch(state.block, op);
            });
          }
        });
        if (entry.thread_title) {
          title.textContent = entry.thread_title;
        }
        if (state.block) {
          state.kept = state.block.answer !== undefined ? state.block.answer : state.block.chunks.join("");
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
        return title.textContent + "\n" + reply.textContent;
      },
      kept: function () {
        return state.kept;
      },
    });
  },
};
