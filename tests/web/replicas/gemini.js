// Gemini (gemini.google.com): a Quill editor (div.ql-editor, a paragraph per line). The
// page's token (SNlM0e) comes with the application's HTML. The message goes by
// XMLHttpRequest to POST /_/BardChatUi/data/assistant.lamda.BardFrontendService/StreamGenerate
// (?bl=...&f.sid=...&hl=en&_reqid=...&rt=c) as a form: f.req holds JSON whose second element
// is JSON text again, with the prompt inside ([null, "[[prompt,0,null,...],[\"en\"],[cid,rid,rcid],...]"]),
// and at the token. The answer is Google's chunked framing read as it grows: ")]}'", then
// frames "<length>\n<json>\n" whose length counts the UTF-16 units after the digits; each
// frame's JSON is [["wrb.fr",null,"<JSON text>"]], the inner JSON holding the conversation's
// ids and the candidate's whole text so far (a snapshot per frame).
"use strict";

const { randomId, tokens } = require("./wire");

const GENERATE = "/_/BardChatUi/data/assistant.lamda.BardFrontendService/StreamGenerate";

function frame(value) {
  const text = "\n" + JSON.stringify(value) + "\n";
  return String(text.length) + text;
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
    ["POST " + GENERATE]: async (call) => {
      const form = new URLSearchParams(call.text());
      const outer = JSON.parse(form.get("f.req"));
      const inner = JSON.parse(outer[1]);
      const prompt = inner[0][0];
      const answer = call.answer(prompt);
      const cid = inner[2][0] || "c_" + randomId(16, "0123456789abcdef");
      const rid = "r_" + randomId(16, "0123456789abcdef");
      const rcid = "rc_" + randomId(16, "0123456789abcdef");
      let so = "";
      const frames = tokens(answer, 9).map((t) => {
        so += t;
        const body = [null, [cid, rid], null, null, [[rcid, [so], null, null, null, null, true, null, [2], "en"]], null, null, null, null, null, null, [1]];
        return frame([["wrb.fr", null, JSON.stringify(body)]]);
      });
      return {
        type: "application/json; charset=utf-8",
        parts: [")]}'\n", ...frames, frame([["di", 1234], ["af.httprm", 1233, "-" + randomId(19, "0123456789"), 28]]), frame([["e", 4, null, null, 5678]])],
      };
    },
  },

  page: function (kit) {
    "use strict";

    var GENERATE = "/_/BardChatUi/data/assistant.lamda.BardFrontendService/StreamGenerate";
    var ids = [];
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

    var state = { metadata: ["", "", ""], kept: "", reqid: 100000 + Math.floor(Math.random() * 9000) };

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
        var inner = [[prompt, 0, null, null, null, null, 0], ["en"], state.metadata, null, null, null, [1], 0, [], [], 1, 0];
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
        xhr.send(body.toString() + "&");
      });
    }

    async function send() {
      var data = await wiz;
      var prompt = kit.composerText(composer);
      kit.clearComposer(composer);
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
