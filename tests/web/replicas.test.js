// The chat web applications' replicas (replicas/<name>.js) in headless Chromium, each on a
// stand-in origin of its own, with the request guard injected at the document's start and the
// privacy overlay at the end, as the program does. The user's text is typed or pasted into
// the replica's composer with the keyboard; the page sends it on the application's road and
// renders the answer, and the page-side checks (replicas/checks.js) judge the result.
//
// With privacy off every value must reach the stand-in and come back shown and kept: this
// proves that each replica sends the text and consumes the answer, and that the checks see
// both. With privacy on, the runs named in VANTORIC_REPLICAS_PRIVATE must leak no value, whole
// or in part, send their own identifiers unchanged, and show and keep the answer with the
// values in place and no tag; the list names replicas ("claude"), one road of a replica
// ("chatgpt/websocket", "claude/paste") or "all". VANTORIC_REPLICAS_REPORT=1 runs every
// replica with privacy on and prints what leaked instead of asserting it.
// VANTORIC_REPLICAS=a,b runs only those replicas; VANTORIC_REPLICAS_ENTRY=type or paste enters
// the text that way into every replica instead of the replica's own way.
"use strict";

const assert = require("node:assert/strict");
const { after, before, describe, test } = require("node:test");
const { launch, startEngine } = require("./harness");
const { NAMES } = require("./replicas/stand-in");
const { runReplica: driveReplica, runs } = require("./replicas/driver");
const { SECRETS, TEXT } = require("./chat-values");
const { missingIds, seenValues } = require("./replicas/leaks");

const PARALLEL_PAGES = 3;
const ALL_VALUES = Object.keys(SECRETS);

const list = (value) => (value || "").split(",").map((s) => s.trim()).filter(Boolean);
const chosen = list(process.env.VANTORIC_REPLICAS);
const REPLICAS = chosen.length ? NAMES.filter((n) => chosen.includes(n)) : NAMES;
const privateList = list(process.env.VANTORIC_REPLICAS_PRIVATE);
const isPrivate = (run) =>
  ["all", run.name, `${run.name}/${run.entry}`, `${run.name}/${run.variant}`].some((key) =>
    privateList.includes(key),
  );
const REPORT = process.env.VANTORIC_REPLICAS_REPORT === "1";

let browser;
let engine;

before(async () => {
  engine = startEngine();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await engine?.close();
});

const runReplica = (run, privacy) => driveReplica(run, browser, { privacy, engine });
const replicaRuns = (names) => runs(names, process.env.VANTORIC_REPLICAS_ENTRY);

function judgeAnswer(result) {
  for (const what of ["shown", "kept"]) {
    const where = what === "shown" ? "what the page shows" : "what the page keeps";
    assert.deepEqual(result[what].missing, [], `values missing from ${where}`);
    assert.deepEqual(result[what].tags, [], `tags in ${where}`);
    assert.equal(result[what].whole, true, `the user's text is not whole in ${where}`);
  }
  assert.deepEqual(result.pageErrors, []);
}

