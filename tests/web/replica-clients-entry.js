// The client code from npm that replica pages drive, bundled for the browser by bundle.js:
// Google's Gen AI SDK, the AI SDK with its OpenAI provider, and the Socket.IO client.
import { GoogleGenAI } from "@google/genai";
import { streamText } from "ai";
import { createOpenAI } from "@ai-sdk/openai";
import { io } from "socket.io-client";

window.__replicaClients = { GoogleGenAI, streamText, createOpenAI, io };
