// A small ACP agent on the ACP TypeScript SDK: it answers "initialize",
// "session/new" (with config options of both types) and "session/prompt",
// which sends one "session/update" before its answer.
import { Readable, Writable } from "node:stream";
import * as acp from "@agentclientprotocol/sdk";

// Members in an order of their own: the probe writes them in its fixed one.
const configOptions = [
  {
    type: "select",
    currentValue: "small",
    options: [
      { name: "Small", value: "small" },
      { description: "Slower, better", name: "Large", value: "large" },
    ],
    category: "model",
    description: "Which model answers",
    name: "Model",
    id: "model",
  },
  {
    _meta: { source: "sdk-agent" },
    currentValue: true,
    type: "boolean",
    name: "Fast mode",
    id: "fast",
  },
  {
    id: "effort",
    name: "Effort",
    category: "thought_level",
    type: "select",
    currentValue: "low",
    options: [{ options: [{ value: "low", name: "Low" }], name: "Basic", group: "basic" }],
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
  .onRequest("session/prompt", async ({ params, client }) => {
    await client.notify("session/update", {
      sessionId: params.sessionId,
      update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "sdk says hi" } },
    });
    return { stopReason: "end_turn" };
  })
  .connect(stream);
