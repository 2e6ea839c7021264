// Gemini (gemini.google.com): a Quill editor (div.ql-editor, a paragraph per line). The
// page's values (SNlM0e, cfb2h, FdrFJe) come with the application's HTML. Before each message a
// batchexecute call (rpc ESY5D, no user text); the message goes by XMLHttpRequest to
// POST /_/BardChatUi/data/assistant.lamda.BardFrontendService/StreamGenerate
// (?bl=...&f.sid=...&hl=en&_reqid=...&rt=c) as a form: f.req holds JSON whose second element
// is JSON text again, an array of 69 slots with the prompt at [0][0], and at the token; the
// model and a request uuid travel in x-goog-ext-*-jspb headers. The answer is Google's
// chunked framing read as it grows: ")]}'", then frames "<length>\n<json>\n" whose length
// counts the UTF-16 units after the digits; each frame's JSON is [["wrb.fr",null,"<JSON
// text>"]], the inner JSON holding the conversation's ids and the candidate's whole text so
// far (a snapshot per frame), with "=", "<", ">" and "&" written as \u escapes; the answer
// ends with characters outside the BMP, so that UTF-16 units and bytes differ.
"use strict";

const { randomId, tokens } = require("./wire");

const GENERATE = "/_/BardChatUi/data/assistant.lamda.BardFrontendService/StreamGenerate";

function frame(value) {
  const text = "\n" + JSON.stringify(value) + "\n";
  return String(text.length) + text;
}

// JSON as Google's serializer writes it: some ASCII as \u escapes.
function googleJson(value) {
  return JSON.stringify(value).replace(/[=<>&]/g, (c) => "\\u00" + c.charCodeAt(0).toString(16));
}

