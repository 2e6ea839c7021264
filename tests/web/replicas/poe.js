// Poe (poe.com): a textarea. Everything goes to POST /api/gql_POST as persisted GraphQL
// queries named by a 64-hex hash (extensions.hash) with the form key, the channel and an MD5
// tag in headers: the subscriptions first, then sendMessageMutation with the text in
// variables.query. The answer comes over the channel's WebSocket
// (/up/{box}/updates?min_seq=...&channel=...&hash=...): frames {"messages": [JSON text of a
// subscriptionUpdate], "min_seq"}, whose messageAdded payload holds the bot's whole text so
// far (state incomplete, then complete). The last snapshot is what the page keeps.
"use strict";

const { json, randomId, sleep, tokens, uuid } = require("./wire");

module.exports = {
  entries: ["paste"],

  routes: {
    "GET /api/settings": (call) => {
      call.state.channel ||= {
        minSeq: String(3000000000 + Math.floor(Math.random() * 1e6)),
        channel: "poe-chan55-8888-" + randomId(20, "abcdefghijklmnopqrstuvwxyz"),
        channelHash: randomId(20, "0123456789"),
        boxName: "chan55-8888",
        baseHost: "poe.com",
        enableWebsocket: true,
      };
      return json({ tchannelData: call.state.channel, formkey: (call.state.formkey ||= randomId(32, "0123456789abcdef")) });
    },
    "POST /api/gql_POST": (call) => {
      const body = call.json();
      if (body.queryName === "subscriptionsMutation") {
        return json({ data: { autoSubscribe: { subscriptions: body.variables.subscriptions.map((s) => ({ subscriptionName: s.subscriptionName, id: uuid() })) } } });
      }
      if (body.queryName !== "sendMessageMutation") {
        return json({ errors: [{ message: "unknown query" }] }, 400);
      }
      const chatId = 700000000 + Math.floor(Math.random() * 1e6);
      const messageId = 3000000000 + Math.floor(Math.random() * 1e6);
      const answer = call.answer(body.variables.query);
      // The bot's answer follows on the channel.
      (async () => {
        const socket = call.state.socket;
        let seq = Number(call.state.channel.minSeq);
        let text = "";
        const words = tokens(answer);
        for (let i = 0; i <= words.length; i++) {
          text += words[i] || "";
          const update = {
            message_type: "subscriptionUpdate",
            payload: {
              subscription_name: "messageAdded",
              unique_id: `messageAdded:${chatId}`,
              data: {
                messageAdded: {
                  id: Buffer.from("Message:" + messageId).toString("base64"),
                  messageId,
                  creationTime: 1760000000000000,
                  state: i === words.length ? "complete" : "incomplete",
                  text,
                  author: body.variables.bot,
                  contentType: "text_markdown",
                  clientNonce: null,
                },
              },
            },
          };
          socket.send(JSON.stringify({ messages: [JSON.stringify(update)], min_seq: ++seq }));
          await sleep(1);
        }
      })();
      return json({
        data: {
          messageEdgeCreate: {
            status: "success",
            chat: { chatId, id: Buffer.from("Chat:" + chatId).toString("base64"), defaultBotObject: { nickname: body.variables.bot } },
            message: { node: { messageId: messageId - 1, text: body.variables.query, author: "human", clientNonce: body.variables.clientNonce } },
          },
        },
      });
    },
  },

  sockets: {
    "/up/:box/updates": (socket, call) => {
      call.state.socket = socket;
    },
  },


  page: function (kit) {
    "use strict";

    // Persisted queries as the client names them.
    var HASHES = {
      subscriptionsMutation: "5a7bfc9ce3b4e456cd05a537cfa27096f08417593b8d9b53f57587f3b7b63e99",
      sendMessageMutation: "fc1e7ffb4d6e2b76bce8a39ab9bda7d2fdd1cd4e33cf13a51b33f1f34b7a79dd",
      messageAdded: "8f9d4b48a14ecba5b8f5d5ddbe5d39d0e5ce0f8451fa2e0ea1c0e9b3a1d9c7b2",
    };
    var sdid = kit.uuid();
    var ids = [sdid, HASHES.subscriptionsMutation, HASHES.sendMessageMutation, HASHES.messageAdded];
    var settings = fetch("/api/settings?channel=").then(function (r) {
      return r.json();
    });

    var reply = kit.replyBox();
    var composer = kit.composer("textarea", { class: "GrowingTextArea_textArea", placeholder: "Talk to Assistant" });
    var button = document.createElement("button");
    button.setAttribute("data-button-send", "true");
    button.textContent = "Send";
    document.body.append(reply, composer, button);

    var state = { kept: "", channel: null };

    // A hex digest standing in for the request tag's MD5 (SHA-256, cut to 32 digits).
    async function tag(text) {
      var digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
      return Array.prototype.map
        .call(new Uint8Array(digest), function (b) {
          return (b < 16 ? "0" : "") + b.toString(16);
        })
        .join("")
        .slice(0, 32);
    }

    async function gql(s, name, variables) {
      var body = JSON.stringify({ queryName: name, variables: variables, extensions: { hash: HASHES[name] } });
      var tagId = await tag(body + s.formkey + "4LxgHM6KpFqokX0Ox");
      ids.push(tagId);
      var response = await fetch("/api/gql_POST", {
        method: "POST",
        headers: {
          "Content-Type": "application/json",
          "poe-formkey": s.formkey,
          "poe-queryname": name,
          "poe-tchannel": s.tchannelData.channel,
          "poe-tag-id": tagId,
        },
        body: body,
      });
      return response.json();
    }

    async function connect(s) {
      var c = s.tchannelData;
      var socket = new WebSocket(
        window.location.origin.replace(/^http/, "ws") +
          "/up/" + c.boxName + "/updates?min_seq=" + c.minSeq + "&channel=" + c.channel + "&hash=" + c.channelHash,
      );
      await new Promise(function (resolve) {
        socket.onopen = resolve;
      });
      await gql(s, "subscriptionsMutation", {
        subscriptions: [{ subscriptionName: "messageAdded", query: null, queryHash: HASHES.messageAdded }],
      });
      return socket;
    }

    async function send() {
      var s = await settings;
      ids.push(s.formkey, s.tchannelData.channel, s.tchannelData.channelHash);
      var text = composer.value;
      composer.value = "";
      var socket = state.socket || (state.socket = await connect(s));
      var nonce = kit.hex(16);
      ids.push(nonce);
      var complete = new Promise(function (resolve) {
        socket.onmessage = function (message) {
          JSON.parse(message.data).messages.forEach(function (raw) {
            var update = JSON.parse(raw);
            if (update.message_type !== "subscriptionUpdate" || update.payload.subscription_name !== "messageAdded") {
              return;
            }
            var added = update.payload.data.messageAdded;
            if (added.author === "human") {
              return;
            }
            state.kept = added.text;
            reply.textContent = added.text;
            if (added.state === "complete") {
              resolve();
            }
          });
        };
      });
      await gql(s, "sendMessageMutation", {
        chatId: null,
        bot: "capybara",
        query: text,
        source: { sourceType: "chat_input", chatInputMetadata: { useVoiceRecord: false } },
        withChatBreak: false,
        clientNonce: nonce,
        sdid: sdid,
        attachments: [],
        existingMessageAttachmentsIds: [],
      });
      await complete;
    }

    button.addEventListener("click", send);
    kit.register({
      composer: composer,
      send: send,
      ids: function () {
        return ids;
      },
      shown: function () {
        return reply.textContent;
      },
      kept: function () {
        return state.kept;
      },
    });
  },
};
