// A small ACP agent on the ACP TypeScript SDK: it answers "initialize" and
// "session/new", the latter with config options of both types.
import { Readable, Writable } from "node:stream";
import * as acp from "@agentclientprotocol/sdk";

const configOptions = [
  {
    id: "model",
    name: "Model",
    description: "Which model answers",
    category: "model",
    type: "select",
    currentValue: "small",
    options: [
      { value: "small", name: "Small" },
      { value: "large", name: "Large", description: "Slower, better" },
    ],
  },
  {
    id: "fast",
    name: "Fast mode",
    type: "boolean",
    currentValue: true,
    _meta: { source: "sdk-agent" },
  },
  {
    id: "effort",
    name: "Effort",
    category: "thought_level",
    type: "select",
    currentValue: "low",
    options: [{ group: "basic", name: "Basic", options: [{ value: "low", name: "Low" }] }],
  },
];

const stream = acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin));
acp
  .agent({ name: "tessild-sdk-agent" })
  .onRequest("initialize", () => ({
    protocolVersion: acp.PROTOCOL_VERSION,
    agentCapabilities: { loadSession: false },
    authMethods: [],
  }))
  .onRequest("session/new", () => ({ sessionId: "sdk-session-1", configOptions }))
  .connect(stream);
