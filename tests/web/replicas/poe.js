// Poe (poe.com): a textarea. Everything goes to POST /api/gql_POST as persisted GraphQL
// queries named by a 64-hex hash (extensions.hash), with the form key, the channel, the
// front-end's revision and poe-tag-id in headers: the MD5 of the exact body bytes, the form
// key and the build's salt, two of its hex digits swapped. The service checks that signature
// and refuses a body that does not match it, as Poe does. The subscriptions go first, then
// sendMessageMutation with the text in variables.query. The answer comes over the channel's
// WebSocket, opened before sending (/up/{box}/updates?min_seq=...&channel=...&hash=...
// &generation=1): frames {"messages": [JSON text of a subscriptionUpdate], "min_seq"}, the
// user's own message first, then the bot's messageAdded snapshots of its whole text so far
// (state incomplete, then complete). The last snapshot is what the page keeps.
"use strict";

const crypto = require("node:crypto");
const { json, randomId, sleep, tokens, uuid } = require("./wire");

// The build's salt of the request signature.
const SALT = "4LxgHM6KpFqokX0Ox";

// md5(body + formkey + salt) in hex, the digits at 20 and 24 swapped.
function signature(body, formkey) {
  const hex = crypto.createHash("md5").update(body + formkey + SALT).digest("hex").split("");
  [hex[20], hex[24]] = [hex[24], hex[20]];
  return hex.join("");
}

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
      if (call.headers["poe-tag-id"] !== signature(call.text(), call.state.formkey)) {
        return json({ errors: [{ message: "Request signature mismatch" }] }, 400);
      }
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
      // The user's message, then the bot's answer, follow on the channel.
      (async () => {
        const socket = call.state.socket;
        let seq = Number(call.state.channel.minSeq);
        const frame = (update) => socket.send(JSON.stringify({ messages: [JSON.stringify(update)], min_seq: ++seq }));
        frame({
          message_type: "subscriptionUpdate",
          payload: {
            subscription_name: "messageAdded",
            unique_id: `messageAdded:${chatId}`,
            data: { messageAdded: { id: Buffer.from("Message:" + (messageId - 1)).toString("base64"), messageId: messageId - 1, text: body.variables.query, author: "human", state: "complete", clientNonce: body.variables.clientNonce } },
          },
        });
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
                  author: "capybara",
                  contentType: "text_markdown",
                  clientNonce: null,
                  bot: { displayName: body.variables.bot, botId: 1040 },
                },
              },
            },
          };
          frame(update);
          await sleep(1);
        }
      })();
      return json({
        data: {
          messageEdgeCreate: {
            status: "success",
            chat: { chatId, id: Buffer.from("Chat:" + chatId).toString("base64"), defaultBotObject: { nickname: body.variables.bot } },
            message: { node: { messageId: messageId - 1, text: body.variables.query, author: "human", clientNonce: body.variables.clientNonce } },
            chatCode: randomId(20, "abcdefghijklmnopqrstuvwxyz0123456789"),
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

    // Persisted queries as the client names them, and the build's revision and salt.
    var HASHES = {
      subscriptionsMutation: "5a7bfc9ce3b4e456cd05a537cfa27096f08417593b8d9b53f57587f3b7b63e99",
      sendMessageMutation: "f95f047271a7c0dc68454cf6df8dc24de0746ac2257fcd20e78f3b45fa929dca",
      messageAdded: "8f9d4b48a14ecba5b8f5d5ddbe5d39d0e5ce0f8451fa2e0ea1c0e9b3a1d9c7b2",
      messageTextUpdated: "800eea48edc9c3a81aece34f5f1ff40dc8daa71dead9aec28f2b55523fe61231",
    };
    var REVISION = "5a1e0c4b7d9f2e8a3c6b1d0f4e7a9c2b5d8e1f3a";
    var SALT = "4LxgHM6KpFqokX0Ox";
    var sdid = kit.uuid();
    var ids = [sdid, REVISION].concat(Object.keys(HASHES).map(function (k) { return HASHES[k]; }));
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

    // The request signature: md5(body + formkey + salt), hex digits 20 and 24 swapped.
    function md5(text) {
      var bytes = new TextEncoder().encode(text);
      var length = bytes.length;
      var words = new Uint32Array((((length + 8) >> 6) + 1) * 16);
      for (var i = 0; i < length; i++) {
        words[i >> 2] |= bytes[i] << ((i % 4) * 8);
      }
      words[length >> 2] |= 0x80 << ((length % 4) * 8);
      words[words.length - 2] = length * 8;
      var S = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
      var K = [];
      for (var k = 0; k < 64; k++) {
        K[k] = Math.floor(Math.abs(Math.sin(k + 1)) * 4294967296) >>> 0;
      }
      var a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
      for (var block = 0; block < words.length; block += 16) {
        var a = a0, b = b0, c = c0, d = d0;
        for (var j = 0; j < 64; j++) {
          var f, g;
          if (j < 16) { f = (b & c) | (~b & d); g = j; }
          else if (j < 32) { f = (d & b) | (~d & c); g = (5 * j + 1) % 16; }
          else if (j < 48) { f = b ^ c ^ d; g = (3 * j + 5) % 16; }
          else { f = c ^ (b | ~d); g = (7 * j) % 16; }
          var sum = (a + f + K[j] + words[block + g]) >>> 0;
          var s = S[(j >> 4) * 4 + (j % 4)];
          a = d; d = c; c = b;
          b = (b + ((sum << s) | (sum >>> (32 - s)))) >>> 0;
        }
        a0 = (a0 + a) >>> 0; b0 = (b0 + b) >>> 0; c0 = (c0 + c) >>> 0; d0 = (d0 + d) >>> 0;
      }
      return [a0, b0, c0, d0].map(function (v) {
        var hex = "";
        for (var i = 0; i < 4; i++) hex += ((v >>> (i * 8)) & 255).toString(16).padStart(2, "0");
        return hex;
      }).join("");
    }

    function tag(body, formkey) {
      var hex = md5(body + formkey + SALT).split("");
      var swap = hex[20];
      hex[20] = hex[24];
      hex[24] = swap;
      return hex.join("");
    }

    async function gql(s, name, variables) {
      var body = JSON.stringify({ queryName: name, variables: variables, extensions: { hash: HASHES[name] } });
      var response = await fetch("/api/gql_POST", {
        method: "POST",
        headers: {
          "Content-Type": "application/json",
          "poe-formkey": s.formkey,
          "poe-queryname": name,
          "poe-tchannel": s.tchannelData.channel,
          "poe-tag-id": tag(body, s.formkey),
          "poe-revision": REVISION,
          poegraphql: "0",
        },
        body: body,
      });
      var answer = await response.json();
      if (answer.errors) {
        throw new Error(name + ": " + answer.errors[0].message);
      }
      return answer;
    }

    async function connect(s) {
      var c = s.tchannelData;
      var socket = new WebSocket(
        window.location.origin.replace(/^http/, "ws") +
          "/up/" + c.boxName + "/updates?min_seq=" + c.minSeq + "&channel=" + c.channel + "&hash=" + c.channelHash + "&generation=1",
      );
      await new Promise(function (resolve) {
        socket.onopen = resolve;
      });
      await gql(s, "subscriptionsMutation", {
        subscriptions: [
          { subscriptionName: "messageAdded", query: null, queryHash: HASHES.messageAdded },
          { subscriptionName: "messageTextUpdated", query: null, queryHash: HASHES.messageTextUpdated },
        ],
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
      var chatNonce = kit.hex(16);
      ids.push(nonce, chatNonce);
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
            if (/^error/.test(added.state)) {
              throw new Error(added.state);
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
        bot: "Claude-Opus-4.5",
        query: text,
        source: { sourceType: "chat_input", chatInputMetadata: { useVoiceRecord: false } },
        withChatBreak: false,
        clientNonce: nonce,
        sdid: sdid,
        attachments: [],
        chatNonce: chatNonce,
        existingMessageAttachmentsIds: [],
        shouldFetchChat: true,
        referencedMessageId: null,
        parameters: null,
        fileHashJwts: [],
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
