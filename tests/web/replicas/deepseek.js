// DeepSeek (chat.deepseek.com): a textarea. A chat session is made with
// POST /api/v0/chat_session/create; before each message the page solves the service's
// proof-of-work challenge (POST /api/v0/chat/create_pow_challenge) and sends its answer as
// base64 JSON in x-ds-pow-response, with the bearer token, to POST /api/v0/chat/completion
// ({chat_session_id, parent_message_id, prompt, ref_file_ids, thinking_enabled,
// search_enabled, client_stream_id}). The answer is server-sent events of patch operations:
// the response object first, then APPEND operations on response/fragments/-1/content whose
// path and operation later events leave out (they continue the last one), a second fragment
// appended to response/fragments half-way (the text goes on in it), a BATCH of operations at
// the end, and named events for the ids, the title and the close. The page applies them to
// its copy of the response, whose RESPONSE fragments are what it keeps.
"use strict";

const { eventStream, json, randomId, sse, tokens, uuid } = require("./wire");

module.exports = {
  entries: ["paste"],

  routes: {
    "GET /api/v0/users/current": (call) => {
      call.state.token ||= randomId(64, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
      return json({ code: 0, msg: "", data: { biz_code: 0, biz_msg: "", biz_data: { id: uuid(), token: call.state.token, email: "u***@mail.test" } } });
    },
    "POST /api/v0/chat_session/create": () =>
      json({ code: 0, msg: "", data: { biz_code: 0, biz_msg: "", biz_data: { id: uuid(), seq_id: 1, agent: "chat", title: null, title_type: "WIP" } } }),
    "POST /api/v0/chat/create_pow_challenge": () =>
      json({
        code: 0,
        msg: "",
        data: {
          biz_code: 0,
          biz_msg: "",
          biz_data: {
            challenge: {
              algorithm: "DeepSeekHashV1",
              challenge: randomId(64, "0123456789abcdef"),
              salt: randomId(20, "0123456789abcdef"),
              signature: randomId(64, "0123456789abcdef"),
              difficulty: 144000,
              expire_at: 1900000000000,
              expire_after: 300000,
              target_path: "/api/v0/chat/completion",
            },
          },
        },
      }),
    "POST /api/v0/chat/completion": (call) => {
      const body = call.json();
      const answer = call.answer(body.prompt);
      const words = tokens(answer);
      const path = "response/fragments/-1/content";
      const half = Math.floor(words.length / 2);
      const appends = (list, first) =>
        list.map((w, i) => sse(i === 0 ? (first ? { p: path, o: "APPEND", v: w } : { p: path, v: w }) : { v: w }));
      return eventStream([
        sse({ request_message_id: 1, response_message_id: 2, model_type: "default" }, "ready"),
        sse({ updated_at: 1760000000.5 }, "update_session"),
        sse({
          v: {
            response: {
              message_id: 2,
              parent_id: 1,
              model: "",
              role: "ASSISTANT",
              thinking_enabled: false,
              ban_edit: false,
              ban_regenerate: false,
              status: "WIP",
              accumulated_token_usage: 0,
              files: [],
              inserted_at: 1760000000.5,
              search_enabled: false,
              fragments: [{ id: 2, type: "RESPONSE", content: words[0], references: [], stage_id: 1 }],
              has_pending_fragment: false,
              auto_continue: false,
            },
          },
        }),
        ...appends(words.slice(1, half), true),
        sse({ p: "response/fragments", o: "APPEND", v: [{ id: 3, type: "RESPONSE", content: words[half], references: [], stage_id: 1 }] }),
        ...appends(words.slice(half + 1), false),
        sse({ p: "response", o: "BATCH", v: [{ p: "accumulated_token_usage", v: 80 }, { p: "quasi_status", v: "FINISHED" }] }),
        sse({ p: "response/status", o: "SET", v: "FINISHED" }),
        sse({ content: body.prompt.split("\n")[0] }, "title"),
        sse({ click_behavior: "none", auto_resume: false }, "close"),
      ]);
    },
  },

  page: function (kit) {
    "use strict";

    var ids = [];
    var user = fetch("/api/v0/users/current").then(function (r) {
      return r.json();
    });

    var title = document.createElement("h2");
    var reply = kit.replyBox();
    var composer = kit.composer("textarea", { id: "chat-input", placeholder: "Message DeepSeek" });
    var button = document.createElement("div");
    button.setAttribute("role", "button");
    button.textContent = "Send";
    document.body.append(title, reply, composer, button);

    var state = { session: null, parent: null, response: null, kept: "" };

    function headers(token, extra) {
      return Object.assign(
        {
          "Content-Type": "application/json",
          authorization: "Bearer " + token,
          "x-app-version": "20241129.1",
          "x-client-locale": "en_US",
          "x-client-platform": "web",
          "x-client-timezone-offset": "3600",
          "x-client-version": "1.3.0",
        },
        extra || {},
      );
    }
    async function post(path, token, body, extra) {
      var response = await fetch(path, { method: "POST", headers: headers(token, extra), body: JSON.stringify(body) });
      return response;
    }

    // The operations on the response object: paths of keys and indices (-1 the last).
    var last = {};
    function apply(op) {
      if (op.p === undefined && op.o === undefined && typeof op.v === "object" && op.v.response) {
        state.response = op.v.response;
        return;
      }
      var p = op.p === undefined ? last.p : op.p;
      // Without an operation: the last one for a bare value, else APPEND for text, SET for the rest.
      var o = op.o !== undefined ? op.o : op.p === undefined ? last.o : typeof op.v === "string" ? "APPEND" : "SET";
      last = { p: p, o: o };
      if (o === "BATCH") {
        op.v.forEach(function (sub) {
          apply({ p: p + "/" + sub.p, o: sub.o || "SET", v: sub.v });
        });
        last = { p: p, o: o };
        return;
      }
      var keys = p.split("/").slice(1);
      var node = state;
      var path = ["response"].concat(keys);
      for (var i = 0; i < path.length - 1; i++) {
        var key = path[i] === "-1" ? node.length - 1 : path[i];
        node = node[key];
      }
      var leaf = path[path.length - 1] === "-1" ? node.length - 1 : path[path.length - 1];
      if (o === "APPEND") {
        node[leaf] = Array.isArray(node[leaf]) ? node[leaf].concat(op.v) : (node[leaf] || "") + op.v;
      } else {
        node[leaf] = op.v;
      }
    }
    function text() {
      return state.response.fragments
        .filter(function (f) {
          return f.type === "RESPONSE" || f.type === "TEMPLATE_RESPONSE";
        })
        .map(function (f) {
          return f.content;
        })
        .join("");
    }

    async function send() {
      var u = (await user).data.biz_data;
      ids.push(u.token);
      var prompt = composer.value;
      composer.value = "";
      if (!state.session) {
        var made = await (await post("/api/v0/chat_session/create", u.token, { character_id: null })).json();
        state.session = made.data.biz_data.id;
        ids.push(state.session);
      }
      var challenge = (await (await post("/api/v0/chat/create_pow_challenge", u.token, { target_path: "/api/v0/chat/completion" })).json()).data.biz_data.challenge;
      var pow = btoa(
        JSON.stringify({
          algorithm: challenge.algorithm,
          challenge: challenge.challenge,
          salt: challenge.salt,
          answer: 52391,
          signature: challenge.signature,
          target_path: challenge.target_path,
        }),
      );
      var streamId = new Date().toISOString().slice(0, 10).replace(/-/g, "") + "-" + kit.hex(16);
      ids.push(pow, streamId);
      var response = await post(
        "/api/v0/chat/completion",
        u.token,
        {
          chat_session_id: state.session,
          parent_message_id: state.parent,
          prompt: prompt,
          ref_file_ids: [],
          thinking_enabled: false,
          search_enabled: false,
          client_stream_id: streamId,
        },
        { "x-ds-pow-response": pow },
      );
      await kit.readEvents(response.body, function (event) {
        var data = JSON.parse(event.data);
        if (event.event === "ready") {
          state.parent = data.response_message_id;
        } else if (event.event === "title") {
          title.textContent = data.content;
        } else if (event.event === "close") {
          return false;
        } else if (event.event === "message") {
          apply(data);
          reply.textContent = text();
        }
      });
      state.kept = text();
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
