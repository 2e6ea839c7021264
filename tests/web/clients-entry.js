// The client code from npm that the chat tests drive in the page, bundled for the browser by
// bundle.js: the official OpenAI and Anthropic SDKs, and the deep-chat web component (which
// registers <deep-chat> when it loads).
import OpenAI from "openai";
import Anthropic from "@anthropic-ai/sdk";
import "deep-chat";

window.__chatClients = { OpenAI: OpenAI, Anthropic: Anthropic };
