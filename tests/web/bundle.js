// Bundles the chat tests' client code from npm for the browser (esbuild, pinned in
// package.json) into the folder given as the first argument:
//
//   node bundle.js <folder>      -> <folder>/clients.js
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
  await esbuild.build({
    entryPoints: [path.join(__dirname, "clients-entry.js")],
    outfile: path.join(folder, "clients.js"),
    bundle: true,
    format: "iife",
    platform: "browser",
    target: "es2020",
    logLevel: "warning",
  });
}

main().catch((err) => {
  console.error(err.message || err);
  process.exit(1);
});