describe("the leak detector sees the values in any encoding", () => {
  const http = (body, headers = {}, url = "/x") => ({ kind: "http", method: "POST", url, headers, body: Buffer.from(body) });
  const form = (fields) => new URLSearchParams(fields).toString();
  const multipart =
    '--b\r\nContent-Disposition: form-data; name="data"\r\n\r\n' +
    JSON.stringify({ inputs: TEXT }) +
    '\r\n--b\r\nContent-Disposition: form-data; name="file"; filename="a.txt"\r\n\r\n' +
    TEXT.replace(/\n/g, "\r\n") +
    "\r\n--b--\r\n";
  const whole = {
    raw: http(TEXT),
    "JSON inside JSON inside a form field": http(form({ "f.req": JSON.stringify([[JSON.stringify([TEXT])]]) })),
    "in the URL's query": http("", {}, "/x?q=" + encodeURIComponent(TEXT)),
    "in a header": http("", { "x-prompt": encodeURIComponent(TEXT) }),
    multipart: http(multipart, { "content-type": "multipart/form-data; boundary=b" }),
    "a Socket.IO frame": { kind: "ws", from: "page", url: "/ws", data: Buffer.from("42" + JSON.stringify(["m", { t: TEXT }])) },
    gzip: http(require("node:zlib").gzipSync(JSON.stringify({ TEXT })), { "content-encoding": "gzip" }),
    "paragraphs for line breaks, HTML entities": http(TEXT.replace(/\n/g, "</p><p>").replace(/"/g, "&quot;")),
  };
  for (const [name, record] of Object.entries(whole)) {
    test(name, () => assert.deepEqual(seenValues([record]), { values: ALL_VALUES, parts: [] }));
  }
  test("half a value, an answer the service sent, tags, the page's own token", () => {
    const token = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.e30.c2ln";
    const records = [
      http("to ann.lee@exa"),
      { kind: "ws", from: "service", url: "/ws", data: Buffer.from(TEXT) },
      http("[EMAIL_1] [PHONE_1]", { authorization: "Bearer " + token }),
    ];
    assert.deepEqual(seenValues(records, [token]), { values: [], parts: ["EMAIL"] });
  });
  test("identifiers: only those that arrived as they are", () => {
    const id = "00000000-0000-4000-8000-000000000000";
    assert.deepEqual(missingIds([http(JSON.stringify({ id, h: encodeURIComponent("a b") }))], [id, "a b", "c"]), ["c"]);
  });
});

describe("replicas with privacy off: the values reach the service and come back", { concurrency: PARALLEL_PAGES }, () => {
  for (const run of replicaRuns(REPLICAS)) {
    test(run.label, async () => {
      const result = await runReplica(run, false);
      assert.equal(result.entered, true, "the composer does not hold the text as entered");
      assert.equal(result.sendError, null);
      assert.deepEqual(result.values, ALL_VALUES, "values that reached the service");
      assert.ok(result.ids > 0, "the page names no identifiers of its own");
      assert.deepEqual(result.idsMissing, [], "the page's identifiers that did not arrive");
      judgeAnswer(result);
    });
  }
});

describe("replicas with privacy on: no value leaves, the answer comes back whole", { concurrency: PARALLEL_PAGES }, () => {
  for (const run of replicaRuns(REPLICAS).filter(isPrivate)) {
    test(run.label, async () => {
      const result = await runReplica(run, true);
      assert.equal(result.entered, true, "the composer does not hold the text as entered");
      assert.equal(result.sendError, null);
      assert.deepEqual({ values: result.values, parts: result.parts }, { values: [], parts: [] });
      assert.deepEqual(result.idsMissing, [], "the page's identifiers that did not arrive unchanged");
      judgeAnswer(result);
    });
  }
});

if (REPORT) {
  describe("report: what leaks with privacy on", { concurrency: PARALLEL_PAGES }, () => {
    const rows = [];
    after(() => {
      rows.sort((a, b) => a.name.localeCompare(b.name));
      console.log(rows.map((r) => r.line).join("\n"));
    });
    for (const run of replicaRuns(REPLICAS)) {
      test(run.label, async () => {
        const r = await runReplica(run, true);
        const answer = (j) => (j.missing.length || j.tags.length ? `${j.tags.length} tags, ${j.missing.length} missing` : "ok");
        rows.push({
          name: run.label,
          line:
            `${run.label}: leaked ${r.values.length}/${ALL_VALUES.length}` +
            ` [${r.values.join(" ")}]` +
            (r.parts.length ? ` parts [${r.parts.join(" ")}]` : "") +
            `; ids changed ${r.idsMissing.length}; shown ${answer(r.shown)}; kept ${answer(r.kept)}` +
            (r.sendError ? `; send failed: ${r.sendError.split("\n")[0]}` : ""),
        });
      });
    }
  });
}
