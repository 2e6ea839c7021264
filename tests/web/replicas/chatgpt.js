// ChatGPT (chatgpt.com), its current web client: a ProseMirror composer; while the user types,
// POST /backend-api/f/conversation/prepare with the text so far (partial_query); at send the
// sentinel's two steps (chat-requirements prepare and finalize, proof-of-work token), then
// POST /backend-api/f/conversation read as server-sent events in "delta encoding v1": an
// "add" of the assistant message, then JSON-patch operations on it (append with a sticky path,
// batches of operations, bare values continuing the last one), the title inside the stream.
// Every request carries the session's bearer token and the device id; the sentinel's tokens
// travel in headers.
//
// Variant "websocket": the service hands the turn off to the account's WebSocket (the POST's
// short stream ends with a stream_handoff); the page subscribes to the turn's topic and gets
// each event of the same delta stream as a verbatim slice of its text (encoded_item: the
// answer as JSON inside a JSON string inside JSON), some of them twice, told apart by their
// stream_item_id. Where the WebSocket's address comes from and the hand-off event's fields are
// inferred; the frames are as captured.
//
// Variant "2024": the client of that year: no text sent ahead, the sentinel in one step,
// POST /backend-api/conversation answered with snapshots (each event the whole message so
// far, the user's message first), then the title asked with
// POST /backend-api/conversation/gen_title/{id}.
"use strict";

const { eventStream, json, jwt, randomId, sleep, sse, tokens, uuid } = require("./wire");

// The user's text: the string parts of the message.
function userText(body) {
  return body.messages[0].content.parts.filter((p) => typeof p === "string").join("\n");
}

// The answer's events: the stream's preamble, the message added, its text appended token by
// token in every way the encoding allows, the end.
function conversationEvents(body, user, answer, conversationId) {
  const messageId = uuid();
  const words = tokens(answer);
  const third = Math.floor(words.length / 3);
  const path = "/message/content/parts/0";
  const delta = (v) => sse(v, "delta");
  const events = [
    sse('"v1"', "delta_encoding"),
    sse({ type: "resume_conversation_token", kind: "topic", token: jwt({ cid: conversationId }), conversation_id: conversationId }),
    sse({
      type: "input_message",
      input_message: {
        id: body.messages[0].id,
        author: { role: "user" },
        content: body.messages[0].content,
        status: "finished_successfully",
        recipient: "all",
      },
      conversation_id: conversationId,
    }),
    delta({
      p: "",
      o: "add",
      v: {
        message: {
          id: messageId,
          author: { role: "assistant", name: null, metadata: {} },
          create_time: 1760000000.5,
          content: { content_type: "text", parts: [""] },
          status: "in_progress",
          end_turn: null,
          weight: 1,
          metadata: { parent_id: body.messages[0].id, model_slug: "gpt-5" },
          recipient: "all",
          channel: "final",
        },
        conversation_id: conversationId,
        error: null,
      },
      c: 0,
    }),
    sse({ type: "message_marker", conversation_id: conversationId, message_id: messageId, marker: "user_visible_token", event: "first" }),
  ];
  // A third as appends on a sticky path, a third as batches of two appends, then a batch
  // whose last operation bare strings continue.
  words.slice(0, third).forEach((w, i) => events.push(delta(i === 0 ? { p: path, o: "append", v: w } : { v: w })));
  const middle = words.slice(third, 2 * third);
  for (let i = 0; i < middle.length; i += 2) {
    const ops = middle.slice(i, i + 2).map((w) => ({ p: path, o: "append", v: w }));
    events.push(delta(i === 0 ? { p: "", o: "patch", v: ops } : { v: ops }));
  }
  const rest = words.slice(2 * third);
  events.push(delta({ v: [{ p: path, o: "append", v: rest[0] || "" }] }));
  rest.slice(1).forEach((w) => events.push(delta({ v: w })));
  events.push(
    delta({
      p: "",
      o: "patch",
      v: [
        { p: "/message/status", o: "replace", v: "finished_successfully" },
        { p: "/message/end_turn", o: "replace", v: true },
        { p: "/message/metadata", o: "append", v: { is_complete: true, finish_details: { type: "stop", stop_tokens: [200002] } } },
      ],
    }),
    sse({ type: "title_generation", title: user.split("\n")[0], conversation_id: conversationId }),
    sse({ type: "message_stream_complete", conversation_id: conversationId }),
    sse({ type: "conversation_detail_metadata", limits_progress: [], conversation_id: conversationId }),
    sse("[DONE]"),
  );
  return events;
}

