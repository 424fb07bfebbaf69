/*
 * Tracks a session's facts across three messages and turns them into a text block for its first
 * prompt. A "session/new" request parks its facts under the request id, the agent's answer moves
 * them under the session id, and the first "session/prompt" takes them out and gets the note as a
 * new block. The two entry points share one tracker and depend on that order: a prompt or an
 * answer with no entry waiting passes through unchanged.
 */
#include "agent/runtime_note.hpp"

#include <fmt/format.h>

#include "base/log_targets.hpp"
#include "platform/path_lookup.hpp"

#ifndef TESSILD_SERVICE_DOMAIN
#error "TESSILD_SERVICE_DOMAIN is set by the build"
#endif

namespace tessild::agent {

// The macro has to be a string literal, since it is joined to the suffix at compile time; the view
// therefore stays valid for the whole run.
std::string_view permission_policy_key() {
  return TESSILD_SERVICE_DOMAIN "/permissionPolicy";
}

std::size_t SessionContext::held_bytes() const {
  std::size_t bytes = cwd.size();
  // Each name is a string of its own, an empty one too.
  for (const auto& name : server_names) bytes += sizeof(std::string) + name.size();
  return bytes;
}

std::vector<std::string> mcp_server_names(const json::Value* mcp_servers) {
  std::vector<std::string> names;
  if (!mcp_servers || !mcp_servers->is_array()) return names;
  for (const auto& server : mcp_servers->as_array()) {
    // Entries without a string name are skipped, so the list can be shorter than the array; order
    // and duplicates are kept.
    const json::Value* name = server.is_object() ? server.find("name") : nullptr;
    if (name && name->is_string()) names.push_back(name->as_string());
  }
  return names;
}

// Each optional item brings its own leading line feed and so does the closing tag, so leaving out
// any of them leaves no blank line.
std::string build_runtime_note(const SessionContext& context) {
  std::string note = "<tessild-runtime>\n";
  note += fmt::format(
      "You are running through tessild 0.1.0, the Tessil agent daemon on the operator's own {} "
      "machine. Tessil users reach you from Tessil (channels, documents, agent sessions); each "
      "prompt arrives through tessild, and your replies stream back to Tessil.",
      platform::kOsName);
  if (!context.cwd.empty()) {
    note += fmt::format(
        "\n- Workspace: you work in `{}` on the operator's machine. Changes there are real.",
        context.cwd);
  }
  if (!context.server_names.empty()) {
    note += fmt::format(
        "\n- MCP servers forwarded from Tessil: {}. Use them to read and act in the Tessil "
        "workspace; for questions about Tessil itself, call its SelfKnowledge tool.",
        fmt::join(context.server_names, ", "));
  }
  if (context.permission_bypass) {
    note +=
        "\n- Permission bypass: Tessil approves your tool permission requests automatically; no "
        "one is asked before you run commands or edit files.";
  }
  note += "\n</tessild-runtime>";
  return note;
}

namespace {

// Accepts a null object so that the result of one find can be passed straight on.
const std::string* string_member(const json::Value* object, std::string_view key) {
  const json::Value* member = object ? object->find(key) : nullptr;
  return member ? member->get_string() : nullptr;
}

void annotate_prompt(SessionContextTracker& tracker, json::Value& message) {
  json::Value* params = message.find("params");
  const std::string* session_id = string_member(params, "sessionId");
  if (!session_id) return;
  // Used up here, whether or not the prompt can take the note.
  auto context = tracker.sessions.take(*session_id);
  if (!context) return;
  // params can't be null here, as the session id was found in it.
  json::Value* prompt = params->find("prompt");
  if (!prompt || !prompt->is_array()) return;
  auto& blocks = prompt->as_array();
  blocks.insert(blocks.begin(),
                json::Value::object({{"type", "text"}, {"text", build_runtime_note(*context)}}));
}

void remember_new_session(SessionContextTracker& tracker, const json::Value& message) {
  const json::Value* id = message.find("id");
  // A request without an id gets no answer to match, so its entry would only take up room.
  if (!id || id->is_null()) return;
  const json::Value* params = message.find("params");
  if (!params) return;
  SessionContext context;
  if (const std::string* cwd = string_member(params, "cwd")) context.cwd = *cwd;
  context.server_names = mcp_server_names(params->find("mcpServers"));
  const std::string* policy = string_member(params->find("_meta"), permission_policy_key());
  // A missing policy or any other value leaves the bypass off, and the note then doesn't mention
  // it.
  context.permission_bypass = policy && *policy == "autoAccept";
  // capture_session_id builds its key with the same dump; change both together or answers stop
  // matching.
  tracker.pending.put(id->dump(), std::move(context))
      .warn(kHarnessLogTarget, "sessions awaiting an answer", tracker.pending.bound());
}

}  // namespace

void annotate_acp_request(SessionContextTracker& tracker, json::Value& message) {
  const std::string* method = string_member(&message, "method");
  if (!method) return;
  if (*method == "session/prompt") {
    annotate_prompt(tracker, message);
  } else if (*method == "session/new") {
    remember_new_session(tracker, message);
  }
}

void capture_session_id(SessionContextTracker& tracker, const json::Value& message) {
  // The agent's own requests carry ids too, and one may equal a pending id; without this check it
  // would use up that session's facts.
  if (message.find("method")) return;
  const json::Value* id = message.find("id");
  if (!id || id->is_null()) return;
  // Taken before the result is looked at, so an error answer also clears the entry.
  auto context = tracker.pending.take(id->dump());
  if (!context) return;
  if (const std::string* session_id = string_member(message.find("result"), "sessionId")) {
    tracker.sessions.put(*session_id, std::move(*context))
        .warn(kHarnessLogTarget, "sessions awaiting a first prompt", tracker.sessions.bound());
  }
}

}  // namespace tessild::agent
