// The replicas' stand-in: one loopback server (http, or https with the tests' certificate)
// that is a chat web application's origin. It serves the application's replica page at "/"
// and acts as the application's service with the replica's handlers (replicas/<name>.js):
// every answer is written in chunks of 5 to 7 bytes with small pauses, so that whatever the
// service echoes back is split across network chunks, events and patch operations.
//
// It records every request it receives (method, URL with its query, headers, body bytes) and
// every WebSocket message either way. The page reads what matters through control paths,
// which are not recorded:
//   POST /__report {ids}    -> { values, parts, idsMissing, requests, messages, paths }
//                              (leaks.js: the test values seen, whole or in part, and the
//                              page's identifiers that did not arrive unchanged)
//   POST /__use/<name>[?variant=V]  serve another replica, afresh (the desktop tests)
//
// As a program (for the desktop tests): node stand-in.js --replica NAME --port N
//   [--variant V] [--cert F --key F] [--overlay URL] [--bundle DIR] [--tags FILE] [--head FILE];
//   it prints "listening <port>" when ready.
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const https = require("node:https");
const path = require("node:path");
const { WebSocketServer } = require("ws");
const { missingIds, seenValues } = require("./leaks");
const { answerText } = require("../chat-values");
const { socketOf, writeSlowly } = require("./wire");

const WEB = path.resolve(__dirname, "..");
const REPO = path.resolve(WEB, "../..");
const SCRIPT_DIR =
  process.env.VANTORIC_WEB_SCRIPT_DIR || path.join(REPO, "build/default/web/scripts");

// The files here that are no replica.
const INFRASTRUCTURE = ["stand-in.js", "leaks.js", "wire.js", "kit.js", "checks.js", "driver.js"];
const NAMES = fs
  .readdirSync(__dirname)
  .filter((f) => f.endsWith(".js") && !INFRASTRUCTURE.includes(f))
  .map((f) => f.slice(0, -3))
  .sort();

function loadReplica(name) {
  if (!NAMES.includes(name)) {
    throw new Error(`no replica named ${name} (there are: ${NAMES.join(", ")})`);
  }
  return require(path.join(__dirname, name + ".js"));
}

// How the service answers a user text: as the chat tests' stand-ins do; given `tags` (tag ->
// value), with each of those values written as its tag, as a service answers a text that
// reached it anonymised.
function answerer(tags) {
  if (!tags) return answerText;
  const pairs = Object.entries(tags).sort((a, b) => b[1].length - a[1].length);
  return (user) => answerText(pairs.reduce((text, [tag, value]) => text.split(value).join(tag), user));
}

// --- The server ------------------------------------------------------------------------

// "POST /a/:b/c" (or "/a/:b/c" for any method) -> matcher of (method, path) giving the
// params or null.
function routeMatcher(key) {
  const [method, pattern] = key.includes(" ") ? key.split(" ") : ["*", key];
  const names = [];
  const regex = new RegExp(
    "^" +
      pattern
        .split("/")
        .map((part) => {
          if (part.startsWith(":")) {
            names.push(part.slice(1));
            return "([^/]+)";
          }
          if (part === "*") {
            names.push("rest");
            return "(.*)";
          }
          return part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
        })
        .join("/") +
      "$",
  );
  return (m, p) => {
    if (method !== "*" && method !== m) return null;
    const found = regex.exec(p);
    if (!found) return null;
    return Object.fromEntries(names.map((n, i) => [n, decodeURIComponent(found[i + 1])]));
  };
}

function findRoute(table, method, pathname) {
  for (const [key, handler] of Object.entries(table || {})) {
    const params = routeMatcher(key)(method, pathname);
    if (params) return { handler, params };
  }
  return null;
}