module.exports = {
  entries: ["type", "paste websocket", "paste 2024"],
  // The text so far leaves while the user types (partial_query).
  sendsWhileTyping: true,

  routes: {
    "GET /api/auth/session": () =>
      json({
        user: { id: "user-" + randomId(24), name: "Ann", email: "someone@chat.test" },
        expires: "2030-01-01T00:00:00.000Z",
        accessToken: jwt({ sub: "user", scope: "openid" }),
      }),
    "POST /backend-api/f/conversation/prepare": () =>
      json({ status: "ok", conduit_token: jwt({ conduit: randomId(12) }) }),
    "POST /backend-api/sentinel/chat-requirements/prepare": () =>
      json({
        persona: "chatgpt-paid",
        prepare_token: "gAAAAAB" + randomId(120),
        proofofwork: { required: true, seed: "0.4" + randomId(15, "0123456789"), difficulty: "0fffff" },
        turnstile: { required: false },
        arkose: { required: false },
      }),
    "POST /backend-api/sentinel/chat-requirements/finalize": () =>
      json({ persona: "chatgpt-paid", token: "gAAAAAB" + randomId(160) }),
    "POST /backend-api/sentinel/chat-requirements": () =>
      json({
        persona: "chatgpt-freeaccount",
        token: "gAAAAAB" + randomId(160),
        arkose: { required: false, dx: null },
        turnstile: { required: false },
        proofofwork: { required: false },
      }),
    "POST /backend-api/conversation": (call) => {
      const body = call.json();
      const user = userText(body);
      const answer = call.answer(user);
      const conversationId = body.conversation_id || uuid();
      const messageId = uuid();
      (call.state.titles ||= {})[conversationId] = user.split("\n")[0];
      const snapshot = (role, id, text, status) =>
        sse({
          message: {
            id,
            author: { role, name: null, metadata: {} },
            create_time: 1760000000.5,
            update_time: null,
            content: { content_type: "text", parts: [text] },
            status,
            end_turn: status === "finished_successfully" ? true : null,
            weight: 1,
            metadata: { message_type: "next", model_slug: "gpt-4o", parent_id: body.parent_message_id },
            recipient: "all",
          },
          conversation_id: conversationId,
          error: null,
        });
      let so = "";
      const words = tokens(answer);
      return eventStream([
        snapshot("user", body.messages[0].id, user, "finished_successfully"),
        ...words.map((w, i) => snapshot("assistant", messageId, (so += w), i === words.length - 1 ? "finished_successfully" : "in_progress")),
        sse("[DONE]"),
      ]);
    },
    "POST /backend-api/conversation/gen_title/:id": (call) => json({ title: call.state.titles[call.params.id] }),
    "GET /backend-api/celsius/ws/user": (call) => {
      call.state.verify = jwt({ ws: randomId(8) });
      return json({ websocket_url: `/ws/user/user-${randomId(24)}?verify=${call.state.verify}`, expires_at: 1900000000 });
    },
    "POST /backend-api/f/conversation": (call) => {
      const body = call.json();
      const user = userText(body);
      const conversationId = body.conversation_id || uuid();
      const events = conversationEvents(body, user, call.answer(user), conversationId);
      if (call.variant !== "websocket") {
        return eventStream(events);
      }
      const turn = uuid();
      (call.state.turns ||= {})[turn] = { conversationId, items: events.slice(3) };
      return eventStream([
        ...events.slice(0, 3),
        sse({ type: "stream_handoff", conversation_id: conversationId, turn_id: turn, topic_id: "conversation-turn-" + turn }),
        sse("[DONE]"),
      ]);
    },
  },

  sockets: {
    "/ws/user/:user": (socket, call) => {
      socket.onMessage(async (text) => {
        for (const { id, command } of JSON.parse(text)) {
          socket.send(JSON.stringify([{ type: "ack", id }]));
          const turnId = command.type === "subscribe" && command.topic_id.replace("conversation-turn-", "");
          const turn = call.state.turns && call.state.turns[turnId];
          if (!turn) continue;
          const ids = turn.items.map(() => uuid());
          for (let i = 0; i < turn.items.length; i++) {
            const frame = (n) =>
              JSON.stringify([
                {
                  type: "message",
                  topic_id: command.topic_id,
                  payload: {
                    type: "conversation-turn-stream",
                    payload: {
                      type: "stream-item",
                      conversation_id: turn.conversationId,
                      turn_id: turnId,
                      encoded_item: turn.items[n],
                      stream_item_id: ids[n],
                      parent_stream_item_id: n ? ids[n - 1] : null,
                      server_timestamp_ms: 1784872208745 + n,
                    },
                  },
                  offset: `${1784872208758 + n}-0`,
                },
              ]);
            socket.send(frame(i));
            // A catch-up now and then replays the item before.
            if (i % 7 === 6) socket.send(frame(i - 1));
            await sleep(1);
          }
        }
      });
    },
  },

  page: function (kit) {
    "use strict";

    var deviceId = kit.uuid();
    var ids = [deviceId];
    var session = fetch("/api/auth/session").then(function (r) {
      return r.json();
    });
    session.then(function (s) {
      ids.push(s.accessToken);
    });

    var main = document.createElement("main");
    var title = document.createElement("h2");
    var reply = kit.replyBox({ "data-message-author-role": "assistant" });
    var composer = kit.composer("editor", { id: "prompt-textarea" });
    var button = document.createElement("button");
    button.id = "composer-submit-button";
    button.setAttribute("data-testid", "send-button");
    button.textContent = "Send";
    main.append(title, reply, composer, button);
    document.body.append(main);

    var state = { conversationId: null, messages: {}, prepared: null, conduit: null, reply: "" };

    // The account's WebSocket, opened at load; turns handed off to it arrive as stream items.
    var topics = {};
    var account = session.then(async function (s) {
      var info = await (
        await fetch("/backend-api/celsius/ws/user", { headers: headers(s.accessToken) })
      ).json();
      var socket = new WebSocket(window.location.origin.replace(/^http/, "ws") + info.websocket_url);
      // Its token has left once the socket is open (on a slow machine that can be after the
      // turn, which does not wait for it).
      socket.addEventListener("open", function () {
        ids.push(info.websocket_url.split("verify=")[1]);
      });
      socket.onmessage = function (message) {
        JSON.parse(message.data).forEach(function (frame) {
          if (frame.type === "message" && topics[frame.topic_id]) {
            topics[frame.topic_id](frame.payload.payload);
          }
        });
      };
      await new Promise(function (resolve) {
        socket.onopen = resolve;
      });
      return socket;
    });
    var commandId = 0;
    function followTurn(topic) {
      var seen = {};
      return new Promise(function (resolve) {
        topics[topic] = function (item) {
          if (seen[item.stream_item_id]) {
            return;
          }
          seen[item.stream_item_id] = true;
          kit.eventsOf(item.encoded_item).forEach(function (event) {
            if (handleEvent(event) === false) {
              delete topics[topic];
              resolve();
            }
          });
        };
        account.then(function (socket) {
          commandId += 1;
          socket.send(JSON.stringify([{ id: commandId, command: { type: "subscribe", topic_id: topic, offset: "0" } }]));
        });
      });
    }

    function headers(token, extra) {
      return Object.assign(
        {
          Authorization: "Bearer " + token,
          "Content-Type": "application/json",
          "oai-device-id": deviceId,
          "oai-language": "en-US",
        },
        extra || {},
      );
    }

    async function postJson(path, token, body, extra) {
      var response = await fetch(path, {
        method: "POST",
        headers: headers(token, extra),
        body: JSON.stringify(body),
      });
      return response.json();
    }

    // The text so far, sent ahead while the user types.
    async function prepare(how) {
      var text = kit.composerText(composer);
      if (!text || text === state.prepared) {
        return;
      }
      var s = await session;
      var answer = await postJson("/backend-api/f/conversation/prepare", s.accessToken, {
        action: "next",
        fork_from_shared_post: false,
        parent_message_id: "client-created-root",
        model: "auto",
        client_prepare_state: how,
        timezone_offset_min: -120,
        timezone: "Europe/Berlin",
        conversation_mode: { kind: "primary_assistant" },
        system_hints: [],
        partial_query: {
          id: kit.uuid(),
          author: { role: "user" },
          content: { content_type: "text", parts: [text] },
        },
        supports_buffering: true,
        supported_encodings: ["v1"],
        client_contextual_info: { app_name: "chatgpt.com" },
      });
      state.prepared = text;
      state.conduit = answer.conduit_token;
    }
    var typing = null;
    composer.addEventListener("input", function () {
      if (kit.variant === "2024") {
        return;
      }
      clearTimeout(typing);
      typing = setTimeout(function () {
        prepare("success");
      }, 150);
    });

    // JSON-patch operations of the delta encoding on the current root.
    var root = null;
    var last = {};
    var lastSub = {};
    function pointer(path) {
      return path
        .split("/")
        .slice(1)
        .map(function (p) {
          return p.replace(/~1/g, "/").replace(/~0/g, "~");
        });
    }
    function applyOp(op) {
      if (op.p === "" && op.o === "add") {
        root = op.v;
        return;
      }
      var keys = pointer(op.p);
      var key = keys.pop();
      var parent = keys.reduce(function (node, k) {
        return node[k];
      }, root);
      var current = parent[key];
      if (op.o === "append") {
        if (typeof current === "string") {
          parent[key] = current + op.v;
        } else if (Array.isArray(current)) {
          parent[key] = current.concat(op.v);
        } else {
          parent[key] = Object.assign({}, current, op.v);
        }
      } else if (op.o === "replace" || op.o === "add") {
        parent[key] = op.v;
      } else if (op.o === "truncate") {
        parent[key] = current.slice(0, op.v);
      } else if (op.o === "remove") {
        delete parent[key];
      }
    }
    function onDelta(d) {
      if (d.p === undefined && d.o === undefined) {
        if (last.o === "patch") {
          if (Array.isArray(d.v)) {
            d = { p: "", o: "patch", v: d.v };
          } else {
            applyOp({ p: lastSub.p, o: lastSub.o, v: d.v });
            return;
          }
        } else {
          d = { p: last.p, o: last.o, v: d.v };
        }
      }
      last = { p: d.p, o: d.o };
      if (d.o === "patch") {
        d.v.forEach(function (sub) {
          applyOp(sub);
          lastSub = sub;
        });
      } else {
        applyOp(d);
      }
    }
    function render() {
      var message = root && root.message;
      if (!message || message.author.role !== "assistant") {
        return;
      }
      if (message.content.content_type !== "text" || (message.recipient && message.recipient !== "all")) {
        return;
      }
      state.messages[message.id] = message;
      state.reply = message.content.parts[0];
      reply.textContent = state.reply;
    }

    // The client of 2024: one sentinel step, the whole message in every event, the title after.
    async function send2024() {
      var text = kit.composerText(composer);
      var s = await session;
      var requirements = await postJson("/backend-api/sentinel/chat-requirements", s.accessToken, {
        conversation_mode_kind: "primary_assistant",
      });
      var messageId = kit.uuid();
      var parentId = kit.uuid();
      ids.push(requirements.token, messageId, parentId);
      kit.clearComposer(composer);
      var response = await fetch("/backend-api/conversation", {
        method: "POST",
        headers: headers(s.accessToken, {
          Accept: "text/event-stream",
          "OpenAI-Sentinel-Chat-Requirements-Token": requirements.token,
        }),
        body: JSON.stringify({
          action: "next",
          messages: [
            {
              id: messageId,
              author: { role: "user" },
              content: { content_type: "text", parts: [text] },
              metadata: {},
            },
          ],
          parent_message_id: parentId,
          model: "gpt-4o",
          timezone_offset_min: -120,
          suggestions: [],
          history_and_training_disabled: false,
          conversation_mode: { kind: "primary_assistant" },
          force_paragen: false,
          force_rate_limit: false,
          arkose_token: null,
        }),
      });
      var assistantId = null;
      await kit.readEvents(response.body, function (event) {
        if (event.data === "[DONE]") {
          return false;
        }
        var data = JSON.parse(event.data);
        state.conversationId = data.conversation_id;
        if (data.message && data.message.author.role === "assistant" && data.message.recipient === "all") {
          assistantId = data.message.id;
          root = data;
          render();
        }
      });
      ids.push(state.conversationId);
      var titled = await postJson("/backend-api/conversation/gen_title/" + state.conversationId, s.accessToken, {
        message_id: assistantId,
      });
      title.textContent = titled.title;
    }

    async function send() {
      if (kit.variant === "2024") {
        return send2024();
      }
      clearTimeout(typing);
      var text = kit.composerText(composer);
      var s = await session;
      await prepare("sent");
      var config = [1920 + 1080, new Date().toString(), 4294705152, 0, navigator.userAgent];
      var requirements = await postJson("/backend-api/sentinel/chat-requirements/prepare", s.accessToken, {
        p: "gAAAAAC" + btoa(JSON.stringify(config)),
      });
      var proof = "gAAAAAB" + btoa(JSON.stringify(config.concat([requirements.proofofwork.seed]))) + "~S";
      var finalized = await postJson("/backend-api/sentinel/chat-requirements/finalize", s.accessToken, {
        prepare_token: requirements.prepare_token,
        proofofwork: proof,
      });
      var messageId = kit.uuid();
      ids.push(requirements.prepare_token, proof, finalized.token, state.conduit, messageId);
      var body = {
        action: "next",
        messages: [
          {
            id: messageId,
            author: { role: "user" },
            create_time: Date.now() / 1000,
            content: { content_type: "text", parts: [text] },
            metadata: {
              selected_github_repos: [],
              serialization_metadata: { custom_symbol_offsets: [] },
              system_hints: [],
            },
          },
        ],
        parent_message_id: "client-created-root",
        model: "auto",
        timezone_offset_min: -120,
        timezone: "Europe/Berlin",
        conversation_mode: { kind: "primary_assistant" },
        enable_message_followups: true,
        system_hints: [],
        supports_buffering: true,
        supported_encodings: ["v1"],
        client_contextual_info: {
          is_dark_mode: false,
          time_since_loaded: 12,
          page_height: 900,
          page_width: 1400,
          pixel_ratio: 1,
          screen_height: 1080,
          screen_width: 1920,
          app_name: "chatgpt.com",
        },
        paragen_cot_summary_display_override: "allow",
        force_parallel_switch: "auto",
      };
      kit.clearComposer(composer);
      var controller = new AbortController();
      var response = await fetch("/backend-api/f/conversation", {
        method: "POST",
        headers: headers(s.accessToken, {
          Accept: "text/event-stream",
          "OpenAI-Sentinel-Chat-Requirements-Token": finalized.token,
          "OpenAI-Sentinel-Chat-Requirements-Prepare-Token": requirements.prepare_token,
          "OpenAI-Sentinel-Proof-Token": proof,
          "X-Conduit-Token": state.conduit,
        }),
        body: JSON.stringify(body),
        signal: controller.signal,
      });
      var handoff = null;
      await kit.readEvents(response.body, function (event) {
        var data = event.data === "[DONE]" ? null : JSON.parse(event.data);
        if (data && data.type === "stream_handoff") {
          handoff = data;
        }
        return handleEvent(event);
      });
      controller.abort();
      if (handoff) {
        await followTurn(handoff.topic_id);
      }
    }

    var encoding = null;
    function handleEvent(event) {
      if (event.event === "delta_encoding") {
        encoding = JSON.parse(event.data);
        return;
      }
      if (event.data === "[DONE]") {
        return false;
      }
      var data = JSON.parse(event.data);
      if (data.type === "title_generation") {
        title.textContent = data.title;
      } else if (data.type === "resume_conversation_token" || data.type === "input_message") {
        state.conversationId = data.conversation_id;
      } else if (encoding === "v1" && data.type === undefined) {
        onDelta(data);
        render();
      }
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
        return state.reply;
      },
    });
  },
};
