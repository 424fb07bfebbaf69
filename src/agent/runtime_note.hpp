// The note put in front of the first prompt of every ACP session: where the
// agent runs, in which workspace, with which MCP servers, and whether its
// tool permissions are granted without asking.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/bounded_table.hpp"
#include "json/value.hpp"

namespace tessild::agent {

// The facts of one session, from its "session/new" request.
struct SessionContext {
  std::string cwd;
  std::vector<std::string> server_names;
  bool permission_bypass = false;
  bool operator==(const SessionContext&) const = default;
  std::size_t held_bytes() const;
};

// What the gateway may leave waiting. A real session's facts are a path
// (under 4 KiB on Linux) and a few server names, a few hundred bytes; an
// entry may be 16 times the longest path. Triggers that come fast have the
// gateway ask for sessions faster than the agent opens them (a thousand in
// a second), and a session it opens for later may wait hours for its first
// prompt: 4096 of each, 2 KiB each on average, leave room for both. Past a
// bound the oldest is dropped; its session only misses the note.
inline constexpr TableBound kPendingSessionsBound{
    .entries = 4096, .bytes = std::size_t{8} << 20, .entry_bytes = std::size_t{64} << 10};
inline constexpr TableBound kUnpromptedSessionsBound{
    .entries = 4096, .bytes = std::size_t{8} << 20, .entry_bytes = std::size_t{64} << 10};

// Joins a "session/new" request, the agent's answer naming the session, and
// that session's first "session/prompt". One per bridge run; no lock.
struct SessionContextTracker {
  // By the compact JSON text of the request id, so 1 and "1" differ.
  BoundedTable<SessionContext> pending{kPendingSessionsBound};
  // By session id, until the session's first prompt.
  BoundedTable<SessionContext> sessions{kUnpromptedSessionsBound};
};

// The member of a "session/new" request's `_meta` that names the service's
// permission policy: the service's domain followed by "/permissionPolicy".
std::string_view permission_policy_key();

// For a message towards the agent: remembers a "session/new", and puts the
// note in front of the first "session/prompt" of a known session.
void annotate_acp_request(SessionContextTracker& tracker, json::Value& message);

// For a message from the agent: an answer to a remembered "session/new"
// moves its facts under the session id it names.
void capture_session_id(SessionContextTracker& tracker, const json::Value& message);

std::string build_runtime_note(const SessionContext& context);

// The string `name` of each object in the `mcpServers` array.
std::vector<std::string> mcp_server_names(const json::Value* mcp_servers);

}  // namespace tessild::agent