function pageHtml(name, replica, overlay, variant, head) {
  const scripts = [
    ...(head ? ["/head.js"] : []),
    "/chat-values.js",
    "/replica-kit.js",
    ...(replica.bundle ? ["/replica-clients.js"] : []),
    "/replica.js",
    "/replica-checks.js",
    ...(overlay ? [overlay] : []),
  ];
  return (
    '<!DOCTYPE html><html><head><meta charset="utf-8">' +
    `<title>${name} (replica)</title>` +
    `<meta name="replica-variant" content="${variant || ""}">` +
    "<style>body{font:14px sans-serif;margin:1em}" +
    ".composer{display:block;width:40em;min-height:6em;border:1px solid #999;padding:4px}" +
    ".reply{white-space:pre-wrap;border-left:3px solid #999;padding-left:6px}</style>" +
    "</head><body>" +
    scripts.map((src) => `<script src="${src}"></script>`).join("") +
    "</body></html>"
  );
}

// Options: replica (the name), variant (a road the service chooses, given to its handlers as
// call.variant and to the page as kit.variant), tls ({key, cert}), port (0: any), overlay (URL of the privacy
// overlay script the page loads at its end; "/privacy-overlay.js" serves the built one),
// bundle (folder of replica-clients.js, for the replicas of npm client libraries), tags (the
// service answers with these tags in place of their values, see answerer), head (a script the
// page runs before any other).
async function startReplicaStandIn(options) {
  const seen = [];
  let name = options.replica;
  let replica = loadReplica(name);
  let state = {};
  let variant = options.variant;
  const record = (entry) => seen.push({ time: Date.now(), ...entry });
  const bundleDir = options.bundle || process.env.VANTORIC_WEB_BUNDLE_DIR || "";
  const answerUser = answerer(options.tags);

  const staticFiles = {
    "/chat-values.js": () => fs.readFileSync(path.join(WEB, "chat-values.js")),
    "/replica-kit.js": () => fs.readFileSync(path.join(__dirname, "kit.js")),
    "/replica-checks.js": () => fs.readFileSync(path.join(__dirname, "checks.js")),
    "/replica.js": () =>
      `// The ${name} replica's page.\n(${replica.page.toString()})(window.__replicaKit);\n`,
    "/replica-worker.js": () =>
      replica.worker ? `(${replica.worker.toString()})();\n` : "// no worker\n",
    "/replica-clients.js": () => {
      const file = path.join(bundleDir, "replica-clients.js");
      if (!fs.existsSync(file)) {
        throw new Error(`${file} is missing: run the web_bundle test (node bundle.js <folder>)`);
      }
      return fs.readFileSync(file);
    },
    "/privacy-overlay.js": () => fs.readFileSync(path.join(SCRIPT_DIR, "privacy-overlay.js")),
    "/head.js": () => options.head || "",
  };

  async function control(req, res, url, raw) {
    const pathname = url.pathname;
    if (pathname === "/__report") {
      const ids = raw.length ? JSON.parse(raw.toString("utf8")).ids || [] : [];
      const found = seenValues(seen, ids);
      const body = {
        ...found,
        idsMissing: missingIds(seen, ids),
        requests: seen.filter((r) => r.kind === "http").length,
        messages: seen.filter((r) => r.kind === "ws" && r.from === "page").length,
        paths: [...new Set(seen.filter((r) => r.kind === "http").map((r) => r.method + " " + r.url.split("?")[0]))],
      };
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(body));
      return;
    }
    if (pathname.startsWith("/__use/")) {
      replica = loadReplica(pathname.slice("/__use/".length));
      name = pathname.slice("/__use/".length);
      variant = url.searchParams.get("variant") || undefined;
      seen.length = 0;
      state = {};
      res.writeHead(204).end();
      return;
    }
    res.writeHead(404).end();
  }

  const handler = (req, res) => {
    res.setHeader("Cache-Control", "no-store");
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", async () => {
      const raw = Buffer.concat(chunks);
      const url = new URL(req.url, "http://stand-in");
      const pathname = url.pathname;
      try {
        if (pathname.startsWith("/__")) {
          await control(req, res, url, raw);
          return;
        }
        record({ kind: "http", method: req.method, url: req.url, headers: req.headers, body: raw });
        if (req.method === "GET" && (pathname === "/" || staticFiles[pathname])) {
          const body = pathname === "/" ? pageHtml(name, replica, options.overlay, variant, options.head) : staticFiles[pathname]();
          const type = pathname === "/" ? "text/html" : "text/javascript";
          res.writeHead(200, { "Content-Type": type + "; charset=utf-8" }).end(body);
          return;
        }
        const route = findRoute(replica.routes, req.method, pathname);
        if (!route) {
          res.writeHead(404, { "Content-Type": "text/plain" }).end("no such path in the replica");
          return;
        }
        const call = {
          method: req.method,
          url,
          query: url.searchParams,
          params: route.params,
          headers: req.headers,
          body: raw,
          text: () => raw.toString("utf8"),
          json: () => JSON.parse(raw.toString("utf8")),
          form: () =>
            new Response(raw, {
              headers: { "content-type": req.headers["content-type"] || "" },
            }).formData(),
          state,
          variant,
          answer: answerUser,
        };
        const answer = await route.handler(call);
        if (typeof answer === "function") {
          await answer(res);
          return;
        }
        res.writeHead(answer.status || 200, { "Content-Type": answer.type, ...answer.headers });
        res.socket.setNoDelay(true);
        if (answer.whole) {
          res.end(Buffer.concat(answer.parts.map((p) => Buffer.from(p))));
        } else {
          await writeSlowly(res, answer.parts || []);
        }
      } catch (err) {
        if (!res.headersSent) res.writeHead(500, { "Content-Type": "text/plain" });
        res.end("stand-in error: " + err.stack);
        console.error(`replica ${name}: ${req.method} ${req.url}: ${err.stack}`);
      }
    });
  };

  const server = options.tls ? https.createServer(options.tls, handler) : http.createServer(handler);
  const sockets = new WebSocketServer({ noServer: true });
  server.on("upgrade", (req, tcp, head) => {
    const url = new URL(req.url, "http://stand-in");
    record({ kind: "http", method: "GET", url: req.url, headers: req.headers, body: Buffer.alloc(0) });
    const route = findRoute(replica.sockets, "GET", url.pathname);
    if (!route) {
      tcp.destroy();
      return;
    }
    sockets.handleUpgrade(req, tcp, head, (ws) => {
      const socket = socketOf(ws, req.url, record);
      try {
        route.handler(socket, {
          url,
          query: url.searchParams,
          params: route.params,
          headers: req.headers,
          state,
          variant,
          answer: answerUser,
        });
      } catch (err) {
        console.error(`replica ${name}: socket ${req.url}: ${err.stack}`);
        ws.close(1011);
      }
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port || 0, "127.0.0.1", resolve);
  });
  const port = server.address().port;
  return {
    port,
    url: `${options.tls ? "https" : "http"}://127.0.0.1:${port}`,
    seen,
    close: () =>
      new Promise((resolve) => {
        for (const ws of sockets.clients) ws.terminate();
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

module.exports = { NAMES, loadReplica, startReplicaStandIn };

if (require.main === module) {
  const args = process.argv.slice(2);
  const option = (flag) => {
    const at = args.indexOf(flag);
    return at === -1 ? undefined : args[at + 1];
  };
  const tls = option("--cert")
    ? { cert: fs.readFileSync(option("--cert")), key: fs.readFileSync(option("--key")) }
    : undefined;
  startReplicaStandIn({
    replica: option("--replica"),
    variant: option("--variant"),
    tls,
    port: Number(option("--port") || 0),
    overlay: option("--overlay"),
    bundle: option("--bundle"),
    tags: option("--tags") ? JSON.parse(fs.readFileSync(option("--tags"), "utf8")) : undefined,
    head: option("--head") ? fs.readFileSync(option("--head"), "utf8") : undefined,
  }).then(
    (standIn) => console.log("listening " + standIn.port),
    (err) => {
      console.error(err.message);
      process.exit(1);
    },
  );
}
