// Perplexity (perplexity.ai): a Lexical editor (#ask-input, a contenteditable of paragraphs).
// The question goes to POST /rest/sse/perplexity_ask as JSON, its text three times (query_str,
// params.query_str, params.dsl_query) beside the client's uuids; the answer is server-sent
// "message" events (CR LF line ends), each a snapshot of the thread entry that repeats the
// question: its ask_text block either whole (markdown_block with chunks and the answer so
// far) or as RFC 6902 patches on the block before (diff_block: replace /answer, add
// /chunks/N); the last event has final_sse_message. The page then reads the thread back
// (GET /rest/thread/{slug}) and keeps its answer.
//
// Variant "2024": the answer in "text", a JSON string of the steps whose FINAL step holds the
// answer as JSON text again (the answer three JSON levels down), the question as INITIAL_QUERY.
"use strict";

const { eventStream, json, randomId, tokens, uuid } = require("./wire");

const message = (data) => "event: message\r\ndata: " + JSON.stringify(data) + "\r\n\r\n";

// The steps so far, the answer in the FINAL step as it grows.
function steps(query, answer) {
  return JSON.stringify([
    { step_type: "INITIAL_QUERY", content: { query } },
    { step_type: "SEARCH_RESULTS", content: { web_results: [], goal_id: 0 } },
    { step_type: "FINAL", content: { answer: JSON.stringify({ answer, web_results: [], chunks: [] }) } },
  ]);
}

module.exports = {
  entries: ["paste", "paste 2024"],

  routes: {
    "POST /rest/sse/perplexity_ask": (call) => {
      const body = call.json();
      const query = body.query_str;
      const answer = call.answer(query);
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
        read_write_token: uuid(),
        query_str: query,
        cursor: uuid(),
      };
      const threads = (call.state.threads ||= {});
      threads[entry.thread_url_slug] = { ...entry, status: "COMPLETED", thread_title: query.split("\n")[0], blocks: [{ intended_usage: "ask_text", markdown_block: { progress: "DONE", chunks, chunk_starting_offset: 0, answer } }] };
      if (call.variant === "2024") {
        let so = "";
        return eventStream([
          ...chunks.map((c) => message({ ...entry, status: "pending", final: false, text: steps(query, (so += c)) })),
          message({ ...entry, status: "completed", final: true, text: steps(query, answer) }),
        ]);
      }
      const events = [];
      let so = "";
      chunks.forEach((chunk, i) => {
        so += chunk;
        const block =
          i % 2 === 0
            ? { intended_usage: "ask_text", markdown_block: { progress: "IN_PROGRESS", chunks: chunks.slice(0, i + 1), chunk_starting_offset: 0, answer: so } }
            : {
                intended_usage: "ask_text",
                diff_block: {
                  field: "markdown_block",
                  patches: [
                    { op: "replace", path: "/answer", value: so },
                    { op: "add", path: "/chunks/" + i, value: chunk },
                  ],
                },
              };
        events.push(message({ ...entry, status: "PENDING", text_completed: false, final_sse_message: false, blocks: [block] }));
      });
      events.push(message({ ...threads[entry.thread_url_slug], text_completed: true, final_sse_message: true }));
      return eventStream(events);
    },
    "GET /rest/thread/:slug": (call) => json({ status: "success", entries: [call.state.threads[call.params.slug]] }),
  },

  page: function (kit) {
    "use strict";

    var ids = [];

    var title = document.createElement("h1");
    var reply = kit.replyBox({ class: "prose" });
    var composer = kit.composer("editor", { id: "ask-input", "data-lexical-editor": "true" });
    var button = document.createElement("button");
    button.setAttribute("aria-label", "Submit");
    button.textContent = "Ask";
    document.body.append(title, reply, composer, button);

    var state = { block: null, kept: "", slug: null };

    // RFC 6902 operations on the block.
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

    function answerOf(entry) {
      if (entry.blocks) {
        entry.blocks.forEach(function (block) {
          if (block.intended_usage !== "ask_text") {
            return;
          }
          if (block.markdown_block) {
            state.block = JSON.parse(JSON.stringify(block.markdown_block));
          } else if (block.diff_block && block.diff_block.field === "markdown_block") {
            block.diff_block.patches.forEach(function (op) {
              state.block = patch(state.block, op);
            });
          }
        });
        return state.block ? state.block.answer : "";
      }
      // The form of 2024: the steps as JSON text, the final answer as JSON text in them.
      var stepList = JSON.parse(entry.text);
      var final = stepList.filter(function (s) {
        return s.step_type === "FINAL";
      })[0];
      return final ? JSON.parse(final.content.answer).answer : "";
    }

    async function send() {
      var text = kit.composerText(composer);
      kit.clearComposer(composer);
      var frontendUuid = kit.uuid();
      var contextUuid = kit.uuid();
      var requestId = kit.uuid();
      ids.push(frontendUuid, contextUuid, requestId);
      var response = await fetch("/rest/sse/perplexity_ask", {
        method: "POST",
        headers: {
          "Content-Type": "application/json",
          Accept: "text/event-stream",
          "x-perplexity-request-reason": "ask-query-state-provider",
          "x-request-id": requestId,
        },
        body: JSON.stringify({
          params: {
            attachments: [],
            language: "en-US",
            timezone: "Europe/Berlin",
            search_focus: "internet",
            sources: ["web"],
            search_recency_filter: null,
            frontend_uuid: frontendUuid,
            mode: "copilot",
            model_preference: "pplx_pro",
            is_related_query: false,
            is_sponsored: false,
            frontend_context_uuid: contextUuid,
            prompt_source: "user",
            query_source: "home",
            is_incognito: false,
            time_from_first_type: 18361.2,
            local_search_enabled: false,
            use_schematized_api: kit.variant !== "2024",
            send_back_text_in_streaming_api: false,
            supported_block_use_cases: ["answer_modes", "media_items", "inline_images", "diff_blocks", "answer_tabs"],
            client_coordinates: null,
            mentions: [],
            skip_search_enabled: true,
            is_nav_suggestions_disabled: false,
            source: "default",
            always_search_override: false,
            override_no_search: false,
            query_str: text,
            dsl_query: text,
            version: "2.18",
            last_backend_uuid: null,
            read_write_token: null,
          },
          query_str: text,
        }),
      });
      await kit.readEvents(response.body, function (event) {
        if (event.data === "[DONE]") {
          return false;
        }
        var entry = JSON.parse(event.data);
        state.slug = entry.thread_url_slug;
        reply.textContent = answerOf(entry);
        if (entry.final_sse_message || entry.final) {
          return false;
        }
      });
      ids.push(state.slug);
      var thread = await (await fetch("/rest/thread/" + state.slug + "?with_schematized_response=true&limit=10")).json();
      var last = thread.entries[thread.entries.length - 1];
      title.textContent = last.thread_title;
      state.kept = last.blocks[0].markdown_block.answer;
      reply.textContent = state.kept;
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