module.exports = {
  entries: ["paste"],

  routes: {
    "GET /app": (call) => {
      call.state.at ||= "AJvLN6" + randomId(26) + ":" + 1760000000000;
      const data = { SNlM0e: call.state.at, cfb2h: "boq_assistant-bard-web-server_20260101.06_p0", FdrFJe: "-" + randomId(19, "0123456789") };
      return {
        type: "text/html; charset=utf-8",
        parts: [`<!doctype html><script>window.WIZ_global_data = ${JSON.stringify(data)};</script>`],
      };
    },
    "POST /_/BardChatUi/data/batchexecute": (call) => {
      const rpc = JSON.parse(new URLSearchParams(call.text()).get("f.req"))[0][0][0];
      return { type: "application/json; charset=utf-8", parts: [")]}'\n\n", frame([["wrb.fr", rpc, "[]", null, null, null, "generic"], ["di", 58], ["af.httprm", 57, "-" + randomId(19, "0123456789"), 2]])] };
    },
    ["POST " + GENERATE]: async (call) => {
      const form = new URLSearchParams(call.text());
      const outer = JSON.parse(form.get("f.req"));
      const inner = JSON.parse(outer[1]);
      const prompt = inner[0][0];
      const answer = call.answer(prompt) + " \u{1F600} é";
      const cid = inner[2][0] || "c_" + randomId(16, "0123456789abcdef");
      const rid = "r_" + randomId(16, "0123456789abcdef");
      const rcid = "rc_" + randomId(16, "0123456789abcdef");
      let so = "";
      const words = tokens(answer, 9);
      const frames = words.map((t, i) => {
        so += t;
        const last = i === words.length - 1;
        const candidate = [rcid, [so], last ? [] : null, null, null, null, null, null, [last ? 2 : 1]];
        const body = [null, [cid, rid], null, null, [candidate]];
        return frame([["wrb.fr", null, googleJson(body)]]);
      });
      return {
        type: "application/json; charset=utf-8",
        parts: [")]}'\n\n", ...frames, frame([["di", 1234], ["af.httprm", 1233, "-" + randomId(19, "0123456789"), 28]]), frame([["e", 4, null, null, 5678]])],
      };
    },
  },

  page: function (kit) {
    "use strict";

    var GENERATE = "/_/BardChatUi/data/assistant.lamda.BardFrontendService/StreamGenerate";
    var MODEL = '[1,null,null,null,"f299729663a2343f",null,null,0,[4]]';
    var ids = [MODEL];
    var wiz = fetch("/app")
      .then(function (r) {
        return r.text();
      })
      .then(function (html) {
        var data = JSON.parse(/WIZ_global_data = (\{.*?\});/.exec(html)[1]);
        ids.push(data.SNlM0e, data.cfb2h, data.FdrFJe);
        return data;
      });

    var reply = kit.replyBox({ class: "markdown" });
    var composer = kit.composer("editor", { "aria-label": "Enter a prompt here", role: "textbox" });
    composer.classList.add("ql-editor", "textarea");
    var button = document.createElement("button");
    button.setAttribute("aria-label", "Send message");
    button.textContent = "Send";
    document.body.append(reply, composer, button);

    var state = { metadata: ["", "", ""], context: "", kept: "", reqid: 10000 + Math.floor(Math.random() * 90000) };

    // The side call before each message: a batchexecute of one rpc, without user text.
    async function batchExecute(data) {
      state.reqid += 100000;
      var query = new URLSearchParams({
        rpcids: "ESY5D",
        _reqid: String(state.reqid),
        rt: "c",
        "source-path": "/app",
        bl: data.cfb2h,
        "f.sid": data.FdrFJe,
      });
      var body = new URLSearchParams({
        "f.req": JSON.stringify([[["ESY5D", JSON.stringify([[["bard_activity_enabled"]]]), null, "generic"]]]),
        at: data.SNlM0e,
      });
      await fetch("/_/BardChatUi/data/batchexecute?" + query.toString(), {
        method: "POST",
        headers: { "Content-Type": "application/x-www-form-urlencoded;charset=UTF-8", "X-Same-Domain": "1" },
        body: body.toString() + "&",
      });
    }

    // Frames of Google's chunked answer from a text that grows: [frames, rest].
    function frames(text) {
      var out = [];
      var at = 0;
      for (;;) {
        while (at < text.length && /\s/.test(text[at])) {
          at++;
        }
        var digits = /^\d+/.exec(text.slice(at));
        if (!digits) {
          break;
        }
        var start = at + digits[0].length;
        var length = Number(digits[0]);
        if (text.length < start + length) {
          break;
        }
        out.push(JSON.parse(text.slice(start, start + length)));
        at = start + length;
      }
      return [out, text.slice(at)];
    }

    function generate(data, prompt) {
      return new Promise(function (resolve, reject) {
        state.reqid += 100000;
        var query = new URLSearchParams({
          bl: data.cfb2h,
          "f.sid": data.FdrFJe,
          hl: "en",
          _reqid: String(state.reqid),
          rt: "c",
        });
        var requestUuid = kit.uuid();
        ids.push(requestUuid);
        var inner = new Array(69).fill(null);
        inner[0] = [prompt, 0, null, null, null, null, 0];
        inner[1] = ["en"];
        inner[2] = state.metadata.concat([null, null, null, null, null, null, state.context]);
        inner[6] = [0];
        inner[7] = 1;
        inner[10] = 1;
        inner[11] = 0;
        inner[17] = [[0]];
        inner[18] = 0;
        inner[27] = 1;
        inner[30] = [4];
        inner[41] = [1];
        inner[53] = 0;
        inner[59] = requestUuid;
        inner[61] = [];
        inner[68] = 1;
        var body = new URLSearchParams({
          "f.req": JSON.stringify([null, JSON.stringify(inner)]),
          at: data.SNlM0e,
        });
        var xhr = new XMLHttpRequest();
        var buffer = "";
        var seen = 0;
        var progress = function () {
          buffer += xhr.responseText.slice(seen);
          seen = xhr.responseText.length;
          if (buffer.indexOf(")]}'") === 0) {
            buffer = buffer.slice(4);
          }
          var parsed = frames(buffer);
          buffer = parsed[1];
          parsed[0].forEach(function (envelopes) {
            envelopes.forEach(function (envelope) {
              if (envelope[0] !== "wrb.fr" || !envelope[2]) {
                return;
              }
              var response = JSON.parse(envelope[2]);
              var candidate = response[4][0];
              state.metadata = [response[1][0], response[1][1], candidate[0]];
              state.kept = candidate[1][0];
              reply.textContent = state.kept;
            });
          });
        };
        xhr.onprogress = progress;
        xhr.onload = function () {
          progress();
          resolve();
        };
        xhr.onerror = function () {
          reject(new Error("StreamGenerate failed"));
        };
        xhr.open("POST", GENERATE + "?" + query.toString());
        xhr.setRequestHeader("Content-Type", "application/x-www-form-urlencoded;charset=UTF-8");
        xhr.setRequestHeader("X-Same-Domain", "1");
        xhr.setRequestHeader("x-goog-ext-525001261-jspb", MODEL);
        xhr.setRequestHeader("x-goog-ext-525005358-jspb", JSON.stringify([requestUuid, 1]));
        xhr.send(body.toString() + "&");
      });
    }

    async function send() {
      var data = await wiz;
      var prompt = kit.composerText(composer);
      kit.clearComposer(composer);
      await batchExecute(data);
      await generate(data, prompt);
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
