// The client code from npm that the page-display tests drive, bundled for the browser by
// bundle.js: React with its DOM renderer.
import React from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

window.__pageClients = { React, createRoot, flushSync };
