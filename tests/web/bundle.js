// Bundles the chat tests' client code from npm for the browser (esbuild, pinned in
// package.json) into the folder given as the first argument:
//
//   node bundle.js <folder>      -> <folder>/clients.js, <folder>/replica-clients.js,
//                                   <folder>/page-clients.js
"use strict";

const path = require("node:path");

async function main() {
  const folder = process.argv[2];
  if (!folder) {
    throw new Error("usage: node bundle.js <folder>");
  }
  let esbuild;
  try {
    esbuild = require("esbuild");
  } catch (err) {
    throw new Error(`esbuild is missing: run "npm ci" in ${__dirname} (${err.message})`);
  }
  const bundles = {
    "clients-entry.js": "clients.js",
    "replica-clients-entry.js": "replica-clients.js",
    "page-clients-entry.js": "page-clients.js",
  };
  for (const [entry, out] of Object.entries(bundles)) {
    await esbuild.build({
      entryPoints: [path.join(__dirname, entry)],
      outfile: path.join(folder, out),
      bundle: true,
      format: "iife",
      platform: "browser",
      target: "es2020",
      logLevel: "warning",
    });
  }
}

main().catch((err) => {
  console.error(err.message || err);
  process.exit(1);
});
